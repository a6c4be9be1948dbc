#include "converter/converter_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "console/program_main.h"
#include "store/catalogue_search.h"
#include "store/open_catalogue.h"
#include "store/replace_disk_rows.h"
#include "tests/support/fake_console.h"
#include "tests/support/legacy_catalogue.h"
#include "tests/support/other_connection.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::converter {
namespace {

using testing::LegacyRow;

std::string RowText(const platform::Display& display, int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column) text += static_cast<char>(display.CellAt(row, column).character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class ConverterTest : public ::testing::Test {
 protected:
  // Runs the converter in its frame with DORV_HOME at the directory; the exit code.
  int Run() { return Run(fake); }
  static int Run(testing::FakeConsole& fake_console) {
    store::KeyedTableStore store;
    fake_console.console.AddCloser([&] { store.CloseAll(); });
    return console::RunInFrame(fake_console.console, "dorvcnvt", [&](console::Console& console, int16_t& screen_row) {
      RunConverter(console, store, screen_row);
    });
  }

  testing::TempDirectory directory;
  std::string legacy = directory.File("DORV-DB.MDB");
  std::string fresh = directory.File("DORV-DB2.MDB");
  testing::FakeConsole MakeConsole() const {
    return testing::FakeConsole(testing::FakeConsoleOptions().Environment({{"DORV_HOME", directory.path()}}));
  }
  testing::FakeConsole fake = MakeConsole();
};

TEST_F(ConverterTest, CopiesEveryRowUnchangedWithDescriptionsWidened) {
  auto full = LegacyRow("DISK1", "FULL    .TXT", std::string(40, 'd'), -7);
  full.CFLAG1 = "X";
  full.CFLAG2 = -12345;
  store::LegacyCatalogueRecord free_space;  // zero bytes, as the free-space row is made
  free_space.CDISKLABEL = "DISK1";
  free_space.CFILESIZE = 1213952;
  free_space.CFLAG1 = "F";
  testing::MakeLegacyCatalogue(legacy, {LegacyRow("DISK2", "B       .   ", "<DIR> old"), full, free_space,
                                        LegacyRow("DISK1", "B       .   ", std::string("x\0y", 3))});
  std::string legacy_bytes = testing::ReadWholeFile(legacy);

  EXPECT_EQ(Run(), 0);
  auto rows = testing::CatalogueRows(fresh);
  ASSERT_EQ(rows.size(), 4u);
  // FileName order; equal names in the legacy order.
  EXPECT_EQ(rows[0].CFILENAME.view(), std::string(12, '\0'));
  EXPECT_EQ(rows[0].CFILEDESC.view(), std::string(40, '\0') + std::string(160, ' '));
  EXPECT_EQ(rows[0].CFILESIZE, 1213952);
  EXPECT_EQ(rows[0].CFLAG1.view(), "F");
  EXPECT_EQ(rows[1].CDISKLABEL.view(), "DISK2      ");
  EXPECT_EQ(rows[2].CFILEDESC.view(), std::string("x\0y", 3) + std::string(197, ' '));
  const store::CatalogueRecord& copied = rows[3];
  EXPECT_EQ(copied.CDISKLABEL.view(), "DISK1      ");
  EXPECT_EQ(copied.CFILENAME.view(), "FULL    .TXT");
  EXPECT_EQ(copied.CFILESIZE, -7);
  EXPECT_EQ(copied.CFILEDATE.view(), " 3-07-94");
  EXPECT_EQ(copied.CFILETIME.view(), " 9:30 ");
  EXPECT_EQ(copied.CFILEDESC.view(), std::string(40, 'd') + std::string(160, ' '));
  EXPECT_EQ(copied.CFLAG1.view(), "X");
  EXPECT_EQ(copied.CFLAG2, -12345);
  EXPECT_EQ(testing::ReadWholeFile(legacy), legacy_bytes);
  EXPECT_FALSE(std::filesystem::exists(legacy + "-journal"));
}

// Every object of the file, as SQLite keeps it.
std::vector<std::string> Schema(const std::string& path) {
  testing::FileQuery query(path, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name",
                           SQLITE_OPEN_READONLY);
  std::vector<std::string> objects;
  while (query.Next()) objects.push_back(query.Blob(0) + " " + query.Blob(1) + " on " + query.Blob(2) + ": " + query.Blob(3));
  return objects;
}

std::vector<int64_t> Rowids(const std::string& path, const std::string& sql) {
  testing::FileQuery query(path, sql, SQLITE_OPEN_READONLY);
  std::vector<int64_t> rowids;
  while (query.Next()) rowids.push_back(query.Integer(0));
  return rowids;
}

// Indexes made after the copy hold what indexes grown row by row held: the rows in
// the legacy FileName order under rowids 1 to n, the three indexes as dorv makes
// them, the search image and the sources' table with their triggers.
TEST_F(ConverterTest, CatalogueBuiltInBulkHoldsWhatARowByRowCopyHeld) {
  std::vector<store::LegacyCatalogueRecord> legacy_rows;
  const char* const names[] = {"README  .TXT", "A       .EXE", "\xe9T\xe9    .DOC", "README  .TXT", "Z", "A       .EXE"};
  for (int i = 0; i < 60; ++i) {
    auto row = LegacyRow("DISK" + std::to_string(i % 7), names[i % 6], "d" + std::to_string(i), (i * 7919) % 1000 - 300);
    row.CFLAG2 = static_cast<int16_t>(i - 30);
    legacy_rows.push_back(row);
  }
  store::LegacyCatalogueRecord free_space;  // zero bytes in the name, as the free-space row is made
  free_space.CDISKLABEL = "DISK3";
  free_space.CFILESIZE = 4096;
  free_space.CFLAG1 = "F";
  legacy_rows.insert(legacy_rows.begin() + 20, free_space);
  testing::MakeLegacyCatalogue(legacy, legacy_rows);
  ASSERT_EQ(Run(), 0);

  // The legacy rowids are the list's order, so equal names keep it.
  std::vector<size_t> order(legacy_rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return legacy_rows[a].CFILENAME.view() < legacy_rows[b].CFILENAME.view();
  });
  std::vector<testing::StoredRow> expected;
  for (size_t i : order) {
    const auto& old_row = legacy_rows[i];
    expected.push_back({std::string(old_row.CDISKLABEL.view()), std::string(old_row.CFILENAME.view()),
                        old_row.CFILESIZE, std::string(old_row.CFILEDATE.view()), std::string(old_row.CFILETIME.view()),
                        std::string(old_row.CFILEDESC.view()) + std::string(160, ' '),
                        std::string(old_row.CFLAG1.view()), old_row.CFLAG2});
  }
  EXPECT_EQ(testing::StoredRows(fresh), expected);
  EXPECT_EQ(Rowids(fresh, "SELECT min(rowid) FROM CatTable2"), std::vector<int64_t>{1});
  EXPECT_EQ(Rowids(fresh, "SELECT max(rowid) FROM CatTable2"), std::vector<int64_t>{static_cast<int64_t>(expected.size())});
  EXPECT_EQ(testing::IntegrityCheck(fresh), "ok");
  // Each index walked gives the rows in its key order, equal keys by rowid.
  for (const char* index : {"FileName", "VolName", "DSize"}) {
    SCOPED_TRACE(index);
    const std::string column = index == std::string("FileName") ? "CFILENAME"
                               : index == std::string("VolName") ? "CDISKLABEL"
                                                                  : "CFILESIZE";
    EXPECT_EQ(Rowids(fresh, "SELECT rowid FROM CatTable2 INDEXED BY " + std::string(index) + " ORDER BY " + column),
              Rowids(fresh, "SELECT rowid FROM CatTable2 NOT INDEXED ORDER BY " + column + ", rowid"));
  }

  // The same objects, to the byte, as dorv's own first write of those rows gives.
  std::string own = directory.File("own.mdb");
  {
    store::KeyedTableStore store;
    int16_t handle = 0, screen_row = 1;
    store::OpenCatalogue(fake.console, store, own, screen_row, handle);
    store::CatalogueRecord row;
    std::vector<store::CatalogueRecord> rows;
    for (const auto& old_row : legacy_rows) {
      row.CDISKLABEL = old_row.CDISKLABEL.view();
      rows.push_back(row);
    }
    store::ReplaceDiskRows(store, handle, "DISK0", rows);
  }
  EXPECT_EQ(Schema(fresh), Schema(own));

  // The image answers, with the rows and orders of the walk.
  store::KeyedTableStore store;
  store.Open(fresh, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1, store::Access::kReadOnly);
  std::vector<std::string> listed;
  store::CatalogueSearch search(store, 1, {".", false, false, false});
  store::CatalogueRecord row;
  while (search.Next(row)) listed.push_back(std::string(row.CFILENAME.view()) + std::string(row.CFILEDESC.view()));
  EXPECT_TRUE(search.UsesImage());
  std::vector<std::string> with_dot;
  for (const auto& stored : expected) {
    if ((stored.name + stored.description).find('.') != std::string::npos) with_dot.push_back(stored.name + stored.description);
  }
  EXPECT_EQ(listed, with_dot);
  store::CatalogueSearch free_report(store, 1, {"", false, true, false});
  ASSERT_TRUE(free_report.Next(row));
  EXPECT_EQ(row.CFILESIZE, 4096);
  EXPECT_TRUE(free_report.UsesImage());
  EXPECT_FALSE(free_report.Next(row));

  // A file in rollback-journal mode (bytes 18 and 19 of the header), none left beside it.
  std::string header = testing::ReadWholeFile(fresh).substr(0, 20);
  EXPECT_EQ(header.substr(18), std::string("\x01\x01", 2));
  EXPECT_FALSE(std::filesystem::exists(fresh + "-journal"));
}

// The row as the older converter made it: retrieved from the legacy walk and
// assigned column by column.
testing::StoredRow RowByRow(const store::LegacyCatalogueRecord& old_row) {
  store::CatalogueRecord row;
  row.CDISKLABEL = old_row.CDISKLABEL.view();
  row.CFILENAME = old_row.CFILENAME.view();
  row.CFILESIZE = old_row.CFILESIZE;
  row.CFILEDATE = old_row.CFILEDATE.view();
  row.CFILETIME = old_row.CFILETIME.view();
  row.CFILEDESC = old_row.CFILEDESC.view();
  row.CFLAG1 = old_row.CFLAG1.view();
  row.CFLAG2 = old_row.CFLAG2;
  return {std::string(row.CDISKLABEL.view()), std::string(row.CFILENAME.view()), row.CFILESIZE,
          std::string(row.CFILEDATE.view()),  std::string(row.CFILETIME.view()), std::string(row.CFILEDESC.view()),
          std::string(row.CFLAG1.view()),     row.CFLAG2};
}

// Values another tool may have left in the legacy table (text, NULL, numbers
// where bytes belong, widths too short or too long, integers past their width)
// come out as the walk and retrieve of the older converter gave them, in its
// order, also from a file in another text encoding; and a directory whose name
// holds what a URI would read is no obstacle.
TEST_F(ConverterTest, OddLegacyValuesComeOutAsRetrieveGaveThem) {
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    SCOPED_TRACE(encoding);
    const std::string home = directory.File(std::string("odd ?#%25 dir ") + encoding);
    std::filesystem::create_directory(home);
    const std::string odd_legacy = home + "/DORV-DB.MDB", odd_fresh = home + "/DORV-DB2.MDB";
    {
      testing::OtherConnection other(odd_legacy);
      ASSERT_EQ(other.Run(std::string("PRAGMA encoding = '") + encoding + "'; CREATE TABLE Other (A)"), SQLITE_OK);
    }
    testing::MakeLegacyCatalogue(odd_legacy, {LegacyRow("DISK", "PLAIN   .TXT", "plain", 10)});
    // The header's text encoding: 1 for UTF-8, 2 for UTF-16le.
    ASSERT_EQ(testing::ReadWholeFile(odd_legacy)[59], encoding == std::string("UTF-8") ? 1 : 2);
    {
      testing::OtherConnection other(odd_legacy);
      ASSERT_EQ(other.Run("INSERT INTO CatTable VALUES "
                          "('TEXTLABEL', 'text.name', '123abc', NULL, 42, 'caf\xc3\xa9 text', 'F', '7'), "
                          "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
                          "(x'00ff', x'41424344454647484950515253', 9999999999, 1.5, -2.25, "
                          "  randomblob(60), x'', 40000), "
                          "(12345678901234, 'PLAIN   .TXT', -9999999999, 'date', 'time', 3.0, 'xyz', -40000)"),
                SQLITE_OK);
    }
    std::vector<testing::StoredRow> expected;
    {
      store::KeyedTableStore store;
      store.Open(odd_legacy, store::kLegacyCatalogueTable, store::LegacyCatalogueRecord::Layout(), 1,
                 store::Access::kReadOnly);
      store.SelectIndex(1, "FileName");
      store::LegacyCatalogueRecord old_row;
      for (store.MoveFirst(1); !store.EndOfTable(1); store.MoveNext(1)) {
        store.Retrieve(1, old_row);
        expected.push_back(RowByRow(old_row));
      }
    }
    std::string legacy_bytes = testing::ReadWholeFile(odd_legacy);
    testing::FakeConsole odd_console(testing::FakeConsoleOptions().Environment({{"DORV_HOME", home}}));
    ASSERT_EQ(Run(odd_console), 0);
    EXPECT_EQ(testing::StoredRows(odd_fresh), expected);
    EXPECT_EQ(RowText(odd_console.display, 12), "Converting Record:   5");
    EXPECT_EQ(testing::ReadWholeFile(odd_legacy), legacy_bytes);
  }
}

