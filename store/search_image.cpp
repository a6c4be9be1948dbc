/*
 * Keeps a second copy of CatTable2 inside the database, arranged for searching: packed rows in
 * file name order with a bitmap of three-byte groups per chunk, the rows flagged 'F' again by
 * size, and a row count per label. Live rows are checked and packed by PackLiveRow, then parsed
 * again and handed to whoever collects them. Triggers note the label of each changed row in
 * SearchDirty, and KeepSearchImage decides from those labels whether to leave the image, fold the
 * changed disks into it or build it anew. Every piece carries a checksum seeded with the build's
 * id.
 */
#include "store/search_image.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "store/record_layout.h"

namespace dorv::store::detail {
namespace {

// rowid, label, name, size, date, time, flag1, flag2, kept length, padding byte
constexpr size_t kFixedBytes = 8 + 11 + 12 + 4 + 8 + 6 + 1 + 2 + 1 + 1;
// The sum is 54. AppendPackedRow writes the fields in this order and ParsePackedRow reads them at
// fixed offsets, so the three must change together.
static_assert(kFixedBytes == kPackedDescriptionAt);
constexpr size_t kDescriptionWidth = 200;

// A share of the image's rows, or at least this many, may live in changed disks
// before the next write of the program makes the image anew.
constexpr int64_t kMinHeldRows = 10000;
// With 640,000 rows in the image, up to 20,000 may be held; below 320,000 rows the floor of 10,000
// decides.
constexpr int64_t kHeldShare = 32;
constexpr int64_t kMaxDirtyDisks = 5000;
// Folded disks are held by every search: past this many rows, or a quarter of the
// image, the image is made anew instead.
constexpr int64_t kMaxFoldedRows = 100000;
// An image of 200,000 rows allows 50,000 folded rows; from 400,000 rows on, the fixed limit of
// 100,000 is the lower one.
constexpr int64_t kFoldedShare = 4;

struct SchemaObject {
  const char* name;
  const char* sql;  // as SQLite keeps it in sqlite_schema
};

// SchemaIsOurs compares these texts byte for byte with what SQLite stored, so they must be spelled
// as SQLite keeps them. Changing even a space makes an existing image count as foreign, and the
// next KeepSearchImage builds it anew.
constexpr SchemaObject kSchema[] = {
    {"SearchImageInfo",
     "CREATE TABLE SearchImageInfo (Version INTEGER, Checksum INTEGER, Build INTEGER, BaseRows INTEGER, "
     "Chunks INTEGER, FreeChunks INTEGER, Disks INTEGER, FoldedParts INTEGER, FoldedDisks INTEGER)"},
    {"SearchGrams",
     "CREATE TABLE SearchGrams (Chunk INTEGER PRIMARY KEY, Checksum INTEGER, FirstName BLOB, FirstRowid INTEGER, "
     "Grams BLOB)"},
    {"SearchChunks", "CREATE TABLE SearchChunks (Chunk INTEGER PRIMARY KEY, Checksum INTEGER, Rows BLOB)"},
    {"SearchFree",
     "CREATE TABLE SearchFree (Chunk INTEGER PRIMARY KEY, Checksum INTEGER, FirstSize INTEGER, FirstRowid INTEGER, "
     "Rows BLOB)"},
    {"SearchDisks",
     "CREATE TABLE SearchDisks (Label BLOB PRIMARY KEY, Disk INTEGER, Checksum INTEGER, Rows INTEGER) WITHOUT ROWID"},
    {"SearchFolded", "CREATE TABLE SearchFolded (Part INTEGER PRIMARY KEY, Checksum INTEGER, Rows BLOB)"},
    {"SearchFoldedDisks",
     "CREATE TABLE SearchFoldedDisks (Label BLOB PRIMARY KEY, Disk INTEGER, Checksum INTEGER, Rows INTEGER) "
     "WITHOUT ROWID"},
    {"SearchDirty", "CREATE TABLE SearchDirty (Label BLOB PRIMARY KEY) WITHOUT ROWID"},
    // A row without a label is counted under the empty label; the search then finds
    // the table's count at odds with the image and walks the table instead.
    {"SearchImageInsert",
     "CREATE TRIGGER SearchImageInsert AFTER INSERT ON CatTable2 BEGIN "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(new.CDISKLABEL, x'')); END"},
    {"SearchImageDelete",
     "CREATE TRIGGER SearchImageDelete AFTER DELETE ON CatTable2 BEGIN "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(old.CDISKLABEL, x'')); END"},
    {"SearchImageUpdate",
     "CREATE TRIGGER SearchImageUpdate AFTER UPDATE ON CatTable2 BEGIN "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(old.CDISKLABEL, x'')); "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(new.CDISKLABEL, x'')); END"},
};

// Must name every object of kSchema, since BuildSearchImage creates them without IF NOT EXISTS and
// a leftover would make that fail. IF EXISTS lets the list run over a partial image or none.
constexpr const char* kDropSchema[] = {
    "DROP TRIGGER IF EXISTS SearchImageInsert", "DROP TRIGGER IF EXISTS SearchImageDelete",
    "DROP TRIGGER IF EXISTS SearchImageUpdate", "DROP TABLE IF EXISTS SearchImageInfo",
    "DROP TABLE IF EXISTS SearchGrams",         "DROP TABLE IF EXISTS SearchChunks",
    "DROP TABLE IF EXISTS SearchFree",          "DROP TABLE IF EXISTS SearchDisks",
    "DROP TABLE IF EXISTS SearchFolded",        "DROP TABLE IF EXISTS SearchFoldedDisks",
    "DROP TABLE IF EXISTS SearchDirty",
};

// The fields of each kind of piece after its number and checksum, in the order
// they are selected and written: 'i' an integer, 'b' a blob.
constexpr std::string_view FieldTypes(ImagePiece kind) {
  switch (kind) {
    // The table has a single row, so its piece number is always 0.
    case ImagePiece::kInfo:  // Version, Build, BaseRows, Chunks, FreeChunks, Disks, FoldedParts, FoldedDisks
      return "iiiiiiii";
    case ImagePiece::kChunk:  // Rows
      return "b";
    case ImagePiece::kGrams:  // FirstName, FirstRowid, Grams
      return "bib";
    case ImagePiece::kFree:  // FirstSize, FirstRowid, Rows
      return "iib";
    // The piece number is the Disk column, although Label is the table's key; a query whose rows
    // go to ImageChecksum::Holds must select Disk first.
    case ImagePiece::kDisk:  // Label, Rows
    case ImagePiece::kFoldedDisk:
      return "bi";
    case ImagePiece::kFolded:  // Rows
      return "b";
  }
  return "";
}

// Each build of the image has an id of its own, so that a piece kept from an
// earlier one, or copied from another catalogue, fails its checksum.
int64_t NewBuildId() {
  std::random_device random;
  uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
  // The standard allows random_device to be deterministic, so the clock is mixed in to keep two
  // builds from sharing an id.
  id ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return static_cast<int64_t>(id);
}

// Whether every object of the image is there as made here: an image of an earlier
// build, or one whose tables or triggers another tool changed, is not this one.
bool SchemaIsOurs(const Connection& connection) {
  static const std::string sql = [] {
    std::string names;
    for (const SchemaObject& object : kSchema) names += std::string(names.empty() ? "'" : ", '") + object.name + "'";
    return "SELECT name, sql FROM sqlite_schema WHERE name IN (" + names + ")";
  }();
  Statement query = connection.Prepare(sql);
  size_t ours = 0;
  while (connection.Step(query.get()) == SQLITE_ROW) {
    const std::string_view name = ColumnBytes(query.get(), 0);
    const auto object = std::find_if(std::begin(kSchema), std::end(kSchema),
                                     [&](const SchemaObject& o) { return name == o.name; });
    if (object == std::end(kSchema) || ColumnBytes(query.get(), 1) != object->sql) return false;
    ++ours;
  }
  // A missing object gives no row at all and shows only in the count: ten matches out of eleven
  // are not enough.
  return ours == std::size(kSchema);
}

void Put(std::string& out, const void* bytes, size_t n) { out.append(static_cast<const char*>(bytes), n); }

void PutInteger(std::string& out, int64_t value, size_t width) {
  // Room for the widest integer, so the width must not exceed 8.
  char bytes[8];
  WriteInteger(bytes, width, value);
  out.append(bytes, width);
}

bool BlobOfWidth(sqlite3_stmt* statement, int column, size_t width) {
  // The type is tested first because SQLite converts a number to text when asked for its bytes:
  // the integer 12345678901 would otherwise pass for an 11-byte label.
  return sqlite3_column_type(statement, column) == SQLITE_BLOB &&
         static_cast<size_t>(sqlite3_column_bytes(statement, column)) == width;
}

bool IntegerOfWidth(sqlite3_stmt* statement, int column, size_t width) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return false;
  int64_t value = sqlite3_column_int64(statement, column);
  // A value fits when clamping leaves it alone: 40000 in a 2-byte column would become 32767, so it
  // is refused.
  return ClampToWidth(value, width) == value;
}

