#include "platform/iso_volume.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fs.h>

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/archive_library.h"
#include "platform/entry_volume.h"

namespace dorv::platform {
namespace {

// libarchive, loaded by the first reader; OpenIsoVolume checks it is there.
const ArchiveLibrary& Lib() { return *LoadArchiveLibrary(); }

constexpr uint64_t kDescriptorOffset = 32768;  // 16 sectors of system area first
constexpr size_t kReadBlock = 64 * 1024;

// The image, shared by the volume and the files opened on it.
class IsoImage {
 public:
  IsoImage(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~IsoImage() { ::close(fd_); }
  IsoImage(const IsoImage&) = delete;
  IsoImage& operator=(const IsoImage&) = delete;
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

// Reads names as UTF-8 for as long as it lives, on this thread only: the output's
// characters follow the process's locale, which stays as it is.
class Utf8Names {
 public:
  Utf8Names() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~Utf8Names() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

// A libarchive reader over the image by pread at an offset of its own, so that
// skips and seeks move no descriptor and readers on one image never meet.
class IsoReader {
 public:
  explicit IsoReader(std::shared_ptr<const IsoImage> image)
      : image_(std::move(image)), archive_(Lib().archive_read_new()), buffer_(kReadBlock) {}
  ~IsoReader() {
    if (archive_) Lib().archive_read_free(archive_);
  }
  IsoReader(const IsoReader&) = delete;
  IsoReader& operator=(const IsoReader&) = delete;

  bool Open() {
    if (!archive_) return false;
    // Only the CD reader: no other format gets to guess at the bytes.
    if (Lib().archive_read_support_format_iso9660(archive_) != ARCHIVE_OK) return false;
    Lib().archive_read_set_callback_data(archive_, this);
    Lib().archive_read_set_read_callback(archive_, &IsoReader::Read);
    Lib().archive_read_set_skip_callback(archive_, &IsoReader::Skip);
    Lib().archive_read_set_seek_callback(archive_, &IsoReader::Seek);
    return Lib().archive_read_open1(archive_) == ARCHIVE_OK;
  }

  // The next entry; null at the end or on a failure (failed() tells which).
  archive_entry* Next() {
    archive_entry* entry = nullptr;
    int status = Lib().archive_read_next_header(archive_, &entry);
    if (status == ARCHIVE_OK || status == ARCHIVE_WARN) return entry;
    failed_ = status != ARCHIVE_EOF;
    return nullptr;
  }
  bool failed() const { return failed_; }
  archive* handle() { return archive_; }

 private:
  static la_ssize_t Read(archive*, void* data, const void** block) {
    auto* self = static_cast<IsoReader*>(data);
    *block = self->buffer_.data();
    if (self->offset_ >= self->image_->size()) return 0;
    auto done = ReadFromDescriptor(self->image_->fd(), self->offset_, self->buffer_);
    if (!done) return ARCHIVE_FATAL;
    self->offset_ += *done;
    return static_cast<la_ssize_t>(*done);
  }

  static la_int64_t Skip(archive*, void* data, la_int64_t request) {
    auto* self = static_cast<IsoReader*>(data);
    if (request <= 0) return 0;
    uint64_t left = self->offset_ < self->image_->size() ? self->image_->size() - self->offset_ : 0;
    auto step = std::min(static_cast<uint64_t>(request), left);
    self->offset_ += step;
    return static_cast<la_int64_t>(step);
  }

  static la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<IsoReader*>(data);
    int64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(self->offset_)
                                        : static_cast<int64_t>(self->image_->size());
    int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    self->offset_ = std::min(static_cast<uint64_t>(target), self->image_->size());
    return static_cast<la_int64_t>(self->offset_);
  }

  std::shared_ptr<const IsoImage> image_;
  archive* archive_;
  std::vector<uint8_t> buffer_;
  uint64_t offset_ = 0;
  bool failed_ = false;
};

// A file on the CD, read in order as libarchive gives it; a read behind the last
// one starts the file again.
class IsoFile : public ReadableFile {
 public:
  IsoFile(std::shared_ptr<const IsoImage> image, uint64_t index, uint64_t size)
      : image_(std::move(image)), index_(index), size_(size) {}

  uint64_t Size() const override { return size_; }

  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= size_ || out.empty()) return 0;
    if (!reader_ || offset < position_) {
      if (!Start()) return std::nullopt;
    }
    std::array<uint8_t, 16 * 1024> discard;
    while (position_ < offset) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(offset - position_, discard.size()));
      auto got = Take(std::span(discard.data(), want));
      if (!got) return std::nullopt;
      if (*got == 0) return 0;
    }
    size_t done = 0;
    while (done < out.size()) {
      auto got = Take(out.subspan(done));
      if (!got) return std::nullopt;
      if (*got == 0) break;
      done += *got;
    }
    return done;
  }

 private:
  bool Start() {
    reader_ = std::make_unique<IsoReader>(image_);
    position_ = 0;
    Utf8Names names;
    if (!reader_->Open()) return Fail();
    for (uint64_t i = 0; i <= index_; ++i) {
      if (!reader_->Next()) return Fail();
    }
    return true;
  }

  bool Fail() {
    reader_.reset();
    return false;
  }

  std::optional<size_t> Take(std::span<uint8_t> out) {
    la_ssize_t got = Lib().archive_read_data(reader_->handle(), out.data(), out.size());
    if (got < 0) {
      reader_.reset();
      return std::nullopt;
    }
    position_ += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  }

  std::shared_ptr<const IsoImage> image_;
  uint64_t index_;
  uint64_t size_;
  std::unique_ptr<IsoReader> reader_;
  uint64_t position_ = 0;
};

