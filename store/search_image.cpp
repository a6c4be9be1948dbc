#include "store/search_image.h"

#include <stdlib.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/inflated_data.h"
#include "store/record_layout.h"

namespace dorv::store::detail {
namespace {

// rowid, label, name, size, date, time, flag1, flag2, kept length, padding byte
constexpr size_t kFixedBytes = 8 + 11 + 12 + 4 + 8 + 6 + 1 + 2 + 1 + 1;
// The sum is 54. AppendPackedRow writes the fields in this order and ParsePackedRow reads them at
// fixed offsets, so the three must change together.
static_assert(kFixedBytes == kPackedDescriptionAt);
constexpr size_t kDescriptionWidth = 200;

// Every search reads the folded disks' labels and the folded rows its text may be
// in: past this many rows or disks, or a quarter of the image, the image is made
// anew instead.
constexpr int64_t kMaxFoldedRows = 100000;
constexpr int64_t kMaxFoldedDisks = 5000;
// An image of 200,000 rows allows 50,000 folded rows; from 400,000 rows on, the fixed limit of
// 100,000 is the lower one.
constexpr int64_t kFoldedShare = 4;

struct SchemaObject {
  const char* name;
  const char* sql;  // as SQLite keeps it in sqlite_schema
};

constexpr SchemaObject kSchema[] = {
    {"SearchImageInfo",
     "CREATE TABLE SearchImageInfo (Version INTEGER, Checksum INTEGER, Build INTEGER, BaseRows INTEGER, "
     "Chunks INTEGER, FreeChunks INTEGER, Disks INTEGER, FoldedParts INTEGER, FoldedDisks INTEGER)"},
    {"SearchChunkKeys",
     "CREATE TABLE SearchChunkKeys (Chunk INTEGER PRIMARY KEY, Checksum INTEGER, FirstName BLOB, FirstRowid INTEGER)"},
    {"SearchChunks", "CREATE TABLE SearchChunks (Chunk INTEGER PRIMARY KEY, Checksum INTEGER, Rows BLOB)"},
    // Each list names the next triple that has one, so that a triple without a
    // list is vouched for by the list before it.
    {"SearchPostings",
     "CREATE TABLE SearchPostings (Gram INTEGER PRIMARY KEY, Checksum INTEGER, Next INTEGER, Count INTEGER, "
     "Pieces BLOB)"},
    {"SearchFree",
     "CREATE TABLE SearchFree (Chunk INTEGER PRIMARY KEY, Checksum INTEGER, FirstSize INTEGER, FirstRowid INTEGER, "
     "Rows BLOB)"},
    {"SearchDisks", "CREATE TABLE SearchDisks (Disk INTEGER PRIMARY KEY, Checksum INTEGER, Label BLOB, Rows INTEGER)"},
    {"SearchDiskLabels", "CREATE INDEX SearchDiskLabels ON SearchDisks (Label)"},
    // The disks whose labels hold each letter triple.
    {"SearchLabelPostings",
     "CREATE TABLE SearchLabelPostings (Gram INTEGER PRIMARY KEY, Checksum INTEGER, Next INTEGER, Count INTEGER, "
     "Pieces BLOB)"},
    {"SearchFolded", "CREATE TABLE SearchFolded (Part INTEGER PRIMARY KEY, Checksum INTEGER, Rows BLOB)"},
    {"SearchFoldedPostings",
     "CREATE TABLE SearchFoldedPostings (Gram INTEGER PRIMARY KEY, Checksum INTEGER, Next INTEGER, Count INTEGER, "
     "Pieces BLOB)"},
    {"SearchFoldedDisks",
     "CREATE TABLE SearchFoldedDisks (Label BLOB PRIMARY KEY, Disk INTEGER, Checksum INTEGER, Rows INTEGER, "
     "BaseRows INTEGER) WITHOUT ROWID"},
    {"SearchDirty", "CREATE TABLE SearchDirty (Label BLOB PRIMARY KEY) WITHOUT ROWID"},
    {"SearchCount", "CREATE TABLE SearchCount (Rows INTEGER, SchemaVersion INTEGER)"},
    // A row without a label is counted under the empty label; the search then finds
    // the table's count at odds with the image and walks the table instead.
    {"SearchImageInsert",
     "CREATE TRIGGER SearchImageInsert AFTER INSERT ON CatTable2 BEGIN "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(new.CDISKLABEL, x'')); "
     "UPDATE SearchCount SET Rows = Rows + 1; END"},
    {"SearchImageDelete",
     "CREATE TRIGGER SearchImageDelete AFTER DELETE ON CatTable2 BEGIN "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(old.CDISKLABEL, x'')); "
     "UPDATE SearchCount SET Rows = Rows - 1; END"},
    {"SearchImageUpdate",
     "CREATE TRIGGER SearchImageUpdate AFTER UPDATE ON CatTable2 BEGIN "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(old.CDISKLABEL, x'')); "
     "INSERT OR IGNORE INTO SearchDirty VALUES (coalesce(new.CDISKLABEL, x'')); END"},
};

// The tables of this image and of earlier ones.
constexpr const char* kDropSchema[] = {
    "DROP TRIGGER IF EXISTS SearchImageInsert",   "DROP TRIGGER IF EXISTS SearchImageDelete",
    "DROP TRIGGER IF EXISTS SearchImageUpdate",   "DROP TABLE IF EXISTS SearchImageInfo",
    "DROP TABLE IF EXISTS SearchGrams",           "DROP TABLE IF EXISTS SearchChunkKeys",
    "DROP TABLE IF EXISTS SearchChunks",          "DROP TABLE IF EXISTS SearchPostings",
    "DROP TABLE IF EXISTS SearchFree",            "DROP TABLE IF EXISTS SearchDisks",
    "DROP TABLE IF EXISTS SearchFolded",          "DROP TABLE IF EXISTS SearchFoldedPostings",
    "DROP TABLE IF EXISTS SearchFoldedDisks",     "DROP TABLE IF EXISTS SearchDirty",
    "DROP TABLE IF EXISTS SearchCount",          "DROP TABLE IF EXISTS SearchLabelPostings",
};

