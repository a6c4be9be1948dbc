// What is catalogued of a disk: the entries of its root directory (files, then
// subdirectories) and the descriptions of its DESCRIPT.ION, and the conversions
// that turn an entry into a row's name and time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cataloguer/run_context.h"
#include "console/disk.h"

namespace dorv::cataloguer {

// The name field and, after a dot, the extension field, each without blanks or
// zero bytes at either end: README.TXT, COMMAND, DOCS.
std::string EntryName(const console::DiskEntry& entry);

// A 12-hour time text ("hh:mmp") on the 24-hour clock with a blank in place of
// the marker; a time without marker only loses its sixth character.
std::string StorageTime(std::string_view time);

// The descriptions of one disk, by name.
class DescriptionIndex {
 public:
  // The description of a name, matched against each line's first word ignoring
  // ASCII case; the first matching line wins.
  std::optional<std::string> For(std::string_view name) const;
  // ... (built by the loader)
 private:
  std::unordered_map<std::string, std::string> by_name_;
};

enum class LoadResult { kLoaded, kNothingToCatalogue, kNotReady };

struct LoadedDisk {
  std::vector<console::DiskEntry> entries;  // files first, then subdirectories
  int32_t files = 0;
  int32_t directories = 0;
  bool HasDescriptions = false;
  DescriptionIndex descriptions;
};

// Counts and reads the directory of context.options.Drive and its description
// file, with the progress lines at ScreenRow.
LoadResult LoadDisk(RunContext& context, LoadedDisk& disk);

}  // namespace dorv::cataloguer
