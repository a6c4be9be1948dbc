/*
 * Exercises a table store kept in SQLite files: rows of fixed-width byte fields and integers go in
 * and come back through a cursor that follows a chosen index. The fixture opens a new table with
 * three indexes under a handle; its walks select an index, take a position with MoveFirst or
 * SeekEqual, then loop on EndOfTable, Retrieve and MoveNext. Tests of what a file holds close the
 * store first, then look at it through a second store, plain SQLite calls or a byte comparison.
 * The later tests work without the fixture, covering several handles, file names, access modes and
 * refused calls.
 */
#include "store/keyed_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "store/catalogue_record.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::TempDirectory;

// Text shorter than its field is padded with blanks, so an empty description is stored as 200
// blanks, not as zero bytes. CFLAG1 is not set and keeps the zero byte of a new record.
CatalogueRecord Row(std::string_view label, std::string_view name, int32_t size = 0, int16_t flag2 = 0) {
  CatalogueRecord record;
  record.CDISKLABEL = label;
  record.CFILENAME = name;
  record.CFILESIZE = size;
  record.CFILEDATE = " 3-07-94";
  record.CFILETIME = "13:05 ";
  record.CFILEDESC = "";
  record.CFLAG2 = flag2;
  return record;
}

// A catalogue table with the three indexes, as the programs make it.
class CatalogueTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open returns true here because the table has to be made; on a table that already exists it
    // returns false, which later tests rely on.
    handle = store.NextHandle();
    EXPECT_TRUE(store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), handle));
    // Column names match whatever their case: "CFileName" finds the declared CFILENAME. The last
    // argument, true, lets several rows share a key, which nearly every test here needs.
    store.CreateIndex(handle, "FileName", "CFileName", true);
    store.CreateIndex(handle, "VolName", "CDiskLabel", true);
    store.CreateIndex(handle, "DSize", "CFileSize", true);
  }

  void InsertAll(const std::vector<CatalogueRecord>& rows) {
    for (const auto& row : rows) store.Insert(handle, row);
  }

  // Every row from the current position to the end, as (label, name, size).
  std::vector<std::tuple<std::string, std::string, int32_t>> WalkRest() {
    std::vector<std::tuple<std::string, std::string, int32_t>> rows;
    CatalogueRecord record;
    // Starts wherever the cursor stands, so the caller must position it first, and leaves it at
    // the end of the table. The loop tests for the end before retrieving, so an empty table or a
    // failed seek gives an empty list.
    for (; !store.EndOfTable(handle); store.MoveNext(handle)) {
      store.Retrieve(handle, record);
      rows.emplace_back(RTrim(record.CDISKLABEL.view()), RTrim(record.CFILENAME.view()), record.CFILESIZE);
    }
    return rows;
  }

  // Selects the index before moving: MoveFirst goes to the first row in the order of the index
  // then in force.
  std::vector<std::tuple<std::string, std::string, int32_t>> Walk(const std::string& index) {
    store.SelectIndex(handle, index);
    store.MoveFirst(handle);
    return WalkRest();
  }

  // Cuts trailing blanks and nothing else: "A   " becomes "A", an all-blank field becomes empty
  // through the npos case, and a field of zero bytes keeps its full length.
  static std::string RTrim(std::string_view text) {
    size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
  }

  // The order of these members matters. The path is built from the directory, so the directory
  // comes first; destruction runs backwards, so the store closes its file before the directory
  // goes.
  TempDirectory directory;
  std::string path = directory.File("dorv-db2.mdb");
  KeyedTableStore store;
  int16_t handle = 0;
};

