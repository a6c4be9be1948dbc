#include "platform/dsk_library.h"

#include <dlfcn.h>

namespace dorv::platform {
namespace {

// The run-time name of the library the headers came from (libdsk 4).
constexpr const char* kLibraryName = "libdsk.so.4";

const DskLibrary* Bind() {
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static DskLibrary library;
  bool complete = true;
#define DORV_DSK_CALL(name)                                                   \
  library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  complete = complete && library.name != nullptr;
#include "platform/dsk_calls.inc"
#undef DORV_DSK_CALL
  return complete ? &library : nullptr;
}

}  // namespace

const DskLibrary* LoadDskLibrary() {
  static const DskLibrary* const library = Bind();
  return library;
}

}  // namespace dorv::platform
