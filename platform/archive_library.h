// libarchive, loaded when the first archive is looked at rather than linked:
// the library and what it pulls in cost a search more than the search itself.
// Only the calls Dorv makes are bound, each to the symbol of the same name.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace dorv::platform {

struct ArchiveLibrary {
#define DORV_ARCHIVE_CALL(name) decltype(&::name) name = nullptr;
#include "platform/archive_calls.inc"
#undef DORV_ARCHIVE_CALL
};

// The bound library, or null when it cannot be loaded (the reason goes nowhere:
// an archive is then a source that is not ready). Loaded once per process.
const ArchiveLibrary* LoadArchiveLibrary();

}  // namespace dorv::platform
