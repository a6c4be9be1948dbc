#include "store/replace_disk_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/catalogue_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::store {
namespace {

class ReplaceDiskRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.Open(directory.File("dorv-db2.mdb"), kCatalogueTable, CatalogueRecord::Layout(), handle);
    store.CreateIndex(handle, "VolName", "CDiskLabel", true);
  }

  static std::vector<CatalogueRecord> Disk(const std::string& label, int files) {
    std::vector<CatalogueRecord> rows;
    for (int i = 0; i < files; ++i) {
      rows.push_back(FileRow(label, {"F" + std::to_string(i), "TXT", i, " 3-07-94", "13:05 ", ""}));
    }
    rows.push_back(FreeSpaceRow(label, 1000));
    return rows;
  }

  void Insert(const std::vector<CatalogueRecord>& rows) {
    for (const auto& row : rows) store.Insert(handle, row);
  }

  // Rows per label, the label's blanks trimmed.
  std::map<std::string, int> RowsPerLabel() {
    std::map<std::string, int> counts;
    CatalogueRecord row;
    for (store.MoveFirst(handle); !store.EndOfTable(handle); store.MoveNext(handle)) {
      store.Retrieve(handle, row);
      std::string label = row.CDISKLABEL.str();
      ++counts[label.substr(0, label.find_last_not_of(' ') + 1)];
    }
    return counts;
  }

  testing::TempDirectory directory;
  KeyedTableStore store;
  int16_t handle = 1;
};

TEST_F(ReplaceDiskRowsTest, OldRowsGoNewRowsComeOtherDisksStayAndProgressFollowsTheSteps) {
  Insert(Disk("OLD", 50));
  Insert(Disk("KEEP", 50));
  Insert(Disk("OLDER", 3));  // a longer label that begins with the same letters
  std::vector<std::string> steps;
  ReplaceProgress progress{[&] { steps.push_back("deleting, " + std::to_string(store.RowCount(handle))); },
                           [&] { steps.push_back("adding, " + std::to_string(store.RowCount(handle))); }};

  EXPECT_TRUE(ReplaceDiskRows(store, handle, "OLD", Disk("OLD", 4), progress));
  EXPECT_EQ(steps, (std::vector<std::string>{"deleting, 106", "adding, 55"}));
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"KEEP", 51}, {"OLD", 5}, {"OLDER", 4}}));

  steps.clear();
  EXPECT_FALSE(ReplaceDiskRows(store, handle, "NEW", Disk("NEW", 1), progress));
  EXPECT_EQ(steps, (std::vector<std::string>{"adding, 60"}));
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"KEEP", 51}, {"NEW", 2}, {"OLD", 5}, {"OLDER", 4}}));
}

// A disk that holds nothing keeps no rows at all, not even a free-space row.
TEST_F(ReplaceDiskRowsTest, EmptyDiskRemovesTheOldRowsAndAddsNone) {
  Insert(Disk("OLD", 2));
  bool adding = false;
  EXPECT_TRUE(ReplaceDiskRows(store, handle, "OLD", {}, {{}, [&] { adding = true; }}));
  EXPECT_FALSE(adding);
  EXPECT_EQ(store.RowCount(handle), 0);
}

TEST_F(ReplaceDiskRowsTest, FailureOnTheWayKeepsTheOldRowsWhole) {
  Insert(Disk("OLD", 20));
  auto fail = [] { throw std::runtime_error("stopped"); };
  EXPECT_THROW(ReplaceDiskRows(store, handle, "OLD", Disk("OLD", 3), {{}, fail}), std::runtime_error);
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"OLD", 21}}));

  // A row the table refuses (a unique index over the names) fails the replacement half-way.
  store.CreateIndex(handle, "Unique", "CFILENAME", false);
  std::vector<CatalogueRecord> rows = Disk("OLD", 2);
  rows.push_back(rows.front());
  EXPECT_THROW(ReplaceDiskRows(store, handle, "OLD", rows), StoreFailure);
  EXPECT_EQ(RowsPerLabel(), (std::map<std::string, int>{{"OLD", 21}}));
}

}  // namespace
}  // namespace dorv::store
