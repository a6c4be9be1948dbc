// The three kinds of rows of CatTable2, each built complete from plain values so
// that nothing of an earlier row carries over: a file row, a directory row and the
// disk's free-space row.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/catalogue_record.h"

namespace dorv::store {

// A directory entry in the form the rows store it. The name and extension are the
// 8.3 fields without the dot (padded or cut to 8 and 3); date and time are texts
// already in storage form (the time on the 24-hour clock); an unknown date or
// time is stored as zero bytes.
struct CatalogueEntry {
  std::string_view name;
  std::string_view extension;
  int32_t size = 0;
  std::optional<std::string_view> date;
  std::optional<std::string_view> time;
  std::string_view description;  // cut to 200, blanks when empty
};

inline constexpr std::string_view kDirectoryPrefix = "<DIR> ";

// CFLAG1 a zero byte, CFLAG2 0.
CatalogueRecord FileRow(std::string_view label, const CatalogueEntry& entry);
// CFILESIZE 0 whatever the entry says, CFILEDESC "<DIR> " and the first 194
// characters of what a file row would store, CFLAG1 "D".
CatalogueRecord DirectoryRow(std::string_view label, const CatalogueEntry& entry);
// Zero bytes but for the label, the free bytes and CFLAG1 "F".
CatalogueRecord FreeSpaceRow(std::string_view label, int32_t free_bytes);

}  // namespace dorv::store
