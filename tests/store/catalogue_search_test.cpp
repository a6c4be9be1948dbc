#include "store/catalogue_search.h"

#include <sched.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "console/wild_pattern.h"
#include "console/strings.h"
#include "store/catalogue_rows.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "store/replace_disk_rows.h"
#include "store/search_image.h"
#include "store/store_failure.h"
#include "store/transaction.h"
#include "tests/support/other_connection.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::TempDirectory;

using Sql = testing::OtherConnection;

std::string Blob(sqlite3_stmt* statement, int column) {
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

struct Stored {
  int64_t rowid;
  CatalogueRecord record;
};

// Every row as stored, in rowid order.
std::vector<Stored> AllRows(const std::string& path) {
  Sql sql(path);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(sql.db(),
                     "SELECT rowid, CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, "
                     "CFLAG2 FROM CatTable2 ORDER BY rowid",
                     -1, &statement, nullptr);
  std::vector<Stored> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Stored row{sqlite3_column_int64(statement, 0), {}};
    row.record.CDISKLABEL = Blob(statement, 1);
    row.record.CFILENAME = Blob(statement, 2);
    row.record.CFILESIZE = sqlite3_column_int(statement, 3);
    row.record.CFILEDATE = Blob(statement, 4);
    row.record.CFILETIME = Blob(statement, 5);
    row.record.CFILEDESC = Blob(statement, 6);
    row.record.CFLAG1 = Blob(statement, 7);
    row.record.CFLAG2 = static_cast<int16_t>(sqlite3_column_int(statement, 8));
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

using Key = std::tuple<std::string, int32_t, int64_t>;

Key KeyOf(const SearchRequest& request, const Stored& row) {
  if (request.free_mode) return {"", row.record.CFILESIZE, row.rowid};
  return {row.record.CFILENAME.str(), 0, row.rowid};
}

// What the search must list, worked out from the rows themselves: the rows the
// matching rule takes, in the index's order, after the key given.
std::vector<CatalogueRecord> Expected(std::vector<Stored> rows, const SearchRequest& request,
                                      const std::optional<Key>& after = {}) {
  std::erase_if(rows, [&](const Stored& row) {
    const CatalogueRecord& r = row.record;
    if (after && !(KeyOf(request, row) > *after)) return true;
    if (request.free_mode) return request.volume_search || r.CFLAG1.view() != "F";
    if (request.volume_search) return console::InStrWild(1, r.CDISKLABEL.view(), request.text) == 0;
    return console::InStrWild(1, r.CFILENAME.view(), request.text) == 0 &&
           console::InStrWild(1, r.CFILEDESC.view(), request.text) == 0;
  });
  std::sort(rows.begin(), rows.end(),
            [&](const Stored& a, const Stored& b) { return KeyOf(request, a) < KeyOf(request, b); });
  std::vector<CatalogueRecord> records;
  for (const Stored& row : rows) records.push_back(row.record);
  return records;
}

std::vector<CatalogueRecord> Expected(const std::string& path, const SearchRequest& request,
                                      const std::optional<Key>& after = {}) {
  return Expected(AllRows(path), request, after);
}

CatalogueRecord File(const std::string& label, std::string_view name, int32_t size) {
  CatalogueRecord row;
  row.CDISKLABEL = label;
  row.CFILENAME = name;
  row.CFILESIZE = size;
  row.CFILEDATE = "01-02-93";
  row.CFILETIME = " 1:02p";
  row.CFILEDESC = "";
  row.CFLAG1 = "";
  return row;
}

// Names and descriptions from a few pieces, so that the patterns below find many
// rows, equal names are common, and descriptions end in every kind of padding.
CatalogueRecord RandomFile(std::mt19937& random, const std::string& label) {
  static const char* const kNames[] = {"README  .TXT", "A       .BAS", "AB      .C  ", "ZORK1   .COM",
                                       "ABC     .EXE", "X       .   ", "E       .E  "};
  static const char* const kWords[] = {"readme", "Arc", "abc", "eee", "x", "Zork1", "a c", "tac"};
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  CatalogueRecord row = File(label, kNames[pick(7)], pick(100000));
  std::string description;
  for (int words = pick(4); words > 0; --words) description += std::string(kWords[pick(8)]) + " ";
  switch (pick(5)) {
    case 0:  // blank padding, as the cataloguing writes it
      row.CFILEDESC = description;
      break;
    case 1:  // zero padding
      row.CFILEDESC.Fill('\0');
      std::copy(description.begin(), description.end(), row.CFILEDESC.data());
      break;
    case 2:  // a closing run of another byte
      row.CFILEDESC = description + std::string(30, 'x');
      row.CFILEDESC.data()[199] = 'x';
      break;
    case 3:  // every byte used
      row.CFILEDESC.Fill('e');
      break;
    default:
      row.CFILEDESC = "";
  }
  return row;
}

std::vector<CatalogueRecord> RandomDisk(std::mt19937& random, const std::string& label) {
  std::vector<CatalogueRecord> rows;
  for (int i = std::uniform_int_distribution<int>(3, 12)(random); i > 0; --i) rows.push_back(RandomFile(random, label));
  rows.push_back(FreeSpaceRow(label, std::uniform_int_distribution<int>(0, 5000)(random)));
  return rows;
}

std::vector<SearchRequest> Requests() {
  std::vector<SearchRequest> requests;
  // "qqq" is in no row: its triple has no list, which the list before it vouches for.
  for (const char* text : {"readme", "e", "a?c", "??", " ", "   ", "x", "XXX", "E  ", "?", "zork1", ".", " .T",
                           "x x", "abc e", "qqq", "rea?me", "sk2"}) {
    requests.push_back({text, false, false});
  }
  for (const char* label : {"DISK2", "d", "?", "3 ", "isk1", "QQQ"}) requests.push_back({label, true, false});
  requests.push_back({"", false, true});
  requests.push_back({"", true, true});
  return requests;
}

// Every case runs with the image read ahead on a thread of its own and without.
class CatalogueSearchTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    path_ = directory_.File("dorv-db2.mdb");
    store_.Open(path_, kCatalogueTable, CatalogueRecord::Layout(), 1);
    BuildCatalogueIndexesQuietly(store_, 1);
    Transaction transaction(store_, 1);
    for (int disk = 1; disk <= 12; ++disk) {
      for (const CatalogueRecord& row : RandomDisk(random_, "DISK" + std::to_string(disk))) store_.Insert(1, row);
    }
    // Line ends in a name and in a description, which the listing must lay out itself.
    CatalogueRecord named = File("DISK1", "E\nE     .TXT", 1);
    store_.Insert(1, named);
    CatalogueRecord described = File("DISK2", "EE      .TXT", 2);
    described.CFILEDESC = "readme\rabc e";
    store_.Insert(1, described);
    transaction.Commit();
  }

  // A disk of `rows` rows beside the random ones, and the image made anew over them.
  void ImageWithBase(int rows) {
    {
      Transaction transaction(store_, 1);
      for (int i = 0; i < rows; ++i) store_.Insert(1, File("BASE", "B" + std::to_string(i) + ".TXT", i));
      transaction.Commit();
    }
    RebuildSearchImage(store_, 1);
  }

  // The first column of the first row the query gives, read by another connection.
  int64_t ImageValue(const char* sql_text) const {
    Sql sql(path_);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(sql.db(), sql_text, -1, &statement, nullptr);
    sqlite3_step(statement);
    const int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }

  SearchRequest Asked(SearchRequest request) const {
    request.read_ahead = GetParam();
    request.rows_before_read_ahead = rows_before_read_ahead_;
    return request;
  }

  // The rows, each with the lookup checked against one made from the row alone.
  std::vector<CatalogueRecord> Search(const SearchRequest& request, bool* used_image = nullptr) {
    CatalogueSearch search(store_, 1, Asked(request));
    const console::WildPattern pattern(request.text);
    std::vector<CatalogueRecord> rows;
    DescriptionLookup lookup;
    while (const CatalogueRecord* row = search.NextRow(&lookup)) {
      const std::string_view stored = row->CFILEDESC.view();
      const size_t length = console::RTrimmedLength(stored);
      EXPECT_EQ(lookup.length, length) << "text '" << request.text << "' row " << rows.size();
      bool line_end = false;
      for (std::string_view text : {row->CDISKLABEL.view(), row->CFILENAME.view(), row->CFILEDATE.view(),
                                    row->CFILETIME.view(), stored.substr(0, length)}) {
        line_end = line_end || text.find_first_of("\r\n") != std::string_view::npos;
      }
      EXPECT_EQ(lookup.line_end, line_end) << "text '" << request.text << "' row " << rows.size();
      for (size_t from = 0; from <= length; ++from) {
        const size_t found = pattern.Find(stored.substr(from, length - from));
        const size_t expected =
            request.text.empty() || found == std::string_view::npos ? std::string_view::npos : from + found;
        EXPECT_EQ(lookup.MatchFrom(from), expected) << "text '" << request.text << "' row " << rows.size() << " from " << from;
      }
      const std::string_view key = request.volume_search ? row->CDISKLABEL.view() : row->CFILENAME.view();
      EXPECT_EQ(lookup.key_match, request.text.empty() || request.free_mode ? std::string_view::npos : pattern.Find(key))
          << "text '" << request.text << "' row " << rows.size();
      rows.push_back(*row);
    }
    if (used_image) *used_image = search.UsesImage();
    return rows;
  }

  // Every request lists what the rule gives, through the image or not as said.
  void ExpectEveryRequestRight(bool through_image) {
    for (const SearchRequest& request : Requests()) {
      bool used_image = false;
      EXPECT_EQ(Search(request, &used_image), Expected(path_, request))
          << "text '" << request.text << "' volume " << request.volume_search << " free " << request.free_mode;
      if (!request.free_mode || !request.volume_search) {
        EXPECT_EQ(used_image, through_image) << "text '" << request.text << "'";
      }
    }
  }

  TempDirectory directory_;
  std::string path_;
  KeyedTableStore store_;
  std::mt19937 random_{7};
  size_t rows_before_read_ahead_ = 0;  // the reader from the first row, unless a test says
};

