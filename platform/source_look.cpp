#include "platform/source_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/archive_reader.h"
#include "platform/entry_volume.h"
#include "platform/fat_volume.h"
#include "platform/iso_volume.h"
#include "platform/preservation_image.h"
#include "platform/readable_file.h"

namespace dorv::platform {
namespace {

// Whether a file's first bytes carry a preservation format's signature, and the
// sectors of such a file (null when it cannot be read).
bool HasPreservationSignature(std::span<const uint8_t> head) { return DetectPreservationImage(head).has_value(); }
std::unique_ptr<SectorDevice> OpenPreserved(std::span<const uint8_t> head, int fd) {
  auto format = DetectPreservationImage(head);
  return format ? OpenPreservationImage(fd, *format) : nullptr;
}

// The first bytes of an image, for the classifier: the rest reads as zeros, so
// that a mount sees the whole image's size but only its first sectors.
class HeadDevice : public SectorDevice {
 public:
  HeadDevice(std::span<const uint8_t> head, uint64_t size) : head_(head), sectors_(size / kSectorSize) {}
  uint64_t SectorCount() const override { return sectors_; }
  bool Read(uint64_t first_sector, std::span<uint8_t> out) override {
    if (!InRange(first_sector, out.size())) return false;
    std::fill(out.begin(), out.end(), 0);
    const uint64_t start = first_sector * kSectorSize;
    if (start < head_.size()) {
      const size_t count = std::min(out.size(), static_cast<size_t>(head_.size() - start));
      std::memcpy(out.data(), head_.data() + start, count);
    }
    return true;
  }
  bool Write(uint64_t, std::span<const uint8_t>) override { return false; }
  bool Flush() override { return true; }

