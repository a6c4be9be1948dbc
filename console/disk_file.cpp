/*
 * Streams a file through the one reader that Open obtained; each read names its own offset, so no
 * position is kept here.
 */
#include "console/disk_file.h"

#include "console/disk_access.h"
#include "platform/readable_file.h"

namespace dorv::console {

std::optional<DiskFile> DiskFile::Open(Console& console, std::string_view spec) {
  auto file = OpenForReading(console, spec);
  if (!file) return std::nullopt;
  return DiskFile(std::move(file));
}

DiskFile::DiskFile(std::unique_ptr<platform::ReadableFile> file) : file_(std::move(file)) {}
// Defaulted here because deleting the reader needs its full type, which the header only declares.
// A moved-from DiskFile holds no reader.
DiskFile::DiskFile(DiskFile&&) noexcept = default;
DiskFile& DiskFile::operator=(DiskFile&&) noexcept = default;
DiskFile::~DiskFile() = default;

uint64_t DiskFile::Size() const { return file_->Size(); }

std::optional<size_t> DiskFile::ReadAt(uint64_t offset, std::span<char> out) {
  return file_->ReadAt(offset, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
}

}  // namespace dorv::console