TEST_P(CatalogueSearchTest, WithoutAnImageTheIndexIsWalked) { ExpectEveryRequestRight(false); }

TEST_P(CatalogueSearchTest, TheImageListsWhatTheWalkLists) {
  RebuildSearchImage(store_, 1);
  ExpectEveryRequestRight(true);
}

// The first rows taken by the caller, the reader starting after them or never.
TEST_P(CatalogueSearchTest, RowsTakenBeforeTheReaderStartsAreTheSame) {
  RebuildSearchImage(store_, 1);
  for (size_t rows_before : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    rows_before_read_ahead_ = rows_before;
    ExpectEveryRequestRight(true);
  }
  // A park before the reader starts holds no lock either, and the rows go on.
  rows_before_read_ahead_ = 100;
  SearchRequest request = Asked({"e", false, false});
  CatalogueSearch search(store_, 1, request);
  std::vector<CatalogueRecord> rows;
  CatalogueRecord row;
  for (int i = 0; i < 6 && search.Next(row); ++i) rows.push_back(row);
  store_.ParkWalks();
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("BEGIN IMMEDIATE"), SQLITE_OK) << "the parked search still holds a lock";
    ASSERT_EQ(other.Run("COMMIT"), SQLITE_OK);
  }
  while (search.Next(row)) rows.push_back(row);
  EXPECT_EQ(rows, Expected(path_, request));
}

