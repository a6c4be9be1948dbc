#include "platform/drive_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/fat_volume.h"
#include "platform/host_directory.h"
#include "platform/iso_volume.h"

namespace dorv::platform {

DriveTable::DriveTable(const Environment& environment, DriveTableOptions options)
    : open_device_(std::move(options.open_device)), labels_by_device_(std::move(options.labels_by_device)) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Drive& drive = drives_[static_cast<size_t>(letter - 'A')];
    if (auto value = NonEmpty(environment, std::string("DORV_DRIVE_") + letter)) {
      drive.disks.emplace(ExpandSources(*value));
    } else if (auto device = options.default_devices.find(letter); device != options.default_devices.end()) {
      drive.disks.emplace(std::vector<std::string>{device->second});
      drive.default_device = true;
    }
  }
}

DriveTable::Drive* DriveTable::Find(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  Drive& drive = drives_[static_cast<size_t>(letter - 'A')];
  return drive.disks ? &drive : nullptr;
}

const DriveTable::Drive* DriveTable::Find(char letter) const {
  if (letter < 'A' || letter > 'Z') return nullptr;
  const Drive& drive = drives_[static_cast<size_t>(letter - 'A')];
  return drive.disks ? &drive : nullptr;
}

bool DriveTable::Valid(char letter) const {
  const Drive* drive = Find(letter);
  if (!drive) return false;
  if (!drive->default_device) return true;
  struct stat st;
  return ::stat(drive->disks->Current()->c_str(), &st) == 0;
}

namespace {

int64_t Nanoseconds(const struct timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

// Nothing when the source is no CD image; a null volume when it is one that
// cannot be read. Looked for before FAT: an isohybrid CD holds a FAT partition too.
std::optional<std::shared_ptr<Volume>> OpenIsoSource(const std::string& path) {
  struct stat status;
  auto fd = OpenCheckedDescriptor(
      path,
      [](mode_t mode) -> std::optional<int> {
        return S_ISREG(mode) || S_ISBLK(mode) ? std::optional(O_RDONLY) : std::nullopt;
      },
      status);
  if (!fd) return std::nullopt;
  std::optional<std::shared_ptr<Volume>> found;
  if (LooksLikeIso(*fd)) found = OpenIsoVolume(*fd);
  ::close(*fd);
  return found;
}

}  // namespace

std::shared_ptr<Volume> DriveTable::Open(char letter, DeviceAccess access) {
  if (!Valid(letter)) return nullptr;
  Drive& drive = *Find(letter);
  auto source = drive.disks->Current();
  if (!source) return nullptr;
  struct stat st;
  const bool there = ::stat(source->c_str(), &st) == 0;
  if (!there || S_ISDIR(st.st_mode)) {
    drive.kept.reset();
    return there ? OpenHostDirectory(*source, labels_by_device_) : nullptr;
  }
  // A device's media change without its stat changing, so only a file is kept.
  const bool keepable = access == DeviceAccess::kRead && S_ISREG(st.st_mode);
  const FileStamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  if (keepable && drive.kept && drive.kept->path == *source && drive.kept->stamp == stamp) return drive.kept->volume;
  drive.kept.reset();
  auto iso = OpenIsoSource(*source);
  std::shared_ptr<Volume> volume = iso ? *iso : FatVolume::Mount(open_device_(*source, access));
  if (keepable && volume) drive.kept = KeptVolume{*source, stamp, volume};
  return volume;
}

std::optional<SourceFacts> DriveTable::Source(char letter, SourceHead head) const {
  if (!Valid(letter)) return std::nullopt;
  auto source = Find(letter)->disks->Current();
  if (!source) return std::nullopt;
  return ReadSourceFacts(*source, head);
}

void DriveTable::NextDisk(char letter) {
  if (Drive* drive = Find(letter)) {
    drive->kept.reset();
    drive->disks->Next();
  }
}

std::optional<ChangerSource> DriveTable::CurrentChangerSource(char letter) {
  const DiskChanger* disks = changer(letter);
  if (!disks || disks->size() < 2) return std::nullopt;
  return CurrentSource(letter);
}

std::optional<ChangerSource> DriveTable::CurrentSource(char letter) {
  const DiskChanger* disks = changer(letter);
  if (!disks || !disks->Current()) return std::nullopt;
  ChangerSource source{*disks->Current(), std::nullopt};
  auto refused = [](int error) { return SourceFault{SourceFault::Kind::kUnreadable, error}; };
  struct stat st;
  if (::stat(source.path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      source.fault = SourceFault{SourceFault::Kind::kMissing};
    } else {
      source.fault = refused(errno);
    }
    return source;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!OpenHostDirectory(source.path, labels_by_device_)) source.fault = refused(errno);
    return source;
  }
  if (auto iso = OpenIsoSource(source.path)) {
    if (!*iso) source.fault = SourceFault{SourceFault::Kind::kNotFat};
    return source;
  }
  // A refusal sets errno; a file too short for a boot sector, or one that is
  // neither a file nor a block device, leaves it clear.
  errno = 0;
  auto device = open_device_(source.path, DeviceAccess::kRead);
  std::array<uint8_t, SectorDevice::kSectorSize> sector{};
  if (!device || !device->Read(0, sector)) {
    if (errno != 0) {
      source.fault = refused(errno);
      return source;
    }
  }
  if (!FatVolume::Mount(std::move(device))) source.fault = SourceFault{SourceFault::Kind::kNotFat};
  return source;
}

const DiskChanger* DriveTable::changer(char letter) const {
  const Drive* drive = Find(letter);
  return drive ? &*drive->disks : nullptr;
}

}  // namespace dorv::platform
