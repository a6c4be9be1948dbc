// What the host says about a drive's source, so that a catalogue can tell later
// whether the disk it read is still there, moved or changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorv::platform {

struct SourceFacts {
  std::string path;  // absolute, lexically normal, no closing "/"
  bool device = false;  // a block or character device: its media cannot be told apart
  uint64_t device_id = 0, inode = 0;
  int64_t size = 0;  // 0 for a device
  // Nanoseconds; a folder's is the newest of its own mtime and the mtimes and
  // ctimes of its root entries, so that an edited entry changes it.
  int64_t mtime_ns = 0;
  std::optional<uint64_t> head;  // XXH3-64 of a file's first 64 KB; none for a folder or device
};

inline constexpr size_t kSourceHeadBytes = 64 * 1024;

// Nothing when the source cannot be looked at.
std::optional<SourceFacts> ReadSourceFacts(const std::string& source);

}  // namespace dorv::platform
