#include "store/open_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/catalogue_record.h"
#include "tests/support/fake_console.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

using testing::TempDirectory;

std::string RowText(const platform::Display& display, int row) {
  std::string text;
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
  OpenCatalogue(fake.console, store, path, screen_row, handle);
  EXPECT_EQ(screen_row, 5);
  EXPECT_EQ(RowText(fake.display, 5), "");
  ExpectIndexesWork(store, handle);
}

TEST_F(OpenCatalogueTest, TakesTheNextFreeHandle) {
  store.Open(directory.File("other.mdb"), kLegacyCatalogueTable, LegacyCatalogueRecord::Layout(), 1);
  OpenCatalogue(fake.console, store, path, screen_row, handle);
  EXPECT_EQ(handle, 2);
}

}  // namespace
}  // namespace dorv::store
