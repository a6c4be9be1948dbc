#include "platform/key_libraries.h"

#include <dlfcn.h>

#include "platform/shared_library.h"

namespace dorv::platform {

#ifdef DORV_KEY_LIBRARIES_LINKED

const KeyLibraries* LoadKeyLibraries() {
  static const KeyLibraries libraries = [] {
    KeyLibraries bound;
#define DORV_TERMKEY_CALL(name) bound.name = &::name;
#define DORV_UNIBILIUM_CALL(name) bound.name = &::name;
#include "platform/key_library_calls.inc"
#undef DORV_TERMKEY_CALL
#undef DORV_UNIBILIUM_CALL
    return bound;
  }();
  return &libraries;
}

#else

const KeyLibraries* LoadKeyLibraries() {
  // The run-time names of the libraries the headers came from. libtermkey
  // brings unibilium in itself; unibilium is opened by its own name all the same,
  // so that each call is looked up in the library that defines it.
  static const KeyLibraries* const bound = []() -> const KeyLibraries* {
    LibrarySymbols termkey("libtermkey.so.1", RTLD_LAZY | RTLD_LOCAL);
    LibrarySymbols unibilium("libunibilium.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!termkey.loaded() || !unibilium.loaded()) return nullptr;
    static KeyLibraries libraries;
#define DORV_TERMKEY_CALL(name) termkey.Bind(libraries.name, #name);
#define DORV_UNIBILIUM_CALL(name) unibilium.Bind(libraries.name, #name);
#include "platform/key_library_calls.inc"
#undef DORV_TERMKEY_CALL
#undef DORV_UNIBILIUM_CALL
    return termkey.complete() && unibilium.complete() ? &libraries : nullptr;
  }();
  return bound;
}

#endif

}  // namespace dorv::platform