// The fields of each kind of piece after its number and checksum, in the order
// they are selected and written: 'i' an integer, 'b' a blob.
constexpr std::string_view FieldTypes(ImagePiece kind) {
  switch (kind) {
    case ImagePiece::kInfo:  // Version, Build, BaseRows, Chunks, FreeChunks, Disks, FoldedParts, FoldedDisks
      return "iiiiiiii";
    case ImagePiece::kChunk:  // Rows
      return "b";
    case ImagePiece::kChunkKey:  // FirstName, FirstRowid
      return "bi";
    case ImagePiece::kPosting:  // Next, Count, Pieces
    case ImagePiece::kFoldedPosting:
    case ImagePiece::kLabelPosting:
      return "iib";
    case ImagePiece::kFree:  // FirstSize, FirstRowid, Rows
      return "iib";
    case ImagePiece::kDisk:  // Label, Rows
      return "bi";
    case ImagePiece::kFoldedDisk:  // Label, Rows, BaseRows (the chunks' rows of that label)
      return "bii";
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
// A read of the whole schema at the open tells the same for its schema version.
bool SchemaIsOurs(const Connection& connection, int64_t schema_version) {
  if (const std::optional<bool> seen = connection.ImageSchemaSeen(schema_version)) return *seen;
  static const std::string sql = [] {
    std::string names;
    for (const SchemaObject& object : kSchema) names += std::string(names.empty() ? "'" : ", '") + object.name + "'";
    return "SELECT name, sql FROM sqlite_schema WHERE name IN (" + names + ")";
  }();
  Statement query = connection.Prepare(sql);
  ImageSchemaCheck check;
  while (connection.Step(query.get()) == SQLITE_ROW) {
    check.See(ColumnBytes(query.get(), 0), ColumnBytes(query.get(), 1));
  }
  return check.Ours();
}

void Put(std::string& out, const void* bytes, size_t n) { out.append(static_cast<const char*>(bytes), n); }

void PutInteger(std::string& out, int64_t value, size_t width) {
  // Room for the widest integer, so the width must not exceed 8.
  char bytes[8];
  WriteInteger(bytes, width, value);
  out.append(bytes, width);
}

// The catalogue's columns, read as text or integer by their declared types, as
// AppendPackedRow lays a record out; pad is the description's padding byte.
void PutPackedFields(std::string& out, int64_t rowid, const std::string_view* text, const int64_t* integer, char pad) {
  const std::string_view description = text[5];
  size_t kept = description.size();
  while (kept > 0 && description[kept - 1] == pad) --kept;
  PutInteger(out, rowid, 8);
  out.append(text[0]);
  out.append(text[1]);
  PutInteger(out, static_cast<int32_t>(integer[2]), 4);
  out.append(text[3]);
  out.append(text[4]);
  out.append(text[6]);
  PutInteger(out, static_cast<int16_t>(integer[7]), 2);
  out.push_back(static_cast<char>(kept));
  out.push_back(pad);
  out.append(description.substr(0, kept));
}

// A triple past every key: the last list's next.
constexpr int64_t kNoNextGram = int64_t{1} << 24;
// How a list's pieces are packed: the gaps between them as varints, or one bit
// per piece of the image, whichever is shorter.
constexpr char kGapsList = 'g';
constexpr char kBitmapList = 'b';

void PutVarint(std::string& out, uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

bool DecodeList(std::string_view bytes, int64_t count, int64_t pieces, std::vector<uint32_t>& out) {
  out.clear();
  if (bytes.empty() || count < 0 || count > pieces) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 1;
  const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  out.reserve(static_cast<size_t>(count));
  if (bytes[0] == kBitmapList) {
    if (static_cast<int64_t>(end - p) != (pieces + 7) / 8) return false;
    for (int64_t byte = 0; p + byte < end; ++byte) {
      for (unsigned bits = p[byte]; bits != 0; bits &= bits - 1) {
        const int64_t piece = byte * 8 + std::countr_zero(bits);
        if (piece >= pieces) return false;
        out.push_back(static_cast<uint32_t>(piece));
      }
    }
    return static_cast<int64_t>(out.size()) == count;
  }
  if (bytes[0] != kGapsList) return false;
  int64_t piece = -1;
  while (p < end) {
    uint64_t gap = 0;
    for (int shift = 0;; shift += 7) {
      if (p == end || shift > 28) return false;
      gap |= static_cast<uint64_t>(*p & 0x7F) << shift;
      if (!(*p++ & 0x80)) break;
    }
    piece = out.empty() ? static_cast<int64_t>(gap) : piece + static_cast<int64_t>(gap);
    if ((!out.empty() && gap == 0) || piece >= pieces || static_cast<int64_t>(out.size()) >= count) return false;
    out.push_back(static_cast<uint32_t>(piece));
  }
  return static_cast<int64_t>(out.size()) == count;
}

// The tables a build writes, each row given as its fields in column order.
enum class ImageTable : unsigned char {
  kChunks,
  kChunkKeys,
  kPostings,
  kFree,
  kDisks,
  kLabelPostings,
  kFolded,
  kFoldedPostings,
  kFoldedDisks,
  kTables
};

const char* InsertInto(ImageTable table) {
  switch (table) {
    case ImageTable::kChunks:
      return "INSERT INTO SearchChunks VALUES (?1, ?2, ?3)";
    case ImageTable::kChunkKeys:
      return "INSERT INTO SearchChunkKeys VALUES (?1, ?2, ?3, ?4)";
    case ImageTable::kPostings:
      return "INSERT INTO SearchPostings VALUES (?1, ?2, ?3, ?4, ?5)";
    case ImageTable::kFree:
      return "INSERT INTO SearchFree VALUES (?1, ?2, ?3, ?4, ?5)";
    case ImageTable::kDisks:
      return "INSERT INTO SearchDisks (Label, Disk, Checksum, Rows) VALUES (?1, ?2, ?3, ?4)";
    case ImageTable::kLabelPostings:
      return "INSERT INTO SearchLabelPostings VALUES (?1, ?2, ?3, ?4, ?5)";
    case ImageTable::kFolded:
      return "INSERT INTO SearchFolded VALUES (?1, ?2, ?3)";
    case ImageTable::kFoldedPostings:
      return "INSERT INTO SearchFoldedPostings VALUES (?1, ?2, ?3, ?4, ?5)";
    case ImageTable::kFoldedDisks:
      return "INSERT INTO SearchFoldedDisks (Label, Disk, Checksum, Rows, BaseRows) VALUES (?1, ?2, ?3, ?4, ?5)";
    case ImageTable::kTables:
      break;
  }
  return "";
}

// A field of an image row: an integer, or a blob's bytes.
struct ImageField {
  ImageField(int64_t value) : integer(value) {}
  ImageField(std::string_view value) : bytes(value), blob(true) {}
  ImageField(const std::string& value) : bytes(value), blob(true) {}
  int64_t integer = 0;
  std::string_view bytes;
  bool blob = false;
};

// Where the rows of a build go.
class ImageSink {
 public:
  virtual void Insert(ImageTable table, std::initializer_list<ImageField> fields) = 0;

 protected:
  ~ImageSink() = default;
};

// Straight into the connection's tables.
class TableSink final : public ImageSink {
 public:
  explicit TableSink(Connection& connection) : connection_(connection) {}

  void Insert(ImageTable table, std::initializer_list<ImageField> fields) override {
    Statement& statement = statements_[static_cast<size_t>(table)];
    if (!statement) statement = connection_.Prepare(InsertInto(table));
    sqlite3_stmt* insert = statement.get();
    int column = 1;
    for (const ImageField& field : fields) {
      if (field.blob) {
        sqlite3_bind_blob(insert, column, field.bytes.data(), static_cast<int>(field.bytes.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_int64(insert, column, field.integer);
      }
      ++column;
    }
    connection_.Step(insert);
    sqlite3_reset(insert);
  }

 private:
  Connection& connection_;
  Statement statements_[static_cast<size_t>(ImageTable::kTables)];
};

// A temporary file no other process can open, gone when closed; none when no
// temporary directory takes one.
FILE* OpenUnnamedFile() {
  const char* const directories[] = {std::getenv("TMPDIR"), "/var/tmp", "/tmp"};
  for (const char* directory : directories) {
    if (!directory || !*directory) continue;
    const int descriptor = platform::OpenUnlinkedTemporaryFile(directory);
    if (descriptor < 0) continue;
    FILE* file = ::fdopen(descriptor, "w+b");
    if (!file) {
      ::close(descriptor);
      continue;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    return file;
  }
  return nullptr;
}

// Records in the order of their first key_bytes (as memcmp orders them; equal
// keys in the order added): in memory up to a budget, past it in sorted runs on
// an unnamed temporary file, merged as they are read. What a build keeps of
// every disk stays bounded so, at any size of catalogue.
class RunSorter {
 public:
  RunSorter(size_t key_bytes, size_t budget) : key_bytes_(key_bytes), budget_(budget) {}
  ~RunSorter() {
    if (file_) std::fclose(file_);
  }
  RunSorter(const RunSorter&) = delete;
  RunSorter& operator=(const RunSorter&) = delete;

  // A record of at least key_bytes and at most 65,535 bytes.
  void Add(std::string_view record) {
    offsets_.push_back(buffer_.size());
    const auto length = static_cast<uint16_t>(record.size());
    buffer_.append(reinterpret_cast<const char*>(&length), sizeof length);
    buffer_.append(record);
    if (buffer_.size() + offsets_.size() * sizeof(size_t) > budget_) Spill();
  }

  // Each record in order; false when the file failed.
  template <typename Take>
  bool Each(Take take) {
    if (runs_.empty()) {
      Sort();
      for (size_t offset : offsets_) take(Record(offset));
      return true;
    }
    Spill();
    if (failed_ || std::fflush(file_) != 0) return false;
    std::vector<Reader> readers(runs_.size());
    auto later = [&](size_t a, size_t b) {
      const int order = std::memcmp(readers[a].record.data(), readers[b].record.data(), key_bytes_);
      return order != 0 ? order > 0 : a > b;
    };
    std::vector<size_t> heap;
    for (size_t i = 0; i < runs_.size(); ++i) {
      readers[i].at = runs_[i].first;
      readers[i].end = runs_[i].second;
      if (!readers[i].Next(fileno(file_), key_bytes_)) return false;
      if (!readers[i].record.empty()) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      Reader& reader = readers[heap.back()];
      take(reader.record);
      if (!reader.Next(fileno(file_), key_bytes_)) return false;
      if (reader.record.empty()) {
        heap.pop_back();
      } else {
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
    return true;
  }

 private:
  // One run read back through a window of the file.
  struct Reader {
    off_t at = 0, end = 0;
    std::string window;
    size_t used = 0;
    std::string_view record;  // empty after the last

    bool Next(int descriptor, size_t key_bytes) {
      window.erase(0, used);
      used = 0;
      record = {};
      auto have = [&](size_t bytes) {
        while (window.size() < bytes) {
          if (at >= end) return false;
          const size_t want = static_cast<size_t>(std::min<off_t>(end - at, 64 * 1024));
          const size_t old = window.size();
          window.resize(old + want);
          const ssize_t got = ::pread(descriptor, window.data() + old, want, at);
          if (got <= 0) return false;
          window.resize(old + static_cast<size_t>(got));
          at += got;
        }
        return true;
      };
      if (!have(sizeof(uint16_t))) return window.empty() && at >= end;
      uint16_t length = 0;
      std::memcpy(&length, window.data(), sizeof length);
      if (length < key_bytes || !have(sizeof length + length)) return false;
      record = std::string_view(window).substr(sizeof length, length);
      used = sizeof length + length;
      return true;
    }
  };

  std::string_view Record(size_t offset) const {
    uint16_t length = 0;
    std::memcpy(&length, buffer_.data() + offset, sizeof length);
    return std::string_view(buffer_).substr(offset + sizeof length, length);
  }

  void Sort() {
    std::stable_sort(offsets_.begin(), offsets_.end(), [&](size_t a, size_t b) {
      return std::memcmp(Record(a).data(), Record(b).data(), key_bytes_) < 0;
    });
  }

  void Spill() {
    if (offsets_.empty()) return;
    if (!file_ && !failed_) file_ = OpenUnnamedFile();
    if (!file_) failed_ = true;
    Sort();
    if (!failed_) {
      const off_t start = ::ftello(file_);
      for (size_t offset : offsets_) {
        uint16_t length = 0;
        std::memcpy(&length, buffer_.data() + offset, sizeof length);
        if (std::fwrite(buffer_.data() + offset, 1, sizeof length + length, file_) != sizeof length + length) {
          failed_ = true;
        }
      }
      runs_.emplace_back(start, ::ftello(file_));
    }
    buffer_.clear();
    offsets_.clear();
  }

  size_t key_bytes_, budget_;
  std::string buffer_;
  std::vector<size_t> offsets_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  std::vector<std::pair<off_t, off_t>> runs_;
};

// Into an unnamed temporary file, to be played into the tables later: a build
// made while the connection is busy holds its rows there, not in memory. Any
// failure of the file leaves the spill failed, and the build is made again.
class SpillSink final : public ImageSink {
 public:
  SpillSink() : file_(OpenUnnamedFile()) {}
  ~SpillSink() {
    if (file_) std::fclose(file_);
  }
  SpillSink(const SpillSink&) = delete;
  SpillSink& operator=(const SpillSink&) = delete;

  bool failed() const { return !file_ || failed_; }

  // A row: its table, its number of fields, and each field as 'i' and 8 bytes
  // or 'b', a 4-byte length and the bytes.
  void Insert(ImageTable table, std::initializer_list<ImageField> fields) override {
    if (failed()) return;
    record_.clear();
    record_.push_back(static_cast<char>(table));
    record_.push_back(static_cast<char>(fields.size()));
    for (const ImageField& field : fields) {
      record_.push_back(field.blob ? 'b' : 'i');
      if (field.blob) {
        PutLength(field.bytes.size());
        record_.append(field.bytes);
      } else {
        char bytes[8];
        std::memcpy(bytes, &field.integer, sizeof bytes);
        record_.append(bytes, sizeof bytes);
      }
    }
    if (std::fwrite(record_.data(), 1, record_.size(), file_) != record_.size()) failed_ = true;
  }

  // Every row in the order given; false when the file fails or holds other than
  // what was written.
  bool Replay(ImageSink& to) {
    if (failed() || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
    std::vector<std::string> blobs(8);
    std::vector<ImageField> fields;
    for (;;) {
      unsigned char head[2];
      const size_t got = std::fread(head, 1, sizeof head, file_);
      if (got == 0 && std::feof(file_)) return true;
      if (got != sizeof head || head[0] >= static_cast<unsigned char>(ImageTable::kTables) || head[1] > blobs.size()) {
        return false;
      }
      fields.clear();
      for (size_t i = 0; i < head[1]; ++i) {
        const int type = std::fgetc(file_);
        if (type == 'i') {
          int64_t value = 0;
          if (std::fread(&value, sizeof value, 1, file_) != 1) return false;
          fields.emplace_back(value);
        } else if (type == 'b') {
          uint32_t length = 0;
          if (std::fread(&length, sizeof length, 1, file_) != 1 || length > kMaxSpilledBlob) return false;
          blobs[i].resize(length);
          if (length && std::fread(blobs[i].data(), 1, length, file_) != length) return false;
          fields.emplace_back(std::string_view(blobs[i]));
        } else {
          return false;
        }
      }
      if (!Insert(to, static_cast<ImageTable>(head[0]), fields)) return false;
    }
  }

 private:
  static constexpr uint32_t kMaxSpilledBlob = uint32_t{1} << 30;

  void PutLength(size_t size) {
    const auto length = static_cast<uint32_t>(size);
    char bytes[4];
    std::memcpy(bytes, &length, sizeof bytes);
    record_.append(bytes, sizeof bytes);
  }

  // Rows of three to five fields, as the image's tables have.
  static bool Insert(ImageSink& to, ImageTable table, const std::vector<ImageField>& f) {
    switch (f.size()) {
      case 3:
        to.Insert(table, {f[0], f[1], f[2]});
        return true;
      case 4:
        to.Insert(table, {f[0], f[1], f[2], f[3]});
        return true;
      case 5:
        to.Insert(table, {f[0], f[1], f[2], f[3], f[4]});
        return true;
      default:
        return false;
    }
  }

  FILE* file_ = nullptr;
  bool failed_ = false;
  std::string record_;
};

// The posting lists of pieces given in order: each piece's triples, then its end.
class PostingBuilder {
 public:
  // A piece's triples are mostly the same few again: each is taken once, by its
  // bit, and only the distinct ones are sorted. The bits come zeroed from calloc,
  // whose fresh pages cost nothing until touched: a small catalogue's build would
  // otherwise spend most of its time clearing two megabytes it never uses.
  PostingBuilder() : seen_(static_cast<uint64_t*>(std::calloc(kGramSpace / 64, sizeof(uint64_t)))) {
    if (!seen_) throw std::bad_alloc();
  }

  void Add(std::string_view text) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i + 2 < text.size(); ++i) {
      const uint32_t gram = GramKey(t[i], t[i + 1], t[i + 2]);
      uint64_t& word = seen_[gram / 64];
      const uint64_t bit = uint64_t{1} << (gram % 64);
      if (word & bit) continue;
      word |= bit;
      grams_.push_back(gram);
    }
  }
  // The triples of a row: its name, and its description with padding enough for
  // a text of three bytes.
  void AddRow(const PackedRow& row) {
    Add(row.name);
    Add(DescriptionWindow(row, 3, window_));
  }
  void EndPiece(uint32_t piece) {
    std::sort(grams_.begin(), grams_.end());
    for (uint32_t gram : grams_) {
      seen_[gram / 64] = 0;
      List& list = lists_[gram];
      const uint32_t gap = list.count == 0 ? piece : piece - list.last;
      if (list.bits.empty()) {
        PutVarint(list.gaps, gap);
        list.gaps_size = list.gaps.size();
        // A list in most pieces is held as their bits: its gaps would grow by a
        // byte a piece, and with them the build's memory with the catalogue.
        if (list.gaps.size() > 2 * (piece / 8 + 1) + 64) ToBits(list, piece);
      } else {
        list.gaps_size += VarintLength(gap);
        if (list.bits.size() < piece / 8 + 1) list.bits.resize(std::max<size_t>(piece / 8 + 1, list.bits.size() * 2));
        list.bits[piece / 8] = static_cast<char>(list.bits[piece / 8] | (1 << (piece % 8)));
      }
      list.last = piece;
      ++list.count;
    }
    grams_.clear();
  }

  // Every list into the table, after a first row that stands before every triple.
  void Write(ImageSink& sink, const ImageChecksum& checksum, ImagePiece kind, ImageTable table, int64_t pieces) {
    std::vector<uint32_t> keys;
    keys.reserve(lists_.size());
    for (const auto& entry : lists_) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    std::string blob;
    std::vector<uint32_t> decoded;
    auto put = [&](int64_t gram, int64_t next, int64_t count, std::string_view bytes) {
      sink.Insert(table,
                  {gram, checksum.Of(kind, gram, {IntegerField(next), IntegerField(count), bytes}), next, count, bytes});
    };
    put(-1, keys.empty() ? kNoNextGram : keys.front(), 0, std::string_view(&kGapsList, 1));
    const size_t bitmap_bytes = static_cast<size_t>((pieces + 7) / 8);
    for (size_t i = 0; i < keys.size(); ++i) {
      List& list = lists_[keys[i]];
      blob.clear();
      if (!list.bits.empty()) {
        // As the gaps would have been stored: a bitmap only where they are longer.
        list.bits.resize(bitmap_bytes);
        if (list.gaps_size > bitmap_bytes) {
          blob.push_back(kBitmapList);
          blob += list.bits;
        } else {
          blob.push_back(kGapsList);
          int64_t last = -1;
          for (size_t byte = 0; byte < list.bits.size(); ++byte) {
            for (unsigned bits = static_cast<unsigned char>(list.bits[byte]); bits != 0; bits &= bits - 1) {
              const auto piece = static_cast<int64_t>(byte * 8 + static_cast<size_t>(std::countr_zero(bits)));
              PutVarint(blob, static_cast<uint32_t>(last < 0 ? piece : piece - last));
              last = piece;
            }
          }
        }
        std::string().swap(list.bits);
      } else {
        blob.push_back(kGapsList);
        blob += list.gaps;
        if (list.gaps.size() > bitmap_bytes) {
          DecodeList(blob, list.count, pieces, decoded);
          blob = EncodePostings(decoded, pieces);
        }
      }
      std::string().swap(list.gaps);
      put(keys[i], i + 1 < keys.size() ? keys[i + 1] : kNoNextGram, list.count, std::string_view(blob));
    }
  }

 private:
  struct List {
    uint32_t count = 0, last = 0;
    std::string gaps;      // as varints, or
    std::string bits;      // one bit a piece, up to the last
    size_t gaps_size = 0;  // the bytes the gaps take either way
  };

  static size_t VarintLength(uint32_t value) {
    size_t length = 1;
    while (value >= 0x80) {
      value >>= 7;
      ++length;
    }
    return length;
  }

  // The list's pieces so far, the last of them piece, as bits.
  static void ToBits(List& list, uint32_t piece) {
    std::string gaps(1, kGapsList);
    gaps += list.gaps;
    std::vector<uint32_t> pieces;
    if (!DecodeList(gaps, list.count + 1, int64_t{piece} + 1, pieces)) return;
    list.bits.assign(piece / 8 + 1, '\0');
    for (uint32_t p : pieces) list.bits[p / 8] = static_cast<char>(list.bits[p / 8] | (1 << (p % 8)));
    std::string().swap(list.gaps);
  }
  static constexpr size_t kGramSpace = size_t{1} << 24;
  struct Free {
    void operator()(uint64_t* words) const { std::free(words); }
  };
  std::unique_ptr<uint64_t[], Free> seen_;  // the triples of the piece in hand
  std::vector<uint32_t> grams_;
  std::unordered_map<uint32_t, List> lists_;
  std::string window_;
};

// Writes the packed rows into a chunk table; the first row of each chunk gives its
// first key, so that a search can start in the middle.
class ChunkWriter {
 public:
  ChunkWriter(ImageSink& sink, const ImageChecksum& checksum, bool free_rows)
      : sink_(sink), checksum_(checksum), free_rows_(free_rows) {}

  void Add(std::string_view packed, const PackedRow& row) {
    if (!rows_.empty() && rows_.size() + packed.size() > kChunkBytes) Flush();
    if (rows_.empty()) {
      first_ = row;
      first_name_.assign(row.name);
    }
    rows_.append(packed);
    if (!free_rows_) postings_.AddRow(row);
  }

  void Flush() {
    if (rows_.empty()) return;
    if (free_rows_) {
      sink_.Insert(ImageTable::kFree,
                   {chunk_,
                    checksum_.Of(ImagePiece::kFree, chunk_, {IntegerField(first_.size), IntegerField(first_.rowid), rows_}),
                    int64_t{first_.size}, first_.rowid, rows_});
    } else {
      sink_.Insert(ImageTable::kChunkKeys,
                   {chunk_, checksum_.Of(ImagePiece::kChunkKey, chunk_, {first_name_, IntegerField(first_.rowid)}),
                    first_name_, first_.rowid});
      postings_.EndPiece(static_cast<uint32_t>(chunk_));
      sink_.Insert(ImageTable::kChunks, {chunk_, checksum_.Of(ImagePiece::kChunk, chunk_, {rows_}), rows_});
    }
    rows_.clear();
    ++chunk_;
  }

  // After the last Flush: the chunks' posting lists.
  void WritePostings() {
    postings_.Write(sink_, checksum_, ImagePiece::kPosting, ImageTable::kPostings, chunk_);
  }

  int64_t chunks() const { return chunk_; }

 private:
  ImageSink& sink_;
  const ImageChecksum& checksum_;
  bool free_rows_;
  std::string rows_, first_name_;
  PackedRow first_;
  PostingBuilder postings_;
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
// disks: SearchDisks, or SearchFoldedDisks with the rows each label has in the
// chunks (base_rows); returns how many.
int64_t WriteDisks(ImageSink& sink, const ImageChecksum& checksum, ImagePiece kind,
                   const std::unordered_map<std::string, int64_t>& rows_per_label, PostingBuilder* postings = nullptr,
                   const std::unordered_map<std::string, int64_t>* base_rows = nullptr) {
  std::vector<std::pair<std::string, int64_t>> disks(rows_per_label.begin(), rows_per_label.end());
  std::sort(disks.begin(), disks.end());
  int64_t number = 0;
  for (const auto& [label, rows_of_disk] : disks) {
    if (base_rows) {
      const auto base = base_rows->find(label);
      const int64_t in_chunks = base == base_rows->end() ? 0 : base->second;
      sink.Insert(ImageTable::kFoldedDisks,
                  {label, number, checksum.Of(kind, number, {label, IntegerField(rows_of_disk), IntegerField(in_chunks)}),
                   rows_of_disk, in_chunks});
    } else {
      sink.Insert(ImageTable::kDisks,
                  {label, number, checksum.Of(kind, number, {label, IntegerField(rows_of_disk)}), rows_of_disk});
    }
    if (postings) {
      postings->Add(label);
      postings->EndPiece(static_cast<uint32_t>(number));
    }
    ++number;
  }
  if (postings) postings->Write(sink, checksum, ImagePiece::kLabelPosting, ImageTable::kLabelPostings, number);
  return number;
}

// The image made from the table's rows, given in FileName order under rising
// rowids: the chunks and their lists, then the free rows in DSize order, then the
// disks. The info row and the count are the caller's.
class ImageBuild {
 public:
  // The free-space rows, one a disk, go to temporary runs past about budget bytes.
  static constexpr size_t kDefaultBudget = 4 << 20;

  ImageBuild(ImageSink& sink, int64_t build, size_t budget = kDefaultBudget)
      : sink_(sink), checksum_(build), chunks_(sink, checksum_, false), free_rows_(kFreeKeyBytes, budget) {
    info_.build = build;
  }

  void Add(std::string_view packed, const PackedRow& row) {
    chunks_.Add(packed, row);
    ++rows_per_label_[std::string(row.label)];
    if (row.flag1 == 'F') {
      // Keyed by size and rowid, each as its bytes in an order memcmp keeps.
      record_.clear();
      PutKey(record_, static_cast<uint64_t>(static_cast<uint32_t>(row.size)) ^ 0x80000000u, 4);
      PutKey(record_, static_cast<uint64_t>(row.rowid) ^ (uint64_t{1} << 63), 8);
      record_.append(packed);
      free_rows_.Add(record_);
    }
    ++info_.base_rows;
  }

  // False when a temporary run failed.
  bool Finish(SearchImageInfo& info) {
    chunks_.Flush();
    chunks_.WritePostings();
    info_.chunks = chunks_.chunks();
    ChunkWriter free_chunks(sink_, checksum_, true);
    PackedRow row;
    bool parsed = true;
    if (!free_rows_.Each([&](std::string_view record) {
          parsed = parsed && ParsePackedRow(record.substr(kFreeKeyBytes), row);
          if (parsed) free_chunks.Add(row.bytes, row);
        }) ||
        !parsed) {
      return false;
    }
    free_chunks.Flush();
    info_.free_chunks = free_chunks.chunks();
    // Numbered in the table's order, the order a search reads them in.
    PostingBuilder label_postings;
    info_.disks = WriteDisks(sink_, checksum_, ImagePiece::kDisk, rows_per_label_, &label_postings);
    info = info_;
    return true;
  }

 private:
  static constexpr size_t kFreeKeyBytes = 12;

  static void PutKey(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i)));
  }

  ImageSink& sink_;
  const ImageChecksum checksum_;
  ChunkWriter chunks_;
  RunSorter free_rows_;
  // Counted in a hash: a million rows in a tree of labels cost a tenth of the build.
  std::unordered_map<std::string, int64_t> rows_per_label_;
  std::string record_;
  SearchImageInfo info_;
};

void MakeImageSchema(Connection& connection) {
  connection.BeforeChange();
  for (const char* sql : kDropSchema) connection.Execute(sql);
  for (const SchemaObject& object : kSchema) connection.Execute(object.sql);
}

// The info row, and the count, which holds from here while the schema stays as
// it is now.
void WriteInfoAndCount(Connection& connection, const SearchImageInfo& info) {
  WriteInfo(connection, info);
  Statement count = connection.Prepare("INSERT INTO SearchCount VALUES (?1, ?2)");
  sqlite3_bind_int64(count.get(), 1, info.base_rows);
  sqlite3_bind_int64(count.get(), 2, connection.SingleInteger("PRAGMA schema_version"));
  connection.Step(count.get());
}

// The labels changed since the image was made and those folded before, packed
// into SearchFolded: the changed disks' rows from the table, the other folded
// disks' rows from the parts that hold them, vouched for part by part and disk by
// disk. The changes counted so far are then the image's own. False, with
// nothing changed, when a row is not of its declared types or a folded piece is
// not this build's own.
bool FoldChangedDisks(Connection& connection, SearchImageInfo info) {
  const ImageChecksum checksum(info.build);
  std::unordered_map<std::string, int64_t> rows_per_label;
  std::unordered_set<std::string> changed;
  Statement dirty = connection.Prepare("SELECT Label FROM SearchDirty");
  while (connection.Step(dirty.get()) == SQLITE_ROW) {
    changed.emplace(ColumnBytes(dirty.get(), 0));
    rows_per_label.emplace(ColumnBytes(dirty.get(), 0), 0);
  }
  dirty.reset();
  // What each folded disk not changed since must be found to hold, and what
  // every folded label has in the chunks, kept with it so that a search need
  // not look the labels up among all the disks.
  std::unordered_map<std::string, int64_t> folded_rows, base_rows;
  Statement disks =
      connection.Prepare("SELECT Disk, Checksum, Label, Rows, BaseRows FROM SearchFoldedDisks ORDER BY Disk");
  int64_t disk = 0;
  while (connection.Step(disks.get()) == SQLITE_ROW) {
    if (!checksum.Holds(disks.get(), ImagePiece::kFoldedDisk, disk++)) return false;
    const std::string label(ColumnBytes(disks.get(), 2));
    rows_per_label.emplace(label, 0);
    base_rows.emplace(label, sqlite3_column_int64(disks.get(), 4));
    if (!changed.contains(label)) folded_rows.emplace(label, sqlite3_column_int64(disks.get(), 3));
  }
  if (disk != info.folded_disks) return false;
  disks.reset();
  Statement base = connection.Prepare("SELECT Disk, Checksum, Label, Rows FROM SearchDisks WHERE Label = ?1");
  for (const std::string& label : changed) {
    if (base_rows.contains(label)) continue;
    sqlite3_reset(base.get());
    sqlite3_bind_blob(base.get(), 1, label.data(), static_cast<int>(label.size()), SQLITE_STATIC);
    int64_t in_chunks = 0;
    while (connection.Step(base.get()) == SQLITE_ROW) {
      if (!checksum.Holds(base.get(), ImagePiece::kDisk, sqlite3_column_int64(base.get(), 0))) return false;
      in_chunks += sqlite3_column_int64(base.get(), 3);
    }
    base_rows.emplace(label, in_chunks);
  }
  base.reset();

  std::vector<std::string> parts(1);
  PostingBuilder postings;
  auto take = [&](std::string_view packed, const PackedRow& row) {
    ++rows_per_label[std::string(row.label)];
    if (!parts.back().empty() && parts.back().size() + packed.size() > kChunkBytes) {
      postings.EndPiece(static_cast<uint32_t>(parts.size() - 1));
      parts.emplace_back();
    }
    parts.back() += packed;
    postings.AddRow(row);
  };
  Statement old_parts = connection.Prepare("SELECT Part, Checksum, Rows FROM SearchFolded ORDER BY Part");
  int64_t old_part = 0;
  PackedRow row;
  while (connection.Step(old_parts.get()) == SQLITE_ROW) {
    if (!checksum.Holds(old_parts.get(), ImagePiece::kFolded, old_part++)) return false;
    for (std::string_view rest = ColumnBytes(old_parts.get(), 2); !rest.empty(); rest.remove_prefix(row.bytes.size())) {
      if (!ParsePackedRow(rest, row)) return false;
      if (!changed.contains(std::string(row.label))) take(row.bytes, row);
    }
  }
  if (old_part != info.folded_parts) return false;
  old_parts.reset();
  for (const auto& [label, rows_of_disk] : folded_rows) {
    if (rows_per_label[label] != rows_of_disk) return false;
  }
  Statement rows = connection.Prepare("SELECT " + LiveColumns() +
                                      " FROM CatTable2 WHERE CDISKLABEL IN (SELECT Label FROM SearchDirty)");
  if (!EachLiveRow(connection, rows.get(), take)) return false;
  rows.reset();
  if (parts.back().empty()) {
    parts.pop_back();
  } else {
    postings.EndPiece(static_cast<uint32_t>(parts.size() - 1));
  }
  connection.Execute("DELETE FROM SearchFolded");
  connection.Execute("DELETE FROM SearchFoldedPostings");
  connection.Execute("DELETE FROM SearchFoldedDisks");
  connection.Execute("DELETE FROM SearchDirty");
  TableSink sink(connection);
  info.folded_parts = 0;
  for (const std::string& part : parts) {
    sink.Insert(ImageTable::kFolded,
                {info.folded_parts, checksum.Of(ImagePiece::kFolded, info.folded_parts, {part}), part});
    ++info.folded_parts;
  }
  postings.Write(sink, checksum, ImagePiece::kFoldedPosting, ImageTable::kFoldedPostings, info.folded_parts);
  info.folded_disks = WriteDisks(sink, checksum, ImagePiece::kFoldedDisk, rows_per_label, nullptr, &base_rows);
  WriteInfo(connection, info);
  return true;
}

}  // namespace

bool PackValues(int64_t rowid, sqlite3_value** values, const RecordLayout& layout, std::string& out) {
  const RecordLayout& table = CatalogueRecord::Layout();
  constexpr size_t kColumns = 8;
  constexpr size_t kDescription = 5;
  if (layout.size() != kColumns || table.size() != kColumns) return false;
  std::string_view text[kColumns];
  int64_t integer[kColumns] = {};
  for (size_t i = 0; i < kColumns; ++i) {
    sqlite3_value* value = values[i];
    const int type = sqlite3_value_type(value);
    if (layout[i].type != table[i].type || (i != kDescription && layout[i].width != table[i].width)) return false;
    if (layout[i].type == ColumnType::kText) {
      if (type != SQLITE_BLOB) return false;
      const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
      text[i] = std::string_view(bytes ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(value)));
      if (text[i].size() != layout[i].width) return false;
    } else {
      if (type != SQLITE_INTEGER) return false;
      integer[i] = sqlite3_value_int64(value);
      if (ClampToWidth(integer[i], layout[i].width) != integer[i]) return false;
    }
  }
  // A description widened ends in blanks.
  const std::string_view description = text[kDescription];
  if (description.size() > kDescriptionWidth || description.empty()) return false;
  PutPackedFields(out, rowid, text, integer, description.size() < kDescriptionWidth ? ' ' : description.back());
  return true;
}

struct SearchImageFeed::State {
  // Rows cross to the worker in batches: one lock per batch, not per row, and
  // only a few batches in flight, so memory stays small if the worker lags.
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kBatchesInFlight = 4;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> full;
  std::vector<std::string> spare;
  bool done = false, stop = false, finished = false, broken = false;
  std::string batch;
  explicit State(size_t budget) : build(spill, NewBuildId(), budget) {}

  SpillSink spill;
  ImageBuild build;
  SearchImageInfo info;
  std::thread worker;

  void Work() {
    std::string last_name;
    PackedRow row;
    try {
      for (;;) {
        std::string rows;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stop || done || !full.empty(); });
          if (stop) break;
          if (full.empty()) {
            lock.unlock();
            if (!build.Finish(info)) throw std::runtime_error("a temporary run failed");
            break;
          }
          rows = std::move(full.front());
          full.pop_front();
        }
        changed.notify_all();
        for (std::string_view rest = rows; !rest.empty(); rest.remove_prefix(row.bytes.size())) {
          // Equal names come in rowid order, the order they are inserted in.
          if (!ParsePackedRow(rest, row) || row.name < std::string_view(last_name)) throw std::runtime_error("out of order");
          last_name.assign(row.name);
          build.Add(row.bytes, row);
        }
        rows.clear();
        std::lock_guard lock(mutex);
        spare.push_back(std::move(rows));
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      broken = true;
    }
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    changed.notify_all();
  }
};

SearchImageFeed::SearchImageFeed(size_t budget) : state_(std::make_unique<State>(budget)) {
  state_->batch.reserve(State::kBatchBytes + kPackedDescriptionAt + kDescriptionWidth);
  state_->worker = std::thread([state = state_.get()] { state->Work(); });
}

SearchImageFeed::~SearchImageFeed() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->changed.notify_all();
  state_->worker.join();
}

