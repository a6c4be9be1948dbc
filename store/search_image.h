// Internal to the store: the search image of a catalogue, and its rows. Never
// included outside store/.
//
// The image is the catalogue's rows packed into chunks of about 16 KB, in FileName
// order (SearchChunks), each chunk's first key (SearchChunkKeys), and for every
// letter triple of the names and descriptions the chunks that hold it
// (SearchPostings); the free-space rows packed in DSize order (SearchFree); and
// each disk's label with its number of rows (SearchDisks). It is a copy taken at
// one moment. Triggers on the catalogue table count every later change by label
// in SearchDirty, whoever makes it, so that a search takes the rows of a changed
// disk from the table itself and the rest from the image; they also keep the
// table's row count (SearchCount), which holds while PRAGMA schema_version is the
// one stored with it.
//
// Every piece of the image a search reads carries a checksum, and the info row
// (SearchImageInfo) holds the number of pieces of each kind under a checksum of
// its own: a search vouches for what it reads, piece by piece, and nothing more.
#pragma once

#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/catalogue_record.h"
#include "store/connection.h"
#include "store/record_layout.h"

namespace dorv::store::detail {

inline constexpr int kSearchImageVersion = 5;
inline constexpr size_t kChunkBytes = 16 * 1024;
// Every search reads the changed disks' rows from the table by label, and a
// fresh process pays for each page of them: past this many rows or disks, at any
// size of catalogue, the next write of the program folds them into the image,
// whose folded rows a search reads only where the posting lists name them.
inline constexpr int64_t kMaxLiveRows = 256;
inline constexpr int64_t kMaxDirtyDisks = 64;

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
inline constexpr size_t kPackedSizeAt = 31;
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

// A packed row's free bytes and rowid, read where it lies.
inline int32_t PackedSize(const char* p) {
  uint32_t bytes;
  std::memcpy(&bytes, p + kPackedSizeAt, 4);
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
  return static_cast<int32_t>(bytes);
}

inline int64_t PackedRowid(const char* p) {
  uint64_t bytes;
  std::memcpy(&bytes, p, 8);
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
  return static_cast<int64_t>(bytes);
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

// Packs a row given as SQL values of the layout's columns, under the rowid; the
// description, where the layout's is narrower than the table's, widened with
// blanks. False, out as it was, when a value is not of its column's type and width.
bool PackValues(int64_t rowid, sqlite3_value** values, const RecordLayout& layout, std::string& out);

// The search image made from rows handed over as a copy inserts them into the
// empty table (FileName order, rowids from 1): packing aside, the work is done on
// a thread of its own, so the connection is free to build the indexes meanwhile,
// and the pieces wait in a temporary file, so memory does not grow with the
// catalogue. Rows out of that order, or a failure of the file, leave the feed
// unable to write; the caller then builds the image from the table.
class SearchImageFeed {
 public:
  // The free-space rows go to temporary runs past about budget bytes.
  explicit SearchImageFeed(size_t budget = size_t{4} << 20);
  ~SearchImageFeed();
  SearchImageFeed(const SearchImageFeed&) = delete;
  SearchImageFeed& operator=(const SearchImageFeed&) = delete;

  // A row packed by PackValues.
  void Add(std::string_view packed);
  // No more rows: the rest of the image is made while the caller goes on.
  void Finish();
  // The image into the connection as BuildSearchImage makes it, inside the
  // caller's write transaction; false, with the image's tables perhaps half
  // made, when the feed cannot.
  bool Write(Connection& connection);

 private:
  struct State;
  void Hand();
  std::unique_ptr<State> state_;
};

// A letter triple folded to upper case, as the posting lists key it.
uint32_t GramKey(unsigned char a, unsigned char b, unsigned char c);
// The description as a search sees it: the kept bytes and enough of the padding
// for any pattern of up to extra bytes.
std::string_view DescriptionWindow(const PackedRow& row, size_t extra, std::string& buffer);

// A posting list as stored: the pieces, in order and each once, out of universe
// pieces of the image, as the gaps between them or as a bitmap, whichever is
// shorter.
std::string EncodePostings(const std::vector<uint32_t>& pieces, int64_t universe);
// The pieces of a stored list; false when the bytes are not a list of count
// pieces out of universe, each after the one before.
bool DecodePostings(std::string_view bytes, int64_t count, int64_t universe, std::vector<uint32_t>& out);

// Which table a piece of the image lies in.
enum class ImagePiece : unsigned char {
  kInfo,
  kChunk,
  kChunkKey,
  kFree,
  kDisk,
  kFolded,
  kFoldedDisk,
  kPosting,
  kFoldedPosting,
  kLabelPosting
};

// The checksum of the image's pieces (xxHash's XXH3). It covers a piece's fields,
// its kind, its number and the id of the build that wrote it, so that a piece
// edited, stored under another number or left from an earlier build fails.
class ImageChecksum {
 public:
  explicit ImageChecksum(int64_t build = 0) : build_(build) {}
  // The fields in order: a blob's bytes, an integer as its 8 bytes (IntegerField).
  int64_t Of(ImagePiece kind, int64_t number, std::initializer_list<std::string_view> fields) const;
  // Whether the statement's row, selected as the number, the checksum and then
  // the fields, is the piece of that kind and number this build wrote.
  bool Holds(sqlite3_stmt* row, ImagePiece kind, int64_t number) const;

 private:
  uint64_t Start(ImagePiece kind, int64_t number) const;
  int64_t build_;
};

// An integer as a checksum sees it.
struct IntegerField {
  explicit IntegerField(int64_t value);
  operator std::string_view() const { return {bytes, sizeof bytes}; }
  char bytes[8];
};

// What the info row vouches for.
struct SearchImageInfo {
  int64_t build = 0;
  int64_t base_rows = 0;  // the table's rows when the image was made
  int64_t chunks = 0, free_chunks = 0, disks = 0;
  // The folded disks: their rows packed in parts (SearchFolded), in no order, and
  // each disk's label with its number of rows (SearchFoldedDisks). They stand in
  // for the chunks' rows of those labels, as changed disks do.
  int64_t folded_parts = 0, folded_disks = 0;
};

// The info of the file's search image: none without an image of this version,
// with its tables and triggers as made here and an info row whose checksum holds.
std::optional<SearchImageInfo> ReadSearchImageInfo(const Connection& connection);
// The same, in a read that has taken the schema's version already.
std::optional<SearchImageInfo> ReadSearchImageInfo(const Connection& connection, int64_t schema_version);

// Whether the schema objects seen, a row of sqlite_schema at a time, hold the
// image's tables and triggers exactly as made here.
class ImageSchemaCheck {
 public:
  void See(std::string_view name, std::string_view sql);
  bool Ours() const;

 private:
  size_t ours_ = 0;
  bool foreign_ = false;
};

// PRAGMA schema_version: it changes with every change of the schema.
int64_t SchemaVersion(const Connection& connection);
// SQL functions of the program's own queries, never of a schema's:
// SearchHoldsFolded(bytes, run) tells whether bytes, folded to upper case, hold
// the run.
void AddSearchFunctions(sqlite3* db);

// The table's rows as the triggers counted them; none when the schema changed
// since the count was taken (a trigger dropped or replaced, a table rebuilt), or
// there is no count of ours.
std::optional<int64_t> KeptRowCount(const Connection& connection);
std::optional<int64_t> KeptRowCount(const Connection& connection, int64_t schema_version);

// The rows the image stands for now: its own, less those of the changed and
// folded disks, plus the table's rows of the changed disks and the folded rows
// of disks not changed since. Read without the checksums.
int64_t ImageRowsNow(const Connection& connection, const SearchImageInfo& info);

// The pieces that may hold a text of those letter triples, in order, from the
// posting lists of that kind: the chunks, the folded parts or the disks (by
// label). The rarest lists are read and intersected, and others only while they
// cost less than the chunks they may rule out. False when a list read is not this
// build's own, or one is missing.
bool PostingCandidates(const Connection& connection, const ImageChecksum& checksum, ImagePiece kind,
                       std::vector<uint32_t> grams, int64_t pieces, std::vector<uint32_t>& candidates);

// After a search found the image wrong: removes its info row, so that searches
// walk the index and the program's next write makes the image anew. Done only
// where it cannot wait or fail: not on a read-only file, not inside the caller's
// transaction, not while another holds the lock.
void DisownSearchImage(Connection& connection);
// Makes the image anew from the table. Inside the caller's write transaction.
// Rows not of their declared types leave the file without an image.
void BuildSearchImage(Connection& connection);
// After a write of the program's own: builds the image when there is none; when
// the changed disks hold too many rows for every search to read, folds them into
// the image, or makes it anew once the folded disks would be too many. With
// fold_only, nothing but the fold, and only when it is due.
void KeepSearchImage(Connection& connection, bool fold_only = false);

}  // namespace dorv::store::detail
