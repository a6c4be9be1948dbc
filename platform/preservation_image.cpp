#include "platform/preservation_image.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/dsk_library.h"
#include "platform/readable_file.h"

#ifdef DORV_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace dorv::platform {

namespace {

bool StartsWith(std::span<const unsigned char> head, std::string_view signature) {
  return head.size() >= signature.size() && std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

}  // namespace

std::optional<PreservationFormat> DetectPreservationImage(std::span<const unsigned char> head) {
  using namespace std::string_view_literals;
  if (StartsWith(head, "IMD "sv)) return PreservationFormat::kImd;
  // "td" is the form with advanced (LZH) compression, which libdsk inflates in
  // memory; a set's later volumes (a non-zero sequence byte) are not disks alone.
  if (StartsWith(head, "TD\0"sv) || StartsWith(head, "td\0"sv)) return PreservationFormat::kTeleDisk;
  if (StartsWith(head, "CQ\x14"sv)) return PreservationFormat::kCopyQm;
  if (StartsWith(head, "MV - CPC"sv)) return PreservationFormat::kCpcDsk;
  if (StartsWith(head, "EXTENDED CPC DSK File\r\nDisk-Info\r\n"sv)) return PreservationFormat::kCpcEdsk;
  if (StartsWith(head, "LBS\x01" "DSK\x02"sv)) return PreservationFormat::kLdbs;
  return std::nullopt;
}

namespace {

// What the child sends: this header, then for each logical sector a status byte
// (1: read) and, when read, its bytes.
struct StreamHeader {
  uint32_t magic;
  uint32_t sector_size;
  uint64_t sectors;
};
constexpr uint32_t kStreamMagic = 0x4B534444;  // "DDSK"
constexpr uint32_t kMinSectorSize = 128;
constexpr uint32_t kMaxSectorSize = 16384;
// A whole floppy takes libdsk milliseconds.
constexpr auto kChildDeadline = std::chrono::seconds(5);

const char* DriverName(PreservationFormat format) {
  switch (format) {
    case PreservationFormat::kImd: return "imd";
    case PreservationFormat::kTeleDisk: return "tele";
    case PreservationFormat::kCopyQm: return "copyqm";
    case PreservationFormat::kCpcDsk: return "dsk";
    case PreservationFormat::kCpcEdsk: return "edsk";
    case PreservationFormat::kLdbs: return "ldbs";
  }
  return nullptr;
}

bool SensibleSectorSize(uint64_t size) {
  return size >= kMinSectorSize && size <= kMaxSectorSize && (size & (size - 1)) == 0;
}

void QuietReport(const char*) {}
void QuietReportEnd() {}

class ChildWriter {
 public:
  explicit ChildWriter(int fd) : fd_(fd) {}
  bool Put(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      size_t room = buffer_.size() - used_;
      size_t n = std::min(room, size);
      std::memcpy(buffer_.data() + used_, bytes, n);
      used_ += n;
      bytes += n;
      size -= n;
      if (used_ == buffer_.size() && !Drain()) return false;
    }
    return true;
  }
  bool Drain() {
    size_t done = 0;
    while (done < used_) {
      ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    used_ = 0;
    return true;
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(size_t{64} << 10);
  size_t used_ = 0;
};

// A sealed in-memory copy of the image: whatever libdsk opens or writes, the
// user's file is not it.
int SealedCopy(int fd) {
  int copy = ::memfd_create("dorv-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) return -1;
  std::vector<uint8_t> block(size_t{64} << 10);
  uint64_t offset = 0;
  for (;;) {
    auto n = ReadFromDescriptor(fd, offset, block);
    if (!n) return -1;
    if (*n == 0) break;
    offset += *n;
    if (offset > kMaxPreservationFileBytes) return -1;
    size_t done = 0;
    while (done < *n) {
      ssize_t w = ::write(copy, block.data() + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return -1;
      done += static_cast<size_t>(w);
    }
  }
  if (::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return -1;
  return copy;
}

// Runs in the child; never returns.
[[noreturn]] void ReadInChild(int image_fd, int out_fd, PreservationFormat format) {
  ResetSignalsInChild();
  SetLimit(RLIMIT_CORE, 0);
#ifdef DORV_ADDRESS_SANITIZER
  // A fault the sanitizer sees in libdsk ends only the child; a fuzzer's death
  // callback would file it as the parent's.
  __sanitizer_set_death_callback(nullptr);
#endif
  SetLimit(RLIMIT_CPU, 5);
  // libdsk keeps some formats in a temporary block store while they are open.
  SetLimit(RLIMIT_FSIZE, 4 * kMaxPreservationDiskBytes);
#ifndef DORV_ADDRESS_SANITIZER
  SetLimit(RLIMIT_AS, rlim_t{1} << 30);
#endif
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    for (int standard = 0; standard <= 2; ++standard) ::dup2(null_fd, standard);
    if (null_fd > 2) ::close(null_fd);
  }
  int copy = SealedCopy(image_fd);
  if (copy < 0) ::_exit(2);
  // The signature again, on the bytes libdsk will see: the file may have changed
  // since the caller looked.
  std::array<uint8_t, SectorDevice::kSectorSize> head{};
  auto head_bytes = ReadFromDescriptor(copy, 0, head);
  if (!head_bytes || DetectPreservationImage(std::span(head.data(), *head_bytes)) != format) ::_exit(2);
  // Bound here, after the fork, so that the parent never maps libdsk.
  const DskLibrary* dsk = LoadDskLibrary();
  if (!dsk) ::_exit(7);
  // Nothing but the copy and the pipe stays open for libdsk.
  // Above 4, so that neither move below lands on the other; no higher, so that a
  // low descriptor limit still leaves room.
  int high_out = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 5);
  int high_copy = ::fcntl(copy, F_DUPFD_CLOEXEC, 5);
  if (high_out < 0 || high_copy < 0 || ::dup2(high_out, 3) != 3 || ::dup2(high_copy, 4) != 4) ::_exit(2);
  ::close_range(5, ~0U, 0);
  out_fd = 3;

  dsk->dsk_reportfunc_set(QuietReport, QuietReportEnd);
  DSK_PDRIVER driver = nullptr;
  // The signature at byte 0 is none of libdsk's compressed forms, so its
  // compression detection finds nothing to inflate.
  if (dsk->dsk_open(&driver, "/proc/self/fd/4", DriverName(format), nullptr) != DSK_ERR_OK || !driver) ::_exit(3);
  DSK_GEOMETRY geometry{};
  if (dsk->dsk_getgeom(driver, &geometry) != DSK_ERR_OK) ::_exit(4);
  const uint64_t sector_size = geometry.dg_secsize;
  const uint64_t tracks = uint64_t{geometry.dg_cylinders} * geometry.dg_heads;
  if (!SensibleSectorSize(sector_size) || geometry.dg_heads == 0 || geometry.dg_heads > 2 ||
      geometry.dg_sectors == 0 || geometry.dg_sectors > 256 || geometry.dg_cylinders == 0 ||
      tracks * geometry.dg_sectors * sector_size > kMaxPreservationDiskBytes) {
    ::_exit(5);
  }
  const uint64_t sectors = tracks * geometry.dg_sectors;
  ChildWriter writer(out_fd);
  StreamHeader header{kStreamMagic, static_cast<uint32_t>(sector_size), sectors};
  if (!writer.Put(&header, sizeof header)) ::_exit(6);
  std::vector<uint8_t> sector(sector_size);
  for (uint64_t logical = 0; logical < sectors; ++logical) {
    const bool read = dsk->dsk_lread(driver, &geometry, sector.data(), static_cast<dsk_lsect_t>(logical)) == DSK_ERR_OK;
    const uint8_t status = read ? 1 : 0;
    if (!writer.Put(&status, 1) || (read && !writer.Put(sector.data(), sector.size()))) ::_exit(6);
  }
  if (!writer.Drain()) ::_exit(6);
  ::_exit(0);
}

class ChildReader {
 public:
  ChildReader(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  // False at the end of the stream, on an error, or past the deadline.
  bool Get(void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
      if (next_ == end_ && !Fill()) return false;
      size_t n = std::min(size, end_ - next_);
      std::memcpy(bytes, buffer_.data() + next_, n);
      next_ += n;
      bytes += n;
      size -= n;
    }
    return true;
  }
  bool AtEnd() {
    uint8_t extra;
    return !Get(&extra, 1);
  }

 private:
  bool Fill() {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      next_ = 0;
      end_ = static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(size_t{64} << 10);
  size_t next_ = 0;
  size_t end_ = 0;
};

class PreservationDevice : public SectorDevice {
 public:
  PreservationDevice(std::vector<uint8_t> bytes, std::vector<bool> unread, uint32_t sector_size)
      : bytes_(std::move(bytes)), unread_(std::move(unread)), sector_size_(sector_size) {}

  uint64_t SectorCount() const override { return bytes_.size() / kSectorSize; }

  bool Read(uint64_t first_sector, std::span<uint8_t> out) override {
    if (!InRange(first_sector, out.size())) return false;
    if (out.empty()) return true;
    const uint64_t begin = first_sector * kSectorSize;
    for (uint64_t logical = begin / sector_size_; logical <= (begin + out.size() - 1) / sector_size_; ++logical) {
      if (unread_[logical]) return false;
    }
    std::memcpy(out.data(), bytes_.data() + begin, out.size());
    return true;
  }

  bool Write(uint64_t, std::span<const uint8_t>) override { return false; }
  bool Flush() override { return true; }
  bool ReadOnly() const override { return true; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<bool> unread_;
  uint32_t sector_size_;
};

std::unique_ptr<SectorDevice> ReceiveDisk(int fd) {
  ChildReader reader(fd, std::chrono::steady_clock::now() + kChildDeadline);
  StreamHeader header{};
  if (!reader.Get(&header, sizeof header) || header.magic != kStreamMagic ||
      !SensibleSectorSize(header.sector_size) || header.sectors == 0 ||
      header.sectors > kMaxPreservationDiskBytes / header.sector_size) {
    return nullptr;
  }
  std::vector<uint8_t> bytes(header.sectors * header.sector_size);
  std::vector<bool> unread(header.sectors);
  for (uint64_t logical = 0; logical < header.sectors; ++logical) {
    uint8_t status = 0;
    if (!reader.Get(&status, 1) || status > 1) return nullptr;
    if (status == 1) {
      if (!reader.Get(bytes.data() + logical * header.sector_size, header.sector_size)) return nullptr;
    } else {
      unread[logical] = true;
    }
  }
  if (!reader.AtEnd()) return nullptr;
  // Tracks missing from the end of a cut file end the disk there, as a cut raw
  // image ends.
  uint64_t kept = header.sectors;
  while (kept > 0 && unread[kept - 1]) --kept;
  if (kept == 0) return nullptr;
  bytes.resize(kept * header.sector_size);
  unread.resize(kept);
  return std::make_unique<PreservationDevice>(std::move(bytes), std::move(unread), header.sector_size);
}

// The child's exit status, or nothing when it was not ours to wait for (SIGCHLD
// ignored by whoever started us).
std::optional<int> Reap(pid_t child) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, 0);
    if (done == child) return status;
    if (done < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<SectorDevice> OpenPreservationImage(int fd, PreservationFormat format) {
  if (!DriverName(format)) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxPreservationFileBytes) {
    return nullptr;
  }
  auto child = ForkWithPipe();
  if (!child) return nullptr;
  if (child->pid == 0) ReadInChild(fd, child->fd, format);
  auto device = ReceiveDisk(child->fd);
  ::close(child->fd);
  // Sent everything or not, a child still running is past its deadline or stuck.
  if (!device) ::kill(child->pid, SIGKILL);
  auto status = Reap(child->pid);
  if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return nullptr;
  return device;
}

std::optional<std::unique_ptr<SectorDevice>> OpenPreservationFile(const std::string& path) {
  struct stat st;
  auto fd = OpenCheckedDescriptor(
      path, [](mode_t mode) -> std::optional<int> { return S_ISREG(mode) ? std::optional<int>(O_RDONLY) : std::nullopt; },
      st);
  if (!fd) return std::nullopt;
  std::array<uint8_t, SectorDevice::kSectorSize> head{};
  auto n = ReadFromDescriptor(*fd, 0, head);
  std::optional<std::unique_ptr<SectorDevice>> device;
  if (n) {
    if (auto format = DetectPreservationImage(std::span<const unsigned char>(head.data(), *n))) {
      device = OpenPreservationImage(*fd, *format);
    }
  }
  ::close(*fd);
  return device;
}

}  // namespace dorv::platform