TEST_F(CatalogueTable, RecordRoundTripKeepsEveryByte) {
  CatalogueRecord written;  // all zero bytes, as a free-space row starts
  written.CDISKLABEL = "WORK";
  // The lowest 32-bit integer, written as a subtraction because 2147483648 does not fit an int.
  // Together the two rows carry both ends of the size and flag ranges.
  written.CFILESIZE = -2147483647 - 1;
  written.CFILEDESC = std::string(250, 'x');  // cut at 200
  written.CFLAG1 = "F";
  written.CFLAG2 = -32768;
  // The explicit length of 3 keeps the zero byte inside the name; a plain string literal would end
  // at "A".
  CatalogueRecord file = Row("A", std::string("A\0B", 3), 2147483647, 32767);
  store.Insert(handle, written);
  store.Insert(handle, file);

  // No index has been selected, so the rows are expected in the order they were inserted.
  store.MoveFirst(handle);
  CatalogueRecord read;
  // Old content in the receiving record must be replaced whole, not merged with what is read.
  read.CFILEDESC = "left over";
  store.Retrieve(handle, read);
  EXPECT_EQ(read, written);
  EXPECT_EQ(read.CDISKLABEL.view(), "WORK       ");
  EXPECT_EQ(read.CFILENAME.view(), std::string(12, '\0'));
  EXPECT_EQ(read.CFILEDESC.view(), std::string(200, 'x'));
  store.MoveNext(handle);
  store.Retrieve(handle, read);
  EXPECT_EQ(read, file);
  EXPECT_EQ(read.CFILENAME.view(), std::string("A\0B", 3) + std::string(9, ' '));
  store.MoveNext(handle);
  EXPECT_TRUE(store.EndOfTable(handle));
}

// Other builds and the sqlite3 shell read the file: check what lies in it.
TEST_F(CatalogueTable, FileHoldsDeclaredColumnsAsBlobsAndIntegers) {
  store.Insert(handle, Row("LBL", "README  .TXT", -5, 7));
  // Closes the store's own connection first, so that the plain SQLite connection below sees the
  // finished file.
  store.CloseAll();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT typeof(CDISKLABEL), length(CDISKLABEL), typeof(CFILENAME), length(CFILENAME), "
                               "CFILESIZE, length(CFILEDATE), length(CFILETIME), length(CFILEDESC), length(CFLAG1), "
                               "CFLAG2, typeof(CFLAG2) FROM CatTable2",
                               -1, &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // Copies the text at once, since SQLite's pointer dies at the next step or finalize. A NULL
  // column would give a null pointer, so this is used just for columns that hold a value. The
  // statement is captured by reference, which lets the second query reuse the lambda.
  auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))); };
  EXPECT_EQ(text(0), "blob");
  EXPECT_EQ(sqlite3_column_int(statement, 1), 11);
  EXPECT_EQ(text(2), "blob");
  EXPECT_EQ(sqlite3_column_int(statement, 3), 12);
  EXPECT_EQ(sqlite3_column_int(statement, 4), -5);
  EXPECT_EQ(sqlite3_column_int(statement, 5), 8);
  EXPECT_EQ(sqlite3_column_int(statement, 6), 6);
  EXPECT_EQ(sqlite3_column_int(statement, 7), 200);
  // The flag is a single zero byte. SQLite's length() counts all bytes of a blob but stops at the
  // first zero in text, so 1 also shows that the column was stored as a blob.
  EXPECT_EQ(sqlite3_column_int(statement, 8), 1);
  EXPECT_EQ(sqlite3_column_int(statement, 9), 7);
  EXPECT_EQ(text(10), "integer");
  sqlite3_finalize(statement);

  // Sorting by name fixes the order of the result, whatever order the indexes were made in. The
  // expected SQL has the columns in the layout's spelling, not the mixed case that SetUp passed.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = 'index' ORDER BY name",
                               -1, &statement, nullptr),
            SQLITE_OK);
  std::vector<std::string> indexes;
  while (sqlite3_step(statement) == SQLITE_ROW) indexes.push_back(text(0) + " on " + text(1) + ": " + text(2));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_EQ(indexes, (std::vector<std::string>{
                         "DSize on CatTable2: CREATE INDEX \"DSize\" ON \"CatTable2\" (\"CFILESIZE\")",
                         "FileName on CatTable2: CREATE INDEX \"FileName\" ON \"CatTable2\" (\"CFILENAME\")",
                         "VolName on CatTable2: CREATE INDEX \"VolName\" ON \"CatTable2\" (\"CDISKLABEL\")",
                     }));
}

