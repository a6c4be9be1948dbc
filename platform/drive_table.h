// The drive letters of a run, from the environment: DORV_DRIVE_X (X an upper-case
// letter) set and not empty makes X a drive over the disks its value names;
// without it A: and B: are the first and second floppy devices when those exist.
// Every look at a drive looks at its disk afresh, so a disk put in place of a
// missing one is seen at the next try. Only the volume of the image file now in
// the drive is kept open between looks, and only while its stat says it is the
// same file, unchanged: a catalogued disk is looked at a dozen times, and a
// changer over thousands of images holds one of them open.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/disk_changer.h"
#include "platform/environment.h"
#include "platform/sector_device.h"
#include "platform/source_facts.h"
#include "platform/source_look.h"

namespace dorv::platform {

class Volume;

// The source in a drive that several disks share, and its fault; none when it
// opens.
struct ChangerSource {
  std::string path;
  std::optional<SourceFault> fault;
};

// A source file's stat as a catalogue recorded it when it read the file.
struct SourceStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtime_ns = 0;
  bool operator==(const SourceStamp&) const = default;
};

struct DriveTableOptions {
  std::map<char, std::string> default_devices{{'A', "/dev/fd0"}, {'B', "/dev/fd1"}};
  DeviceOpener open_device = OpenFileSectorDevice;  // tests put failing devices here
  std::string labels_by_device = "/dev/disk/by-label";  // for host directories that are mount roots
  InflateLimits limits;  // tests make them small
};

class DriveTable {
 public:
  explicit DriveTable(const Environment& environment, DriveTableOptions options = {});

  // Letters are upper case, A-Z; the disk is not touched.
  bool Valid(char letter) const;
  // The disk now in the drive: the FAT volume of an image or device, the host
  // directory, or what an archive, compressed file or CD image holds (never
  // written, whatever the access); null when the drive is not valid or not ready (no disk, a missing
  // or unreadable source, not a FAT volume, a directory that cannot be listed).
  std::shared_ptr<Volume> Open(char letter, DeviceAccess access = DeviceAccess::kRead);
  // Where the disk now in the drive comes from; nothing when the drive is not
  // valid, is empty or its source cannot be looked at. An archive not looked
  // into before is listed, so that an image in it is told as that image.
  std::optional<SourceFacts> Source(char letter, SourceHead head = SourceHead::kRead);
  // Files, by absolute path, that a catalogue read as one disk each. While its
  // stat is the one recorded, such a file is taken to hold no archive's images,
  // so Source with the head skipped does not open it: a shelf looked at again
  // costs a stat per file.
  void KnowSingleDisks(char letter, std::unordered_map<std::string, SourceStamp> files);
  // "Insert NEXT disk".
  void NextDisk(char letter);
  // Nothing for a drive of one disk and for a changer that has run out of disks.
  std::optional<ChangerSource> CurrentChangerSource(char letter);
  // The same for any drive with a source in it, one disk or several.
  std::optional<ChangerSource> CurrentSource(char letter);

  const DiskChanger* changer(char letter) const;

 private:
  // What stat says of an image file that tells it from another, or from itself
  // rewritten.
  struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // An image file's volume as it was opened for reading, or why an archive's
  // image could not be: an archive is not inflated again while it is unchanged.
  struct KeptVolume {
    std::string path;
    std::optional<size_t> image;
    FileStamp stamp;
    std::shared_ptr<Volume> volume;
    std::optional<SourceFault> fault;
  };
  struct Drive {
    std::optional<DiskChanger> disks;
    bool default_device = false;  // valid only while the device exists
    std::optional<KeptVolume> kept;
    std::unordered_map<std::string, SourceStamp> single_disks;
  };
  Drive* Find(char letter);
  // The disk in the drive, looked at afresh unless its file is the one kept.
  SourceLook Look(Drive& drive, DeviceAccess access);
  const Drive* Find(char letter) const;
  static bool KnownSingle(const Drive& drive, const SourceFacts& facts);

  std::array<Drive, 26> drives_;
  DeviceOpener open_device_;
  InflateLimits limits_;
  std::string labels_by_device_;
};

}  // namespace dorv::platform
