// libdsk, loaded in the child that reads a preservation image rather than linked:
// dorv itself, and every search, never maps it. Only the calls Dorv makes are
// bound, each to the symbol of the same name.
#pragma once

#include <cstddef>  // libdsk.h uses size_t without including it

#include <libdsk.h>

namespace dorv::platform {

struct DskLibrary {
#define DORV_DSK_CALL(name) decltype(&::name) name = nullptr;
#include "platform/dsk_calls.inc"
#undef DORV_DSK_CALL
};

// The bound library, or null when it cannot be loaded. Loaded once per process.
const DskLibrary* LoadDskLibrary();

}  // namespace dorv::platform
