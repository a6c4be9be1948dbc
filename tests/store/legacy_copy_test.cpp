#include "store/legacy_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/connection.h"
#include "store/open_catalogue.h"
#include "store/search_image.h"
#include "store/transaction.h"
#include "tests/support/legacy_catalogue.h"
#include "tests/support/other_connection.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::LegacyRow;

// Every row of the image's tables, column by column, without what differs from
// one build to the next: the checksums, the build's id and the schema version
// the count was taken under.
std::vector<std::string> ImageRows(const std::string& path) {
  static const char* const kTables[] = {
      "SearchImageInfo", "SearchChunkKeys",     "SearchChunks",         "SearchPostings",
      "SearchFree",      "SearchDisks",         "SearchLabelPostings",  "SearchFolded",
      "SearchFoldedPostings", "SearchFoldedDisks", "SearchDirty",       "SearchCount"};
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  for (const char* table : kTables) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, (std::string("SELECT * FROM ") + table).c_str(), -1, &statement, nullptr),
              SQLITE_OK)
        << table;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row = table;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const std::string name = sqlite3_column_name(statement, i);
        if (name == "Checksum" || name == "Build" || name == "SchemaVersion") continue;
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
        row += " " + name + "(" + std::to_string(sqlite3_column_type(statement, i)) + ")=" +
               std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, i)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// The first row where the two differ, cut short; empty when they are the same.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string left = i < a.size() ? a[i] : "(none)", right = i < b.size() ? b[i] : "(none)";
    if (left != right) return "row " + std::to_string(i) + ": " + left.substr(0, 120) + " | " + right.substr(0, 120);
  }
  return "";
}

// Every piece of the file's image carries the checksum of the build it names,
// and the kept count holds.
void ExpectImageVouchedFor(const std::string& path, int64_t rows) {
  detail::Connection connection(path, Access::kReadOnly);
  const auto info = detail::ReadSearchImageInfo(connection);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base_rows, rows);
  EXPECT_EQ(detail::KeptRowCount(connection), rows);
  const detail::ImageChecksum checksum(info->build);
  const struct {
    const char* sql;
    detail::ImagePiece kind;
  } pieces[] = {
      {"SELECT Chunk, Checksum, Rows FROM SearchChunks", detail::ImagePiece::kChunk},
      {"SELECT Chunk, Checksum, FirstName, FirstRowid FROM SearchChunkKeys", detail::ImagePiece::kChunkKey},
      {"SELECT Gram, Checksum, Next, Count, Pieces FROM SearchPostings", detail::ImagePiece::kPosting},
      {"SELECT Chunk, Checksum, FirstSize, FirstRowid, Rows FROM SearchFree", detail::ImagePiece::kFree},
      {"SELECT Disk, Checksum, Label, Rows FROM SearchDisks", detail::ImagePiece::kDisk},
      {"SELECT Gram, Checksum, Next, Count, Pieces FROM SearchLabelPostings", detail::ImagePiece::kLabelPosting},
  };
  for (const auto& piece : pieces) {
    detail::Statement query = connection.Prepare(piece.sql);
    while (connection.Step(query.get()) == SQLITE_ROW) {
      EXPECT_TRUE(checksum.Holds(query.get(), piece.kind, sqlite3_column_int64(query.get(), 0))) << piece.sql;
    }
  }
}

