/*
 * Checks that a table walk can be parked so that another connection may write, and then goes on
 * from the row it stood on. The fixture leaves the store's walk on B of the rows A, B and C, and
 * OtherCopy plays a second program that inserts through plain SQLite calls. Without ParkWalks the
 * insert is refused as busy; after it, the insert commits and WalkRest shows which new rows the
 * walk still meets.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/catalogue_record.h"
#include "store/keyed_table.h"
#include "tests/support/other_connection.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::TempDirectory;

CatalogueRecord Named(std::string_view name) {
  CatalogueRecord record;
  record.CDISKLABEL = "WORK";
  record.CFILENAME = name;
  return record;
}

std::string NameOf(const CatalogueRecord& record) {
  std::string name = record.CFILENAME.str();
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

// Another copy of the program.
class OtherCopy : public testing::OtherConnection {
 public:
  using OtherConnection::OtherConnection;

  // Inserts a row with the file name in one transaction; the code of the first
  // step that fails, or SQLITE_OK.
  int InsertNamed(std::string_view name) {
    CatalogueRecord record = Named(name);
    for (const char* sql : {"BEGIN IMMEDIATE",
                            "INSERT INTO CatTable2 (CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, "
                            "CFILEDESC, CFLAG1, CFLAG2) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, 0)",
                            "COMMIT"}) {
      sqlite3_stmt* statement = nullptr;
      int rc = sqlite3_prepare_v2(db(), sql, -1, &statement, nullptr);
      if (rc == SQLITE_OK && std::string_view(sql).starts_with("INSERT")) {
        // Bound as blobs at the full field width, padding included. SQLite sorts every blob after
        // every text value, so a name bound as text would not fall between the store's own keys,
        // and BB has to land between B and C.
        sqlite3_bind_blob(statement, 1, record.CDISKLABEL.data(), 11, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 2, record.CFILENAME.data(), 12, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 3, record.CFILEDATE.data(), 8, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 4, record.CFILETIME.data(), 6, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 5, record.CFILEDESC.data(), 200, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 6, record.CFLAG1.data(), 1, SQLITE_TRANSIENT);
      }
      if (rc == SQLITE_OK) rc = sqlite3_step(statement);
      // The code from the step is already in rc, and finalizing a null statement after a failed
      // prepare does nothing.
      sqlite3_finalize(statement);
      if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        // Autocommit is off while a transaction is open. If BEGIN itself failed there is nothing
        // to roll back; if the INSERT or COMMIT failed, the rollback frees the write lock.
        if (!sqlite3_get_autocommit(db())) sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
      }
    }
    return SQLITE_OK;
  }
};

class ParkedWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), handle);
    store.CreateIndex(handle, "FileName", "CFileName", true);
    for (const char* name : {"A", "B", "C"}) store.Insert(handle, Named(name));
    store.SelectIndex(handle, "FileName");
    store.MoveFirst(handle);
    store.MoveNext(handle);  // on B, the statement stepping
  }

  // Collects names from the current row to the end. It does not call MoveFirst, so the result
  // shows where the walk stood.
  std::vector<std::string> WalkRest() {
    std::vector<std::string> names;
    CatalogueRecord record;
    for (; !store.EndOfTable(handle); store.MoveNext(handle)) {
      store.Retrieve(handle, record);
      names.push_back(NameOf(record));
    }
    return names;
  }

  TempDirectory directory;
  std::string path = directory.File("dorv-db2.mdb");
  KeyedTableStore store;
  int16_t handle = 1;
};

TEST_F(ParkedWalk, AStreamingWalkKeepsOtherCopiesFromWriting) {
  OtherCopy other(path);
  // The SELECT behind the walk is unfinished and still holds its read lock, which keeps the other
  // connection from committing.
  EXPECT_EQ(other.InsertNamed("BB"), SQLITE_BUSY);
}

TEST_F(ParkedWalk, OtherCopiesWriteAtOnceAndTheWalkGoesOnPastItsRow) {
  store.ParkWalks();
  OtherCopy other(path);
  // AA sorts before B, which the walk has passed, and BB sorts between B and C, which it has yet
  // to read.
  EXPECT_EQ(other.InsertNamed("AA"), SQLITE_OK);
  EXPECT_EQ(other.InsertNamed("BB"), SQLITE_OK);
  // The current row is still B; what the other copy added behind it is not met,
  // what it added ahead is.
  EXPECT_EQ(WalkRest(), (std::vector<std::string>{"B", "BB", "C"}));
}

TEST_F(ParkedWalk, ParkingTwiceOrAtTheEndChangesNothing) {
  store.ParkWalks();
  store.ParkWalks();
  EXPECT_EQ(WalkRest(), (std::vector<std::string>{"B", "C"}));
  store.ParkWalks();
  EXPECT_TRUE(store.EndOfTable(handle));
}

}  // namespace
}  // namespace dorv::store
