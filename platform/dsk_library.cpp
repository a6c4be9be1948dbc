#include "platform/dsk_library.h"

#include <dlfcn.h>

#include "platform/shared_library.h"

namespace dorv::platform {

const DskLibrary* LoadDskLibrary() {
  // The run-time name of the library the headers came from (libdsk 4).
  return LoadLibraryOnce<DskLibrary>("libdsk.so.4", RTLD_NOW | RTLD_LOCAL,
                                     [](LibrarySymbols& symbols, DskLibrary& library) {
#define DORV_DSK_CALL(name) symbols.Bind(library.name, #name);
#include "platform/dsk_calls.inc"
#undef DORV_DSK_CALL
                                     });
}

}  // namespace dorv::platform
