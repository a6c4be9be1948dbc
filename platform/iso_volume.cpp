#include "platform/iso_volume.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/fs.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/archive_library.h"
#include "platform/child_process.h"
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

// libarchive's CD reader can loop for ever on a damaged tree, so it runs in a
// child process with a CPU limit, writing what it read into a pipe: a bad image
// costs a killed child and a "not ready", never a hung or crashed dorv.
class ContainedRead {
 public:
  ContainedRead() = default;
  ~ContainedRead() { Stop(); }
  ContainedRead(const ContainedRead&) = delete;
  ContainedRead& operator=(const ContainedRead&) = delete;

  // Starts work(write end) in a child allowed that much processor time; false
  // when it cannot.
  bool Start(const std::function<bool(int)>& work, std::chrono::milliseconds cpu) {
    Stop();
    auto child = ForkWithPipe();
    if (!child) return false;
    if (child->pid == 0) {
      BecomeContained(cpu);
      ::_exit(work(child->fd) ? 0 : 1);
    }
    pid_ = child->pid;
    fd_ = child->fd;
    return true;
  }

  // Up to out.size() bytes; 0 at the end of what the child wrote. A child that
  // writes nothing for a minute is stuck, not slow: even a CD drive's retries
  // give up sooner.
  std::optional<size_t> Read(std::span<uint8_t> out) {
    constexpr int kSilentMs = 60 * 1000;
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      int polled = ::poll(&ready, 1, kSilentMs);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return std::nullopt;
      ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  }

  // After the end: whether the child finished its work.
  bool Succeeded() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool running() const { return fd_ >= 0; }

  void Stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

 private:
  // The child dies with its parent.
  static void BecomeContained(std::chrono::milliseconds cpu) {
    ResetSignalsInChild();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The profiling timer counts processor time to the millisecond and its signal
    // ends the child; the limit in whole seconds stands behind it.
    const auto ms = std::max<int64_t>(cpu.count(), 1);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    ::setitimer(ITIMER_PROF, &timer, nullptr);
    SetLimit(RLIMIT_CPU, static_cast<rlim_t>(ms / 1000 + 2));
#ifndef DORV_ADDRESS_SANITIZER
    // The address sanitizer reserves far more than this for its shadow memory.
    SetLimit(RLIMIT_AS, rlim_t{2} << 30);
#endif
  }

  pid_t pid_ = -1;
  int fd_ = -1;
};

bool WriteAll(int fd, const void* data, size_t size) {
  auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// In the child: the data of the index-th entry, whole, into fd.
bool StreamEntry(const std::shared_ptr<const IsoImage>& image, uint64_t index, int fd) {
  Utf8Names names;
  IsoReader reader(image);
  if (!reader.Open()) return false;
  for (uint64_t i = 0; i <= index; ++i) {
    if (!reader.Next()) return false;
  }
  std::vector<uint8_t> buffer(kReadBlock);
  for (;;) {
    la_ssize_t got = Lib().archive_read_data(reader.handle(), buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(fd, buffer.data(), static_cast<size_t>(got))) return false;
  }
}

// A file on the CD, read in order from a child that streams it; a read behind
// the last one starts the file again.
class IsoFile : public ReadableFile {
 public:
  IsoFile(std::shared_ptr<const IsoImage> image, uint64_t index, uint64_t size, std::chrono::milliseconds cpu)
      : image_(std::move(image)), index_(index), size_(size), cpu_(cpu) {}

  uint64_t Size() const override { return size_; }

  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= size_ || out.empty()) return 0;
    if (!child_.running() || offset < position_) {
      position_ = 0;
      ended_ = false;
      // A second more for each 64 MB, so that only a loop is stopped.
      const auto cpu = cpu_ + std::chrono::milliseconds(1000 * static_cast<int64_t>(size_ >> 26));
      if (!child_.Start([this](int fd) { return StreamEntry(image_, index_, fd); }, cpu)) return std::nullopt;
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
      if (!got) return done > 0 ? std::optional(done) : std::nullopt;
      if (*got == 0) break;
      done += *got;
    }
    return done;
  }

 private:
  // Nothing when the child failed: its bytes so far are no whole file.
  std::optional<size_t> Take(std::span<uint8_t> out) {
    if (ended_) return 0;
    auto got = child_.Read(out);
    if (got && *got > 0) {
      position_ += *got;
      return got;
    }
    const bool whole = got && child_.Succeeded();
    child_.Stop();
    if (!whole) return std::nullopt;
    ended_ = true;
    return 0;
  }

  std::shared_ptr<const IsoImage> image_;
  uint64_t index_;
  uint64_t size_;
  std::chrono::milliseconds cpu_;
  ContainedRead child_;
  uint64_t position_ = 0;
  bool ended_ = false;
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

