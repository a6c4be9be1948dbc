#include "platform/archive_library.h"

#include <dlfcn.h>

#include "platform/shared_library.h"

namespace dorv::platform {

const ArchiveLibrary* LoadArchiveLibrary() {
  // The run-time name of the library the headers came from (libarchive 3).
  return LoadLibraryOnce<ArchiveLibrary>("libarchive.so.13", RTLD_LAZY | RTLD_LOCAL,
                                         [](LibrarySymbols& symbols, ArchiveLibrary& library) {
#define DORV_ARCHIVE_CALL(name) symbols.Bind(library.name, #name);
#include "platform/archive_calls.inc"
#undef DORV_ARCHIVE_CALL
                                         });
}

}  // namespace dorv::platform