void SearchImageFeed::Add(std::string_view packed) {
  state_->batch.append(packed);
  if (state_->batch.size() >= State::kBatchBytes) Hand();
}

void SearchImageFeed::Hand() {
  State& state = *state_;
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.finished || state.full.size() < State::kBatchesInFlight; });
    if (state.finished) {
      // A worker that gave up takes no more.
      state.batch.clear();
      return;
    }
    state.full.push_back(std::move(state.batch));
    if (state.spare.empty()) {
      state.batch = std::string();
      state.batch.reserve(State::kBatchBytes + kPackedDescriptionAt + kDescriptionWidth);
    } else {
      state.batch = std::move(state.spare.back());
      state.spare.pop_back();
    }
  }
  state.changed.notify_all();
}

void SearchImageFeed::Finish() {
  if (!state_->batch.empty()) Hand();
  {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
  }
  state_->changed.notify_all();
}

bool SearchImageFeed::Write(Connection& connection) {
  State& state = *state_;
  Finish();
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.finished; });
    if (state.broken || state.stop) return false;
  }
  if (state.spill.failed()) return false;
  MakeImageSchema(connection);
  TableSink sink(connection);
  if (!state.spill.Replay(sink)) return false;
  WriteInfoAndCount(connection, state.info);
  return true;
}