// The program's own writes, and another program's inserts, deletes and updates,
// are seen at once: those disks come from the table.
TEST_P(CatalogueSearchTest, ChangesAfterTheImageAreListedFromTheTable) {
  RebuildSearchImage(store_, 1);
  ReplaceDiskRows(store_, 1, "DISK2", RandomDisk(random_, "DISK2"));
  ReplaceDiskRows(store_, 1, "DISK13", RandomDisk(random_, "DISK13"));
  ReplaceDiskRows(store_, 1, "DISK4", {});
  Sql other(path_);
  ASSERT_EQ(other.Run("INSERT INTO CatTable2 SELECT CDISKLABEL, x'414141202020202020202020', CFILESIZE, CFILEDATE, "
                      "CFILETIME, CFILEDESC, CFLAG1, CFLAG2 FROM CatTable2 WHERE CDISKLABEL = x'4449534B3520202020"
                      "2020' LIMIT 3"),
            SQLITE_OK);
  ASSERT_EQ(other.Run("DELETE FROM CatTable2 WHERE rowid IN (SELECT rowid FROM CatTable2 WHERE CDISKLABEL = "
                      "x'4449534B3620202020202020' LIMIT 2)"),
            SQLITE_OK);
  ASSERT_EQ(other.Run("UPDATE CatTable2 SET CFILENAME = x'5245414445522020202E4545', CDISKLABEL = "
                      "x'4449534B3920202020202020' WHERE rowid = (SELECT min(rowid) FROM CatTable2 WHERE CDISKLABEL = "
                      "x'4449534B3720202020202020')"),
            SQLITE_OK);
  ExpectEveryRequestRight(true);
}

// The report asks for no lookups and reads the label and free bytes alone: the
// same disks in the same order, from the walk, the image and the changed disks.
TEST_P(CatalogueSearchTest, TheReportWithoutLookupsListsTheSameDisks) {
  const SearchRequest report{"", false, true};
  auto disks = [](const std::vector<CatalogueRecord>& rows) {
    std::vector<std::pair<std::string, int32_t>> listed;
    for (const CatalogueRecord& row : rows) listed.emplace_back(row.CDISKLABEL.str(), row.CFILESIZE);
    return listed;
  };
  auto report_rows = [&](bool* used_image) {
    CatalogueSearch search(store_, 1, Asked(report));
    std::vector<CatalogueRecord> rows;
    while (const CatalogueRecord* row = search.NextRow()) {
      EXPECT_EQ(row->CFLAG1.view(), "F");
      rows.push_back(*row);
    }
    *used_image = search.UsesImage();
    return rows;
  };
  // The disks as NextFree hands them out, parked now and then; after the first
  // park another program adds a disk that sorts last, which the report then lists.
  auto free_disks = [&](bool add_disk) {
    CatalogueSearch search(store_, 1, Asked(report));
    std::vector<std::pair<std::string, int32_t>> listed;
    FreeRow disk;
    while (search.NextFree(disk)) {
      listed.emplace_back(std::string(disk.label), disk.size);
      if (listed.size() % 4 != 0) continue;
      store_.ParkWalks();
      if (add_disk && listed.size() == 4) {
        Sql other(path_);
        EXPECT_EQ(other.Run("INSERT INTO CatTable2 SELECT x'4449534B5A202020202020', CFILENAME, 2000000000, "
                            "CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2 FROM CatTable2 WHERE CFLAG1 = x'46' "
                            "LIMIT 1"),
                  SQLITE_OK);
      }
    }
    return listed;
  };
  for (int step = 0; step < 3; ++step) {
    if (step == 1) RebuildSearchImage(store_, 1);
    if (step == 2) {
      ReplaceDiskRows(store_, 1, "DISK2", RandomDisk(random_, "DISK2"));
      ReplaceDiskRows(store_, 1, "DISK13", RandomDisk(random_, "DISK13"));
    }
    bool used_image = false;
    const std::vector<CatalogueRecord> rows = report_rows(&used_image);
    EXPECT_EQ(used_image, step > 0) << "step " << step;
    EXPECT_EQ(disks(rows), disks(Expected(path_, report))) << "step " << step;
    EXPECT_EQ(rows.size(), step == 2 ? 13u : 12u);
    EXPECT_EQ(free_disks(false), disks(rows)) << "step " << step;
  }
  const auto listed = free_disks(true);
  EXPECT_EQ(listed, disks(Expected(path_, report)));
  EXPECT_EQ(listed.back().first, "DISKZ      ");
}

