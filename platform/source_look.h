// What a drive's source file holds, told by its content, never by its name, in
// this order: a FAT boot sector (or an MBR with a FAT partition), a preservation
// image's signature, then an archive or compressed file. An archive whose files
// include disk images is one disk per image, in the archive's order; any other
// archive is one disk of its files; a compressed file is the image it holds.
// Nothing that comes out of an archive is ever written.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/disk_changer.h"
#include "platform/inflated_data.h"
#include "platform/sector_device.h"
#include "platform/volume.h"

namespace dorv::platform {

// Why the source in a drive does not open: it is not there, it holds no FAT
// volume, the system refused to read it (error is the errno), or it is an
// archive that cannot be used (reason says why: "encrypted", "damaged archive").
struct SourceFault {
  enum class Kind { kMissing, kNotFat, kUnreadable, kRefused };
  Kind kind;
  int error = 0;
  std::string reason = {};
};

using DeviceOpener = std::function<std::unique_ptr<SectorDevice>(const std::string& path, DeviceAccess access)>;

struct LookRequest {
  size_t image = 0;  // which of an archive's images
  std::optional<ArchiveImage> known;  // that image as an earlier look found it
  bool open = true;  // false: only which images there are; nothing is inflated
  DeviceAccess access = DeviceAccess::kRead;
  InflateLimits limits;
};

struct SourceLook {
  std::shared_ptr<Volume> volume;  // null when not ready, or not asked for
  std::optional<SourceFault> fault;
  // An archive of images: each image's path inside it. Empty for any other source.
  std::vector<ArchiveImage> images;
};

// Pre: path is not a directory. open_device reads a FAT image or device (tests
// put failing ones there); everything else is read from a descriptor of its own.
SourceLook LookAtSourceFile(const std::string& path, const LookRequest& request, const DeviceOpener& open_device);

// The bytes of a file given as a source (the fuzzer's input): the same order,
// with name as the file's name.
SourceLook LookAtSourceDescriptor(int fd, const std::string& name, const LookRequest& request);

// Whether these first bytes of a file (all of it when shorter) and its size
// make a disk image.
bool LooksLikeDiskImage(std::span<const uint8_t> head, uint64_t size);

// A volume that passes reads through and is never written.
std::shared_ptr<Volume> SealedVolume(std::shared_ptr<Volume> volume);

}  // namespace dorv::platform