std::string EncodePostings(const std::vector<uint32_t>& pieces, int64_t universe) {
  std::string gaps(1, kGapsList);
  for (size_t i = 0; i < pieces.size(); ++i) PutVarint(gaps, i == 0 ? pieces[0] : pieces[i] - pieces[i - 1]);
  const size_t bitmap_bytes = static_cast<size_t>((universe + 7) / 8);
  if (gaps.size() <= bitmap_bytes + 1) return gaps;
  std::string bitmap(1 + bitmap_bytes, '\0');
  bitmap[0] = kBitmapList;
  for (uint32_t piece : pieces) bitmap[1 + piece / 8] = static_cast<char>(bitmap[1 + piece / 8] | (1 << (piece % 8)));
  return bitmap;
}

bool DecodePostings(std::string_view bytes, int64_t count, int64_t pieces, std::vector<uint32_t>& out) {
  return DecodeList(bytes, count, pieces, out);
}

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
  const size_t length = PackedRowLength(bytes);
  if (length == 0) return false;
  const char* p = bytes.data();
  row.rowid = PackedRowid(p);
  row.label = std::string_view(p + kPackedLabelAt, 11);
  row.name = std::string_view(p + 19, 12);
  row.size = PackedSize(p);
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
  // Each column is read once and packed straight from SQLite's bytes: every call
  // into SQLite takes the connection's lock, and a build packs millions of rows.
  const RecordLayout& layout = CatalogueRecord::Layout();
  constexpr size_t kColumns = 8;
  if (layout.size() != kColumns) return false;
  std::string_view text[kColumns];
  int64_t integer[kColumns] = {};
  for (size_t i = 0; i < kColumns; ++i) {
    const int column = static_cast<int>(i + 1);
    const int type = sqlite3_column_type(statement, column);
    if (layout[i].type == ColumnType::kText) {
      if (type != SQLITE_BLOB) return false;
      text[i] = ColumnBytes(statement, column);
      if (text[i].size() != layout[i].width) return false;
    } else {
      if (type != SQLITE_INTEGER) return false;
      integer[i] = sqlite3_column_int64(statement, column);
      if (ClampToWidth(integer[i], layout[i].width) != integer[i]) return false;
    }
  }
  PutPackedFields(out, sqlite3_column_int64(statement, 0), text, integer, text[5].back());
  return true;
}