// Each posting list names exactly the chunks whose rows hold its triple, in the
// shorter of its two forms.
void ExpectPostingsOfTheChunks(const std::string& path) {
  detail::Connection connection(path, Access::kReadOnly);
  std::map<uint32_t, std::vector<uint32_t>> expected;
  detail::Statement chunks = connection.Prepare("SELECT Chunk, Rows FROM SearchChunks ORDER BY Chunk");
  int64_t count = 0;
  std::string window;
  while (connection.Step(chunks.get()) == SQLITE_ROW) {
    const auto chunk = static_cast<uint32_t>(sqlite3_column_int64(chunks.get(), 0));
    detail::PackedRow row;
    for (std::string_view rest = detail::ColumnBytes(chunks.get(), 1); !rest.empty(); rest.remove_prefix(row.bytes.size())) {
      ASSERT_TRUE(detail::ParsePackedRow(rest, row));
      for (std::string_view text : {row.name, detail::DescriptionWindow(row, 3, window)}) {
        const auto* t = reinterpret_cast<const unsigned char*>(text.data());
        for (size_t i = 0; i + 2 < text.size(); ++i) {
          std::vector<uint32_t>& pieces = expected[detail::GramKey(t[i], t[i + 1], t[i + 2])];
          if (pieces.empty() || pieces.back() != chunk) pieces.push_back(chunk);
        }
      }
    }
    ++count;
  }
  detail::Statement lists = connection.Prepare("SELECT Gram, Count, Pieces FROM SearchPostings WHERE Gram >= 0 ORDER BY Gram");
  size_t listed = 0;
  while (connection.Step(lists.get()) == SQLITE_ROW) {
    const auto gram = static_cast<uint32_t>(sqlite3_column_int64(lists.get(), 0));
    const auto found = expected.find(gram);
    ASSERT_NE(found, expected.end()) << gram;
    EXPECT_EQ(sqlite3_column_int64(lists.get(), 1), static_cast<int64_t>(found->second.size()));
    EXPECT_EQ(detail::ColumnBytes(lists.get(), 2), detail::EncodePostings(found->second, count)) << gram;
    ++listed;
  }
  EXPECT_EQ(listed, expected.size());
}

struct ImageCase {
  const char* name;
  // Run on the legacy file after its rows are made.
  const char* other_tool_sql;
  bool made_from_the_copy;
};