TEST_F(CatalogueTable, EachIndexWalksInKeyOrderWithEqualKeysInInsertionOrder) {
  // Keys compare as bytes, so a name of twelve zero bytes sorts before any letter. Two rows share
  // it, B inserted before A, and must come out in that order even though their labels sort the
  // other way.
  std::string zero_name(12, '\0');
  InsertAll({Row("B", "ZETA", 30), Row("A", "ALPHA", 10), Row("B", zero_name, 10), Row("A", "ZETA", 20),
             Row("C", "ALPHA", -1), Row("A", zero_name, 10)});
  using Rows = std::vector<std::tuple<std::string, std::string, int32_t>>;
  // Trimming takes off no zero bytes, so this is still twelve of them, the form in which Walk
  // reports the name.
  std::string zero = RTrim(zero_name);
  EXPECT_EQ(Walk("FileName"), (Rows{{"B", zero, 10}, {"A", zero, 10}, {"A", "ALPHA", 10}, {"C", "ALPHA", -1},
                                     {"B", "ZETA", 30}, {"A", "ZETA", 20}}));
  // The index was made as "VolName"; selecting it in lower case must find the same one.
  EXPECT_EQ(Walk("volname"), (Rows{{"A", "ALPHA", 10}, {"A", "ZETA", 20}, {"A", zero, 10}, {"B", "ZETA", 30},
                                   {"B", zero, 10}, {"C", "ALPHA", -1}}));
  // Sizes sort as signed numbers, so -1 comes first. The three rows of size 10 follow in insertion
  // order: ALPHA, then B's zero name, then A's.
  EXPECT_EQ(Walk("DSize"), (Rows{{"C", "ALPHA", -1}, {"A", "ALPHA", 10}, {"B", zero, 10}, {"A", zero, 10},
                                 {"A", "ZETA", 20}, {"B", "ZETA", 30}}));
  EXPECT_EQ(store.RowCount(handle), 6);
}

TEST_F(CatalogueTable, EmptyTableEndsAtOnce) {
  store.SelectIndex(handle, "FileName");
  // Checked before any MoveFirst: selecting an index on an empty table must already leave the
  // cursor at the end.
  EXPECT_TRUE(store.EndOfTable(handle));
  store.MoveFirst(handle);
  EXPECT_TRUE(store.EndOfTable(handle));
  store.SeekEqual(handle, "X");
  EXPECT_TRUE(store.EndOfTable(handle));
  EXPECT_EQ(store.RowCount(handle), 0);
}

TEST_F(CatalogueTable, SeekEqualFindsFirstOfItsKeyAndMovesOnIntoGreaterKeys) {
  InsertAll({Row("DISK2", "B"), Row("DISK1", "A"), Row("DISK2", "A"), Row("DISK3", "A"), Row("DISK1", "B")});
  store.SelectIndex(handle, "VolName");
  store.MoveFirst(handle);
  store.SeekEqual(handle, "DISK2");  // padded to the column's width
  using Rows = std::vector<std::tuple<std::string, std::string, int32_t>>;
  // The seek lands on the first DISK2 row inserted, B, then goes through the rest of that key and
  // on to DISK3. A caller wanting one key alone must compare keys itself and stop.
  EXPECT_EQ(WalkRest(), (Rows{{"DISK2", "B", 0}, {"DISK2", "A", 0}, {"DISK3", "A", 0}}));

  // A missing key ends the table instead of stopping at the next greater one. DISK15 falls between
  // DISK1 and DISK2, and "DISK2     X" fills all 11 bytes but differs from the padded DISK2 in the
  // last.
  for (const char* missing : {"DISK0", "DISK15", "DISK4", "DISK2     X"}) {
    store.SeekEqual(handle, missing);
    EXPECT_TRUE(store.EndOfTable(handle)) << missing;
  }
  // DISK3 and six blanks make exactly 11 bytes, so the cut key equals the stored, padded label.
  store.SeekEqual(handle, "DISK3      and more");  // cut to 11
  EXPECT_FALSE(store.EndOfTable(handle));
}