// The open reads the whole schema once, and the search takes its word on the
// image's tables for that schema only. Another tool's trigger, with the count
// edited to its schema, is caught whether it came before the open or after.
TEST_P(CatalogueSearchTest, TheOpensLookAtTheImageHoldsForItsSchemaOnly) {
  RebuildSearchImage(store_, 1);
  auto reopen = [&] {
    store_.Close(1);
    store_.Open(path_, kCatalogueTable, CatalogueRecord::Layout(), 1);
  };
  auto replace_trigger = [&] {
    Sql other(path_);
    ASSERT_EQ(other.Run("DROP TRIGGER SearchImageDelete"), SQLITE_OK);
    ASSERT_EQ(other.Run("CREATE TRIGGER SearchImageDelete AFTER DELETE ON CatTable2 BEGIN SELECT 1; END"), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other.db(), "PRAGMA schema_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    const std::string sql = "UPDATE SearchCount SET SchemaVersion = " + std::to_string(sqlite3_column_int64(version, 0));
    sqlite3_finalize(version);
    ASSERT_EQ(other.Run(sql), SQLITE_OK);
  };
  const SearchRequest request{"e", false, false};
  bool used_image = false;
  reopen();
  EXPECT_EQ(Search(request, &used_image), Expected(path_, request));
  EXPECT_TRUE(used_image) << "an image made before the open";

  replace_trigger();
  EXPECT_EQ(Search(request, &used_image), Expected(path_, request));
  EXPECT_FALSE(used_image) << "a trigger replaced after the open";

  RebuildSearchImage(store_, 1);
  replace_trigger();
  reopen();
  EXPECT_EQ(Search(request, &used_image), Expected(path_, request));
  EXPECT_FALSE(used_image) << "a trigger replaced before the open";
}

// Values the image cannot order as SQLite does, a change the triggers missed, a
// damaged chunk: the walk answers instead, with the same rows.
TEST_P(CatalogueSearchTest, WhatTheImageCannotVouchForIsWalked) {
  RebuildSearchImage(store_, 1);
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("DROP TRIGGER SearchImageDelete"), SQLITE_OK);
    ASSERT_EQ(other.Run("CREATE TRIGGER SearchImageDelete AFTER DELETE ON CatTable2 BEGIN SELECT 1; END"), SQLITE_OK);
    ASSERT_EQ(other.Run("DELETE FROM CatTable2 WHERE rowid = 5"), SQLITE_OK);
  }
  ExpectEveryRequestRight(false);

  RebuildSearchImage(store_, 1);
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("UPDATE SearchChunks SET Rows = x'0102030405' WHERE Chunk = 0"), SQLITE_OK);
  }
  EXPECT_EQ(Search({"e", false, false}), Expected(path_, {"e", false, false}));
  RebuildSearchImage(store_, 1);
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("UPDATE SearchChunks SET Rows = zeroblob(10000000) WHERE Chunk = 0"), SQLITE_OK);
    ASSERT_EQ(other.Run("INSERT INTO SearchDisks (Label, Rows) VALUES (zeroblob(100000), 1)"), SQLITE_OK);
  }
  EXPECT_EQ(Search({"e", false, false}), Expected(path_, {"e", false, false}));
  EXPECT_EQ(Search({"d", true, false}), Expected(path_, {"d", true, false}));

  RebuildSearchImage(store_, 1);
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("INSERT INTO CatTable2 VALUES ('DISK1', 'text name', 1, '', '', '', '', 0)"), SQLITE_OK);
  }
  bool used_image = true;
  std::vector<CatalogueRecord> all = Search({"?", false, false}, &used_image);
  EXPECT_FALSE(used_image);
  EXPECT_EQ(all.size(), AllRows(path_).size());
}