// The image made from the rows the copy reads is the one made from the table
// afterwards, row for row and byte for byte: a legacy file of a few rows, one of
// several chunks, disks and free rows, one with values of another tool (copied
// again with every value fitted, and when the fitted names keep the legacy
// order, fed with them), one whose own index would need a sort and one kept in
// WAL mode (fed from the copy itself).
TEST(LegacyRowsCopyImage, EqualsTheImageBuiltFromTheTable) {
  const ImageCase cases[] = {
      {"few rows", "", true},
      {"chunks", "", true},
      {"other tool's values",
       "INSERT INTO CatTable VALUES ('TEXTLABEL', x'5a5a5a5a5a5a5a5a5a5a5a5a', '123abc', NULL, 42, 'caf\xc3\xa9', 'F', "
       "'7'), (NULL, x'000000000000000000000000', NULL, NULL, NULL, NULL, NULL, NULL), "
       "(x'00ff', x'414243444546474849505152', 9999999999, 1.5, -2.25, randomblob(60), x'', 40000)",
       true},
      // Names that order otherwise in the legacy index than fitted.
      {"other tool's names",
       "INSERT INTO CatTable VALUES ('TEXTLABEL', 'text.name', '123abc', NULL, 42, 'caf\xc3\xa9', 'F', '7'), "
       "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
       "(x'00ff', x'41424344454647484950515253', 9999999999, 1.5, -2.25, randomblob(60), x'', 40000)",
       false},
      {"descending index", "DROP INDEX FileName; CREATE INDEX FileName ON CatTable (CFILENAME DESC)", false},
      {"write-ahead log", "PRAGMA journal_mode = WAL", true},
  };
  for (const ImageCase& image_case : cases) {
    SCOPED_TRACE(image_case.name);
    testing::TempDirectory directory;
    const std::string legacy = directory.File("DORV-DB.MDB"), fresh = directory.File("DORV-DB2.MDB");
    std::vector<LegacyCatalogueRecord> legacy_rows;
    // Enough rows for lists in most of some hundred chunks.
    const int count = std::string(image_case.name) == "few rows" ? 4 : std::string(image_case.name) == "chunks" ? 60000 : 3000;
    for (int i = 0; i < count; ++i) {
      auto row = LegacyRow("DISK" + std::to_string(i % 9), i % 5 == 0 ? "README  .TXT" : "F" + std::to_string(i * 7919 % 3001),
                           i % 3 == 0 ? "" : "description " + std::to_string(i) + (i % 4 ? "   " : std::string(28, 'x')),
                           i * 13);
      if (i % 250 == 1) {
        row = LegacyCatalogueRecord();  // a free-space row: zero bytes
        row.CDISKLABEL = "DISK" + std::to_string(i % 9);
        row.CFILESIZE = 1000 - i;
        row.CFLAG1 = "F";
      }
      legacy_rows.push_back(row);
    }
    testing::MakeLegacyCatalogue(legacy, legacy_rows);
    if (*image_case.other_tool_sql) {
      testing::OtherConnection other(legacy);
      ASSERT_EQ(other.Run(image_case.other_tool_sql), SQLITE_OK);
    }

    int64_t copied = 0;
    bool from_the_copy = false;
    {
      KeyedTableStore store;
      store.Open(legacy, kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), 1, Access::kReadOnly);
      store.Open(fresh, kCatalogueTable, CatalogueRecord::Layout(), 2);
      LegacyRowsCopy copy(store, 1, "FileName", 2);
      Transaction transaction(store, 2);
      copied = copy.Run({});
      BuildCatalogueIndexesQuietly(store, 2);
      from_the_copy = copy.KeepSearchImage();
      transaction.Commit();
    }
    EXPECT_EQ(from_the_copy, image_case.made_from_the_copy);
    ASSERT_GE(copied, count);
    ExpectImageVouchedFor(fresh, copied);
    ExpectPostingsOfTheChunks(fresh);

    const std::string rebuilt = directory.File("rebuilt.mdb");
    std::filesystem::copy_file(fresh, rebuilt);
    {
      detail::Connection connection(rebuilt, Access::kReadWrite);
      connection.Execute("BEGIN IMMEDIATE");
      detail::BuildSearchImage(connection);
      connection.Execute("COMMIT");
    }
    const std::vector<std::string> built = ImageRows(fresh);
    EXPECT_GT(built.size(), 10u);
    EXPECT_EQ(FirstDifference(built, ImageRows(rebuilt)), "");

    // A feed whose free-space rows go through temporary runs gives the same.
    if (std::string(image_case.name) == "chunks") {
      const std::string fed = directory.File("fed.mdb");
      std::filesystem::copy_file(fresh, fed);
      detail::Connection connection(fed, Access::kReadWrite);
      connection.Execute("BEGIN IMMEDIATE");
      detail::SearchImageFeed feed(4096);
      detail::Statement rows = connection.Prepare("SELECT " + detail::LiveColumns() +
                                                  " FROM CatTable2 ORDER BY CFILENAME, rowid");
      std::string packed;
      sqlite3_value* values[8];
      while (connection.Step(rows.get()) == SQLITE_ROW) {
        for (int i = 0; i < 8; ++i) values[i] = sqlite3_column_value(rows.get(), i + 1);
        packed.clear();
        ASSERT_TRUE(detail::PackValues(sqlite3_column_int64(rows.get(), 0), values, CatalogueRecord::Layout(), packed));
        feed.Add(packed);
      }
      rows.reset();
      EXPECT_TRUE(feed.Write(connection));
      connection.Execute("COMMIT");
      EXPECT_EQ(FirstDifference(built, ImageRows(fed)), "");
    }
  }
}

// A progress that stops the copy stops the reading of the legacy rows too, with
// the scan's queue full, and its failure is the one the caller sees.
TEST(LegacyRowsCopyImage, AStoppedCopyEndsWithTheProgressFailure) {
  testing::TempDirectory directory;
  const std::string legacy = directory.File("DORV-DB.MDB"), fresh = directory.File("DORV-DB2.MDB");
  std::vector<LegacyCatalogueRecord> legacy_rows;
  for (int i = 0; i < 60000; ++i) {
    legacy_rows.push_back(LegacyRow("DISK" + std::to_string(i % 9), "F" + std::to_string(i), std::string(40, 'd')));
  }
  testing::MakeLegacyCatalogue(legacy, legacy_rows);
  KeyedTableStore store;
  store.Open(legacy, kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), 1, Access::kReadOnly);
  store.Open(fresh, kCatalogueTable, CatalogueRecord::Layout(), 2);
  {
    LegacyRowsCopy copy(store, 1, "FileName", 2);
    Transaction transaction(store, 2);
    EXPECT_THROW(copy.Run([](int64_t rows) {
      if (rows != 100) return;
      // Long enough for the scan to fill its queue and wait on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      throw std::runtime_error("stopped");
    }),
                 std::runtime_error);
  }
  EXPECT_EQ(store.RowCount(2), 0);
}

}  // namespace
}  // namespace dorv::store
