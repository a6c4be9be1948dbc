// Catalogue files that other tools, damage or mischief made: the store refuses
// them with a clear failure or reads them without inventing data, never hangs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/catalogue_record.h"
#include "store/keyed_table.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::TempDirectory;

// Runs SQL on a database as another tool would.
void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string OpenFailure(const std::string& path, const std::string& table, const RecordLayout& layout,
                        Access access) {
  KeyedTableStore store;
  try {
    store.Open(path, table, layout, 1, access);
  } catch (const StoreFailure& failure) {
    return failure.what();
  }
  return "opened";
}

TEST(HostileCatalogue, TableWithoutADeclaredColumnFailsAtOpenNamingTableAndColumn) {
  TempDirectory directory;
  struct Case {
    const char* name;
    const char* create;
    const char* missing;
  };
  const Case cases[] = {
      {"no description",
       "CREATE TABLE CatTable (CDISKLABEL BLOB, CFILENAME BLOB, CFILESIZE INTEGER, CFILEDATE BLOB, "
       "CFILETIME BLOB, CFLAG1 BLOB, CFLAG2 INTEGER)",
       "CFILEDESC"},
      {"only the name", "CREATE TABLE CatTable (CFILENAME BLOB)", "CDISKLABEL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = directory.File(std::string(c.name) + ".mdb");
    RunSql(path, std::string(c.create) + "; INSERT INTO CatTable (CFILENAME) VALUES (x'41')");
    std::string expected = path + ": table CatTable has no column " + c.missing;
    for (Access access : {Access::kReadOnly, Access::kReadWrite}) {
      EXPECT_EQ(OpenFailure(path, kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), access), expected);
    }
  }
}

// Values another tool stored as text, too short or of the wrong type are read as
// the store reads its own: bytes cut or padded with blanks, integers clamped to
// their width rather than wrapped.
TEST(HostileCatalogue, ForeignValuesReadAsBytesAndClampedIntegers) {
  TempDirectory directory;
  std::string path = directory.File("DORV-DB.MDB");
  RunSql(path,
         "CREATE TABLE CatTable (CDISKLABEL TEXT, CFILENAME TEXT, CFILESIZE INTEGER, CFILEDATE TEXT, "
         "CFILETIME TEXT, CFILEDESC TEXT, CFLAG1 TEXT, CFLAG2 INTEGER);"
         "CREATE INDEX FileName ON CatTable (CFILENAME);"
         "INSERT INTO CatTable VALUES ('DISK', 'A       .TXT', 4294967301, ' 3-07-94', '13:05 ', 'text', 'X', 70000);"
         "INSERT INTO CatTable VALUES ('DISK', 'B       .TXT', -4294967301, ' 3-07-94', '13:05 ', '', '', -70000);"
         "INSERT INTO CatTable VALUES ('DISK', 'C       .TXT', 2147483647, ' 3-07-94', '13:05 ', '', '', -32768);");
  KeyedTableStore store;
  store.Open(path, kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), 1, Access::kReadOnly);
  store.SelectIndex(1, "FileName");
  std::vector<int64_t> filtered_sizes;
  store.SetFilter(1, [&](const RowView& row) {
    filtered_sizes.push_back(row.Integer(CatalogueColumn::kFileSize));
    return true;
  });
  struct Expected {
    int32_t size;
    int16_t flag2;
  };
  const Expected expected[] = {{2147483647, 32767}, {-2147483647 - 1, -32768}, {2147483647, -32768}};
  LegacyCatalogueRecord row;
  store.MoveFirst(1);
  for (const Expected& e : expected) {
    ASSERT_FALSE(store.EndOfTable(1));
    store.Retrieve(1, row);
    EXPECT_EQ(row.CFILESIZE, e.size) << row.CFILENAME.str();
    EXPECT_EQ(row.CFLAG2, e.flag2) << row.CFILENAME.str();
    store.MoveNext(1);
  }
  EXPECT_TRUE(store.EndOfTable(1));
  EXPECT_EQ(filtered_sizes, (std::vector<int64_t>{2147483647, -2147483648LL, 2147483647}));
  store.MoveFirst(1);
  store.Retrieve(1, row);
  EXPECT_EQ(row.CDISKLABEL.view(), "DISK       ");
  EXPECT_EQ(row.CFILENAME.view(), "A       .TXT");
  EXPECT_EQ(row.CFILEDESC.view(), "text" + std::string(36, ' '));
  EXPECT_EQ(row.CFLAG1.view(), "X");
}

// A FIFO would make SQLite wait for a writer forever, so each open runs in a
// child that an alarm ends should it hang.
TEST(HostileCatalogue, PathThatIsNotARegularFileIsRefusedBeforeItIsOpened) {
  TempDirectory directory;
  std::string fifo = directory.File("DORV-DB.MDB");
  std::string folder = directory.File("DORV-DB2.MDB");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    std::string path;  // another spelling: the existing name is found first
    std::string resolved;
    Access access;
  };
  const Case cases[] = {
      {directory.File("dorv-db.mdb"), fifo, Access::kReadOnly},
      {fifo, fifo, Access::kReadWrite},
      {fifo, fifo, Access::kStaged},
      {directory.File("dorv-db2.mdb"), folder, Access::kReadWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto open = [&] {
      alarm(10);
      std::string failure = OpenFailure(c.path, kCatalogueTable, CatalogueRecord::Layout(), c.access);
      std::_Exit(failure == c.resolved + ": not a regular file" ? 0 : 1);
    };
    EXPECT_EXIT(open(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace dorv::store
