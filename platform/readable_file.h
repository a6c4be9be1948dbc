// A file opened for reading at any offset: a file on a FAT disk or on the host.
#pragma once

#include <cstdint>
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

// A regular file of the host, opened read-only; null otherwise.
std::unique_ptr<ReadableFile> OpenHostFile(const std::string& path);

}  // namespace dorv::platform