void AddGrams(std::string_view text, std::vector<unsigned char>& bits) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  // Groups overlap: "ABCD" sets the bits of "ABC" and "BCD". A text shorter than three bytes sets
  // none. The bitmap must have 1024 bytes, as GramBit gives numbers up to 8191.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    size_t bit = GramBit(t[i], t[i + 1], t[i + 2]);
    bits[bit / 8] = static_cast<unsigned char>(bits[bit / 8] | (1u << (bit % 8)));
  }
}

// Writes the packed rows into a chunk table; the first row of each chunk gives its
// first key, so that a search can start in the middle.
class ChunkWriter {
 public:
  // The connection and the checksum are held by reference and must outlive the writer. Free rows
  // go to SearchFree and get no bitmap.
  ChunkWriter(Connection& connection, const ImageChecksum& checksum, bool free_rows)
      : connection_(connection), checksum_(checksum), free_rows_(free_rows) {
    insert_ = connection.Prepare(free_rows ? "INSERT INTO SearchFree VALUES (?1, ?2, ?3, ?4, ?5)"
                                           : "INSERT INTO SearchChunks VALUES (?1, ?2, ?3)");
    if (!free_rows) grams_insert_ = connection.Prepare("INSERT INTO SearchGrams VALUES (?1, ?2, ?3, ?4, ?5)");
    grams_.assign(kGramBytes, 0);
  }

