#include "store/search_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "platform/ascii.h"
#include "store/record_layout.h"

namespace dorv::store::detail {
namespace {

// rowid, label, name, size, date, time, flag1, flag2, kept length, padding byte
constexpr size_t kFixedBytes = 8 + 11 + 12 + 4 + 8 + 6 + 1 + 2 + 1 + 1;
static_assert(kFixedBytes == kPackedDescriptionAt);
constexpr size_t kDescriptionWidth = 200;

// A share of the image's rows, or at least this many, may live in changed disks
// before the next write of the program makes the image anew.
constexpr int64_t kMinHeldRows = 10000;
constexpr int64_t kHeldShare = 32;
constexpr int64_t kMaxDirtyDisks = 5000;

constexpr const char* kSchema[] = {
    "CREATE TABLE SearchImageInfo (Version INTEGER, BaseRows INTEGER)",
    "CREATE TABLE SearchGrams (Chunk INTEGER PRIMARY KEY, FirstName BLOB, FirstRowid INTEGER, Grams BLOB)",
    "CREATE TABLE SearchChunks (Chunk INTEGER PRIMARY KEY, Rows BLOB)",
    "CREATE TABLE SearchFree (Chunk INTEGER PRIMARY KEY, FirstSize INTEGER, FirstRowid INTEGER, Rows BLOB)",
    "CREATE TABLE SearchDisks (Label BLOB PRIMARY KEY, Rows INTEGER) WITHOUT ROWID",
    "CREATE TABLE SearchDirty (Label BLOB PRIMARY KEY) WITHOUT ROWID",
    // A row without a label is counted under the empty label; the search then finds
    // the table's count at odds with the image and walks the table instead.
    "CREATE TRIGGER SearchImageInsert AFTER INSERT ON CatTable2 BEGIN "
    "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(new.CDISKLABEL, x'')); END",
    "CREATE TRIGGER SearchImageDelete AFTER DELETE ON CatTable2 BEGIN "
    "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(old.CDISKLABEL, x'')); END",
    "CREATE TRIGGER SearchImageUpdate AFTER UPDATE ON CatTable2 BEGIN "
    "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(old.CDISKLABEL, x'')); "
    "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(new.CDISKLABEL, x'')); END",
};

constexpr const char* kDropSchema[] = {
    "DROP TRIGGER IF EXISTS SearchImageInsert", "DROP TRIGGER IF EXISTS SearchImageDelete",
    "DROP TRIGGER IF EXISTS SearchImageUpdate", "DROP TABLE IF EXISTS SearchImageInfo",
    "DROP TABLE IF EXISTS SearchGrams",         "DROP TABLE IF EXISTS SearchChunks",
    "DROP TABLE IF EXISTS SearchFree",          "DROP TABLE IF EXISTS SearchDisks",
    "DROP TABLE IF EXISTS SearchDirty",
};

void Put(std::string& out, const void* bytes, size_t n) { out.append(static_cast<const char*>(bytes), n); }

void PutInteger(std::string& out, int64_t value, size_t width) {
  char bytes[8];
  WriteInteger(bytes, width, value);
  out.append(bytes, width);
}

bool BlobOfWidth(sqlite3_stmt* statement, int column, size_t width) {
  return sqlite3_column_type(statement, column) == SQLITE_BLOB &&
         static_cast<size_t>(sqlite3_column_bytes(statement, column)) == width;
}

bool IntegerOfWidth(sqlite3_stmt* statement, int column, size_t width) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return false;
  int64_t value = sqlite3_column_int64(statement, column);
  return ClampToWidth(value, width) == value;
}

void AddGrams(std::string_view text, std::vector<unsigned char>& bits) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    size_t bit = GramBit(t[i], t[i + 1], t[i + 2]);
    bits[bit / 8] = static_cast<unsigned char>(bits[bit / 8] | (1u << (bit % 8)));
  }
}

// Writes the packed rows into a chunk table; the first row of each chunk gives its
// first key, so that a search can start in the middle.
class ChunkWriter {
 public:
  ChunkWriter(Connection& connection, bool free_rows) : free_rows_(free_rows) {
    insert_ = connection.Prepare(free_rows ? "INSERT INTO SearchFree VALUES (?1, ?2, ?3, ?4)"
                                           : "INSERT INTO SearchChunks VALUES (?1, ?2)");
    if (!free_rows) grams_insert_ = connection.Prepare("INSERT INTO SearchGrams VALUES (?1, ?2, ?3, ?4)");
    connection_ = &connection;
    grams_.assign(kGramBytes, 0);
  }

  void Add(std::string_view packed, const PackedRow& row) {
    if (!rows_.empty() && rows_.size() + packed.size() > kChunkBytes) Flush();
    if (rows_.empty()) {
      first_ = row;
      first_name_.assign(row.name);
    }
    rows_.append(packed);
    if (!free_rows_) {
      std::string buffer;
      AddGrams(row.name, grams_);
      AddGrams(DescriptionWindow(row, 3, buffer), grams_);
    }
  }

