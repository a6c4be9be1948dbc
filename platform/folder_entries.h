// What a folder's names and facts become as directory entries. Host directories
// and disks given as lists of entries (archives, CD images) share these rules, so
// the same files give the same rows whichever holds them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/directory_entry.h"

namespace dorv::platform {

// The largest size the catalogue's signed 32-bit size holds; larger files show it.
constexpr uint64_t kLargestFolderFileSize = 2147483647;

// The FAT date and time words of a host time in local time; a moment before 1980
// is the first FAT can hold, one after 2107 the last.
std::pair<uint16_t, uint16_t> FatTimestamp(std::time_t time);

// The entry of a file or directory named name (host bytes, meant to be UTF-8),
// under the 8.3 name it was given: a dotfile is hidden, a file that cannot be
// written read-only, a size past what the catalogue holds clamped.
DirectoryEntry FolderEntry(const ShortName& short_name, const std::string& name, bool directory, bool read_only,
                           uint64_t size, std::time_t modified);

// The volume label entry a folder-like disk named name shows; nothing when the
// name leaves no character of a label. Without a time its date and time are zero.
std::optional<DirectoryEntry> FolderLabelEntry(std::string_view name, std::optional<std::time_t> modified);

}  // namespace dorv::platform
