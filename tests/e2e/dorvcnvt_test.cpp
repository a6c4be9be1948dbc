// The converter as a user runs it: each of its four ends with its screen (rows,
// colours, cursor) and the files it leaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/legacy_catalogue.h"
#include "tests/support/other_connection.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::TempDirectory;

using dorv::testing::LegacyRow;
using dorv::testing::ReadWholeFile;

constexpr const char* kTitle = "                           Dorv Convert version 1.30\n";
constexpr const char* kIntroduction =
    "This program converts previous Dorv databases (filename: DORV-DB.MDB\n"
    "to the new format required for Dorv versions 1.3 and above (filaname:\n"
    "DORV-DB2.MDB).  This will allow the long (200 character) file descriptions\n"
    "now supported by 4DOS.\n"
    "\n"
    "Building File Name Index...\n"
    "Building Volume Name Index...\n"
    "Building File Size Index...\n";
constexpr const char* kRefusal =
    "A DORV-DB2.MDB file already exists.  You only need to convert the\n"
    "old DORV-DB.MDB file once.  If an error has occurred you must\n"
    "delete the current DORV-DB2.MDB file before running DORVCNVT again.\n";

class DorvcnvtRun : public ::testing::Test {
 protected:
  PtyOptions Dorvcnvt() {
    return ProgramIn(DORVCNVT_EXECUTABLE, home_.path());
  }

  // Runs the converter to its end, which must be a success without a word on
  // standard error.
  void RunToEnd(PtySession& session) {
    ExitStatus status = session.WaitForExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(session.StandardError(), "");
    EXPECT_EQ(StrayControls(session.RawOutput(), "\a"), "");
  }

  // Each listed row is in one attribute over the text it holds.
  static void ExpectAttribute(const PtySession& session, const std::vector<int>& rows, int attribute) {
    for (int row : rows) {
      std::string text = session.RowText(row);
      size_t length = text.find_last_not_of(' ') + 1;
      for (size_t column = 1; column <= length; ++column) {
        ASSERT_EQ(session.CellAt(row, static_cast<int>(column)).PcAttribute(), attribute)
            << "row " << row << ", column " << column;
      }
    }
  }

  // A message end: the lines in attribute 10, the bell once, the cursor at column 1.
  static void ExpectMessageEnd(const PtySession& session, const std::vector<int>& rows, int cursor_row) {
    ExpectAttribute(session, rows, 0x0A);
    EXPECT_EQ(session.CursorRow(), cursor_row);
    EXPECT_EQ(session.CursorColumn(), 1);
    EXPECT_EQ(session.bell_count(), 1);
  }

  std::vector<std::string> Files() const { return home_.Names(); }

  // Enough rows for the copy to take a while, each of its own name.
  void MakeLargeLegacy() {
    std::vector<store::LegacyCatalogueRecord> rows;
    for (int i = 0; i < kLargeRows; ++i) rows.push_back(LegacyRow("DISK" + std::to_string(i % 300), std::to_string(i)));
    dorv::testing::MakeLegacyCatalogue(legacy_, rows);
  }
  static constexpr int kLargeRows = 100000;
  static constexpr const char* kLargeCount = "Converting Record:   100000";

  // Whatever the directory holds besides the two databases.
  std::vector<std::string> OtherFiles() const {
    std::vector<std::string> names = Files();
    std::erase_if(names, [](const std::string& name) { return name == "DORV-DB.MDB" || name == "DORV-DB2.MDB"; });
    return names;
  }

  // A whole conversion of the large legacy catalogue, sound and with every row.
  void ExpectWholeConversion() const {
    EXPECT_EQ(dorv::testing::IntegrityCheck(fresh_), "ok");
    EXPECT_EQ(dorv::testing::CatalogueRows(fresh_).size(), static_cast<size_t>(kLargeRows));
  }

  TempDirectory home_;
  std::string legacy_ = home_.File("DORV-DB.MDB");
  std::string fresh_ = home_.File("DORV-DB2.MDB");
};

