/*
 * Gives each drive letter its disks and answers what is in the drive by looking at the current
 * disk's source. The constructor settles which letters are drives, and later calls reach a drive
 * through Find. Look opens volumes for Open, CurrentSource and a full Source, and decides what the
 * drive keeps open. A look can also split an archive into its images, which changes the drive's
 * current disk, so code that needs the disk afterwards asks the changer for it again.
 */
#include "platform/drive_table.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/fat_volume.h"
#include "platform/host_directory.h"

namespace dorv::platform {

// A letter with neither a setting nor a default device keeps an empty disks, which is how Find
// knows that it is no drive.
DriveTable::DriveTable(const Environment& environment, DriveTableOptions options)
    : open_device_(std::move(options.open_device)),
      limits_(options.limits),
      labels_by_device_(std::move(options.labels_by_device)) {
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

// The range check comes first because the letter is the array index: 'C' gives 2, while 'c' gives
// null.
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

// A drive set in the environment is valid even while its source is missing; only a default device
// is checked for existence.
bool DriveTable::Valid(char letter) const {
  const Drive* drive = Find(letter);
  if (!drive) return false;
  if (!drive->default_device) return true;
  struct stat st;
  return ::stat(drive->disks->Current()->c_str(), &st) == 0;
}

namespace {

// Widened before multiplying, so the product is 64-bit whatever the width of time_t. 2 s and 5 ns
// give 2000000005.
int64_t Nanoseconds(const struct timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

}  // namespace

SourceLook DriveTable::Look(Drive& drive, DeviceAccess access) {
  const DiskChanger::Disk* disk = drive.disks->CurrentDisk();
  if (!disk) return {nullptr, SourceFault{SourceFault::Kind::kMissing}, {}};
  const std::string path = disk->source;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    drive.kept.reset();
    if (errno == ENOENT || errno == ENOTDIR) return {nullptr, SourceFault{SourceFault::Kind::kMissing}, {}};
    return {nullptr, SourceFault{SourceFault::Kind::kUnreadable, errno}, {}};
  }
  if (S_ISDIR(st.st_mode)) {
    drive.kept.reset();
    // Cleared so that a failure that sets no errno is not reported with one left by an earlier
    // call.
    errno = 0;
    auto volume = OpenHostDirectory(path, labels_by_device_);
    if (volume) return {volume, std::nullopt, {}};
    return {nullptr, SourceFault{SourceFault::Kind::kUnreadable, errno}, {}};
  }
  // A device's media change without its stat changing, so only a file is kept.
  const bool keepable = S_ISREG(st.st_mode);
  const FileStamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
  // Images of one archive share path and stamp, so the image index must match too. The change time
  // in the stamp shows a rewrite whose modification time was set back.
  if (keepable && drive.kept && drive.kept->path == path && drive.kept->image == disk->image &&
      drive.kept->stamp == stamp) {
    // What is never written answers a writer too; a FAT image is opened for it afresh.
    const bool sealed = !drive.kept->volume || drive.kept->volume->LabelNeverWritten();
    if (access == DeviceAccess::kRead || sealed) return {drive.kept->volume, drive.kept->fault, {}};
  }
  // Dropped before opening, so the drive does not hold the old volume beside the new one, and a
  // result not kept below leaves nothing stale.
  drive.kept.reset();
  LookRequest request;
  request.image = disk->image.value_or(0);
  if (disk->image) request.known = ArchiveImage{disk->entry, disk->member};
  request.access = access;
  request.limits = limits_;
  SourceLook look = LookAtSourceFile(path, request, open_device_);
  if (!disk->image && !look.images.empty()) drive.disks->SplitCurrent(look.images);
  const bool refused = look.fault && look.fault->kind == SourceFault::Kind::kRefused;
  const bool sealed = look.volume && look.volume->LabelNeverWritten();
  // A FAT volume opened for writing is not kept, so the next read opens it anew. Of the faults
  // only a refusal is kept; after any other the file is tried again.
  if (keepable && ((look.volume && (access == DeviceAccess::kRead || sealed)) || refused)) {
    // The index is read after the split: an archive's first look starts without one, and storing
    // that would never match the disk as it is now.
    drive.kept = KeptVolume{path, drive.disks->CurrentDisk()->image, stamp, look.volume, look.fault};
  }
  return look;
}

std::shared_ptr<Volume> DriveTable::Open(char letter, DeviceAccess access) {
  if (!Valid(letter)) return nullptr;
  return Look(*Find(letter), access).volume;
}

std::optional<SourceFacts> DriveTable::Source(char letter, SourceHead head) {
  if (!Valid(letter)) return std::nullopt;
  Drive& drive = *Find(letter);
  const DiskChanger::Disk* disk = drive.disks->CurrentDisk();
  if (!disk) return std::nullopt;
  if (!disk->image) {
    // A folder or device is never looked into here, and a folder's facts cost a listing.
    if (head == SourceHead::kSkipped && !drive.single_disks.empty()) {
      std::optional<SourceFacts> facts = ReadSourceFacts(disk->source, head);
      if (facts && (facts->folder || facts->device || KnownSingle(drive, *facts))) return facts;
    }
    struct stat st;
    if (::stat(disk->source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // Listed only, unless the disk is to be read anyway.
      if (head == SourceHead::kRead) {
        // The result is dropped: the look is made for the split and for the kept volume, which an
        // Open for reading can then reuse.
        Look(drive, DeviceAccess::kRead);
      } else {
        LookRequest request;
        request.open = false;
        request.limits = limits_;
        SourceLook look = LookAtSourceFile(disk->source, request, open_device_);
        if (!look.images.empty()) drive.disks->SplitCurrent(look.images);
      }
      disk = drive.disks->CurrentDisk();
    }
  }
  std::optional<SourceFacts> facts = ReadSourceFacts(disk->source, head);
  if (facts && disk->image) {
    // With path /d/a.zip and entry ONE.IMG this gives /d/a.zip/ONE.IMG.
    facts->path += "/" + disk->entry;
    facts->entry = disk->entry;
  }
  return facts;
}

bool DriveTable::KnownSingle(const Drive& drive, const SourceFacts& facts) {
  auto known = drive.single_disks.find(facts.path);
  return known != drive.single_disks.end() &&
         known->second == SourceStamp{facts.device_id, facts.inode, facts.size, facts.mtime_ns};
}

void DriveTable::KnowSingleDisks(char letter, std::unordered_map<std::string, SourceStamp> files) {
  // Replaces the earlier map as a whole; a letter that is no drive is ignored.
  if (Drive* drive = Find(letter)) drive->single_disks = std::move(files);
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
  Drive* drive = Find(letter);
  if (!drive || !drive->disks->Current()) return std::nullopt;
  ChangerSource source{*drive->disks->Current(), std::nullopt};
  // Looked at before the disk is asked for below, so that an archive split by this look is already
  // named by its image.
  SourceLook look = Look(*drive, DeviceAccess::kRead);
  // One of an archive's images is named as its facts name it, so that its line
  // tells which image of the archive it is.
  const DiskChanger::Disk* disk = drive->disks->CurrentDisk();
  if (disk && disk->image) source.path = disk->source + "/" + disk->entry;
  source.fault = look.fault;
  // Neither a volume nor a fault means the source was read but holds no FAT volume.
  if (!look.volume && !look.fault) source.fault = SourceFault{SourceFault::Kind::kNotFat};
  return source;
}

const DiskChanger* DriveTable::changer(char letter) const {
  const Drive* drive = Find(letter);
  return drive ? &*drive->disks : nullptr;
}

}  // namespace dorv::platform
