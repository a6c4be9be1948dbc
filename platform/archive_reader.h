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
  std::shared_ptr<InflatedData> inflated;  // the member asked for
};

// At most this much of each file is read for the classifier.
inline constexpr size_t kMemberHeadBytes = 64 * 1024;

struct ScanRequest {
  // Given the first bytes of a file member (all of it when shorter), whether it
  // is a disk image. Null: no member is looked into.
  std::function<bool(std::span<const uint8_t> head, uint64_t size)> is_image;
  // The image, counted from 0 among the members taken for images, whose data is
  // read whole into ArchiveScan::inflated.
  std::optional<size_t> inflate_image;
  // The member of that index whose data is read whole, with no classifier.
  std::optional<size_t> inflate_member;
  // A compressed file's data read whole.
  bool inflate_compressed = false;
  InflateLimits limits;
};

// One pass over the archive or compressed file open read-only at fd (which stays
// the caller's). A source that is not one of the formats is kNone without a fault;
// one that is but cannot be read has a fault naming the reason.
ArchiveScan ScanArchive(int fd, const ScanRequest& request);

}  // namespace dorv::platform