TEST_F(DorvcnvtRun, NormalRunCopiesEveryRowAndEndsOnRow22) {
  auto full = LegacyRow("WORK", "LETTER  .TXT", std::string(40, 'L'), 1234);
  full.CFLAG1 = "?";
  full.CFLAG2 = -2;
  dorv::testing::MakeLegacyCatalogue(legacy_, {LegacyRow("WORK", "ZED     .   "), full, LegacyRow("GAMES", "A")});
  std::string legacy_bytes = ReadWholeFile(legacy_);

  PtySession session(Dorvcnvt());
  RunToEnd(session);
  EXPECT_EQ(session.Picture(), std::string(kTitle) + "\n\n" + kIntroduction +
                                   "Converting Record:   3\n"
                                   "\n"
                                   "Conversion complete.\n"
                                   "\n"
                                   "Thanks for using DORV.\n");
  EXPECT_EQ(session.CursorRow(), 22);
  EXPECT_EQ(session.CursorColumn(), 1);
  ExpectAttribute(session, {1}, 0x1E);
  EXPECT_EQ(session.CellAt(1, 79).PcAttribute(), 0x1E);  // the whole 79-column title line
  ExpectAttribute(session, {4, 5, 6, 7, 9, 10, 11}, 0x0A);
  ExpectAttribute(session, {12, 14, 16}, 0x0C);
  EXPECT_EQ(session.bell_count(), 0);

  auto rows = dorv::testing::CatalogueRows(fresh_);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].CFILENAME.view(), "A           ");
  EXPECT_EQ(rows[1].CFILENAME.view(), "LETTER  .TXT");
  EXPECT_EQ(rows[1].CFILEDESC.view(), std::string(40, 'L') + std::string(160, ' '));
  EXPECT_EQ(rows[1].CFLAG1.view(), "?");
  EXPECT_EQ(rows[1].CFLAG2, -2);
  EXPECT_EQ(rows[1].CFILESIZE, 1234);
  EXPECT_EQ(rows[2].CFILENAME.view(), "ZED     .   ");
  EXPECT_EQ(ReadWholeFile(legacy_), legacy_bytes);
  EXPECT_EQ(Files(), (std::vector<std::string>{"DORV-DB.MDB", "DORV-DB2.MDB"}));

  // Where the disks came from is not known: the table is there, empty, with the
  // triggers that keep it.
  dorv::testing::OtherConnection catalogue(fresh_);
  auto count = [&](const char* sql) {
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(catalogue.db(), sql, -1, &query, nullptr), SQLITE_OK) << sql;
    const int64_t n = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
    sqlite3_finalize(query);
    return n;
  };
  EXPECT_EQ(count("SELECT count(*) FROM DiskSources"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'CatTable2' AND "
                  "name LIKE 'DiskSources%'"),
            3);
}

TEST_F(DorvcnvtRun, EmptyLegacyTableGivesAnEmptyCatalogueAndTheNormalEnd) {
  dorv::testing::MakeLegacyCatalogue(legacy_, {});
  PtySession session(Dorvcnvt());
  RunToEnd(session);
  EXPECT_EQ(session.Picture(), std::string(kTitle) + "\n\n" + kIntroduction +
                                   "\n"
                                   "\n"
                                   "Conversion complete.\n"
                                   "\n"
                                   "Thanks for using DORV.\n");
  EXPECT_EQ(session.CursorRow(), 22);
  EXPECT_EQ(session.CursorColumn(), 1);
  EXPECT_TRUE(dorv::testing::CatalogueRows(fresh_).empty());  // walks FileName
  store::KeyedTableStore store;
  store.Open(fresh_, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1, store::Access::kReadOnly);
  for (const char* index : {"VolName", "DSize"}) EXPECT_NO_THROW(store.SelectIndex(1, index)) << index;
}

TEST_F(DorvcnvtRun, MissingLegacyFileIsSaidAndNothingIsCreated) {
  PtySession session(Dorvcnvt());
  RunToEnd(session);
  EXPECT_EQ(session.Picture(), std::string(kTitle) + "\n" + "Old file '" + legacy_ +
                                   "' was not found!\n"
                                   "Please place DORVCNVT.EXE in the same directory as your DORV-DB.MDB file\n"
                                   "and rerun DORVCNVT.EXE.\n");
  ExpectMessageEnd(session, {3, 4, 5}, 12);
  EXPECT_TRUE(Files().empty());
}

TEST_F(DorvcnvtRun, ExistingNewFileIsSaidAndBothFilesStayAsTheyWere) {
  dorv::testing::MakeLegacyCatalogue(legacy_, {LegacyRow("WORK", "A")});
  // Found by the case rule under another spelling.
  std::string existing = home_.File("dorv-db2.mdb");
  dorv::testing::MakeLegacyCatalogue(existing, {LegacyRow("OTHER", "B")});
  std::string legacy_bytes = ReadWholeFile(legacy_);
  std::string existing_bytes = ReadWholeFile(existing);

  PtySession session(Dorvcnvt());
  RunToEnd(session);
  EXPECT_EQ(session.Picture(), std::string(kTitle) + "\n\n\n" + kRefusal);
  ExpectMessageEnd(session, {5, 6, 7}, 12);
  EXPECT_EQ(ReadWholeFile(legacy_), legacy_bytes);
  EXPECT_EQ(ReadWholeFile(existing), existing_bytes);
  EXPECT_EQ(Files(), (std::vector<std::string>{"DORV-DB.MDB", "dorv-db2.mdb"}));
}

TEST_F(DorvcnvtRun, StoreFailureIsReportedOnStandardError) {
  dorv::testing::WriteWholeFile(legacy_, std::string(2048, 'x'));
  PtySession session(Dorvcnvt());
  ExitStatus status = session.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(session.StandardError(), "dorvcnvt: " + legacy_ + ": file is not a database\n");
  EXPECT_EQ(session.CursorRow(), 3);  // column 1 of the output row
  EXPECT_EQ(session.CursorColumn(), 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"DORV-DB.MDB"}));
}