  void Flush() {
    if (rows_.empty()) return;
    sqlite3_stmt* insert = insert_.get();
    sqlite3_bind_int64(insert, 1, chunk_);
    if (free_rows_) {
      sqlite3_bind_int64(insert, 2, first_.size);
      sqlite3_bind_int64(insert, 3, first_.rowid);
      sqlite3_bind_blob(insert, 4, rows_.data(), static_cast<int>(rows_.size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_blob(insert, 2, rows_.data(), static_cast<int>(rows_.size()), SQLITE_STATIC);
      sqlite3_stmt* grams = grams_insert_.get();
      sqlite3_bind_int64(grams, 1, chunk_);
      sqlite3_bind_blob(grams, 2, first_name_.data(), static_cast<int>(first_name_.size()), SQLITE_STATIC);
      sqlite3_bind_int64(grams, 3, first_.rowid);
      sqlite3_bind_blob(grams, 4, grams_.data(), static_cast<int>(grams_.size()), SQLITE_STATIC);
      connection_->Step(grams);
      sqlite3_reset(grams);
      std::fill(grams_.begin(), grams_.end(), 0);
    }
    connection_->Step(insert);
    sqlite3_reset(insert);
    rows_.clear();
    ++chunk_;
  }

 private:
  Connection* connection_ = nullptr;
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
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    return static_cast<T>(ReadInteger(bytes, sizeof(T)));
  }
}

}  // namespace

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
  std::memset(description + packed.description.size(), packed.pad, kDescriptionWidth - packed.description.size());
  row.CFLAG1.data()[0] = packed.flag1;
  row.CFLAG2 = packed.flag2;
}

std::string LiveColumns() { return RowidAndColumns(CatalogueRecord::Layout()); }

bool PackLiveRow(sqlite3_stmt* statement, std::string& out) {
  const RecordLayout& layout = CatalogueRecord::Layout();
  for (size_t i = 0; i < layout.size(); ++i) {
    int column = static_cast<int>(i + 1);
    bool fits = layout[i].type == ColumnType::kText ? BlobOfWidth(statement, column, layout[i].width)
                                                    : IntegerOfWidth(statement, column, layout[i].width);
    if (!fits) return false;
  }
  CatalogueRecord row;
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

size_t GramBit(unsigned char a, unsigned char b, unsigned char c) {
  uint32_t triple = (static_cast<uint32_t>(platform::AsciiUpper(a)) << 16) |
                    (static_cast<uint32_t>(platform::AsciiUpper(b)) << 8) | platform::AsciiUpper(c);
  return static_cast<size_t>((triple * 0x9E3779B1u) >> 19);
}

std::string_view DescriptionWindow(const PackedRow& row, size_t extra, std::string& buffer) {
  size_t padding = std::min(extra, kDescriptionWidth - row.description.size());
  if (padding == 0) return row.description;
  buffer.assign(row.description);
  buffer.append(padding, row.pad);
  return buffer;
}

bool HasSearchImage(const Connection& connection) {
  if (!connection.SchemaHas("table", "SearchImageInfo")) return false;
  Statement query = connection.Prepare(
      "SELECT (SELECT Version FROM SearchImageInfo) = ?1 AND (SELECT count(*) FROM sqlite_schema WHERE type = "
      "'trigger' AND tbl_name = 'CatTable2' AND name IN ('SearchImageInsert', 'SearchImageDelete', "
      "'SearchImageUpdate')) = 3");
  sqlite3_bind_int(query.get(), 1, kSearchImageVersion);
  return connection.Step(query.get()) == SQLITE_ROW && sqlite3_column_int(query.get(), 0) == 1;
}

void BuildSearchImage(Connection& connection) {
  connection.BeforeChange();
  for (const char* sql : kDropSchema) connection.Execute(sql);
  for (const char* sql : kSchema) connection.Execute(sql);

  Statement rows = connection.Prepare("SELECT " + LiveColumns() + " FROM CatTable2 ORDER BY CFILENAME, rowid");
  ChunkWriter chunks(connection, false);
  std::vector<std::tuple<int32_t, int64_t, std::string>> free_rows;
  std::map<std::string, int64_t> disks;
  std::string packed;
  PackedRow row;
  int64_t count = 0;
  while (connection.Step(rows.get()) == SQLITE_ROW) {
    packed.clear();
    if (!PackLiveRow(rows.get(), packed)) {
      // Another tool's values: searches walk the table, as without an image.
      sqlite3_reset(rows.get());
      for (const char* sql : kDropSchema) connection.Execute(sql);
      return;
    }
    ParsePackedRow(packed, row);
    chunks.Add(packed, row);
    ++disks[std::string(row.label)];
    if (row.flag1 == 'F') free_rows.emplace_back(row.size, row.rowid, packed);
    ++count;
  }
  chunks.Flush();

  std::sort(free_rows.begin(), free_rows.end(),
            [](const auto& a, const auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b)); });
  ChunkWriter free_chunks(connection, true);
  for (const auto& entry : free_rows) {
    ParsePackedRow(std::get<2>(entry), row);
    free_chunks.Add(std::get<2>(entry), row);
  }
  free_chunks.Flush();

  Statement disk = connection.Prepare("INSERT INTO SearchDisks VALUES (?1, ?2)");
  for (const auto& [label, rows_of_disk] : disks) {
    sqlite3_bind_blob(disk.get(), 1, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
    sqlite3_bind_int64(disk.get(), 2, rows_of_disk);
    connection.Step(disk.get());
    sqlite3_reset(disk.get());
  }
  Statement info = connection.Prepare("INSERT INTO SearchImageInfo VALUES (?1, ?2)");
  sqlite3_bind_int(info.get(), 1, kSearchImageVersion);
  sqlite3_bind_int64(info.get(), 2, count);
  connection.Step(info.get());
}

void KeepSearchImage(Connection& connection) {
  if (!HasSearchImage(connection)) {
    BuildSearchImage(connection);
    return;
  }
  int64_t base = connection.SingleInteger("SELECT BaseRows FROM SearchImageInfo");
  int64_t dirty_disks = connection.SingleInteger("SELECT count(*) FROM SearchDirty");
  int64_t held = connection.SingleInteger(
                        "SELECT count(*) FROM CatTable2 WHERE CDISKLABEL IN (SELECT Label FROM SearchDirty)");
  if (dirty_disks > kMaxDirtyDisks || held > std::max(kMinHeldRows, base / kHeldShare)) BuildSearchImage(connection);
}

}  // namespace dorv::store::detail