TEST_F(CatalogueTable, WalkStaysCorrectWhileRowsAreDeletedAndInsertedUnderIt) {
  // A long run of one key, as the free-space rows' zero-byte names make.
  std::string zero_name(12, '\0');
  // The size doubles as a serial number, so the walk can show that no row of the run was skipped
  // or met twice.
  for (int i = 0; i < 300; ++i) store.Insert(handle, Row("D" + std::to_string(i), zero_name, i));
  InsertAll({Row("X", "M"), Row("X", "N")});

  store.SelectIndex(handle, "FileName");
  store.MoveFirst(handle);
  CatalogueRecord record;
  std::vector<int32_t> run;
  std::string names;
  // MoveNext must go on from the place of a row that was just deleted, without a new seek.
  for (; !store.EndOfTable(handle); store.MoveNext(handle)) {
    store.Retrieve(handle, record);
    if (record.CFILENAME.view() != zero_name) {
      names += RTrim(record.CFILENAME.view()) + " ";
      // One row behind the walk (never visited), one ahead of it.
      if (names == "M N ") InsertAll({Row("Y", "MM"), Row("Y", "O")});
      continue;
    }
    run.push_back(record.CFILESIZE);
    // Removes the row the cursor stands on. For size 10 the insert below follows this delete, so
    // it runs while the current row is already gone.
    if (record.CFILESIZE % 2 == 0) store.Delete(handle);
    // Same key: it joins the end of the run still being walked.
    if (record.CFILESIZE == 10) store.Insert(handle, Row("Y", zero_name, 1001));
  }
  // An assertion, not an expectation, because the loop below indexes up to run[299]. The 301 are
  // the 300 original rows and the one added with size 1001.
  ASSERT_EQ(run.size(), 301u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(run[i], i);
  EXPECT_EQ(run.back(), 1001);
  EXPECT_EQ(names, "M N O ");
  // Of the 300 rows the 150 even ones are deleted, leaving 150, and row 1001 makes 151. M, N, MM
  // and O are the other 4.
  EXPECT_EQ(store.RowCount(handle), 151 + 4);
}

TEST_F(CatalogueTable, RetrieveAfterInsertStillGivesTheCurrentRow) {
  InsertAll({Row("A", "ONE"), Row("A", "TWO")});
  store.SelectIndex(handle, "FileName");
  store.MoveFirst(handle);
  // AAA sorts before ONE, so the new row lands ahead of the current one in the index. Neither the
  // current row nor the step to TWO may shift because of it.
  store.Insert(handle, Row("B", "AAA"));
  CatalogueRecord record;
  store.Retrieve(handle, record);
  EXPECT_EQ(record.CFILENAME.view(), "ONE         ");
  store.MoveNext(handle);
  store.Retrieve(handle, record);
  EXPECT_EQ(record.CFILENAME.view(), "TWO         ");
}

TEST_F(CatalogueTable, FilterHandsBackOnlyMatchingRowsInIndexOrder) {
  InsertAll({Row("A", "KEEP2", 5), Row("A", "DROP", 6), Row("B", "KEEP1", 7), Row("C", "KEEP3", 8)});
  // The filter reads both a text and an integer column: DROP fails on its name and KEEP3 on its
  // size of 8. It is set before Walk selects an index and moves, so it must outlast both calls.
  store.SetFilter(handle, [](const RowView& row) {
    return row.Text(CatalogueColumn::kFileName).starts_with("KEEP") && row.Integer(CatalogueColumn::kFileSize) != 8;
  });
  using Rows = std::vector<std::tuple<std::string, std::string, int32_t>>;
  EXPECT_EQ(Walk("FileName"), (Rows{{"B", "KEEP1", 7}, {"A", "KEEP2", 5}}));
}

TEST_F(CatalogueTable, TransactionIsKeptWholeOrRolledBackWhole) {
  InsertAll({Row("OLD", "A"), Row("OLD", "B")});
  // With commit false the Transaction leaves scope uncommitted, and its destructor must undo the
  // deletes and the inserts together.
  auto replace = [&](bool commit) {
    Transaction transaction(store, handle);
    store.SelectIndex(handle, "VolName");
    store.SeekEqual(handle, "OLD");
    store.Delete(handle);
    // The first delete removed the row the cursor was on, so a second seek is needed to find the
    // other OLD row.
    store.SeekEqual(handle, "OLD");
    store.Delete(handle);
    InsertAll({Row("NEW", "A"), Row("NEW", "B"), Row("NEW", "C")});
    if (commit) transaction.Commit();
  };
  replace(false);
  using Rows = std::vector<std::tuple<std::string, std::string, int32_t>>;
  EXPECT_EQ(Walk("VolName"), (Rows{{"OLD", "A", 0}, {"OLD", "B", 0}}));
  replace(true);
  store.CloseAll();

  // A fresh store on the same path shows that the commit reached the file: three NEW rows and no
  // OLD ones.
  KeyedTableStore reopened;
  reopened.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
  EXPECT_EQ(reopened.RowCount(1), 3);
}

TEST_F(CatalogueTable, ClosingWithTransactionOpenRollsBack) {
  InsertAll({Row("OLD", "A")});
  // Held by pointer so that the transaction can outlive the open table: the store closes first,
  // and the reset afterwards must cope with a handle that is no longer open.
  auto transaction = std::make_unique<Transaction>(store, handle);
  store.Insert(handle, Row("NEW", "A"));
  store.CloseAll();
  transaction.reset();
  KeyedTableStore reopened;
  reopened.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
  EXPECT_EQ(reopened.RowCount(1), 1);
}

// A process killed in the middle of a transaction that has already spilled
// pages into the file leaves a hot journal; the next open rolls it back.
TEST_F(CatalogueTable, TransactionOfAKilledProcessIsRolledBack) {
  InsertAll({Row("OLD", "A"), Row("OLD", "B")});
  // Closed before the fork, because an open SQLite connection must not be carried into a child
  // process. The child opens its own.
  store.CloseAll();
  std::string before = testing::ReadWholeFile(path);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KeyedTableStore writer;
    writer.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
    Transaction transaction(writer, 1);
    writer.SelectIndex(1, "VolName");
    writer.SeekEqual(1, "OLD");
    writer.Delete(1);
    CatalogueRecord record = Row("NEW", "");
    // A full description gives a row 238 bytes of text fields, so 40000 rows come to about 9.5
    // million bytes before any index entries.
    record.CFILEDESC = std::string(200, 'd');
    // Far more than the page cache holds, so the file itself is changed.
    for (int i = 0; i < 40000; ++i) {
      record.CFILENAME = std::to_string(i);
      writer.Insert(1, record);
    }
    // One byte tells the parent that the inserts are done. The child then waits with its
    // transaction still open; _exit skips destructors and the test framework's exit handlers.
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  // The parent must drop its own write end. Otherwise, if the child died before writing, the read
  // below would wait forever instead of returning 0.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  // SIGKILL cannot be caught, so no destructor in the child gets to roll back or to remove the
  // journal.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // These two checks guard the test itself: without a leftover journal and a changed file there
  // would be nothing to recover, and the row count below would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  ASSERT_NE(testing::ReadWholeFile(path), before);

  KeyedTableStore reader;
  reader.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
  // The two OLD rows are back, including the one the child deleted, and none of the 40000 remain.
  EXPECT_EQ(reader.RowCount(1), 2);
  reader.SelectIndex(1, "VolName");
  reader.SeekEqual(1, "OLD");
  EXPECT_FALSE(reader.EndOfTable(1));
}

TEST_F(CatalogueTable, OpeningAnExistingTableWritesNothing) {
  InsertAll({Row("A", "X")});
  store.CloseAll();
  std::string before = testing::ReadWholeFile(path);
  // The time is compared as well as the bytes, since rewriting the same content would leave the
  // bytes equal.
  auto modified = std::filesystem::last_write_time(path);

  KeyedTableStore again;
  EXPECT_FALSE(again.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1));
  again.SelectIndex(1, "FileName");
  again.MoveFirst(1);
  EXPECT_EQ(again.RowCount(1), 1);
  again.CloseAll();
  EXPECT_EQ(testing::ReadWholeFile(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), modified);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

// Another tool's catalogue may spell the names in its own case; only an index
// that is really missing is made.
TEST_F(CatalogueTable, DeclaredIndexesAreFoundIgnoringCaseAndOnlyMissingOnesMade) {
  InsertAll({Row("A", "X")});
  store.CloseAll();
  // The lambda returns nothing, as ASSERT_EQ requires. A failed assertion leaves the lambda alone,
  // not the test.
  auto run = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  run("DROP INDEX VolName; CREATE INDEX volname ON CatTable2 (CDISKLABEL)");
  const IndexDeclaration declared[] = {
      {"FileName", "CFileName", true}, {"VolName", "CDiskLabel", true}, {"DSize", "CFileSize", true}};
  std::vector<std::string> made;
  // The callback is told of an index about to be made or just made, so an empty list means that
  // the declared ones were all found. Open still returns false, because the table itself exists.
  auto open = [&] {
    made.clear();
    KeyedTableStore again;
    EXPECT_FALSE(again.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1, declared,
                            [&](const IndexDeclaration& index) { made.emplace_back(index.name); }));
  };
  // Read after the index was renamed, so the comparison covers what open() does and not the change
  // made by hand.
  const std::string before = testing::ReadWholeFile(path);
  open();
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(testing::ReadWholeFile(path), before);

  run("DROP INDEX DSize");
  open();
  EXPECT_FALSE(made.empty()) << "a missing index is made";
  // The callback is just a report; this looks in the file's schema to see that the index is really
  // there, once.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'DSize'", -1, &query,
                     nullptr);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(query, 0), 1);
  sqlite3_finalize(query);
  sqlite3_close(db);
}