// Killed at any moment, the converter leaves DORV-DB2.MDB whole or not at all, and
// the next run converts (or refuses a whole file) and clears what the kill left.
TEST_F(DorvcnvtRun, KilledAtAnyMomentLeavesNoPartOfACatalogueAndTheNextRunConverts) {
  MakeLargeLegacy();
  struct Moment {
    const char* name;
    std::function<bool(const PtySession&)> reached;
    std::optional<bool> kept;  // whether the final name must have been given by then
  };
  const Moment moments[] = {
      {"the staged file made", [&](const PtySession&) { return !OtherFiles().empty(); }, false},
      {"copying", [](const PtySession& s) { return s.RowText(12).starts_with("Converting Record:"); }, false},
      {"every row copied", [](const PtySession& s) { return s.RowText(12).starts_with(kLargeCount); }, {}},
      {"the closing lines", [](const PtySession& s) { return s.RowText(14).starts_with("Conversion complete."); },
       true},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    std::filesystem::remove(fresh_);
    {
      PtySession session(Dorvcnvt());
      ASSERT_TRUE(session.WaitUntil([&] { return moment.reached(session); }));
      session.Signal(SIGKILL);
      ExitStatus status = session.WaitForExit();
      // After the closing lines the run may have ended on its own before the kill.
      if (!(moment.kept == true && status.exited && status.code == 0)) {
        EXPECT_EQ(status.signal, SIGKILL);
      }
    }
    bool kept = std::filesystem::exists(fresh_);
    if (moment.kept) {
      EXPECT_EQ(kept, *moment.kept);
    }
    if (moment.kept == false) {
      EXPECT_EQ(OtherFiles().size(), 1u);  // the staged file
    }
    if (kept) ExpectWholeConversion();

    PtyOptions options = Dorvcnvt();
    options.timeout = std::chrono::seconds(60);
    PtySession again(options);
    RunToEnd(again);
    const std::string end = kept ? "A DORV-DB2.MDB file already exists." : "Conversion complete.";
    EXPECT_TRUE(again.RowText(kept ? 5 : 14).starts_with(end)) << again.Picture();
    ExpectWholeConversion();
    EXPECT_EQ(Files(), (std::vector<std::string>{"DORV-DB.MDB", "DORV-DB2.MDB"}));
  }
}

// A converter held mid-copy while another converter or a dorv makes the catalogue:
// the one that made it keeps it, and the held one is refused below its progress
// line once it has copied everything.
TEST_F(DorvcnvtRun, CatalogueMadeWhileAConversionRunsIsKeptAndTheConversionRefused) {
  MakeLargeLegacy();
  TempDirectory disk;
  dorv::testing::WriteWholeFile(disk.File("A.TXT"), "text");
  struct Case {
    const char* name;
    std::function<void()> make_catalogue;
    std::string catalogue;
  };
  const Case cases[] = {
      {"another converter",
       [&] {
         PtyOptions options = Dorvcnvt();
         options.timeout = std::chrono::seconds(60);
         PtySession other(options);
         RunToEnd(other);
         EXPECT_EQ(other.RowText(14).substr(0, 20), "Conversion complete.");
       },
       "DORV-DB2.MDB"},
      {"dorv",
       [&] {
         PtyOptions options = ProgramIn(DORV_EXECUTABLE, home_.path(), {"/n"});
         options.environment["DORV_DRIVE_A"] = disk.path();
         PtySession dorv(options);
         ASSERT_TRUE(dorv.WaitForText("Volume ID of Disk in Drive A: is:"));
         dorv.Send("\r");
         EXPECT_EQ(dorv.WaitForExit().code, 0);
       },
       "dorv-db2.mdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fresh_);
    PtyOptions options = Dorvcnvt();
    options.timeout = std::chrono::seconds(60);
    PtySession held(options);
    ASSERT_TRUE(held.WaitUntil([&] { return held.RowText(12).starts_with("Converting Record:"); }));
    held.Signal(SIGSTOP);
    const std::vector<std::string> staged = OtherFiles();
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(staged[0].starts_with("DORV-DB2.MDB.unfinished-conversion-")) << staged[0];

    c.make_catalogue();
    std::string made = ReadWholeFile(home_.File(c.catalogue));
    // The held converter's file is not taken for an abandoned one.
    std::vector<std::string> others = staged;
    if (c.catalogue == "dorv-db2.mdb") others.push_back(c.catalogue);
    EXPECT_EQ(OtherFiles(), others);
    held.Signal(SIGCONT);
    RunToEnd(held);
    EXPECT_EQ(held.Picture(), std::string(kTitle) + "\n\n" + kIntroduction + kLargeCount + "\n\n" + kRefusal);
    ExpectMessageEnd(held, {14, 15, 16}, 18);
    EXPECT_TRUE(ReadWholeFile(home_.File(c.catalogue)) == made) << "the catalogue was changed";
    EXPECT_EQ(Files(), (std::vector<std::string>{"DORV-DB.MDB", c.catalogue}));
  }
  auto rows = dorv::testing::StoredRows(home_.File("dorv-db2.mdb"));
  ASSERT_EQ(rows.size(), 2u);  // dorv's disk: its file and its free space
  EXPECT_EQ(rows[0].name, "A       .TXT");
}

}  // namespace
}  // namespace dorv::e2e