// The tree's entries in the reader's order, read in this process; nothing when
// it cannot be read. A
// damaged directory can send the reader round a loop for ever, giving the same
// entries again or ever deeper paths: a path given twice, one longer than a host
// path can be, or more entries than the image has room for records, end it.
std::optional<std::vector<VolumeEntry>> ReadTreeHere(const std::shared_ptr<const IsoImage>& image) {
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

// One entry as the child writes it: the path's length and bytes, then the rest.
struct EntryRecord {
  uint32_t path_size;
  uint8_t directory;
  uint64_t size;
  int64_t mtime;
  uint64_t key;
};

bool WriteTree(const std::shared_ptr<const IsoImage>& image, int fd) {
  auto entries = ReadTreeHere(image);
  if (!entries) return false;
  for (const VolumeEntry& entry : *entries) {
    const EntryRecord record{static_cast<uint32_t>(entry.path.size()), entry.directory, entry.size, entry.mtime,
                             entry.key};
    if (!WriteAll(fd, &record, sizeof record) || !WriteAll(fd, entry.path.data(), entry.path.size())) return false;
  }
  return true;
}

// The tree, read by a child.
std::optional<std::vector<VolumeEntry>> ReadTree(const std::shared_ptr<const IsoImage>& image,
                                                 std::chrono::milliseconds cpu) {
  ContainedRead child;
  if (!child.Start([&image](int fd) { return WriteTree(image, fd); }, cpu)) return std::nullopt;
  std::string bytes;
  std::vector<uint8_t> buffer(kReadBlock);
  for (;;) {
    auto got = child.Read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  if (!child.Succeeded()) return std::nullopt;
  std::vector<VolumeEntry> entries;
  for (size_t at = 0; at < bytes.size();) {
    EntryRecord record;
    if (bytes.size() - at < sizeof record) return std::nullopt;
    std::memcpy(&record, bytes.data() + at, sizeof record);
    at += sizeof record;
    if (bytes.size() - at < record.path_size) return std::nullopt;
    VolumeEntry entry;
    entry.path.assign(bytes, at, record.path_size);
    at += record.path_size;
    entry.directory = record.directory != 0;
    entry.size = record.size;
    entry.mtime = record.mtime;
    entry.key = record.key;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

bool HasIsoIdentifier(std::span<const uint8_t> head) {
  return head.size() >= kIsoIdentifierEnd && std::memcmp(head.data() + kIsoIdentifierOffset, "CD001", 5) == 0;
}

bool LooksLikeIso(int fd) {
  std::array<uint8_t, 5> magic{};
  auto got = ReadFromDescriptor(fd, kIsoIdentifierOffset, magic);
  return got && *got == magic.size() && std::memcmp(magic.data(), "CD001", magic.size()) == 0;
}

std::string IsoVolumeName(std::string_view identifier) {
  constexpr std::string_view kBlank(" \0", 2);
  size_t first = identifier.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  size_t last = identifier.find_last_not_of(kBlank);
  return std::string(identifier.substr(first, last - first + 1));
}

std::shared_ptr<Volume> OpenIsoVolume(int fd, IsoLimits limits) {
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

  auto entries = ReadTree(image, limits.reader_cpu);
  if (!entries) return nullptr;
  std::string label = IsoVolumeName(std::string_view(reinterpret_cast<const char*>(&primary[40]), 32));
  return OpenEntryVolume(std::move(*entries), std::move(label), [image, limits](const VolumeEntry& entry) {
    return std::make_unique<IsoFile>(image, entry.key, entry.size, limits.reader_cpu);
  });
}

}  // namespace dorv::platform