TEST(KeyedTableStore, TwoDatabasesOpenAtOnce) {
  TempDirectory directory;
  KeyedTableStore store;
  int16_t legacy = store.NextHandle();
  store.Open(directory.File("DORV-DB.MDB"), kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), legacy);
  store.CreateIndex(legacy, "FileName", "CFILENAME", true);
  // Asked for after the first table is open, so the store must give a different number.
  int16_t fresh = store.NextHandle();
  EXPECT_NE(fresh, legacy);
  store.Open(directory.File("DORV-DB2.MDB"), kCatalogueTable, CatalogueRecord::Layout(), fresh);

  LegacyCatalogueRecord old_row;
  for (const char* name : {"C", "A", "B"}) {
    old_row.CFILENAME = name;
    store.Insert(legacy, old_row);
  }
  // Walk one database while writing the other.
  store.SelectIndex(legacy, "FileName");
  CatalogueRecord new_row;
  std::string names;
  for (store.MoveFirst(legacy); !store.EndOfTable(legacy); store.MoveNext(legacy)) {
    store.Retrieve(legacy, old_row);
    new_row.CFILENAME = old_row.CFILENAME.view();
    store.Insert(fresh, new_row);
    names += old_row.CFILENAME.view().substr(0, 1);
  }
  EXPECT_EQ(names, "ABC");
  EXPECT_EQ(store.RowCount(fresh), 3);
  EXPECT_EQ(store.RowCount(legacy), 3);

  // Closing one table frees its handle for reuse, while calls on the closed handle throw. Closing
  // it a second time is allowed.
  store.Close(legacy);
  EXPECT_EQ(store.NextHandle(), legacy);
  EXPECT_THROW(store.RowCount(legacy), StoreFailure);
  store.Close(legacy);  // not open: nothing happens
}

