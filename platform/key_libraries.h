// libtermkey and unibilium, loaded when a key is first decoded or the terminal's
// entry first read rather than linked: a run with no terminal reads neither, and
// loading them cost every run about a tenth of a millisecond.
#pragma once

#include <termkey.h>
// The library's header declares no C linkage of its own.
extern "C" {
#include <unibilium.h>
}

namespace dorv::platform {

struct KeyLibraries {
#define DORV_TERMKEY_CALL(name) decltype(&::name) name = nullptr;
#define DORV_UNIBILIUM_CALL(name) decltype(&::name) name = nullptr;
#include "platform/key_library_calls.inc"
#undef DORV_TERMKEY_CALL
#undef DORV_UNIBILIUM_CALL
};

// Both libraries bound, or null when either cannot be loaded or misses a call.
// Loaded once per process.
const KeyLibraries* LoadKeyLibraries();

}  // namespace dorv::platform
