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
  bool folder = false;
  uint64_t device_id = 0, inode = 0;
  int64_t size = 0;  // 0 for a device
  // Nanoseconds; a folder's is the newest of its own mtime and the mtimes and
  // ctimes of its root entries, so that an edited entry changes it.
  int64_t mtime_ns = 0;
  std::optional<uint64_t> head;  // XXH3-64 of a file's first 64 KB; none for a folder or device
  // An image inside an archive: its path there. path is then the archive's
  // path, a "/" and this, and the rest are the archive file's facts.
  std::string entry;
};

// The host file the facts are of: the archive for an image inside one.
std::string SourceFile(const SourceFacts& facts);

inline constexpr size_t kSourceHeadBytes = 64 * 1024;

enum class SourceHead { kRead, kSkipped };

// Nothing when the source cannot be looked at. With the head skipped only stat
// is asked, so a shelf of unchanged sources is checked without reading them;
// ReadSourceHead adds it when it is wanted after all.
std::optional<SourceFacts> ReadSourceFacts(const std::string& source, SourceHead head = SourceHead::kRead);
// A file's head (not a folder's or device's), unless it is known already.
void ReadSourceHead(SourceFacts& facts);
// Whether path still names the file of that device and inode: a source found
// elsewhere with its identity is then a link or a copy, not the file moved.
bool SourceStillAt(const std::string& path, uint64_t device_id, uint64_t inode);

}  // namespace dorv::platform
