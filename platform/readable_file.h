// A file opened for reading at any offset: a file on a FAT disk or on the host.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace dorv::platform {

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  virtual uint64_t Size() const = 0;
  // The number of bytes read into out (fewer at the end of the file, 0 past it),
  // or nothing when the medium fails.
  virtual std::optional<size_t> ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

// Reads from a host descriptor at `offset` until out is full or the file ends,
// retrying interrupted reads: the number of bytes read, or nothing on an error.
std::optional<size_t> ReadFromDescriptor(int fd, uint64_t offset, std::span<uint8_t> out);

// Opens exactly the host file that was checked: the path is opened with O_PATH,
// which opens nothing (a FIFO cannot block it, no device driver is called), its
// kind is checked with fstat, and that same file is then opened through
// /proc/self/fd with the flags flags_for gives for its mode (nothing: refused).
// A path replaced in between cannot change what gets opened. The caller owns the
// descriptor; status is the file's. between runs after the check (tests replace
// the path there).
using OpenFlagsFor = std::function<std::optional<int>(mode_t mode)>;
std::optional<int> OpenCheckedDescriptor(const std::string& path, const OpenFlagsFor& flags_for, struct stat& status,
                                         const std::function<void()>& between = nullptr);

// A regular file of the host, opened read-only; null otherwise.
std::unique_ptr<ReadableFile> OpenHostFile(const std::string& path);

}  // namespace dorv::platform