// Edits of the image made with the sqlite3 shell, each a lie the image once told:
// the search that meets one lists what the walk lists, going on by the walk from
// where the image fails; the image is given up until the program's next write
// makes it anew.
TEST_P(CatalogueSearchTest, AnImageThatLiesIsWalkedAndMadeAnewByTheNextWrite) {
  std::vector<CatalogueRecord> big;  // some ten chunks
  for (int i = 0; i < 2000; ++i) {
    CatalogueRecord row = File("BIG", "README" + std::to_string(i % 100) + ".TXT", i);
    if (i % 3 == 0) row.CFILEDESC = "the readme of file " + std::to_string(i);
    big.push_back(row);
  }
  ReplaceDiskRows(store_, 1, "BIG", big);
  struct Attack {
    const char* name;
    std::vector<const char*> sql;
    SearchRequest request;  // the search that meets it
    bool triggers_off = false;
  };
  const Attack attacks[] = {
      // 5391681 is the triple "REA".
      {"a posting list emptied", {"UPDATE SearchPostings SET Pieces = x'67' WHERE Gram = 5391681"},
       {"readme", false, false}},
      {"a posting list deleted", {"DELETE FROM SearchPostings WHERE Gram = 5391681"}, {"readme", false, false}},
      {"every posting list deleted", {"DELETE FROM SearchPostings"}, {"zork1", false, false}},
      {"a chunk deleted", {"DELETE FROM SearchChunks WHERE Chunk = 3"}, {"e", false, false}},
      {"the last chunk deleted", {"DELETE FROM SearchChunks WHERE Chunk = (SELECT max(Chunk) FROM SearchChunks)"},
       {"zork1", false, false}},
      {"the row count edited", {"UPDATE SearchCount SET Rows = Rows + 1"}, {"zork1", false, false}},
      {"a chunk copied over others, all its columns",
       {"CREATE TEMP TABLE Copied AS SELECT * FROM SearchChunks WHERE Chunk = 2",
        "UPDATE Copied SET Chunk = 3", "INSERT OR REPLACE INTO SearchChunks SELECT * FROM Copied",
        "UPDATE Copied SET Chunk = 5", "INSERT OR REPLACE INTO SearchChunks SELECT * FROM Copied"},
       {"e", false, false}},
      {"the free-space pieces deleted", {"DELETE FROM SearchFree"}, {"", false, true}},
      {"a disk left out", {"DELETE FROM SearchDisks WHERE Label = x'4449534B33202020202020'"}, {"DISK3", true, false}},
      {"a change the triggers missed, the count edited to match",
       {"DELETE FROM CatTable2 WHERE rowid = 5", "UPDATE SearchImageInfo SET BaseRows = BaseRows - 1"},
       {"?", false, false},
       true},
      {"an image of an earlier build, without checksums",
       {"ALTER TABLE SearchChunks DROP COLUMN Checksum", "ALTER TABLE SearchChunkKeys DROP COLUMN Checksum",
        "ALTER TABLE SearchFree DROP COLUMN Checksum", "ALTER TABLE SearchDisks DROP COLUMN Checksum",
        "ALTER TABLE SearchPostings DROP COLUMN Checksum", "DROP TABLE SearchImageInfo",
        "CREATE TABLE SearchImageInfo (Version INTEGER, BaseRows INTEGER)",
        "INSERT INTO SearchImageInfo SELECT 1, count(*) FROM CatTable2"},
       {"readme", false, false}},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    RebuildSearchImage(store_, 1);
    {
      Sql other(path_);
      if (attack.triggers_off) sqlite3_db_config(other.db(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
      for (const char* sql : attack.sql) ASSERT_EQ(other.Run(sql), SQLITE_OK) << sql;
    }
    // The search that meets the lie first, then one that reads every chunk.
    auto expect_right = [&](bool through_image) {
      for (const SearchRequest& request : {attack.request, SearchRequest{"?", false, false}}) {
        bool used_image = !through_image;
        EXPECT_EQ(Search(request, &used_image), Expected(path_, request)) << "text '" << request.text << "'";
        EXPECT_EQ(used_image, through_image) << "text '" << request.text << "'";
      }
    };
    expect_right(false);
    ReplaceDiskRows(store_, 1, "DISK5", RandomDisk(random_, "DISK5"));
    expect_right(true);
  }
}

// Damage SQLite finds under a search is the store's failure, also when ending
// the search's read on the way out fails again.
TEST_P(CatalogueSearchTest, DamageFoundWhileSearchingIsReported) {
  RebuildSearchImage(store_, 1);
  ReplaceDiskRows(store_, 1, "DISK2", RandomDisk(random_, "DISK2"));  // its rows come from the table
  store_.CloseAll();
  // Every index leaf page made a page of no known type.
  std::string bytes = testing::ReadWholeFile(path_);
  const size_t page_size = static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
  for (size_t at = page_size; at < bytes.size(); at += page_size) {
    if (bytes[at] == 0x0A) bytes[at] = 0x07;
  }
  testing::WriteWholeFile(path_, bytes);
  for (const char* text : {"e", "?"}) {
    KeyedTableStore store;
    EXPECT_THROW(
        {
          store.Open(path_, kCatalogueTable, CatalogueRecord::Layout(), 1);
          CatalogueSearch search(store, 1, Asked({text, false, false}));
          while (search.NextRow()) {
          }
        },
        StoreFailure)
        << text;
  }
}

// A parked search holds no lock, so another program writes meanwhile; the search
// then goes on from its last row in the catalogue as it is now.
TEST_P(CatalogueSearchTest, AParkedSearchLetsOthersWriteAndGoesOnFromItsPlace) {
  RebuildSearchImage(store_, 1);
  for (const char* text : {"e", "?"}) {
    SearchRequest request = Asked({text, false, false});
    CatalogueSearch search(store_, 1, request);
    std::vector<CatalogueRecord> listed;
    CatalogueRecord row;
    for (int i = 0; i < 6 && search.Next(row); ++i) listed.push_back(row);
    store_.ParkWalks();
    {
      Sql other(path_);
      ASSERT_EQ(other.Run("BEGIN IMMEDIATE"), SQLITE_OK) << "the parked search still holds a lock";
      ASSERT_EQ(other.Run("INSERT INTO CatTable2 SELECT CDISKLABEL, x'5A5A5A20202020202020452E', CFILESIZE, "
                          "CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2 FROM CatTable2 LIMIT 2"),
                SQLITE_OK);
      ASSERT_EQ(other.Run("INSERT INTO CatTable2 SELECT CDISKLABEL, x'202020202020202020202045', CFILESIZE, "
                          "CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2 FROM CatTable2 LIMIT 2"),
                SQLITE_OK);
      ASSERT_EQ(other.Run("DELETE FROM CatTable2 WHERE rowid = (SELECT max(rowid) FROM CatTable2 WHERE CFILENAME > "
                          "x'5A')"),
                SQLITE_OK);
      ASSERT_EQ(other.Run("COMMIT"), SQLITE_OK);
    }
    std::vector<Stored> stored = AllRows(path_);
    // The place is the last listed row's key; its rowid is found by its image.
    Key place;
    for (const Stored& s : stored) {
      if (s.record == listed.back()) place = KeyOf(request, s);
    }
    std::vector<CatalogueRecord> rest;
    while (search.Next(row)) rest.push_back(row);
    EXPECT_EQ(rest, Expected(path_, request, place)) << "text '" << text << "'";
    EXPECT_TRUE(search.UsesImage());
  }
}

// The process on one core, so that the reader and the caller take turns in the
// order that once left a park waiting for a reader asleep since the park before.
class OneCore {
 public:
  OneCore() {
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCore() { ::sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

TEST_P(CatalogueSearchTest, AParkWithoutChangesGoesOnWithTheRowsInHandAndTheCountIsKept) {
  // More rows than the reader takes ahead, so that it is still reading at a park.
  std::vector<CatalogueRecord> big;
  for (int i = 0; i < 6000; ++i) big.push_back(File("BIG", "E" + std::to_string(i) + ".TXT", i));
  ReplaceDiskRows(store_, 1, "BIG", big);
  RebuildSearchImage(store_, 1);
  OneCore one_core;
  SearchRequest request = Asked({"e", false, false});
  CatalogueSearch search(store_, 1, request);
  std::vector<CatalogueRecord> rows;
  for (CatalogueRecord row; search.Next(row);) {
    rows.push_back(row);
    store_.ParkWalks();
  }
  EXPECT_EQ(rows, Expected(path_, request));
  EXPECT_EQ(search.RowCount(), static_cast<int32_t>(AllRows(path_).size()));
  Sql other(path_);
  ASSERT_EQ(other.Run("INSERT INTO CatTable2 SELECT * FROM CatTable2 LIMIT 1"), SQLITE_OK);
  EXPECT_EQ(search.RowCount(), static_cast<int32_t>(AllRows(path_).size())) << "a count from before the change";
}

// A count asked right after the last row is the one read with the rows; one
// asked after a park, or again, reads the catalogue anew.
TEST_P(CatalogueSearchTest, TheCountAskedAtTheEndIsTheOneReadWithTheRows) {
  RebuildSearchImage(store_, 1);
  SearchRequest report{"", false, true};
  report.read_ahead = false;
  Sql other(path_);
  for (const bool park : {false, true}) {
    SCOPED_TRACE(park ? "parked at the end" : "asked at the end");
    const int32_t before = static_cast<int32_t>(AllRows(path_).size());
    CatalogueSearch search(store_, 1, report);
    while (search.NextRow()) {
    }
    ASSERT_TRUE(search.UsesImage());
    if (park) store_.ParkWalks();
    ASSERT_EQ(other.Run("INSERT INTO CatTable2 SELECT * FROM CatTable2 LIMIT 1"), SQLITE_OK);
    EXPECT_EQ(search.RowCount(), park ? before + 1 : before);
    EXPECT_EQ(search.RowCount(), before + 1);
  }
}

// Changed disks are read from the table until they hold too many rows; then the
// program's next write makes the image anew.
TEST_P(CatalogueSearchTest, TheImageIsMadeAnewOnceTheChangedDisksGrowLarge) {
  RebuildSearchImage(store_, 1);
  auto dirty_disks = [&] {
    Sql sql(path_);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(sql.db(), "SELECT count(*) FROM SearchDirty", -1, &statement, nullptr);
    sqlite3_step(statement);
    int count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
  };
  ReplaceDiskRows(store_, 1, "DISK3", RandomDisk(random_, "DISK3"));
  EXPECT_EQ(dirty_disks(), 1);
  std::vector<CatalogueRecord> big;
  for (int i = 0; i < 10001; ++i) big.push_back(File("BIG", "F" + std::to_string(i) + ".TXT", i));
  ReplaceDiskRows(store_, 1, "BIG", big);
  EXPECT_EQ(dirty_disks(), 0);
  bool used_image = false;
  EXPECT_EQ(Search({"f99", false, false}, &used_image), Expected(path_, {"f99", false, false}));
  EXPECT_TRUE(used_image);
}

// Past their limit, changed disks are folded into the image rather than the whole
// image made anew: searches list them from the image, a folded disk changed again
// comes from the table, a second fold takes the first one's disks along, and a
// folded part that lies is walked.
TEST_P(CatalogueSearchTest, ChangedDisksPastTheirLimitAreFoldedIntoTheImage) {
  ImageWithBase(90000);
  const int64_t build = ImageValue("SELECT Build FROM SearchImageInfo");
  auto big = [&](const std::string& label, int rows) {
    std::vector<CatalogueRecord> disk;
    for (int i = 0; i < rows; ++i) disk.push_back(File(label, "F" + std::to_string(i) + ".TXT", i));
    disk.push_back(FreeSpaceRow(label, rows));
    return disk;
  };
  const SearchRequest requests[] = {{"f99", false, false}, {"b8999", false, false}, {"zork1", false, false},
                                    {"BIG", true, false},  {"DISK1", true, false},  {"", false, true}};
  auto expect_right = [&](bool through_image) {
    const std::vector<Stored> all = AllRows(path_);
    for (const SearchRequest& request : requests) {
      bool used_image = !through_image;
      EXPECT_EQ(Search(request, &used_image), Expected(all, request)) << "text '" << request.text << "'";
      EXPECT_EQ(used_image, through_image) << "text '" << request.text << "'";
    }
  };

  ReplaceDiskRows(store_, 1, "DISK3", {});
  ReplaceDiskRows(store_, 1, "BIG1", big("BIG1", 10001));
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchDirty"), 0);
  EXPECT_GT(ImageValue("SELECT count(*) FROM SearchFolded"), 0);
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchFoldedDisks"), 2);  // BIG1, and DISK3 with no rows
  EXPECT_EQ(ImageValue("SELECT Build FROM SearchImageInfo"), build);
  expect_right(true);

  ReplaceDiskRows(store_, 1, "BIG1", big("BIG1", 50));
  ReplaceDiskRows(store_, 1, "DISK3", RandomDisk(random_, "DISK3"));
  expect_right(true);

  ReplaceDiskRows(store_, 1, "BIG2", big("BIG2", 10001));
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchDirty"), 0);
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchFoldedDisks"), 3);
  EXPECT_EQ(ImageValue("SELECT Build FROM SearchImageInfo"), build);
  expect_right(true);

  {
    Sql other(path_);
    ASSERT_EQ(other.Run("UPDATE SearchFolded SET Rows = substr(Rows, 1, 100) WHERE Part = 0"), SQLITE_OK);
  }
  expect_right(false);
  ReplaceDiskRows(store_, 1, "DISK6", {});
  ReplaceDiskRows(store_, 1, "BIG3", big("BIG3", 10001));
  ASSERT_GT(ImageValue("SELECT count(*) FROM SearchFoldedPostings"), 1);
  {
    // The folded parts' lists of "F99" gone: a search of it finds the gap.
    Sql other(path_);
    ASSERT_EQ(other.Run("DELETE FROM SearchFoldedPostings WHERE Gram = 4602169"), SQLITE_OK);
  }
  bool used_image = true;
  EXPECT_EQ(Search({"f99", false, false}, &used_image), Expected(path_, {"f99", false, false}));
  EXPECT_FALSE(used_image);
  // Given up, the image is made anew at the next write.
  ReplaceDiskRows(store_, 1, "DISK5", {});
  EXPECT_NE(ImageValue("SELECT Build FROM SearchImageInfo"), build);
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchFolded"), 0);
  expect_right(true);

  // A folded disk's count of its rows in the chunks stands in for its disk's row.
  ReplaceDiskRows(store_, 1, "BIG4", big("BIG4", 10001));
  ASSERT_EQ(ImageValue("SELECT count(*) FROM SearchFoldedDisks"), 1);
  expect_right(true);
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("UPDATE SearchFoldedDisks SET BaseRows = BaseRows + 1"), SQLITE_OK);
  }
  expect_right(false);
}

// A text whose letter triples are in nearly every chunk goes on to read the chunks
// in order; the rows are the same, parked on the way or not.
TEST_P(CatalogueSearchTest, ATextInEveryChunkReadsTheRestInOrder) {
  std::vector<CatalogueRecord> big;
  for (int i = 0; i < 30000; ++i) {
    CatalogueRecord row = File("BIG", "README" + std::to_string(i % 100) + ".TXT", i);
    if (i % 3 == 0) row.CFILEDESC = "the readme of file " + std::to_string(i);
    big.push_back(row);
  }
  ReplaceDiskRows(store_, 1, "BIG", big);  // so many rows that the image is made anew
  for (const char* text : {"readme", "adm"}) {
    bool used_image = false;
    EXPECT_EQ(Search({text, false, false}, &used_image), Expected(path_, {text, false, false})) << text;
    EXPECT_TRUE(used_image);
  }
  SearchRequest request = Asked({"readme", false, false});
  CatalogueSearch search(store_, 1, request);
  std::vector<CatalogueRecord> rows;
  for (CatalogueRecord row; search.Next(row);) {
    rows.push_back(row);
    if (rows.size() % 700 == 0) store_.ParkWalks();
  }
  EXPECT_EQ(rows, Expected(path_, request));
}

// The table's count is kept by the image's triggers, whoever writes: read in one
// lookup while the schema is the one it was taken with, counted afresh after a
// change of the schema (the image walked meanwhile), and taken in again, right,
// at the program's next write, also after an edit by hand.
TEST_P(CatalogueSearchTest, TheRowCountIsKeptUntilTheSchemaChanges) {
  RebuildSearchImage(store_, 1);
  auto stored_rows = [&] { return static_cast<int32_t>(AllRows(path_).size()); };
  auto kept = [&] {
    Sql sql(path_);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(sql.db(), "SELECT Rows FROM SearchCount", -1, &statement, nullptr);
    sqlite3_step(statement);
    const int64_t rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return rows;
  };
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("INSERT INTO CatTable2 SELECT * FROM CatTable2 LIMIT 5"), SQLITE_OK);
    ASSERT_EQ(other.Run("DELETE FROM CatTable2 WHERE rowid IN (SELECT rowid FROM CatTable2 LIMIT 2)"), SQLITE_OK);
  }
  EXPECT_EQ(kept(), stored_rows());
  EXPECT_EQ(store_.RowCount(1), stored_rows());
  bool used_image = false;
  EXPECT_EQ(Search({"zork1", false, false}, &used_image), Expected(path_, {"zork1", false, false}));
  EXPECT_TRUE(used_image);

  {
    Sql other(path_);
    ASSERT_EQ(other.Run("UPDATE SearchCount SET Rows = 7"), SQLITE_OK);
  }
  EXPECT_EQ(store_.RowCount(1), 7) << "an edit by hand shows until the next write";
  ReplaceDiskRows(store_, 1, "DISK14", RandomDisk(random_, "DISK14"));
  EXPECT_EQ(store_.RowCount(1), stored_rows());
  EXPECT_EQ(kept(), stored_rows());

  {
    Sql other(path_);
    ASSERT_EQ(other.Run("CREATE TABLE Notes (Text)"), SQLITE_OK);
    ASSERT_EQ(other.Run("UPDATE SearchCount SET Rows = 7"), SQLITE_OK);
  }
  EXPECT_EQ(store_.RowCount(1), stored_rows()) << "counted, the schema changed";
  EXPECT_EQ(Search({"zork1", false, false}, &used_image), Expected(path_, {"zork1", false, false}));
  EXPECT_FALSE(used_image);
  ReplaceDiskRows(store_, 1, "DISK15", RandomDisk(random_, "DISK15"));
  EXPECT_EQ(kept(), stored_rows());
  EXPECT_EQ(Search({"zork1", false, false}, &used_image), Expected(path_, {"zork1", false, false}));
  EXPECT_TRUE(used_image);
}

// A batch of disks folds them into the image at the commit that takes them past
// their limit, without making the image anew.
TEST_P(CatalogueSearchTest, ABatchFoldsItsDisksWhenTheyPassTheirLimit) {
  ImageWithBase(60000);
  const int64_t build = ImageValue("SELECT Build FROM SearchImageInfo");
  DiskBatch batch(store_, 1, std::chrono::milliseconds(0));
  std::vector<CatalogueRecord> disk;
  for (int i = 0; i < static_cast<int>(detail::kMaxLiveRows * 3 / 4); ++i) disk.push_back(File("BIGA", "F" + std::to_string(i) + ".TXT", i));
  batch.Replace("BIGA", disk, nullptr);
  ASSERT_TRUE(batch.CommitIfDue());
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchDirty"), 1);
  for (CatalogueRecord& row : disk) row.CDISKLABEL = "BIGB";
  batch.Replace("BIGB", disk, nullptr);
  ASSERT_TRUE(batch.CommitIfDue());
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchDirty"), 0);
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchFoldedDisks"), 2);
  EXPECT_EQ(ImageValue("SELECT Build FROM SearchImageInfo"), build);
  // The next fold takes the disks folded before from their parts.
  disk.resize(static_cast<size_t>(detail::kMaxLiveRows * 5 / 4), disk.back());
  for (CatalogueRecord& row : disk) row.CDISKLABEL = "BIGC";
  batch.Replace("BIGC", disk, nullptr);
  ASSERT_TRUE(batch.CommitIfDue());
  EXPECT_EQ(ImageValue("SELECT count(*) FROM SearchFoldedDisks"), 3);
  EXPECT_EQ(ImageValue("SELECT Build FROM SearchImageInfo"), build);
  for (const SearchRequest& request : {SearchRequest{"f59", false, false}, SearchRequest{"BIG", true, false}}) {
    bool used_image = false;
    EXPECT_EQ(Search(request, &used_image), Expected(path_, request)) << request.text;
    EXPECT_TRUE(used_image) << request.text;
  }
  // A folded part gone: the fold cannot vouch for what it would carry, and the
  // image is made anew.
  {
    Sql other(path_);
    ASSERT_EQ(other.Run("DELETE FROM SearchFolded WHERE Part = 1"), SQLITE_OK);
  }
  for (CatalogueRecord& row : disk) row.CDISKLABEL = "BIGD";
  ReplaceDiskRows(store_, 1, "BIGD", disk);
  EXPECT_NE(ImageValue("SELECT Build FROM SearchImageInfo"), build);
  bool used_image = false;
  EXPECT_EQ(Search({"f59", false, false}, &used_image), Expected(path_, {"f59", false, false}));
  EXPECT_TRUE(used_image);
}

INSTANTIATE_TEST_SUITE_P(ReadAheadOrNot, CatalogueSearchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "ReadAhead" : "AsAsked"; });

// Opening writes nothing; the first write of the program's own makes the image.

TEST(SearchImage, MadeByTheFirstWriteNotByOpening) {
  TempDirectory directory;
  const std::string path = directory.File("dorv-db2.mdb");
  auto has_image = [&] {
    Sql sql(path);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(sql.db(), "SELECT count(*) FROM sqlite_schema WHERE name = 'SearchImageInfo'", -1, &statement,
                       nullptr);
    sqlite3_step(statement);
    bool found = sqlite3_column_int(statement, 0) == 1;
    sqlite3_finalize(statement);
    return found;
  };
  KeyedTableStore store;
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
  BuildCatalogueIndexesQuietly(store, 1);
  store.Insert(1, File("OLD", "A       .TXT", 1));
  store.Close(1);
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
  EXPECT_FALSE(has_image());
  std::mt19937 random(3);
  ReplaceDiskRows(store, 1, "NEW", RandomDisk(random, "NEW"));
  EXPECT_TRUE(has_image());
  CatalogueSearch search(store, 1, {"?", false, false});
  CatalogueRecord row;
  ASSERT_TRUE(search.Next(row));
  EXPECT_TRUE(search.UsesImage());
}

}  // namespace
}  // namespace dorv::store
