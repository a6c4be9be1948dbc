/*
 * Builds complete catalogue rows, each starting from a fresh record. A directory row is a file row
 * with its size, description and first flag replaced.
 */
#include "store/catalogue_rows.h"

#include <string>

namespace dorv::store {
namespace {

template <size_t N>
FixedText<N> TextOrZeroBytes(const std::optional<std::string_view>& text) {
  // An unknown value stays zero bytes, which an empty text need not give.
  return text ? FixedText<N>(*text) : FixedText<N>();
}

}  // namespace

CatalogueRecord FileRow(std::string_view label, const CatalogueEntry& entry) {
  CatalogueRecord row;
  row.CDISKLABEL = label;
  // Both parts have fixed widths, so the name is 8 + 1 + 3 = 12 characters, with the dot always
  // ninth.
  std::string name = FixedText<8>(entry.name).str() + "." + FixedText<3>(entry.extension).str();
  row.CFILENAME = name;
  row.CFILESIZE = entry.size;
  row.CFILEDATE = TextOrZeroBytes<8>(entry.date);
  row.CFILETIME = TextOrZeroBytes<6>(entry.time);
  row.CFILEDESC = entry.description;
  // The length is explicit because a plain "\0" literal would convert to an empty view.
  row.CFLAG1 = std::string_view("\0", 1);
  row.CFLAG2 = 0;
  return row;
}

CatalogueRecord DirectoryRow(std::string_view label, const CatalogueEntry& entry) {
  CatalogueRecord row = FileRow(label, entry);
  row.CFILESIZE = 0;
  std::string described = std::string(kDirectoryPrefix) + row.CFILEDESC.str();
  row.CFILEDESC = described;  // cut to the column's 200
  row.CFLAG1 = "D";
  return row;
}

CatalogueRecord FreeSpaceRow(std::string_view label, int32_t free_bytes) {
  CatalogueRecord row;  // zero bytes
  row.CDISKLABEL = label;
  row.CFILESIZE = free_bytes;
  row.CFLAG1 = "F";
  row.CFLAG2 = 0;
  return row;
}

}  // namespace dorv::store
