/*
 * Opens a catalogue in a temporary directory through OpenCatalogue and checks the fake screen, the
 * returned handle and the file itself. The cases differ in what stands at the path beforehand: no
 * file, a finished catalogue, an empty database, one that lacks an index, or one that another
 * thread is just making. Progress lines are expected where the file did not exist, and silence
 * where it did. ExpectIndexesWork then walks the three indexes, so that a quiet open is still
 * shown to have done its work.
 */
#include "store/open_catalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/catalogue_record.h"
#include "tests/support/fake_console.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::TempDirectory;

std::string RowText(const platform::Display& display, int row) {
  std::string text;
  // Screen columns count from 1. A blank row gives an empty string: find_last_not_of returns npos,
  // and npos + 1 wraps round to 0.
  for (int column = 1; column <= 80; ++column) text += static_cast<char>(display.CellAt(row, column).character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The walk of an index works only when the index exists over its column.
void ExpectIndexesWork(KeyedTableStore& store, int16_t handle) {
  for (const char* index : {"FileName", "VolName", "DSize"}) {
    store.SelectIndex(handle, index);
    store.MoveFirst(handle);
  }
}

class OpenCatalogueTest : public ::testing::Test {
 protected:
  // Declared first because path is built from it, and so destroyed last, after the store that
  // worked in it.
  TempDirectory directory;
  std::string path = directory.File("dorv-db2.mdb");
  testing::FakeConsole fake;
  KeyedTableStore store;
  int16_t screen_row = 5;
  int16_t handle = 0;
};

TEST_F(OpenCatalogueTest, NewFileGetsItsIndexesWithThreeProgressLines) {
  OpenCatalogue(fake.console, store, path, screen_row, handle);
  EXPECT_EQ(handle, 1);
  // The row goes in as 5 and moves down once per message: 5 + 3 = 8, the first row still free.
  EXPECT_EQ(screen_row, 8);
  EXPECT_EQ(RowText(fake.display, 5), "Building File Name Index...");
  EXPECT_EQ(RowText(fake.display, 6), "Building Volume Name Index...");
  EXPECT_EQ(RowText(fake.display, 7), "Building File Size Index...");
  for (int row = 5; row <= 7; ++row) EXPECT_EQ(fake.display.CellAt(row, 1).attribute, 10);
  EXPECT_EQ(RowText(fake.display, 8), "");
  ExpectIndexesWork(store, handle);
  store.CloseAll();
  EXPECT_TRUE(std::filesystem::exists(path));  // even with nothing inserted
}

TEST_F(OpenCatalogueTest, ExistingFileOpensWithoutOutputAndKeepsItsRows) {
  OpenCatalogue(fake.console, store, path, screen_row, handle);
  CatalogueRecord record;
  record.CDISKLABEL = "DISK";
  store.Insert(handle, record);
  store.CloseAll();

  // A fresh console, so that anything the second open writes stands out against blank rows.
  testing::FakeConsole second;
  int16_t row = 5;
  // Another spelling of the same name finds the same file.
  OpenCatalogue(second.console, store, directory.File("DORV-DB2.MDB"), row, handle);
  EXPECT_EQ(row, 5);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(RowText(second.display, r), "") << r;
  EXPECT_EQ(store.RowCount(handle), 1);
  ExpectIndexesWork(store, handle);
}

TEST_F(OpenCatalogueTest, ExistingFileWithoutTheTableGetsItQuietly) {
  testing::WriteWholeFile(path, "");  // an empty file is an empty database
  // The file exists, so no progress is shown, although the table and its indexes still have to be
  // made.
  OpenCatalogue(fake.console, store, path, screen_row, handle);
  EXPECT_EQ(screen_row, 5);
  EXPECT_EQ(RowText(fake.display, 5), "");
  ExpectIndexesWork(store, handle);
}

TEST_F(OpenCatalogueTest, ExistingFileMissingAnIndexGetsItQuietly) {
  {
    KeyedTableStore maker;
    maker.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1);
    maker.CreateIndex(1, "FileName", "CFileName", true);
    maker.CreateIndex(1, "DSize", "CFileSize", true);
    maker.Insert(1, CatalogueRecord{});
  }
  // FileName and DSize are there already and VolName is not; adding it must keep the row inserted
  // above.
  OpenCatalogue(fake.console, store, path, screen_row, handle);
  EXPECT_EQ(screen_row, 5);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(RowText(fake.display, r), "") << r;
  ExpectIndexesWork(store, handle);
  EXPECT_EQ(store.RowCount(handle), 1);
}

// Two first runs at once: the second starts while the first holds its transaction
// between the table and the indexes, waits for it, and finds everything made.
TEST_F(OpenCatalogueTest, TwoFirstRunsAtOnceBothSucceed) {
  std::thread second;
  // Keeps this text if the thread does not reach its end, so the comparison with an empty string
  // fails then too.
  std::string second_failure = "not run";
  auto start_second = [&](const IndexDeclaration& index) {
    // One index is picked out because assigning to a std::thread that is still joinable would end
    // the program.
    if (index.name != "FileName") return;
    second = std::thread([&] {
      testing::FakeConsole other;
      KeyedTableStore other_store;
      int16_t row = 5, other_handle = 0;
      try {
        OpenCatalogue(other.console, other_store, path, row, other_handle);
        ExpectIndexesWork(other_store, other_handle);
        second_failure = "";
      } catch (const StoreFailure& failure) {
        second_failure = failure.what();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the second is now waiting for the lock
  };
  store.Open(path, kCatalogueTable, CatalogueRecord::Layout(), 1,
             std::vector<IndexDeclaration>{{"FileName", "CFileName", true},
                                           {"VolName", "CDiskLabel", true},
                                           {"DSize", "CFileSize", true}},
             start_second);
  // Shows that the callback ran, since joining an empty thread throws. After the join,
  // second_failure can be read without a race.
  ASSERT_TRUE(second.joinable());
  second.join();
  EXPECT_EQ(second_failure, "");
  ExpectIndexesWork(store, 1);
}

TEST_F(OpenCatalogueTest, TakesTheNextFreeHandle) {
  store.Open(directory.File("other.mdb"), kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), 1);
  OpenCatalogue(fake.console, store, path, screen_row, handle);
  EXPECT_EQ(handle, 2);
}

}  // namespace
}  // namespace dorv::store
