#include "platform/archive_library.h"

#include <dlfcn.h>

namespace dorv::platform {
namespace {

// The run-time name of the library the headers came from (libarchive 3).
constexpr const char* kLibraryName = "libarchive.so.13";

const ArchiveLibrary* Bind() {
  void* handle = ::dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return nullptr;
  static ArchiveLibrary library;
  bool complete = true;
#define DORV_ARCHIVE_CALL(name)                                                   \
  library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  complete = complete && library.name != nullptr;
#include "platform/archive_calls.inc"
#undef DORV_ARCHIVE_CALL
  // Kept loaded for the process: the library's state outlives any one archive.
  return complete ? &library : nullptr;
}

}  // namespace

const ArchiveLibrary* LoadArchiveLibrary() {
  static const ArchiveLibrary* const library = Bind();
  return library;
}

}  // namespace dorv::platform
