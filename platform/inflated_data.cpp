/*
 * Holds inflated bytes in memory or in a temporary file and serves them as a sector device, a
 * readable file or a descriptor. Add appends and moves everything to the file once the memory
 * limit is passed; from then on the file alone holds the data. With a declared size, ReadAt and
 * Descriptor first call FillTo, which pulls just enough chunks through Add. The device and file
 * wrappers share ownership, so the data lives as long as its last user.
 */
#include "platform/inflated_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dorv::platform {
namespace {

// Free space is looked at only when an append crosses a multiple of this: growing from 60 to 68
// MiB does, from 68 to 76 MiB does not.
constexpr uint64_t kRoomCheckBytes = uint64_t{64} << 20;
constexpr uint64_t kRoomKeptBytes = uint64_t{256} << 20;

// A write may take only part of the bytes, so it goes on with the rest. A result of 0 counts as a
// failure, or the loop might never end.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(wrote));
  }
  return true;
}

std::string TemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

class DataDevice : public SectorDevice {
 public:
  explicit DataDevice(std::shared_ptr<InflatedData> data) : data_(std::move(data)) {}
  // A last part shorter than a sector is not counted.
  uint64_t SectorCount() const override { return data_->size() / kSectorSize; }
  bool Read(uint64_t first_sector, std::span<uint8_t> out) override {
    if (!InRange(first_sector, out.size())) return false;
    auto got = data_->ReadAt(first_sector * kSectorSize, out);
    // A device read is all or nothing, so a short count is a failure here, while DataFile passes
    // it on.
    return got && *got == out.size();
  }
  bool Write(uint64_t, std::span<const uint8_t>) override { return false; }
  bool Flush() override { return true; }

 private:
  std::shared_ptr<InflatedData> data_;
};

class DataFile : public ReadableFile {
 public:
  explicit DataFile(std::shared_ptr<InflatedData> data) : data_(std::move(data)) {}
  uint64_t Size() const override { return data_->size(); }
  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) override { return data_->ReadAt(offset, out); }

 private:
  std::shared_ptr<InflatedData> data_;
};

}  // namespace

int OpenUnlinkedTemporaryFile() { return OpenUnlinkedTemporaryFile(TemporaryDirectory()); }

int OpenUnlinkedTemporaryFile(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = directory + "/dorv-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  // mkostemp has replaced the X's in name with the characters it chose, so this removes the file
  // just made. The open descriptor keeps its data until it is closed.
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

InflatedData::~InflatedData() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
  if (memory_fd_ >= 0) ::close(memory_fd_);
}

bool InflatedData::Spill() {
  spill_fd_ = OpenUnlinkedTemporaryFile();
  if (spill_fd_ < 0) return false;
  if (!WriteAll(spill_fd_, memory_)) return false;
  // Swapping with an empty vector gives the memory back; clear() would keep its capacity.
  std::vector<uint8_t>().swap(memory_);
  return true;
}

InflatedData::Append InflatedData::Add(std::span<const uint8_t> bytes) {
  // size_ never exceeds most, so the subtraction cannot wrap, whereas adding first could overflow.
  if (bytes.size() > limits_.most - size_) return Append::kTooLarge;
  // Data of exactly in_memory bytes stays in memory; one byte more moves it. The bytes already
  // held go to the file first, to keep the order.
  if (spill_fd_ < 0 && size_ + bytes.size() > limits_.in_memory && !Spill()) return Append::kFailed;
  if (spill_fd_ >= 0) {
    // A compressed file may not say how large it is: the temporary file stops
    // short of filling its file system.
    if (size_ / kRoomCheckBytes != (size_ + bytes.size()) / kRoomCheckBytes) {
      struct statvfs fs;
      // If the free space cannot be determined, the write is tried anyway.
      if (::fstatvfs(spill_fd_, &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize < kRoomKeptBytes + bytes.size()) {
        return Append::kFailed;
      }
    }
    if (!WriteAll(spill_fd_, bytes)) return Append::kFailed;
  } else {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
  }
  size_ += bytes.size();
  return Append::kOk;
}

bool InflatedData::FillTo(uint64_t end) {
  std::vector<uint8_t> buffer;
  // pull_ is set only by the constructor that also sets declared_, so declared_ has a value inside
  // the loop. Chunks are at most 64 KiB: a first read of 512 bytes may hold 65536 afterwards, and
  // later reads within those pull nothing.
  while (size_ < end && pull_) {
    buffer.resize(64 * 1024);
    std::optional<size_t> got = pull_(buffer);
    if (got && *got == 0) {
      pull_ = nullptr;
      // An end before the declared size means the data was cut short.
      failed_ = size_ != *declared_;
      break;
    }
    if (!got || *got > *declared_ - size_ || Add(std::span(buffer.data(), *got)) != Append::kOk) {
      pull_ = nullptr;
      failed_ = true;
      break;
    }
  }
  // Whatever was read still reads; past it, the data is not there.
  return !failed_ || size_ >= end;
}

std::optional<size_t> InflatedData::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (declared_) {
    if (offset >= *declared_) return 0;
    // The length is cut to what remains before it is added, so the sum cannot overflow. With 1000
    // bytes declared, 200 asked for at 900 give an end of 1000 and a read of 100.
    const uint64_t end = offset + std::min<uint64_t>(out.size(), *declared_ - offset);
    if (!FillTo(end)) return std::nullopt;
    out = out.first(static_cast<size_t>(end - offset));
  }
  if (spill_fd_ >= 0) return ReadFromDescriptor(spill_fd_, offset, out);
  if (offset >= memory_.size()) return 0;
  const size_t count = std::min(out.size(), static_cast<size_t>(memory_.size() - offset));
  std::memcpy(out.data(), memory_.data() + offset, count);
  return count;
}

int InflatedData::Descriptor() {
  // Declared data is pulled in full first, since the library reading the descriptor cannot trigger
  // further pulls.
  if (declared_ && !FillTo(*declared_)) return -1;
  if (spill_fd_ >= 0) return spill_fd_;
  if (memory_fd_ >= 0) return memory_fd_;
  const int fd = ::memfd_create("dorv-inflated", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (!WriteAll(fd, memory_)) {
    ::close(fd);
    return -1;
  }
  // Whatever reads it cannot change what the disk holds.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  // Kept only once completely written, so later calls reuse it, and after a failure the next call
  // tries again.
  memory_fd_ = fd;
  return fd;
}

std::unique_ptr<SectorDevice> InflatedSectorDevice(std::shared_ptr<InflatedData> data) {
  return std::make_unique<DataDevice>(std::move(data));
}

std::unique_ptr<ReadableFile> InflatedFile(std::shared_ptr<InflatedData> data) {
  return std::make_unique<DataFile>(std::move(data));
}

}  // namespace dorv::platform
