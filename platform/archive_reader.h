// Archives and compressed files read through libarchive, restricted to the
// formats a disk's files or images come in: zip, 7-Zip, LHA, cabinet, RAR, RAR5,
// tar and ISO 9660, each maybe compressed, and a compressed file alone (raw data
// under a compression filter). Other formats are never enabled: the mtree reader,
// for one, takes a text file for a list of host files and opens them. Nothing is
// extracted to a path; an entry's name is only a name.
//
// Names are read with an UTF-8 LC_CTYPE set for the reading thread alone, zip and
// LHA names without the UTF-8 flag as code page 437. Each call is one pass over the
// archive from its start, with a libarchive handle of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/inflated_data.h"

namespace dorv::platform {

struct ArchiveMember {
  size_t index = 0;   // among the archive's headers, from 0
  std::string path;   // as the archive gives it, "./" steps and a closing "/" taken off
  bool directory = false;
  bool cp437_name = false;  // not UTF-8: taken as bytes of code page 437
  uint64_t size = 0;
  bool size_known = false;
  int64_t mtime = 0;
  bool image = false;  // a file the classifier took for a disk image
};

enum class ArchiveKind {
  kNone,        // not a format enabled here
  kCompressed,  // one compressed file: its single member is the data
  kArchive,
};

struct ArchiveScan {
  ArchiveKind kind = ArchiveKind::kNone;
  std::vector<ArchiveMember> members;  // files and directories, in the archive's order
  std::optional<std::string> fault;    // why the archive cannot be used
  std::shared_ptr<InflatedData> inflated;  // a compressed file's data, when asked for
};

// At most this much of each file is read for the classifier.
inline constexpr size_t kMemberHeadBytes = 64 * 1024;

struct ScanRequest {
  // Given the first bytes of a file member (all of it when shorter), whether it
  // is a disk image. Null: no member is looked into.
  std::function<bool(std::span<const uint8_t> head, uint64_t size)> is_image;
  // A compressed file's data read whole into ArchiveScan::inflated.
  bool inflate_compressed = false;
  InflateLimits limits;
};

// One pass over the archive or compressed file open read-only at fd (which stays
// the caller's). A source that is not one of the formats is kNone without a fault;
// one that is but cannot be read has a fault naming the reason.
ArchiveScan ScanArchive(int fd, const ScanRequest& request);

struct MemberData {
  std::shared_ptr<InflatedData> data;
  std::optional<std::string> fault;  // when there is no data
};

// The data of the file member at `index` (as a scan gave it; path, when not
// empty, must still be its path), read from the archive as far as reads reach,
// or whole when its size is not declared. A copy of fd is kept while it is read.
MemberData OpenMemberData(int fd, size_t index, const std::string& path, const InflateLimits& limits);

}  // namespace dorv::platform
