#include "platform/shared_library.h"

#include <dlfcn.h>

namespace dorv::platform {

LibrarySymbols::LibrarySymbols(const char* file, int mode) : handle_(::dlopen(file, mode)) {}

void* LibrarySymbols::Find(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace dorv::platform