std::optional<uint64_t> ImageSize(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return std::nullopt;
  if (S_ISREG(status.st_mode)) return static_cast<uint64_t>(status.st_size);
  uint64_t bytes = 0;
  if (S_ISBLK(status.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
  return std::nullopt;
}

uint32_t Little32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// The reader takes a root directory's recorded length as the size of one read,
// unchecked: a length of 4 GB in a small file would have it allocate 4 GB. So
// every primary and supplementary descriptor's root must lie inside the image.
bool RootsLieInside(int fd, uint64_t size) {
  constexpr uint64_t kSector = 2048;
  constexpr int kMostDescriptors = 64;
  std::array<uint8_t, kSector> descriptor{};
  for (int i = 0; i < kMostDescriptors; ++i) {
    auto got = ReadFromDescriptor(fd, kDescriptorOffset + i * kSector, descriptor);
    if (!got || *got != descriptor.size() || std::memcmp(&descriptor[1], "CD001", 5) != 0) return false;
    const uint8_t type = descriptor[0];
    if (type == 255) return true;  // the set's terminator
    if (type != 1 && type != 2) continue;
    const uint8_t* root = &descriptor[156];
    if (uint64_t{Little32(root + 2)} * kSector + Little32(root + 10) > size) return false;
  }
  return false;
}

// The tree's entries in the reader's order; nothing when it cannot be read. A
// damaged directory can send the reader round a loop for ever, giving the same
// entries again or ever deeper paths: a path given twice, one longer than a host
// path can be, or more entries than the image has room for records, end it.
std::optional<std::vector<VolumeEntry>> ReadTree(const std::shared_ptr<const IsoImage>& image) {
  constexpr uint64_t kSmallestRecord = 34;
  constexpr size_t kLongestPath = 4096;
  constexpr uint64_t kMostPathBytes = 256 << 20;
  const uint64_t most_entries = image->size() / kSmallestRecord;
  Utf8Names names;
  IsoReader reader(image);
  if (!reader.Open()) return std::nullopt;
  std::vector<VolumeEntry> entries;
  constexpr size_t kNoEntry = SIZE_MAX;
  std::unordered_map<std::string, size_t> by_path;  // hard links name an earlier entry
  uint64_t index = 0, path_bytes = 0;
  while (archive_entry* found = reader.Next()) {
    if (index >= most_entries) return std::nullopt;
    const uint64_t key = index++;
    const char* path = Lib().archive_entry_pathname_utf8(found);
    if (!path) path = Lib().archive_entry_pathname(found);
    if (!path) continue;
    VolumeEntry entry;
    entry.path = path;
    path_bytes += entry.path.size();
    if (entry.path.size() > kLongestPath || path_bytes > kMostPathBytes) return std::nullopt;
    auto [slot, fresh] = by_path.emplace(entry.path, kNoEntry);
    if (!fresh) return std::nullopt;
    entry.mtime = Lib().archive_entry_mtime(found);
    entry.key = key;
    if (const char* target = Lib().archive_entry_hardlink(found)) {
      auto earlier = by_path.find(target);
      if (earlier == by_path.end() || earlier->second == kNoEntry) continue;
      entry.size = entries[earlier->second].size;
      entry.key = entries[earlier->second].key;
    } else if (Lib().archive_entry_filetype(found) == AE_IFDIR) {
      entry.directory = true;
    } else if (Lib().archive_entry_filetype(found) == AE_IFREG) {
      entry.size = static_cast<uint64_t>(std::max<la_int64_t>(Lib().archive_entry_size(found), 0));
    } else {
      continue;  // a link or a device node of Rock Ridge: nothing a disk holds
    }
    slot->second = entries.size();
    entries.push_back(std::move(entry));
  }
  if (reader.failed()) return std::nullopt;
  return entries;
}

}  // namespace

bool LooksLikeIso(int fd) {
  std::array<uint8_t, 5> magic{};
  auto got = ReadFromDescriptor(fd, kDescriptorOffset + 1, magic);
  return got && *got == magic.size() && std::memcmp(magic.data(), "CD001", magic.size()) == 0;
}

std::string IsoVolumeName(std::string_view identifier) {
  constexpr std::string_view kBlank(" \0", 2);
  size_t first = identifier.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  size_t last = identifier.find_last_not_of(kBlank);
  return std::string(identifier.substr(first, last - first + 1));
}

std::shared_ptr<Volume> OpenIsoVolume(int fd) {
  if (!LoadArchiveLibrary()) return nullptr;
  auto size = ImageSize(fd);
  if (!size) return nullptr;
  std::array<uint8_t, 2048> primary{};
  auto got = ReadFromDescriptor(fd, kDescriptorOffset, primary);
  if (!got || *got != primary.size() || primary[0] != 1 || std::memcmp(&primary[1], "CD001", 5) != 0) return nullptr;
  // A cut image would list files whose data is gone.
  const uint64_t block = primary[128] | (primary[129] << 8);
  if (uint64_t{Little32(&primary[80])} * block > *size) return nullptr;
  if (!RootsLieInside(fd, *size)) return nullptr;

  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  auto image = std::make_shared<const IsoImage>(own, *size);

  auto entries = ReadTree(image);
  if (!entries) return nullptr;
  std::string label = IsoVolumeName(std::string_view(reinterpret_cast<const char*>(&primary[40]), 32));
  return OpenEntryVolume(std::move(*entries), std::move(label), [image](const VolumeEntry& entry) {
    return std::make_unique<IsoFile>(image, entry.key, entry.size);
  });
}

}  // namespace dorv::platform