TEST(KeyedTableStore, FileNamesMatchIgnoringCase) {
  TempDirectory directory;
  {
    KeyedTableStore store;
    store.Open(directory.File("DORV-DB2.MDB"), kCatalogueTable, CatalogueRecord::Layout(), 1);
    store.Insert(1, Row("A", "B"));
  }
  KeyedTableStore store;
  // False means that an existing table was found: the other spelling leads to the file already
  // there, and the last check shows that no second file was made.
  EXPECT_FALSE(store.Open(directory.File("dorv-db2.mdb"), kCatalogueTable, CatalogueRecord::Layout(), 1));
  EXPECT_EQ(store.RowCount(1), 1);
  EXPECT_FALSE(std::filesystem::exists(directory.File("dorv-db2.mdb")));
}

TEST(KeyedTableStore, ReadOnlyTableIsNeverWritten) {
  TempDirectory directory;
  std::string path = directory.File("DORV-DB.MDB");
  KeyedTableStore store;
  // A read-only open of a missing file must fail without creating it. The same handle is used
  // again below, so a failed open must leave it free.
  EXPECT_THROW(store.Open(path, kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), 1, Access::kReadOnly),
               StoreFailure);
  EXPECT_FALSE(std::filesystem::exists(path));

  // The default access makes the file, with a table of another name, so the next open fails on the
  // table and not on the file.
  store.Open(path, "Other", LegacyCatalogueRecord::Layout(), 1);
  store.CloseAll();
  std::string before = testing::ReadWholeFile(path);
  try {
    store.Open(path, kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), 1, Access::kReadOnly);
    FAIL() << "opened a missing table";
  } catch (const StoreFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), path + ": no such table: CatTable");
  }
  store.Open(path, "Other", LegacyCatalogueRecord::Layout(), 2, Access::kReadOnly);
  EXPECT_THROW(store.Insert(2, LegacyCatalogueRecord{}), StoreFailure);
  EXPECT_THROW(store.CreateIndex(2, "FileName", "CFILENAME", true), StoreFailure);
  // Read-only access cannot make an index, so selecting one the file lacks has to fail.
  EXPECT_THROW(store.SelectIndex(2, "FileName"), StoreFailure);
  store.CloseAll();
  EXPECT_EQ(testing::ReadWholeFile(path), before);
}

