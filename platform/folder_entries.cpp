/*
 * Turns a name, size and time from the host into FAT-style directory entries, without touching the
 * file system. Both entry builders take their date and time words from FatTimestamp, and the label
 * builder may give no entry at all.
 */
#include "platform/folder_entries.h"

#include <algorithm>
#include <tuple>

#include "platform/short_names.h"

namespace dorv::platform {

std::pair<uint16_t, uint16_t> FatTimestamp(std::time_t time) {
  std::tm local{};
  if (!::localtime_r(&time, &local) || local.tm_year + 1900 < 1980) return {(0 << 9) | (1 << 5) | 1, 0};
  if (local.tm_year + 1900 > 2107) return {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
  // Years since 1980, month and day take 7, 4 and 5 bits, and seconds are stored halved:
  // 1996-07-04 13:45:31 gives 20E4h and 6DAFh. A leap second (60) counts as 59, so the seconds
  // field stays at 29 or less.
  auto date = static_cast<uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  auto clock = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
  return {date, clock};
}

DirectoryEntry FolderEntry(const ShortName& short_name, const std::string& name, bool directory, bool read_only,
                           uint64_t size, std::time_t modified) {
  DirectoryEntry entry;
  entry.name = short_name;
  entry.attribute = directory ? kAttrDirectory : kAttrArchive;
  if (!name.empty() && name[0] == '.') entry.attribute |= kAttrHidden;
  if (read_only) entry.attribute |= kAttrReadOnly;
  std::tie(entry.date, entry.time) = FatTimestamp(modified);
  if (!directory) entry.size = static_cast<uint32_t>(std::min(size, kLargestFolderFileSize));
  entry.long_name = name;
  return entry;
}

std::optional<DirectoryEntry> FolderLabelEntry(std::string_view name, std::optional<std::time_t> modified) {
  std::string label = HostNameLabel(name);
  if (label.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  DirectoryEntry entry;
  // The copy below overwrites only the label's own characters, so the rest must already be spaces.
  entry.name.fill(' ');
  std::copy(label.begin(), label.end(), entry.name.begin());
  entry.attribute = kAttrVolume;
  if (modified) std::tie(entry.date, entry.time) = FatTimestamp(*modified);
  return entry;
}

}  // namespace dorv::platform