  void Add(std::string_view packed, const PackedRow& row) {
    // The chunk is closed before a row that would overfill it, so a row is never split. Rows must
    // arrive in the order of the table's key, because only the first one's key is stored.
    if (!rows_.empty() && rows_.size() + packed.size() > kChunkBytes) Flush();
    if (rows_.empty()) {
      first_ = row;
      // The name needs a copy of its own: the row's texts point into the caller's packed bytes,
      // which are reused for the next row before Flush runs. Of first_, only the numbers are read
      // later.
      first_name_.assign(row.name);
    }
    rows_.append(packed);
    if (!free_rows_) {
      std::string buffer;
      AddGrams(row.name, grams_);
      // Three padding bytes cover every group that the dropped padding could form. For "AB" padded
      // with spaces the window is "AB" and three spaces, giving "AB ", "B  " and three spaces;
      // further padding would only repeat the last.
      AddGrams(DescriptionWindow(row, 3, buffer), grams_);
    }
  }

  void Flush() {
    // No rows, no chunk: an empty table leaves chunks() at 0. The caller must flush once after its
    // last Add, or the unfinished chunk is lost.
    if (rows_.empty()) return;
    sqlite3_stmt* insert = insert_.get();
    sqlite3_bind_int64(insert, 1, chunk_);
    if (free_rows_) {
      sqlite3_bind_int64(insert, 2,
                         checksum_.Of(ImagePiece::kFree, chunk_,
                                      {IntegerField(first_.size), IntegerField(first_.rowid), rows_}));
      sqlite3_bind_int64(insert, 3, first_.size);
      sqlite3_bind_int64(insert, 4, first_.rowid);
      // SQLITE_STATIC makes SQLite read the buffer in place, so rows_ must stay unchanged until
      // the statement has been stepped; it is cleared only after the reset below.
      sqlite3_bind_blob(insert, 5, rows_.data(), static_cast<int>(rows_.size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_int64(insert, 2, checksum_.Of(ImagePiece::kChunk, chunk_, {rows_}));
      sqlite3_bind_blob(insert, 3, rows_.data(), static_cast<int>(rows_.size()), SQLITE_STATIC);
      sqlite3_stmt* grams = grams_insert_.get();
      const std::string_view grams_bytes(reinterpret_cast<const char*>(grams_.data()), grams_.size());
      // The bitmap shares its number with the chunk of rows it describes, which is how the two
      // tables are matched. The checksum's fields follow the order given in FieldTypes.
      sqlite3_bind_int64(grams, 1, chunk_);
      sqlite3_bind_int64(grams, 2,
                         checksum_.Of(ImagePiece::kGrams, chunk_, {first_name_, IntegerField(first_.rowid), grams_bytes}));
      sqlite3_bind_blob(grams, 3, first_name_.data(), static_cast<int>(first_name_.size()), SQLITE_STATIC);
      sqlite3_bind_int64(grams, 4, first_.rowid);
      sqlite3_bind_blob(grams, 5, grams_.data(), static_cast<int>(grams_.size()), SQLITE_STATIC);
      connection_.Step(grams);
      sqlite3_reset(grams);
      // Each bitmap covers one chunk; bits left standing would claim groups the next chunk does
      // not have.
      std::fill(grams_.begin(), grams_.end(), 0);
    }
    connection_.Step(insert);
    sqlite3_reset(insert);
    rows_.clear();
    // Numbers start at 0, so the next number is also the count of chunks written.
    ++chunk_;
  }

  int64_t chunks() const { return chunk_; }

 private:
  Connection& connection_;
  const ImageChecksum& checksum_;
  bool free_rows_;
  Statement insert_, grams_insert_;
  std::string rows_, first_name_;
  PackedRow first_;
  std::vector<unsigned char> grams_;
  int64_t chunk_ = 0;
};

// Rows are read millions at a time: a plain load where the machine is little-endian.
template <typename T>
T Little(const char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    T value;
    // Copied rather than cast, because packed fields are not aligned: the size, for one, starts at
    // byte 31.
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    return static_cast<T>(ReadInteger(bytes, sizeof(T)));
  }
}

// Packs each row the statement gives, read with LiveColumns, and hands it on;
// false, the statement reset, at the first row not of its declared types.
template <typename Take>
bool EachLiveRow(const Connection& connection, sqlite3_stmt* statement, Take take) {
  // Both are reused for every row, so what take receives is valid only during the call and must be
  // copied to be kept. After a false result take has already seen the rows before the bad one, and
  // the caller must discard what it gathered.
  std::string packed;
  PackedRow row;
  while (connection.Step(statement) == SQLITE_ROW) {
    packed.clear();
    if (!PackLiveRow(statement, packed)) {
      sqlite3_reset(statement);
      return false;
    }
    ParsePackedRow(packed, row);
    take(std::string_view(packed), row);
  }
  return true;
}

// The info row, in place of any other.
void WriteInfo(Connection& connection, const SearchImageInfo& info) {
  // ReadSearchImageInfo reads just one row, so an older one must not remain beside the new.
  connection.Execute("DELETE FROM SearchImageInfo");
  Statement row = connection.Prepare("INSERT INTO SearchImageInfo VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  const ImageChecksum checksum(info.build);
  sqlite3_bind_int(row.get(), 1, kSearchImageVersion);
  // The columns are bound in table order, with the checksum second, but the checksum's fields
  // follow FieldTypes, where the version comes directly before the build.
  sqlite3_bind_int64(row.get(), 2,
                     checksum.Of(ImagePiece::kInfo, 0,
                                 {IntegerField(kSearchImageVersion), IntegerField(info.build),
                                  IntegerField(info.base_rows), IntegerField(info.chunks),
                                  IntegerField(info.free_chunks), IntegerField(info.disks),
                                  IntegerField(info.folded_parts), IntegerField(info.folded_disks)}));
  sqlite3_bind_int64(row.get(), 3, info.build);
  sqlite3_bind_int64(row.get(), 4, info.base_rows);
  sqlite3_bind_int64(row.get(), 5, info.chunks);
  sqlite3_bind_int64(row.get(), 6, info.free_chunks);
  sqlite3_bind_int64(row.get(), 7, info.disks);
  sqlite3_bind_int64(row.get(), 8, info.folded_parts);
  sqlite3_bind_int64(row.get(), 9, info.folded_disks);
  connection.Step(row.get());
}

// Labels with their numbers of rows, numbered in label order, into a table of
// disks (SearchDisks or SearchFoldedDisks); returns how many.
int64_t WriteDisks(Connection& connection, const ImageChecksum& checksum, ImagePiece kind, const char* table,
                   const std::unordered_map<std::string, int64_t>& rows_per_label) {
  Statement disk = connection.Prepare(std::string("INSERT INTO ") + table + " VALUES (?1, ?2, ?3, ?4)");
  std::vector<std::pair<std::string, int64_t>> disks(rows_per_label.begin(), rows_per_label.end());
  // std::string compares its bytes as unsigned, as SQLite does for blobs, so the numbers follow
  // the key order of the table and the inserts go in at its end.
  std::sort(disks.begin(), disks.end());
  int64_t number = 0;
  for (const auto& [label, rows_of_disk] : disks) {
    sqlite3_bind_blob(disk.get(), 1, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
    sqlite3_bind_int64(disk.get(), 2, number);
    sqlite3_bind_int64(disk.get(), 3, checksum.Of(kind, number, {label, IntegerField(rows_of_disk)}));
    sqlite3_bind_int64(disk.get(), 4, rows_of_disk);
    connection.Step(disk.get());
    sqlite3_reset(disk.get());
    ++number;
  }
  return number;
}

// The labels changed since the image was made and those folded before, with the
// table's rows of them now, packed into SearchFolded; the changes counted so far
// are then the image's own. False, with nothing changed, when a row is not of its
// declared types.
bool FoldChangedDisks(Connection& connection, SearchImageInfo info) {
  Statement labels = connection.Prepare("SELECT Label FROM SearchDirty UNION SELECT Label FROM SearchFoldedDisks");
  // Every label starts at 0, so a disk whose rows are all gone still gets its row in
  // SearchFoldedDisks. Without it, nothing would tell that the disk's rows in SearchChunks are out
  // of date once SearchDirty is emptied.
  std::unordered_map<std::string, int64_t> rows_per_label;
  while (connection.Step(labels.get()) == SQLITE_ROW) rows_per_label.emplace(ColumnBytes(labels.get(), 0), 0);
  labels.reset();
  Statement rows = connection.Prepare("SELECT " + LiveColumns() + " FROM CatTable2 WHERE CDISKLABEL IN "
                                      "(SELECT Label FROM SearchDirty UNION SELECT Label FROM SearchFoldedDisks)");
  // Starts with one empty part so that back() is valid for the first row. If no rows come, that
  // part is skipped below and folded_parts stays 0.
  std::vector<std::string> parts(1);
  const bool ours = EachLiveRow(connection, rows.get(), [&](std::string_view packed, const PackedRow& row) {
    ++rows_per_label[std::string(row.label)];
    if (parts.back().size() + packed.size() > kChunkBytes) parts.emplace_back();
    parts.back() += packed;
  });
  // All rows have been read into memory by now and nothing has been deleted, so giving up here
  // leaves the image as it was.
  if (!ours) return false;
  rows.reset();
  connection.Execute("DELETE FROM SearchFolded");
  connection.Execute("DELETE FROM SearchFoldedDisks");
  connection.Execute("DELETE FROM SearchDirty");
  // The old build id is kept, because the chunks, bitmaps and free rows written under it stay in
  // use; a new one would make their checksums fail.
  const ImageChecksum checksum(info.build);
  Statement insert = connection.Prepare("INSERT INTO SearchFolded VALUES (?1, ?2, ?3)");
  info.folded_parts = 0;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    sqlite3_bind_int64(insert.get(), 1, info.folded_parts);
    sqlite3_bind_int64(insert.get(), 2, checksum.Of(ImagePiece::kFolded, info.folded_parts, {part}));
    sqlite3_bind_blob(insert.get(), 3, part.data(), static_cast<int>(part.size()), SQLITE_STATIC);
    connection.Step(insert.get());
    sqlite3_reset(insert.get());
    ++info.folded_parts;
  }
  info.folded_disks = WriteDisks(connection, checksum, ImagePiece::kFoldedDisk, "SearchFoldedDisks", rows_per_label);
  WriteInfo(connection, info);
  return true;
}

}  // namespace

// The trailing run of the description's last byte is dropped and kept as a length and that byte.
// "GAMES" filled up with spaces keeps 5 bytes, and the row takes 54 + 5 = 59. A description of one
// repeated byte keeps none. The last byte always equals the padding, so at most 199 are kept and
// the length fits its single byte.
void AppendPackedRow(std::string& out, int64_t rowid, const CatalogueRecord& row) {
  std::string_view description = row.CFILEDESC.view();
  char pad = description.back();
  size_t kept = description.size();
  while (kept > 0 && description[kept - 1] == pad) --kept;
  PutInteger(out, rowid, 8);
  Put(out, row.CDISKLABEL.data(), 11);
  Put(out, row.CFILENAME.data(), 12);
  PutInteger(out, row.CFILESIZE, 4);
  Put(out, row.CFILEDATE.data(), 8);
  Put(out, row.CFILETIME.data(), 6);
  Put(out, row.CFLAG1.data(), 1);
  PutInteger(out, row.CFLAG2, 2);
  out.push_back(static_cast<char>(kept));
  out.push_back(pad);
  Put(out, description.data(), kept);
}

bool ParsePackedRow(std::string_view bytes, PackedRow& row) {
  // Only the first row of the bytes is read, and a length of 0 leaves the result untouched. The
  // texts are views into the given bytes, which must outlive them; row.bytes tells how far to
  // advance to the next row.
  const size_t length = PackedRowLength(bytes);
  if (length == 0) return false;
  const char* p = bytes.data();
  row.rowid = Little<int64_t>(p);
  row.label = std::string_view(p + 8, 11);
  row.name = std::string_view(p + 19, 12);
  row.size = Little<int32_t>(p + 31);
  row.date = std::string_view(p + 35, 8);
  row.time = std::string_view(p + 43, 6);
  row.flag1 = p[49];
  row.flag2 = Little<int16_t>(p + 50);
  row.pad = p[kPackedPadAt];
  row.description = std::string_view(p + kPackedDescriptionAt, length - kPackedDescriptionAt);
  row.bytes = bytes.substr(0, length);
  return true;
}

void UnpackRow(const PackedRow& packed, CatalogueRecord& row) {
  std::memcpy(row.CDISKLABEL.data(), packed.label.data(), 11);
  std::memcpy(row.CFILENAME.data(), packed.name.data(), 12);
  row.CFILESIZE = packed.size;
  std::memcpy(row.CFILEDATE.data(), packed.date.data(), 8);
  std::memcpy(row.CFILETIME.data(), packed.time.data(), 6);
  char* description = row.CFILEDESC.data();
  std::memcpy(description, packed.description.data(), packed.description.size());
  // Puts back the run that AppendPackedRow dropped, up to the full 200 bytes. The kept part must
  // not be longer than that, or the subtraction would wrap.
  std::memset(description + packed.description.size(), packed.pad, kDescriptionWidth - packed.description.size());
  row.CFLAG1.data()[0] = packed.flag1;
  row.CFLAG2 = packed.flag2;
}

// The rowid comes first and the layout's columns follow from 1 on; PackLiveRow reads them by these
// positions, so a query for it must select exactly this list.
std::string LiveColumns() { return RowidAndColumns(CatalogueRecord::Layout()); }

bool PackLiveRow(sqlite3_stmt* statement, std::string& out) {
  const RecordLayout& layout = CatalogueRecord::Layout();
  for (size_t i = 0; i < layout.size(); ++i) {
    int column = static_cast<int>(i + 1);
    bool fits = layout[i].type == ColumnType::kText ? BlobOfWidth(statement, column, layout[i].width)
                                                    : IntegerOfWidth(statement, column, layout[i].width);
    // Every column is checked before anything is packed, so out is unchanged when the result is
    // false.
    if (!fits) return false;
  }
  CatalogueRecord row;
  // The checks above make each of these fixed-length copies fit its column exactly. The
  // description is column 6 here but comes last in the packed row, after both flags.
  std::memcpy(row.CDISKLABEL.data(), ColumnBytes(statement, 1).data(), 11);
  std::memcpy(row.CFILENAME.data(), ColumnBytes(statement, 2).data(), 12);
  row.CFILESIZE = static_cast<int32_t>(sqlite3_column_int64(statement, 3));
  std::memcpy(row.CFILEDATE.data(), ColumnBytes(statement, 4).data(), 8);
  std::memcpy(row.CFILETIME.data(), ColumnBytes(statement, 5).data(), 6);
  std::memcpy(row.CFILEDESC.data(), ColumnBytes(statement, 6).data(), kDescriptionWidth);
  std::memcpy(row.CFLAG1.data(), ColumnBytes(statement, 7).data(), 1);
  row.CFLAG2 = static_cast<int16_t>(sqlite3_column_int64(statement, 8));
  AppendPackedRow(out, sqlite3_column_int64(statement, 0), row);
  return true;
}

// Letters are folded to upper case first, so "abc" and "ABC" share a bit. The three bytes form
// 0x414243; the product wraps at 32 bits and its top 13 bits give 4986, which is bit 2 of byte
// 623. Different groups can meet on one bit, so a set bit means only that the group may be there,
// while a clear one rules it out.
size_t GramBit(unsigned char a, unsigned char b, unsigned char c) {
  uint32_t triple = (static_cast<uint32_t>(platform::AsciiUpper(a)) << 16) |
                    (static_cast<uint32_t>(platform::AsciiUpper(b)) << 8) | platform::AsciiUpper(c);
  return static_cast<size_t>((triple * 0x9E3779B1u) >> 19);
}

std::string_view DescriptionWindow(const PackedRow& row, size_t extra, std::string& buffer) {
  // Never goes past the column's 200 bytes: with 199 kept, an extra of 3 adds a single padding
  // byte.
  size_t padding = std::min(extra, kDescriptionWidth - row.description.size());
  if (padding == 0) return row.description;
  // From here on the result points into the caller's buffer, not into the row, and lasts only
  // until that buffer changes.
  buffer.assign(row.description);
  buffer.append(padding, row.pad);
  return buffer;
}

// Integers are hashed as eight little-endian bytes whatever their column's range, so the checksum
// does not depend on the machine's byte order.
IntegerField::IntegerField(int64_t value) { WriteInteger(bytes, sizeof bytes, value); }

int64_t ImageChecksum::Of(ImagePiece kind, int64_t number, std::initializer_list<std::string_view> fields) const {
  uint64_t hash = Start(kind, number);
  // Each field's hash seeds the next, so the order of the fields and the boundaries between them
  // count, not just their joined bytes.
  for (std::string_view field : fields) hash = XXH3_64bits_withSeed(field.data(), field.size(), hash);
  return static_cast<int64_t>(hash);
}

bool ImageChecksum::Holds(sqlite3_stmt* row, ImagePiece kind, int64_t number) const {
  // Each column is read once, as its field's type: every read of a column takes
  // the connection's lock, and a search checks thousands of pieces.
  const std::string_view types = FieldTypes(kind);
  // Expects the piece's number, its checksum and then the fields of FieldTypes, in that order. A
  // row found under another number is refused before any hashing.
  if (sqlite3_column_count(row) != static_cast<int>(2 + types.size()) || sqlite3_column_int64(row, 0) != number) {
    return false;
  }
  // Must repeat the chain of Of step by step, since the result is compared with what Of stored.
  uint64_t hash = Start(kind, number);
  for (size_t i = 0; i < types.size(); ++i) {
    const int column = static_cast<int>(2 + i);
    const IntegerField integer(types[i] == 'i' ? sqlite3_column_int64(row, column) : 0);
    const std::string_view field = types[i] == 'i' ? std::string_view(integer) : ColumnBytes(row, column);
    hash = XXH3_64bits_withSeed(field.data(), field.size(), hash);
  }
  return static_cast<int64_t>(hash) == sqlite3_column_int64(row, 1);
}

// Number, kind and build all enter the first hash, so intact bytes still fail when they sit under
// another number, are read as another kind or come from another build.
uint64_t ImageChecksum::Start(ImagePiece kind, int64_t number) const {
  char head[9];
  WriteInteger(head, 8, number);
  head[8] = static_cast<char>(kind);
  return XXH3_64bits_withSeed(head, sizeof head, static_cast<uint64_t>(build_));
}

std::optional<SearchImageInfo> ReadSearchImageInfo(const Connection& connection) {
  // Comes before the query, which could not be prepared if the table or one of its columns were
  // missing.
  if (!SchemaIsOurs(connection)) return std::nullopt;
  Statement query = connection.Prepare(
      "SELECT 0, Checksum, Version, Build, BaseRows, Chunks, FreeChunks, Disks, FoldedParts, FoldedDisks "
      "FROM SearchImageInfo");
  if (connection.Step(query.get()) != SQLITE_ROW) return std::nullopt;
  SearchImageInfo info;
  // The build id is read before it is verified, because the checksum needs it as its seed; it is
  // also one of the hashed fields.
  info.build = sqlite3_column_int64(query.get(), 3);
  if (sqlite3_column_int64(query.get(), 2) != kSearchImageVersion ||
      !ImageChecksum(info.build).Holds(query.get(), ImagePiece::kInfo, 0)) {
    return std::nullopt;
  }
  info.base_rows = sqlite3_column_int64(query.get(), 4);
  info.chunks = sqlite3_column_int64(query.get(), 5);
  info.free_chunks = sqlite3_column_int64(query.get(), 6);
  info.disks = sqlite3_column_int64(query.get(), 7);
  info.folded_parts = sqlite3_column_int64(query.get(), 8);
  info.folded_disks = sqlite3_column_int64(query.get(), 9);
  return info;
}

void DisownSearchImage(Connection& connection) {
  // Inside a transaction the ROLLBACK below would undo the caller's own work.
  if (connection.access() == Access::kReadOnly || connection.in_transaction()) return;
  sqlite3* db = connection.db();
  // With no timeout, a lock held by another connection makes the delete fail at once instead of
  // waiting. Its result is ignored: the image then keeps its info row. When the delete succeeds,
  // ReadSearchImageInfo finds no image and the next KeepSearchImage builds one.
  sqlite3_busy_timeout(db, 0);
  sqlite3_exec(db, "DELETE FROM SearchImageInfo", nullptr, nullptr, nullptr);
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  // The connection's usual waiting time must be restored, or its later statements would fail at
  // the first lock.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

void BuildSearchImage(Connection& connection) {
  connection.BeforeChange();
  // Dropping everything also empties SearchDirty, so changes are counted from this build on.
  for (const char* sql : kDropSchema) connection.Execute(sql);
  for (const SchemaObject& object : kSchema) connection.Execute(object.sql);

  SearchImageInfo info;
  info.build = NewBuildId();
  const ImageChecksum checksum(info.build);
  // The rowid decides between equal names, so the order is total and the name and rowid of a
  // chunk's first row mark exactly where it starts.
  Statement rows = connection.Prepare("SELECT " + LiveColumns() + " FROM CatTable2 ORDER BY CFILENAME, rowid");
  ChunkWriter chunks(connection, checksum, false);
  std::vector<std::tuple<int32_t, int64_t, std::string>> free_rows;
  // Counted in a hash: a million rows in a tree of labels cost a tenth of the build.
  std::unordered_map<std::string, int64_t> rows_per_label;
  const bool ours = EachLiveRow(connection, rows.get(), [&](std::string_view packed, const PackedRow& row) {
    chunks.Add(packed, row);
    ++rows_per_label[std::string(row.label)];
    // These rows are stored twice, here by size and in the main chunks by name. The packed bytes
    // are copied because EachLiveRow reuses its buffer.
    if (row.flag1 == 'F') free_rows.emplace_back(row.size, row.rowid, packed);
    ++info.base_rows;
  });
  if (!ours) {
    // Another tool's values: searches walk the table, as without an image.
    for (const char* sql : kDropSchema) connection.Execute(sql);
    return;
  }
  chunks.Flush();
  info.chunks = chunks.chunks();

  // Sorted by size and then rowid, the pair that SearchFree stores as each chunk's first key. The
  // packed bytes need no comparing, as rowids are unique.
  std::sort(free_rows.begin(), free_rows.end(),
            [](const auto& a, const auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b)); });
  ChunkWriter free_chunks(connection, checksum, true);
  PackedRow row;
  for (const auto& entry : free_rows) {
    ParsePackedRow(std::get<2>(entry), row);
    free_chunks.Add(std::get<2>(entry), row);
  }
  free_chunks.Flush();
  info.free_chunks = free_chunks.chunks();

