// The bytes of an archive's entry or of a compressed file, inflated once for as
// long as the disk is in the drive: in memory up to a limit (every floppy), past
// it in an unlinked temporary file, so that nothing is left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/readable_file.h"
#include "platform/sector_device.h"

namespace dorv::platform {

struct InflateLimits {
  uint64_t in_memory = uint64_t{4} << 20;
  uint64_t most = uint64_t{4} << 30;  // an entry that gives more is refused
};

class InflatedData {
 public:
  // Bytes still to come into out: how many (0 at the end), nothing on a failure.
  using Pull = std::function<std::optional<size_t>(std::span<uint8_t> out)>;

  // Pre: limits.in_memory fits in memory. Filled by Add.
  explicit InflatedData(const InflateLimits& limits) : limits_(limits) {}
  // Pre: declared <= limits.most. Of the declared size, filled from pull only as
  // far as reads reach: a disk's directories and descriptions lie in a few of its
  // sectors. Data that ends short of the size, or goes past it, fails the read.
  InflatedData(const InflateLimits& limits, uint64_t declared, Pull pull)
      : limits_(limits), declared_(declared), pull_(std::move(pull)) {
    if (declared <= limits.in_memory) memory_.reserve(declared);
  }
  ~InflatedData();
  InflatedData(const InflatedData&) = delete;
  InflatedData& operator=(const InflatedData&) = delete;

  enum class Append { kOk, kTooLarge, kFailed };
  // kTooLarge past limits.most, touching nothing; kFailed when the temporary
  // file cannot be made or written.
  Append Add(std::span<const uint8_t> bytes);

  uint64_t size() const { return declared_.value_or(size_); }
  std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out);
  // A read-only descriptor of the bytes for a library that reads a file: the
  // temporary file, or a memory file made from the bytes held (-1 when it cannot
  // be made). Owned here.
  int Descriptor();
  bool in_memory() const { return spill_fd_ < 0; }
  // Reads the data to its end, so that damage anywhere in it (its check value is
  // tested at the end) shows now; false when it is damaged.
  bool ReadAll() { return !declared_ || FillTo(*declared_); }
  // The data was found damaged, cut short or longer than declared.
  bool failed() const { return failed_; }

 private:
  bool Spill();
  // Pulls until `end` bytes are held or the data ends; false on a failure.
  bool FillTo(uint64_t end);

  InflateLimits limits_;
  std::vector<uint8_t> memory_;
  int spill_fd_ = -1;
  int memory_fd_ = -1;
  uint64_t size_ = 0;  // held
  std::optional<uint64_t> declared_;
  Pull pull_;  // null once the data has ended or failed
  bool failed_ = false;
};

// The data as a disk that is never written: a write fails, touching nothing.
std::unique_ptr<SectorDevice> InflatedSectorDevice(std::shared_ptr<InflatedData> data);
std::unique_ptr<ReadableFile> InflatedFile(std::shared_ptr<InflatedData> data);

// An unlinked temporary file open for reading and writing in $TMPDIR (or /tmp):
// O_TMPFILE, or mkstemp and unlink where the file system has no O_TMPFILE. -1 on failure.
int OpenUnlinkedTemporaryFile();
// The same in the given directory.
int OpenUnlinkedTemporaryFile(const std::string& directory);

}  // namespace dorv::platform
