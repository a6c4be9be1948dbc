// A file read in pieces at any offset, so that a caller can stream a file of any
// size: a file on a drive, found as DOS opens one (hidden and system files too,
// never a directory, no wildcards), or a host file under the case rule.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "console/console.h"

namespace dorv::platform {
class ReadableFile;
}

namespace dorv::console {

class DiskFile {
 public:
  // Nothing when there is no such file or its disk is not ready.
  static std::optional<DiskFile> Open(Console& console, std::string_view spec);

  DiskFile(DiskFile&&) noexcept;
  DiskFile& operator=(DiskFile&&) noexcept;
  ~DiskFile();

  uint64_t Size() const;
  // The number of bytes read into out (fewer at the end of the file, 0 past it),
  // or nothing when the disk fails.
  std::optional<size_t> ReadAt(uint64_t offset, std::span<char> out);

 private:
  explicit DiskFile(std::unique_ptr<platform::ReadableFile> file);

  std::unique_ptr<platform::ReadableFile> file_;
};

}  // namespace dorv::console