// A staged file is one the caller made; its journal never reaches the disk, so a
// kill leaves nothing beside it that could be played back into a later file.
TEST(KeyedTableStore, StagedFileIsNeverCreatedAndKeepsNoJournalOnDisk) {
  TempDirectory directory;
  std::string path = directory.File("STAGED");
  KeyedTableStore store;
  EXPECT_THROW(store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1, Access::kStaged), StoreFailure);
  EXPECT_FALSE(std::filesystem::exists(path));

  // An empty file counts as an empty SQLite database, so the staged open can make its table in it.
  testing::WriteWholeFile(path, "");
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1, Access::kStaged);
  store.CreateIndex(1, "FileName", "CFILENAME", true);
  Transaction transaction(store, 1);
  for (int i = 0; i < 2000; ++i) store.Insert(1, CatalogueRecord{});
  // Checked while the transaction is still open, when a journal on disk would exist. The rollback
  // that follows must work without one.
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  transaction.Rollback();
  EXPECT_EQ(store.RowCount(1), 0);
  store.Insert(1, CatalogueRecord{});
  store.CloseAll();
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1, Access::kReadOnly);
  EXPECT_EQ(store.RowCount(1), 1);
}

TEST(KeyedTableStore, MisusesAreStoreFailures) {
  TempDirectory directory;
  KeyedTableStore store;
  store.Open(directory.File("x.mdb"), kCatalogueTable, CatalogueRecord::Layout(), 1);
  // Handle 1 is still in use, so a second open under it is refused even for another file.
  EXPECT_THROW(store.Open(directory.File("y.mdb"), kCatalogueTable, CatalogueRecord::Layout(), 1), StoreFailure);
  EXPECT_THROW(store.CreateIndex(1, "Bad", "NoSuchColumn", true), StoreFailure);
  EXPECT_THROW(store.SeekEqual(1, "X"), StoreFailure);  // no index selected
  EXPECT_THROW(store.Delete(1), StoreFailure);          // no current row
  // The span overload takes raw bytes, and ten are fewer than a whole record.
  char short_row[10] = {};
  EXPECT_THROW(store.Insert(1, std::span<const char>(short_row)), StoreFailure);
  // The last argument, false, forbids equal keys. The second SAME is then refused although its
  // label differs, because the index covers the file name alone.
  store.CreateIndex(1, "Unique", "CFILENAME", false);
  store.Insert(1, Row("A", "SAME"));
  EXPECT_THROW(store.Insert(1, Row("B", "SAME")), StoreFailure);
}

}  // namespace
}  // namespace dorv::store
