// Shared by the disk services and the text loader: how a file specification
// reaches a drive or the host.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "platform/readable_file.h"
#include "platform/sector_device.h"
#include "platform/volume.h"

namespace dorv::console {

// The longest drive specification DOS takes, its terminating zero not counted.
constexpr size_t kMaxDriveSpec = 64;

// The letter of a drive argument (lower case folded), or nothing.
std::optional<char> DriveLetter(std::string_view drive);

inline bool IsDriveSpec(std::string_view spec) { return spec.size() >= 2 && spec[1] == ':'; }

struct DriveSpec {
  char letter;
  std::string_view path;  // what follows "X:"
};
// Pre: IsDriveSpec(spec). Nothing when it is too long or has no drive letter.
std::optional<DriveSpec> ParseDriveSpec(std::string_view spec);

std::shared_ptr<platform::Volume> OpenVolume(Console& console, char letter,
                                             platform::DeviceAccess access = platform::DeviceAccess::kRead);

// A file on a drive (any attributes but directory and label; no wildcards) or a
// host file under the case rule, for reading; null when there is none.
std::unique_ptr<platform::ReadableFile> OpenForReading(Console& console, std::string_view name);

}  // namespace dorv::console
