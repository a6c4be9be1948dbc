/*
 * Presents a file, a block device or a block of memory as numbered sectors, and can wrap such a
 * device to make it fail on cue. The file and memory devices pass each request through InRange
 * before they move bytes. The faulty device counts a call, decides whether to fail it, and
 * otherwise leaves it, range check included, to the inner device.
 */
#include "platform/sector_device.h"

#include "platform/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorv::platform {

bool SectorDevice::InRange(uint64_t first_sector, size_t bytes) const {
  if (bytes % kSectorSize != 0) return false;
  uint64_t count = bytes / kSectorSize;
  uint64_t total = SectorCount();
  // Subtracting from total avoids the overflow that first_sector + count could have. With 10
  // sectors, 1024 bytes at sector 8 fit (2 <= 2) and 1536 do not (3 > 2). An empty range at sector
  // 10 passes, at 11 it fails.
  return first_sector <= total && count <= total - first_sector;
}

namespace {

class FileSectorDevice : public SectorDevice {
 public:
  FileSectorDevice(int fd, uint64_t sectors) : fd_(fd), sectors_(sectors) {}
  ~FileSectorDevice() override { ::close(fd_); }
  FileSectorDevice(const FileSectorDevice&) = delete;
  FileSectorDevice& operator=(const FileSectorDevice&) = delete;

  uint64_t SectorCount() const override { return sectors_; }

  bool Read(uint64_t first_sector, std::span<uint8_t> out) override {
    if (!InRange(first_sector, out.size())) return false;
    // A short read gives a smaller count and an error gives no value; both compare unequal, so
    // either is a failure.
    return ReadFromDescriptor(fd_, first_sector * kSectorSize, out) == out.size();
  }

  bool Write(uint64_t first_sector, std::span<const uint8_t> data) override {
    if (!InRange(first_sector, data.size())) return false;
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                           static_cast<off_t>(first_sector * kSectorSize + done));
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as a failure, as retrying could loop forever. Sectors written
      // before a failure stay written.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool Flush() override { return ::fsync(fd_) == 0; }

 private:
  int fd_;
  uint64_t sectors_;
};

}  // namespace

std::unique_ptr<SectorDevice> OpenFileSectorDevice(const std::string& path, DeviceAccess access) {
  // Blocking, so that a floppy drive checks for a disk at the open.
  auto flags_for = [access](mode_t mode) -> std::optional<int> {
    if (!S_ISREG(mode) && !S_ISBLK(mode)) return std::nullopt;
    if (access == DeviceAccess::kRead) return O_RDONLY;
    // Without O_CREAT, O_EXCL has a defined meaning for block devices alone, so a regular file is
    // opened without it.
    return S_ISBLK(mode) ? O_RDWR | O_EXCL : O_RDWR;
  };
  struct stat st;
  auto fd = OpenCheckedDescriptor(path, flags_for, st);
  if (!fd) return nullptr;
  // fstat gives no usable size for a block device, so the end is found by seeking, which works for
  // both kinds. The moved offset does not matter, since reads and writes pass their own. A file of
  // 1300 bytes gives 2 sectors; the last 276 bytes are left out.
  off_t end = ::lseek(*fd, 0, SEEK_END);
  if (end < 0) {
    ::close(*fd);
    return nullptr;
  }
  return std::make_unique<FileSectorDevice>(*fd, static_cast<uint64_t>(end) / SectorDevice::kSectorSize);
}

MemorySectorDevice::MemorySectorDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

uint64_t MemorySectorDevice::SectorCount() const { return bytes_.size() / kSectorSize; }

bool MemorySectorDevice::Read(uint64_t first_sector, std::span<uint8_t> out) {
  if (!InRange(first_sector, out.size())) return false;
  // An empty span may hold a null pointer, which memcpy does not allow even for a length of 0.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + first_sector * kSectorSize, out.size());
  return true;
}

bool MemorySectorDevice::Write(uint64_t first_sector, std::span<const uint8_t> data) {
  if (!InRange(first_sector, data.size())) return false;
  if (!data.empty()) std::memcpy(bytes_.data() + first_sector * kSectorSize, data.data(), data.size());
  return true;
}

FaultySectorDevice::FaultySectorDevice(std::unique_ptr<SectorDevice> inner, Faults faults)
    : inner_(std::move(inner)), faults_(faults) {}

bool FaultySectorDevice::Read(uint64_t first_sector, std::span<uint8_t> out) {
  // The count goes up before the comparison, so the first read is 1 and a fail_read of 0 matches
  // none. With fail_read 3, the third read fails and the fourth goes through again.
  if (++reads_ == faults_.fail_read) return false;
  return inner_->Read(first_sector, out);
}

bool FaultySectorDevice::Write(uint64_t first_sector, std::span<const uint8_t> data) {
  // The increment stands first so that writes are counted even when writes_fail refuses them all.
  if (++writes_ == faults_.fail_write || faults_.writes_fail) return false;
  return inner_->Write(first_sector, data);
}

bool FaultySectorDevice::Flush() {
  // A single failed write set by fail_write does not make the flush fail.
  if (faults_.writes_fail) return false;
  return inner_->Flush();
}

}  // namespace dorv::platform
