// Internal to the store: the search image of a catalogue, and its rows. Never
// included outside store/.
//
// The image is the catalogue's rows packed into chunks of about 16 KB, in FileName
// order (SearchChunks), each with a bitmap of the letter triples in its names and
// descriptions (SearchGrams); the free-space rows packed in DSize order
// (SearchFree); and each disk's label with its number of rows (SearchDisks). It is a
// copy taken at one moment. Triggers on the catalogue table count every later
// change by label in SearchDirty, whoever makes it, so that a search takes the
// rows of a changed disk from the table itself and the rest from the image.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "store/catalogue_record.h"
#include "store/connection.h"

namespace dorv::store::detail {

inline constexpr int kSearchImageVersion = 1;
inline constexpr size_t kChunkBytes = 16 * 1024;
inline constexpr size_t kGramBits = 8192;
inline constexpr size_t kGramBytes = kGramBits / 8;

// A packed row: the rowid, the columns at their full width except the description,
// which keeps its bytes before a closing run of one repeated byte (the padding) and
// that byte.
struct PackedRow {
  int64_t rowid = 0;
  std::string_view label, name, date, time;
  int32_t size = 0;
  char flag1 = 0;
  int16_t flag2 = 0;
  std::string_view description;  // without its padding
  char pad = ' ';
  std::string_view bytes;  // the packing itself
};

// Where a packed row's fields begin; the description's kept bytes come last.
inline constexpr size_t kPackedLabelAt = 8;
inline constexpr size_t kPackedNameAt = 19;
inline constexpr size_t kPackedFlag1At = 49;
inline constexpr size_t kPackedKeptAt = 52;
inline constexpr size_t kPackedPadAt = 53;
inline constexpr size_t kPackedDescriptionAt = 54;

// The length of the packed row at the start of bytes, read without the rest of
// it; 0 when the bytes do not begin with a whole packed row.
inline size_t PackedRowLength(std::string_view bytes) {
  if (bytes.size() < kPackedDescriptionAt) return 0;
  const size_t kept = static_cast<unsigned char>(bytes[kPackedKeptAt]);
  if (kept > 200 || bytes.size() < kPackedDescriptionAt + kept) return 0;
  return kPackedDescriptionAt + kept;
}

void AppendPackedRow(std::string& out, int64_t rowid, const CatalogueRecord& row);
// False when the bytes do not begin with a whole packed row.
bool ParsePackedRow(std::string_view bytes, PackedRow& row);
void UnpackRow(const PackedRow& packed, CatalogueRecord& row);

// The column list a live row is read with: the rowid, then the table's columns.
std::string LiveColumns();
// Packs the statement's row, read with LiveColumns. False when a value is not of
// its declared type and width (a row written by another tool), whose order in an
// index may differ from the image's.
bool PackLiveRow(sqlite3_stmt* statement, std::string& out);

// The bit of a letter triple, folded to upper case.
size_t GramBit(unsigned char a, unsigned char b, unsigned char c);
// The description as a search sees it: the kept bytes and enough of the padding
// for any pattern of up to extra bytes.
std::string_view DescriptionWindow(const PackedRow& row, size_t extra, std::string& buffer);

// Whether the file holds a search image of this version with its triggers.
bool HasSearchImage(const Connection& connection);
// Makes the image anew from the table. Inside the caller's write transaction.
// Rows not of their declared types leave the file without an image.
void BuildSearchImage(Connection& connection);
// After a write of the program's own: builds the image when there is none, and
// anew when the changes counted since exceed a share of its rows.
void KeepSearchImage(Connection& connection);

}  // namespace dorv::store::detail
