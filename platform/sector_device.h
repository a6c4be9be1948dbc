// Where a disk's bytes come from: a file or block device read and written in whole
// 512-byte sectors, never outside its end. The FAT code sees nothing else, so a
// fake device stands in for a failing or write-protected disk.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dorv::platform {

class SectorDevice {
 public:
  static constexpr uint32_t kSectorSize = 512;

  virtual ~SectorDevice() = default;
  virtual uint64_t SectorCount() const = 0;
  // Pre: buffer sizes are whole sectors. Both fail, touching nothing, when the
  // range goes past the last sector.
  virtual bool Read(uint64_t first_sector, std::span<uint8_t> out) = 0;
  virtual bool Write(uint64_t first_sector, std::span<const uint8_t> data) = 0;
  // Pushes written sectors to the medium.
  virtual bool Flush() = 0;
  // A device that refuses every write by its nature (not a write-protected disk).
  virtual bool ReadOnly() const { return false; }

 protected:
  bool InRange(uint64_t first_sector, size_t bytes) const;
};

enum class DeviceAccess { kRead, kReadWrite };

// A regular file or a block device; null when the path is anything else (which
// is never opened, so a FIFO cannot hang it) or cannot be opened. For writing, a
// block device is opened exclusively, so a mounted one cannot be opened for
// writing. A trailing part sector of a file is not part of the device.
std::unique_ptr<SectorDevice> OpenFileSectorDevice(const std::string& path, DeviceAccess access);

// Sectors held in memory: the fuzzer's input, or a disk a test builds by hand.
class MemorySectorDevice : public SectorDevice {
 public:
  explicit MemorySectorDevice(std::vector<uint8_t> bytes);
  uint64_t SectorCount() const override;
  bool Read(uint64_t first_sector, std::span<uint8_t> out) override;
  bool Write(uint64_t first_sector, std::span<const uint8_t> data) override;
  bool Flush() override { return true; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Passes calls to another device but fails the Nth read or write (counted from 1
// over the device's life), or every write: a disk that goes bad mid-way, or one
// that is write-protected.
class FaultySectorDevice : public SectorDevice {
 public:
  struct Faults {
    uint64_t fail_read = 0;   // 0: none
    uint64_t fail_write = 0;  // 0: none
    bool writes_fail = false;
  };
  FaultySectorDevice(std::unique_ptr<SectorDevice> inner, Faults faults);
  uint64_t SectorCount() const override { return inner_->SectorCount(); }
  bool Read(uint64_t first_sector, std::span<uint8_t> out) override;
  bool Write(uint64_t first_sector, std::span<const uint8_t> data) override;
  bool Flush() override;
  uint64_t reads() const { return reads_; }
  uint64_t writes() const { return writes_; }

 private:
  std::unique_ptr<SectorDevice> inner_;
  Faults faults_;
  uint64_t reads_ = 0;
  uint64_t writes_ = 0;
};

}  // namespace dorv::platform
