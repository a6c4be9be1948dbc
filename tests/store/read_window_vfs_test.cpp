#include "store/read_window_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/support/temp_directory.h"

namespace dorv::store::detail {
namespace {

using testing::TempDirectory;

constexpr int kRows = 1500;  // about 2 MB of pages written in order

class Db {
 public:
  Db(const std::string& path, const char* vfs) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Run(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << ": " << sql;
  }
  // The text of every row from the given one on, joined in order: a read of
  // their pages in order.
  std::string All(int from = 1) {
    std::string all;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, ("SELECT v FROM t WHERE rowid >= " + std::to_string(from) + " ORDER BY rowid").c_str(),
                                 -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      all.append(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      all += '|';
    }
    sqlite3_finalize(statement);
    return all;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Rows of 1,400 bytes, so that each has pages of its own, all of one letter.
std::string Filled(char letter) {
  return "UPDATE t SET v = printf('%.*c', 1400, '" + std::string(1, letter) + "') || rowid";
}
std::string Expected(char letter, int from = 1) {
  std::string all;
  for (int i = from; i <= kRows; ++i) all += std::string(1400, letter) + std::to_string(i) + '|';
  return all;
}

class ReadWindowVfsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Db setup(path_, nullptr);
    setup.Run(std::string("PRAGMA journal_mode = ") + GetParam());
    setup.Run("CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kRows) + ") INSERT INTO t SELECT 'x' FROM n");
    setup.Run(Filled('a'));
  }

  TempDirectory directory_;
  std::string path_ = directory_.File("t.db");
};

TEST_P(ReadWindowVfsTest, ReadsSeeWhatAnotherConnectionWroteSince) {
  ASSERT_NE(detail::ReadWindowVfs(), nullptr);
  Db windowed(path_, detail::ReadWindowVfs());
  windowed.Run("PRAGMA cache_size = 8");  // pages are read from the file each time
  Db other(path_, nullptr);
  ASSERT_EQ(windowed.All(), Expected('a'));
  other.Run(Filled('b'));
  other.Run("PRAGMA wal_checkpoint(TRUNCATE)");  // in WAL mode, into the file itself
  // The last rows first: their pages are where the last read ended.
  EXPECT_EQ(windowed.All(kRows - 20), Expected('b', kRows - 20));
  EXPECT_EQ(windowed.All(), Expected('b'));
  other.Run(Filled('c'));
  EXPECT_EQ(windowed.All(kRows - 20), Expected('c', kRows - 20));
  EXPECT_EQ(windowed.All(), Expected('c'));
}

TEST_P(ReadWindowVfsTest, ReadsSeeTheConnectionsOwnWritesSpilledToTheFile) {
  Db windowed(path_, detail::ReadWindowVfs());
  windowed.Run("PRAGMA cache_size = 8");  // the change goes to the file before COMMIT
  windowed.Run("BEGIN");
  ASSERT_EQ(windowed.All(), Expected('a'));
  windowed.Run(Filled('d'));
  EXPECT_EQ(windowed.All(kRows - 20), Expected('d', kRows - 20));
  EXPECT_EQ(windowed.All(), Expected('d'));
  windowed.Run("COMMIT");
  EXPECT_EQ(windowed.All(), Expected('d'));
  Db other(path_, nullptr);
  EXPECT_EQ(other.All(), Expected('d'));
  windowed.Run("PRAGMA integrity_check");
}

INSTANTIATE_TEST_SUITE_P(Journals, ReadWindowVfsTest, ::testing::Values("DELETE", "WAL"));

}  // namespace
}  // namespace dorv::store::detail