uint32_t GramKey(unsigned char a, unsigned char b, unsigned char c) {
  return (static_cast<uint32_t>(platform::AsciiUpper(a)) << 16) | (static_cast<uint32_t>(platform::AsciiUpper(b)) << 8) |
         platform::AsciiUpper(c);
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

void ImageSchemaCheck::See(std::string_view name, std::string_view sql) {
  const auto object =
      std::find_if(std::begin(kSchema), std::end(kSchema), [&](const SchemaObject& o) { return name == o.name; });
  if (object == std::end(kSchema)) return;
  if (sql != object->sql) foreign_ = true;
  ++ours_;
}

bool ImageSchemaCheck::Ours() const { return !foreign_ && ours_ == std::size(kSchema); }

int64_t SchemaVersion(const Connection& connection) { return connection.SingleInteger("PRAGMA schema_version"); }

std::optional<SearchImageInfo> ReadSearchImageInfo(const Connection& connection) {
  return ReadSearchImageInfo(connection, SchemaVersion(connection));
}

std::optional<SearchImageInfo> ReadSearchImageInfo(const Connection& connection, int64_t schema_version) {
  if (!SchemaIsOurs(connection, schema_version)) return std::nullopt;
  Statement query = connection.Prepare(
      "SELECT 0, Checksum, Version, Build, BaseRows, Chunks, FreeChunks, Disks, FoldedParts, FoldedDisks "
      "FROM SearchImageInfo");
  if (connection.Step(query.get()) != SQLITE_ROW) return std::nullopt;
  SearchImageInfo info;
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
  MakeImageSchema(connection);
  Statement rows = connection.Prepare("SELECT " + LiveColumns() + " FROM CatTable2 ORDER BY CFILENAME, rowid");
  TableSink sink(connection);
  ImageBuild build(sink, NewBuildId());
  const bool ours = EachLiveRow(connection, rows.get(),
                                [&](std::string_view packed, const PackedRow& row) { build.Add(packed, row); });
  SearchImageInfo info;
  if (!ours || !build.Finish(info)) {
    // Another tool's values (or no room for the build): searches walk the table,
    // as without an image.
    for (const char* sql : kDropSchema) connection.Execute(sql);
    return;
  }
  WriteInfoAndCount(connection, info);
}

void KeepSearchImage(Connection& connection, bool fold_only) {
  const std::optional<SearchImageInfo> info = ReadSearchImageInfo(connection);
  if (!info) {
    if (!fold_only) BuildSearchImage(connection);
    return;
  }
  std::optional<int64_t> rows = KeptRowCount(connection);
  if (!rows) {
    // The schema changed since the count was taken (the disk sources' triggers
    // made, say): the table is counted, and where the image still accounts for
    // every row the count is taken in again with the schema as it is now.
    rows = connection.SingleInteger("SELECT count(*) FROM CatTable2");
    connection.Execute("DELETE FROM SearchCount");
    Statement count = connection.Prepare("INSERT INTO SearchCount VALUES (?1, ?2)");
    sqlite3_bind_int64(count.get(), 1, *rows);
    sqlite3_bind_int64(count.get(), 2, connection.SingleInteger("PRAGMA schema_version"));
    connection.Step(count.get());
  }
  // Changes the triggers missed, or a count or an image edited by hand.
  if (*rows != ImageRowsNow(connection, *info)) {
    if (!fold_only) BuildSearchImage(connection);
    return;
  }
  int64_t dirty_disks = connection.SingleInteger("SELECT count(*) FROM SearchDirty");
  int64_t held = connection.SingleInteger(
                        "SELECT count(*) FROM CatTable2 WHERE CDISKLABEL IN (SELECT Label FROM SearchDirty)");
  if (dirty_disks <= kMaxDirtyDisks && held <= kMaxLiveRows) return;
  // Folding costs the folded disks' rows, a rebuild all of them.
  const int64_t folded_disks = connection.SingleInteger(
      "SELECT count(*) FROM (SELECT Label FROM SearchDirty UNION SELECT Label FROM SearchFoldedDisks)");
  const int64_t folded_rows =
      held + connection.SingleInteger(
                 "SELECT coalesce(sum(Rows), 0) FROM SearchFoldedDisks WHERE Label NOT IN (SELECT Label FROM SearchDirty)");
  if (folded_disks <= kMaxFoldedDisks &&
      folded_rows <= std::min(kMaxFoldedRows, info->base_rows / kFoldedShare) &&
      FoldChangedDisks(connection, *info)) {
    return;
  }
  if (!fold_only) BuildSearchImage(connection);
}

namespace {

void HoldsFolded(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* text = static_cast<const unsigned char*>(sqlite3_value_blob(values[0]));
  const size_t size = static_cast<size_t>(sqlite3_value_bytes(values[0]));
  const auto* run = static_cast<const unsigned char*>(sqlite3_value_blob(values[1]));
  const size_t length = static_cast<size_t>(sqlite3_value_bytes(values[1]));
  bool found = length == 0;
  if (!found && text && run && length <= size) {
    // Most places fail on the first byte: those are passed over without folding.
    const unsigned char first = run[0];
    const unsigned char other = first >= 'A' && first <= 'Z' ? static_cast<unsigned char>(first - 'A' + 'a') : first;
    const bool can_match = platform::AsciiUpper(first) == first;
    for (size_t at = 0; can_match && !found && at + length <= size; ++at) {
      if (text[at] != first && text[at] != other) continue;
      size_t i = 1;
      while (i < length && platform::AsciiUpper(text[at + i]) == run[i]) ++i;
      found = i == length;
    }
  }
  sqlite3_result_int(context, found);
}

}  // namespace

void AddSearchFunctions(sqlite3* db) {
  sqlite3_create_function_v2(db, "SearchHoldsFolded", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                             nullptr, HoldsFolded, nullptr, nullptr, nullptr);
}

std::optional<int64_t> KeptRowCount(const Connection& connection) {
  return KeptRowCount(connection, SchemaVersion(connection));
}

std::optional<int64_t> KeptRowCount(const Connection& connection, int64_t schema_version) {
  // Another tool's table of that name may not have these columns.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection.db(), "SELECT Rows, SchemaVersion FROM SearchCount", -1, &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::nullopt;
  }
  Statement query(raw);
  if (connection.Step(query.get()) != SQLITE_ROW || sqlite3_column_type(query.get(), 0) != SQLITE_INTEGER ||
      sqlite3_column_type(query.get(), 1) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  const int64_t rows = sqlite3_column_int64(query.get(), 0);
  const int64_t version = sqlite3_column_int64(query.get(), 1);
  if (rows < 0 || connection.Step(query.get()) != SQLITE_DONE) return std::nullopt;
  if (version != schema_version) return std::nullopt;
  return rows;
}

int64_t ImageRowsNow(const Connection& connection, const SearchImageInfo& info) {
  Statement query = connection.Prepare(
      "SELECT (SELECT coalesce(sum(Rows), 0) FROM SearchDisks WHERE Label IN "
      "(SELECT Label FROM SearchDirty UNION SELECT Label FROM SearchFoldedDisks)), "
      "(SELECT count(*) FROM CatTable2 WHERE CDISKLABEL IN (SELECT Label FROM SearchDirty)), "
      "(SELECT coalesce(sum(Rows), 0) FROM SearchFoldedDisks WHERE Label NOT IN (SELECT Label FROM SearchDirty))");
  connection.Step(query.get());
  return info.base_rows - sqlite3_column_int64(query.get(), 0) + sqlite3_column_int64(query.get(), 1) +
         sqlite3_column_int64(query.get(), 2);
}

bool PostingCandidates(const Connection& connection, const ImageChecksum& checksum, ImagePiece kind,
                       std::vector<uint32_t> grams, int64_t pieces, std::vector<uint32_t>& candidates) {
  const std::string table = kind == ImagePiece::kFoldedPosting  ? "SearchFoldedPostings"
                            : kind == ImagePiece::kLabelPosting ? "SearchLabelPostings"
                                                                : "SearchPostings";
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  candidates.clear();
  // The lengths first, from the lists' first bytes: only the lists read are
  // vouched for, and the lengths only choose which.
  Statement probe =
      connection.Prepare("SELECT Gram, Count FROM " + table + " WHERE Gram <= ?1 ORDER BY Gram DESC LIMIT 1");
  Statement read = connection.Prepare("SELECT Gram, Checksum, Next, Count, Pieces FROM " + table + " WHERE Gram = ?1");
  auto read_list = [&](int64_t gram) -> bool {
    sqlite3_reset(read.get());
    sqlite3_bind_int64(read.get(), 1, gram);
    return connection.Step(read.get()) == SQLITE_ROW && checksum.Holds(read.get(), kind, gram);
  };
  std::vector<std::pair<int64_t, uint32_t>> lengths;
  for (uint32_t gram : grams) {
    sqlite3_reset(probe.get());
    sqlite3_bind_int64(probe.get(), 1, gram);
    if (connection.Step(probe.get()) != SQLITE_ROW) return false;  // the first list is always there
    const int64_t found = sqlite3_column_int64(probe.get(), 0);
    if (found != gram) {
      // No piece holds the triple, as the list before it says.
      const bool vouched = read_list(found) && sqlite3_column_int64(read.get(), 2) > gram;
      candidates.clear();
      return vouched;
    }
    lengths.emplace_back(sqlite3_column_int64(probe.get(), 1), gram);
  }
  std::sort(lengths.begin(), lengths.end());
  std::vector<uint32_t> list, both;
  for (size_t i = 0; i < lengths.size(); ++i) {
    // A list costs its bytes; each chunk it may rule out costs a chunk's.
    const int64_t bytes = std::min(lengths[i].first * 2, pieces / 8 + 1);
    if (i > 0 && bytes * 16 > static_cast<int64_t>(candidates.size() * kChunkBytes)) break;
    if (!read_list(lengths[i].second) ||
        !DecodeList(ColumnBytes(read.get(), 4), sqlite3_column_int64(read.get(), 3), pieces, list)) {
      return false;
    }
    if (i == 0) {
      candidates.swap(list);
    } else {
      both.clear();
      std::set_intersection(candidates.begin(), candidates.end(), list.begin(), list.end(), std::back_inserter(both));
      candidates.swap(both);
    }
    if (candidates.empty()) break;
  }
  return true;
}

}  // namespace dorv::store::detail
