#include "converter/converter_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "console/program_main.h"
#include "tests/support/fake_console.h"
#include "tests/support/legacy_catalogue.h"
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