 private:
  std::span<const uint8_t> head_;
  uint64_t sectors_;
};

class Sealed : public Volume {
 public:
  explicit Sealed(std::shared_ptr<Volume> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<DirectoryListing> Root() override { return inner_->Root(); }
  std::optional<uint64_t> FreeBytes() override { return inner_->FreeBytes(); }
  bool WriteVolumeLabel(const ShortName&, uint16_t, uint16_t) override { return false; }
  bool IsHostDirectory() const override { return inner_->IsHostDirectory(); }
  bool LabelNeverWritten() const override { return true; }

 private:
  std::shared_ptr<Volume> inner_;
};

SourceFault NotFat() { return SourceFault{SourceFault::Kind::kNotFat}; }
SourceFault Refused(std::string reason) { return SourceFault{SourceFault::Kind::kRefused, 0, std::move(reason)}; }

SourceLook Opened(std::shared_ptr<Volume> volume) {
  SourceLook look;
  if (volume) {
    look.volume = SealedVolume(std::move(volume));
  } else {
    look.fault = NotFat();
  }
  return look;
}

// An image that came out of an archive or a compressed file, read whole first:
// damage is told by the archive's check value, at the end of the data.
SourceLook OpenImage(const std::shared_ptr<InflatedData>& data) {
  if (!data->ReadAll()) return {nullptr, Refused("damaged data"), {}};
  std::vector<uint8_t> head(std::min<uint64_t>(data->size(), kMemberHeadBytes));
  auto got = data->ReadAt(0, head);
  if (!got) return {nullptr, Refused("damaged data"), {}};
  head.resize(*got);
  if (HasIsoIdentifier(head)) return Opened(OpenIsoVolume(data->Descriptor()));
  if (auto volume = FatVolume::Mount(InflatedSectorDevice(data))) return Opened(volume);
  if (HasPreservationSignature(head)) return Opened(FatVolume::Mount(OpenPreserved(head, data->Descriptor())));
  if (data->failed()) return {nullptr, Refused("damaged data"), {}};
  return Opened(nullptr);
}

std::string_view LastStep(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The offered label of an archive of files: its name without the extension,
// both of a compressed tar ("GAMES.tar.gz").
std::string NameWithoutExtension(std::string_view name) {
  name = LastStep(name);
  for (int step = 0; step < 2; ++step) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) break;
    const std::string_view extension = name.substr(dot + 1);
    if (step == 1 && !(extension.size() == 3 && (extension[0] | 0x20) == 't' && (extension[1] | 0x20) == 'a' &&
                       (extension[2] | 0x20) == 'r')) {
      break;
    }
    name = name.substr(0, dot);
  }
  return std::string(name);
}

bool Refusable(std::string_view path) {
  if (path.empty() || path.front() == '/') return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A descriptor closed with its owner: an archive stays open while a volume reads it.
struct OwnedDescriptor {
  int fd;
  explicit OwnedDescriptor(int descriptor) : fd(descriptor) {}
  ~OwnedDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
};

// The archive's files as one disk: its top level, or the one folder that is all
// its top level holds.
SourceLook OpenFiles(const ArchiveScan& scan, int fd, const std::string& name, const InflateLimits& limits) {
  std::vector<VolumeEntry> entries;
  std::set<std::string> top;
  bool file_on_top = false;
  for (const ArchiveMember& member : scan.members) {
    if (Refusable(member.path)) continue;
    const size_t slash = member.path.find('/');
    top.insert(member.path.substr(0, slash));
    if (slash == std::string::npos && !member.directory) file_on_top = true;
    entries.push_back({member.path, member.directory, member.cp437_name, member.size, member.mtime, member.index});
  }
  if (top.size() == 1 && !file_on_top) {
    const std::string prefix = *top.begin() + "/";
    std::erase_if(entries, [&](const VolumeEntry& entry) { return !entry.path.starts_with(prefix); });
    for (VolumeEntry& entry : entries) entry.path.erase(0, prefix.size());
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return {nullptr, SourceFault{SourceFault::Kind::kUnreadable, errno}, {}};
  auto file = std::make_shared<OwnedDescriptor>(own);
  EntryReader reader = [file, limits](const VolumeEntry& entry) -> std::unique_ptr<ReadableFile> {
    MemberData member = OpenMemberData(file->fd, static_cast<size_t>(entry.key), {}, limits);
    return member.data ? InflatedFile(member.data) : nullptr;
  };
  return Opened(OpenEntryVolume(std::move(entries), NameWithoutExtension(name), std::move(reader)));
}

SourceLook LookAtArchive(int fd, const std::string& name, const LookRequest& request) {
  // An image found before is read without listing the archive again.
  if (request.open && request.known) {
    MemberData member = OpenMemberData(fd, request.known->member, request.known->path, request.limits);
    if (member.data) return OpenImage(member.data);
    if (member.fault != "changed archive") return {nullptr, Refused(*member.fault), {}};
  }
  ScanRequest scan_request;
  scan_request.is_image = LooksLikeDiskImage;
  scan_request.inflate_compressed = request.open;
  scan_request.limits = request.limits;
  ArchiveScan scan = ScanArchive(fd, scan_request);
  if (scan.kind == ArchiveKind::kNone) return {nullptr, NotFat(), {}};
  if (scan.fault) return {nullptr, Refused(*scan.fault), {}};
  if (scan.kind == ArchiveKind::kCompressed) {
    return request.open ? OpenImage(scan.inflated) : SourceLook{};
  }
  std::vector<ArchiveImage> images;
  for (const ArchiveMember& member : scan.members) {
    if (member.image) images.push_back({member.path, member.index});
  }
  if (images.empty()) return request.open ? OpenFiles(scan, fd, name, request.limits) : SourceLook{};
  SourceLook look;
  if (request.open && request.image < images.size()) {
    MemberData member = OpenMemberData(fd, images[request.image].member, images[request.image].path, request.limits);
    look = member.data ? OpenImage(member.data) : SourceLook{nullptr, Refused(*member.fault), {}};
  } else if (request.open) {
    look.fault = NotFat();
  }
  look.images = std::move(images);
  return look;
}

// Everything after the FAT volume a sector device would have shown.
SourceLook LookPastFat(int fd, const std::string& name, const LookRequest& request) {
  std::vector<uint8_t> head(kMemberHeadBytes);
  auto got = ReadFromDescriptor(fd, 0, head);
  if (!got) return {nullptr, SourceFault{SourceFault::Kind::kUnreadable, errno}, {}};
  head.resize(*got);
  if (HasPreservationSignature(head)) {
    return request.open ? Opened(FatVolume::Mount(OpenPreserved(head, fd))) : SourceLook{};
  }
  return LookAtArchive(fd, name, request);
}

// A disk known only by the media byte opening its FAT (one formatted before boot
// sectors carried a BPB): weak enough that an archive's own signature wins.
bool WithoutBootSector(std::span<const uint8_t> head) {
  if (head.size() < SectorDevice::kSectorSize) return true;
  const bool signed_sector = head[510] == 0x55 && head[511] == 0xAA;
  return !signed_sector && !ParseBootSector(head.first(SectorDevice::kSectorSize));
}

bool IsArchive(int fd) { return ScanArchive(fd, ScanRequest{}).kind != ArchiveKind::kNone; }

// The signatures of compressed and archive data that a member of an archive may
// hold, for the classifier, which cannot ask libarchive about a member's head.
bool StartsLikeArchive(std::span<const uint8_t> head) {
  static constexpr std::string_view kSignatures[] = {
      {"\x1f\x8b", 2},         {"\x1f\x9d", 2},       {"BZh", 3},      {"\xfd" "7zXZ\x00", 6},
      {"\x28\xb5\x2f\xfd", 4}, {"\x04\x22\x4d\x18", 4}, {"PK\x03\x04", 4}, {"7z\xbc\xaf\x27\x1c", 6},
      {"Rar!", 4},               {"MSCF", 4},            {"\x5d\x00\x00", 3}};
  for (std::string_view signature : kSignatures) {
    if (head.size() >= signature.size() && std::memcmp(head.data(), signature.data(), signature.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool LooksLikeDiskImage(std::span<const uint8_t> head, uint64_t size) {
  if (HasIsoIdentifier(head)) return true;
  if (FatVolume::Mount(std::make_unique<HeadDevice>(head, std::max<uint64_t>(size, head.size()))) &&
      !(WithoutBootSector(head) && StartsLikeArchive(head))) {
    return true;
  }
  return HasPreservationSignature(head);
}

std::shared_ptr<Volume> SealedVolume(std::shared_ptr<Volume> volume) {
  if (!volume) return nullptr;
  return std::make_shared<Sealed>(std::move(volume));
}

SourceLook LookAtSourceDescriptor(int fd, const std::string& name, const LookRequest& request) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {nullptr, SourceFault{SourceFault::Kind::kUnreadable, errno}, {}};
  if (!S_ISREG(st.st_mode)) return {nullptr, NotFat(), {}};
  return LookPastFat(fd, name, request);
}

SourceLook LookAtSourceFile(const std::string& path, const LookRequest& request, const DeviceOpener& open_device) {
  // A CD image first (a file, or a CD in its drive): an isohybrid CD's small FAT
  // partition is not the disk.
  struct stat st;
  OwnedDescriptor file(OpenCheckedDescriptor(
                       path,
                       [](mode_t mode) -> std::optional<int> {
                         return S_ISREG(mode) || S_ISBLK(mode) ? std::optional(O_RDONLY) : std::nullopt;
                       },
                       st)
                       .value_or(-1));
  if (file.fd >= 0 && LooksLikeIso(file.fd)) return request.open ? Opened(OpenIsoVolume(file.fd)) : SourceLook{};
  const bool regular = file.fd >= 0 && S_ISREG(st.st_mode);
  // Whether a FAT found in the first sector is an archive's bytes after all.
  auto archive_after_all = [&](std::span<const uint8_t> first) {
    return regular && WithoutBootSector(first) && IsArchive(file.fd);
  };
  // Only which images a file holds: a FAT image, told by its first sectors, holds none.
  if (!request.open && regular) {
    std::vector<uint8_t> head(4096);
    auto got = ReadFromDescriptor(file.fd, 0, head);
    if (got) head.resize(*got);
    if (got && FatVolume::Mount(std::make_unique<HeadDevice>(head, static_cast<uint64_t>(st.st_size))) &&
        !archive_after_all(head)) {
      return {};
    }
  }
  // A writer's FAT image is opened once, for writing.
  if (request.open && request.access == DeviceAccess::kReadWrite) {
    auto volume = FatVolume::Mount(open_device(path, request.access));
    std::array<uint8_t, SectorDevice::kSectorSize> first{};
    if (volume && regular) {
      auto got = ReadFromDescriptor(file.fd, 0, first);
      if (!got || *got != first.size() || archive_after_all(first)) volume = nullptr;
    }
    if (volume) return {volume, std::nullopt, {}};
  }
  // A refusal sets errno; a file too short for a boot sector, or one that is
  // neither a file nor a block device, leaves it clear.
  errno = 0;
  auto device = open_device(path, DeviceAccess::kRead);
  std::array<uint8_t, SectorDevice::kSectorSize> sector{};
  if ((!device || !device->Read(0, sector)) && errno != 0) {
    return {nullptr, SourceFault{SourceFault::Kind::kUnreadable, errno}, {}};
  }
  auto volume = FatVolume::Mount(std::move(device));
  if (volume && archive_after_all(sector)) volume = nullptr;
  if (volume) {
    SourceLook look;
    // A FAT disk that cannot be opened for writing is not one to write to.
    if (request.open && request.access == DeviceAccess::kRead) look.volume = volume;
    return look;
  }
  // Only a file can be an archive.
  if (!regular) return {nullptr, NotFat(), {}};
  return LookPastFat(file.fd, path, request);
}

}  // namespace dorv::platform
