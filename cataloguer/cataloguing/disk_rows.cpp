/*
 * Turns a loaded disk into the records it is stored as: RowsOf walks the entries in load order,
 * RowOf builds the record of each, and the free space comes last. Long names are paired with
 * entries by index, and files are told from subdirectories by position alone, so the loaded order
 * must be kept. LocalTimestamp uses no disk data.
 */
#include "cataloguer/cataloguing/disk_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "store/catalogue_rows.h"

namespace dorv::cataloguer {

namespace {

// Sizes past the signed range stop at its top instead of turning negative: 3,000,000,000 becomes
// 2,147,483,647.
int32_t Clamped(uint32_t bytes) {
  return static_cast<int32_t>(std::min<uint32_t>(bytes, std::numeric_limits<int32_t>::max()));
}

// The row of one entry, or none for the description file itself. What the
// directory was read as decides the kind of row: a file's attribute byte may be
// anything a damaged disk holds, 44h ("D") too.
std::optional<store::CatalogueRecord> RowOf(const console::DiskEntry& entry, bool directory,
                                            std::string_view long_name, const std::string& label,
                                            const LoadedDisk& disk) {
  std::string name = EntryName(entry);
  // A subdirectory with the description file's name still gets its row.
  if (!directory && name == DescFileName) return std::nullopt;
  std::string_view fields(entry.name.data(), entry.name.size());
  std::string_view date(entry.date.data(), entry.date.size());
  std::string_view time(entry.time.data(), entry.time.size());
  std::string stored_time = StorageTime(time);
  // A subdirectory whose own entry could not be looked up keeps zero bytes.
  bool unknown_time = std::all_of(time.begin(), time.end(), [](char c) { return c == '\0'; });
  std::optional<std::string> description;
  if (disk.HasDescriptions) description = DescriptionFor(disk.descriptions, name, long_name);

  store::CatalogueEntry row_entry;
  // Cut from the raw 8+3 field, padding included, whereas the trimmed name above serves for
  // comparing and look-up.
  row_entry.name = fields.substr(0, 8);
  row_entry.extension = fields.substr(8, 3);
  row_entry.size = Clamped(entry.Size());
  row_entry.date = date;
  row_entry.time = unknown_time ? time : std::string_view(stored_time);
  row_entry.description = description ? std::string_view(*description) : std::string_view(" ");
  if (directory) return store::DirectoryRow(label, row_entry);
  return store::FileRow(label, row_entry);
}

}  // namespace

std::vector<store::CatalogueRecord> RowsOf(const std::string& label, const LoadedDisk& disk, uint32_t free_bytes) {
  std::vector<store::CatalogueRecord> rows;
  rows.reserve(disk.entries.size() + 1);
  for (size_t k = 0; k < disk.entries.size(); ++k) {
    std::string_view long_name = k < disk.long_names.size() ? std::string_view(disk.long_names[k]) : "";
    // With 3 files, entries 0 to 2 are files and 3 onwards subdirectories.
    const bool directory = k >= static_cast<size_t>(disk.files);
    if (auto row = RowOf(disk.entries[k], directory, long_name, label, disk)) rows.push_back(*row);
  }
  rows.push_back(store::FreeSpaceRow(label, Clamped(free_bytes)));
  return rows;
}

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // Minutes east of UTC; the sign is printed apart from the hours, so -1800 seconds gives -00:30,
  // not 00:30.
  const long offset = local.tm_gmtoff / 60;
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return text;
}

}  // namespace dorv::cataloguer