// The legacy 16-bit counter would wrap at 32,768; the last count shown is the true one.
TEST_F(ConverterTest, ProgressLineEndsOnTheTrueCountPast32767) {
  std::vector<store::LegacyCatalogueRecord> rows;
  for (int i = 0; i < 40000; ++i) rows.push_back(LegacyRow("DISK", std::to_string(i % 977)));
  testing::MakeLegacyCatalogue(legacy, rows);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(RowText(fake.display, 12), "Converting Record:   40000");
  EXPECT_EQ(testing::CatalogueRows(fresh).size(), 40000u);
}

TEST_F(ConverterTest, StoreFailuresEndWithTheReport) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make_legacy;
    std::string message;
  };
  const Case cases[] = {
      {"not a database", [](const std::string& path) { testing::WriteWholeFile(path, std::string(2048, 'x')); },
       "file is not a database"},
      {"no CatTable",
       [](const std::string& path) {
         store::KeyedTableStore store;
         store.Open(path, "Other", store::LegacyCatalogueRecord::Layout(), 1);
       },
       "no such table: CatTable"},
      {"no FileName index", [](const std::string& path) { testing::MakeLegacyCatalogue(path, {}, false); },
       "no such index: FileName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(legacy);
    std::filesystem::remove(fresh);
    c.make_legacy(legacy);
    std::string legacy_bytes = testing::ReadWholeFile(legacy);
    testing::FakeConsole case_console = MakeConsole();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(case_console), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dorvcnvt: " + legacy + ": " + c.message + "\n");
    EXPECT_EQ(testing::ReadWholeFile(legacy), legacy_bytes);
  }
}

// Two converters started together: one converts, the other is refused as when the
// file was there before it started, never a store failure and never rows twice.
TEST_F(ConverterTest, OfTwoConvertersStartedTogetherOneConvertsAndTheOtherIsRefused) {
  std::vector<store::LegacyCatalogueRecord> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(LegacyRow("DISK", std::to_string(i)));
  testing::MakeLegacyCatalogue(legacy, rows);
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    std::filesystem::remove(fresh);
    testing::FakeConsole consoles[2] = {MakeConsole(), MakeConsole()};
    int exit_codes[2] = {-1, -1};
    std::latch start(2);
    auto convert = [&](int i) {
      start.arrive_and_wait();
      exit_codes[i] = Run(consoles[i]);
    };
    std::thread first(convert, 0), second(convert, 1);
    first.join();
    second.join();
    int refused = 0;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(exit_codes[i], 0);
      for (int row = 1; row <= 25; ++row) {
        if (RowText(consoles[i].display, row) == "A DORV-DB2.MDB file already exists.  You only need to convert the") {
          ++refused;
        }
      }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(testing::CatalogueRows(fresh).size(), rows.size());
  }
}

}  // namespace
}  // namespace dorv::converter