  // Numbered in the table's order, the order a search reads them in.
  info.disks = WriteDisks(connection, checksum, ImagePiece::kDisk, "SearchDisks", rows_per_label);
  // Written last because it holds the counts gathered above. Until then SearchImageInfo is empty
  // and ReadSearchImageInfo reports no image.
  WriteInfo(connection, info);
}

void KeepSearchImage(Connection& connection) {
  const std::optional<SearchImageInfo> info = ReadSearchImageInfo(connection);
  if (!info) {
    BuildSearchImage(connection);
    return;
  }
  // Counts labels, including those of disks whose rows were all deleted; the row count below does
  // not see these, as it looks at the table as it is now.
  int64_t dirty_disks = connection.SingleInteger("SELECT count(*) FROM SearchDirty");
  int64_t held = connection.SingleInteger(
                        "SELECT count(*) FROM CatTable2 WHERE CDISKLABEL IN (SELECT Label FROM SearchDirty)");
  // With 1,000,000 rows in the image, up to 31,250 rows on at most 5,000 changed disks are left
  // for searches to handle, and nothing is written.
  if (dirty_disks <= kMaxDirtyDisks && held <= std::max(kMinHeldRows, info->base_rows / kHeldShare)) return;
  // Folding costs the folded disks' rows, a rebuild all of them.
  const int64_t folded_disks = connection.SingleInteger(
      "SELECT count(*) FROM (SELECT Label FROM SearchDirty UNION SELECT Label FROM SearchFoldedDisks)");
  const int64_t folded_rows = connection.SingleInteger(
      "SELECT count(*) FROM CatTable2 WHERE CDISKLABEL IN "
      "(SELECT Label FROM SearchDirty UNION SELECT Label FROM SearchFoldedDisks)");
  // The disks to fold include all changed ones, so passing the limit of 5,000 changed disks always
  // leads to a rebuild. Folding also needs an image of more than 40,000 rows, since over 10,000
  // rows must be held to get here and they may be a quarter at most. FoldChangedDisks stands last
  // so that it writes only within the limits; if it meets a row of the wrong type, the rebuild
  // below finds it too and removes the image.
  if (folded_disks <= kMaxDirtyDisks && folded_rows <= std::min(kMaxFoldedRows, info->base_rows / kFoldedShare) &&
      FoldChangedDisks(connection, *info)) {
    return;
  }
  BuildSearchImage(connection);
}

}  // namespace dorv::store::detail
