// An ISO 9660 CD image as one disk, read like a folder: its tree with the Joliet
// or Rock Ridge names when it has them, the primary volume descriptor's volume
// identifier as the label, free bytes 0, never written. The tree is read through
// the CD's directories alone, seeking past file data, so a full CD costs no more
// than its directories.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/volume.h"

namespace dorv::platform {

// Where a CD's first volume descriptor names its standard ("CD001"), and whether
// the bytes from the start of a file, or the descriptor, hold it there.
constexpr size_t kIsoIdentifierOffset = 32769;
constexpr size_t kIsoIdentifierEnd = kIsoIdentifierOffset + 5;
bool HasIsoIdentifier(std::span<const uint8_t> head);
bool LooksLikeIso(int fd);

// The CD reader runs in a child process, stopped after this much processor time
// (a damaged tree can loop it for ever); a million entries take well under a
// second.
struct IsoLimits {
  std::chrono::milliseconds reader_cpu{2000};
};

// The CD image on fd (a regular file or block device); null when its tree cannot
// be read or the file ends before the volume it describes. The volume keeps a
// descriptor of its own: the caller's may be closed.
std::shared_ptr<Volume> OpenIsoVolume(int fd, IsoLimits limits = {});

// The label a primary volume descriptor's identifier (32 bytes) names: trimmed
// of blanks and NULs, as a name for a label.
std::string IsoVolumeName(std::string_view identifier);

}  // namespace dorv::platform
