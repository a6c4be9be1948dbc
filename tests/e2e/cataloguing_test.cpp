// Cataloguing disks as a user does it: dorv in a terminal over FAT images made by
// mkfs.fat and mtools, and over host folders, the label confirmed or typed, the
// summary read off the screen and the rows read back from the SQLite file itself.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/fat_image.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::FatImage;
using testing::FolderSnapshot;
using testing::MustRun;
using testing::SourceRow;
using testing::StoredSource;
using testing::StoredRow;
using testing::StoredRows;
using testing::TempDirectory;

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string Zeros(size_t width) { return std::string(width, '\0'); }

// A screen row as it must read: a path too long for 80 columns loses its left end.
std::string ScreenLine(const std::string& before, const std::string& path, const std::string& after) {
  const size_t around = before.size() + after.size();
  if (path.size() + around <= 80) return Padded(before + path + after, 80);
  return before + "..." + path.substr(path.size() - (80 - 3 - around)) + after;
}

class Cataloguing : public ::testing::Test {
 protected:
  // A 1.44 MB floppy; an empty label makes a disk without one.
  FatImage Floppy(const std::string& name, const std::string& label) {
    std::vector<std::string> options = {"-C", "-f", "2", "-r", "224"};
    FatImage image(disks_, name, 1440, options);
    if (!label.empty()) image.Label(label);
    return image;
  }

  // The work disk: two files, a subdirectory and a hidden description file.
  FatImage WorkDisk(const std::string& name = "work.img") {
    FatImage image = Floppy(name, "WORK");
    image.Copy("README.TXT", "read me\r\n", "1994-05-07 13:05:00");
    image.Copy("COMMAND", "x", "1993-07-04 09:30:00");
    image.MakeDirectory("DOCS", "1993-12-25 14:30:00");
    image.Copy("DESCRIPT.ION",
               "readme.txt The read-me file\r\n"
               "docs Old letters\r\n"
               "command A description long enough to wrap onto the next row of the screen\r\n");
    image.SetAttributes("+h", "DESCRIPT.ION");
    return image;
  }

  PtyOptions Dorv(std::vector<std::string> arguments, const std::string& drive_a) {
    PtyOptions options = ProgramIn(DORV_EXECUTABLE, home_.path(), std::move(arguments));
    options.environment["DORV_DRIVE_A"] = drive_a;
    return options;
  }

  std::string Database() const { return home_.File("dorv-db2.mdb"); }

  // The last disk's next-disk prompt answered: the drive is empty, Esc ends the
  // run; the rows it left.
  std::vector<StoredRow> RunOutOfDisks(PtySession& dorv) {
    dorv.Send(" ");
    EXPECT_TRUE(dorv.WaitForText("Drive A: is not ready."));
    dorv.Send("\x1b");
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    return StoredRows(Database());
  }

  TempDirectory disks_;
  TempDirectory home_;
};

TEST_F(Cataloguing, FirstRunFilesTheDiskAndListsItBack) {
  FatImage disk = WorkDisk();
  PtySession dorv(Dorv({}, disk.path()));
  ASSERT_TRUE(dorv.WaitForText("Volume ID of Disk in Drive A: is:  WORK"));
  // The field is being edited: yellow on blue.
  EXPECT_EQ(dorv.CellAt(3, 36).PcAttribute(), 0x1E);
  EXPECT_EQ(dorv.CellAt(3, 46).PcAttribute(), 0x1E);
  dorv.Send("\r");
  ExitStatus status = dorv.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(dorv.StandardError(), "");

  const std::string expected_top =
      "                               Dorv version 1.30\n"
      "\n"
      "Volume ID of Disk in Drive A: is:  WORK\n"
      "Loading directory...\n"
      "Loading description file...\n"
      "Building File Name Index...\n"
      "Building Volume Name Index...\n"
      "Building File Size Index...\n"
      "Adding new files to database...\n"
      "WORK        README  .TXT  5-07-94 13:05 The read-me file\n"
      "WORK        COMMAND .     7-04-93  9:30 A description long enough to wrap onto\n"
      "                                        the next row of the screen\n"
      "WORK        DOCS    .    12-25-93 14:30 <DIR> Old letters\n";
  std::string picture = dorv.Picture();
  EXPECT_EQ(picture.substr(0, expected_top.size()), expected_top);
  // The free figure depends on the image.
  EXPECT_EQ(dorv.RowText(14).substr(0, 12), "WORK        ");
  EXPECT_EQ(dorv.RowText(14).substr(24, 5), " Free");
  EXPECT_EQ(dorv.RowText(15), std::string(80, ' '));
  EXPECT_EQ(dorv.RowText(16).substr(0, 20), "Total records:   4  ");
  EXPECT_EQ(dorv.CursorRow(), 17);
  EXPECT_EQ(dorv.CursorColumn(), 1);
  // Listing lines in yellow, progress in light green, the field left in yellow.
  EXPECT_EQ(dorv.CellAt(3, 36).PcAttribute(), 0x0E);
  EXPECT_EQ(dorv.CellAt(4, 1).PcAttribute(), 0x0A);
  EXPECT_EQ(dorv.CellAt(10, 1).PcAttribute(), 0x0E);
  EXPECT_EQ(dorv.CellAt(10, 41).PcAttribute(), 0x0E);
  EXPECT_EQ(dorv.CellAt(16, 1).PcAttribute(), 0x0A);

  std::vector<StoredRow> rows = StoredRows(Database());
  ASSERT_EQ(rows.size(), 4u);
  const std::string label = Padded("WORK", 11);
  EXPECT_EQ(rows[0], (StoredRow{label, "README  .TXT", 9, " 5-07-94", "13:05 ", Padded("The read-me file", 200),
                                std::string(1, '\0'), 0}));
  EXPECT_EQ(rows[1].name, "COMMAND .   ");
  EXPECT_EQ(rows[1].time, " 9:30 ");
  EXPECT_EQ(rows[2], (StoredRow{label, "DOCS    .   ", 0, "12-25-93", "14:30 ", Padded("<DIR> Old letters", 200),
                                "D", 0}));
  // The description file has no row of its own; the free row is zero bytes but
  // for its label, its figure and its kind.
  EXPECT_EQ(rows[3].flag1, "F");
  EXPECT_EQ(rows[3].label, label);
  EXPECT_GT(rows[3].size, 1000000);
  EXPECT_EQ(rows[3].name, Zeros(12));
  EXPECT_EQ(rows[3].date, Zeros(8));
  EXPECT_EQ(rows[3].time, Zeros(6));
  EXPECT_EQ(rows[3].description, Zeros(200));
}

// The summary paints its lines: a redirected run's output holds the description
// pieces and nothing else.
TEST_F(Cataloguing, TheSummarySendsOnlyTheDescriptionsToPlainOutput) {
  FatImage disk = WorkDisk();
  PtyOptions options = Dorv({"/n"}, disk.path());
  options.standard_output = Redirect::File(home_.File("out.txt"));
  PtySession dorv(options);
  ASSERT_TRUE(dorv.WaitForText("is:  WORK"));
  dorv.Send("\r");
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.StandardOutput(),
            "The read-me file\r\n"
            "A description long enough to wrap onto\r\n" +
                std::string(40, ' ') + "the next row of the screen\r\n"
                "<DIR> Old letters\r\n");
  // The screen shows the lines all the same.
  EXPECT_EQ(dorv.RowText(10).substr(0, 24), "WORK        README  .TXT");
  EXPECT_EQ(dorv.RowText(14).substr(24, 5), " Free");
}

TEST_F(Cataloguing, AgainReplacesTheDisksRowsWithOneSet) {
  FatImage disk = WorkDisk();
  for (int run = 0; run < 2; ++run) {
    if (run == 1) disk.Delete("COMMAND");
    PtySession dorv(Dorv({}, disk.path()));
    ASSERT_TRUE(dorv.WaitForText("is:  WORK"));
    dorv.Send("\r");
    ASSERT_EQ(dorv.WaitForExit().code, 0);
    if (run == 1) {
      EXPECT_EQ(dorv.RowText(6).substr(0, 45), "Deleting existing records for disk WORK...   ");
      EXPECT_EQ(dorv.CellAt(6, 1).PcAttribute(), 0x0C);
      EXPECT_EQ(dorv.RowText(7).substr(0, 31), "Adding new files to database...");
      EXPECT_TRUE(dorv.WaitForText("Total records:   3"));
    }
  }
  std::vector<StoredRow> rows = StoredRows(Database());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "README  .TXT");
  EXPECT_EQ(rows[1].name, "DOCS    .   ");
  EXPECT_EQ(rows[2].flag1, "F");
}

// A letter without a source is told which variable gives it one; a drive that no
// variable can make (not a letter) gets no such advice.
TEST_F(Cataloguing, ADriveThatDoesNotExistIsRefused) {
  FatImage disk = WorkDisk();
  struct Case {
    std::string drive;
    std::string shown;
    std::string hint;
  };
  for (const Case& c : {Case{"q:", "Drive q: is not valid.  ",
                             "dorv: drive Q: has no disk; set DORV_DRIVE_Q to an image, a device or a folder (see dorv(1))\n"},
                        Case{"1:", "Drive 1: is not valid.  ", ""},
                        Case{"\xC3\xA9:", "Drive \xC3\xA9: is not valid.  ", ""}}) {
    SCOPED_TRACE(c.drive);
    PtySession dorv(Dorv({c.drive}, disk.path()));
    ASSERT_EQ(dorv.WaitForExit().code, 0);
    EXPECT_EQ(dorv.RowText(3).substr(0, c.shown.size()), c.shown);
    EXPECT_EQ(dorv.CellAt(3, 1).PcAttribute(), 0x0C);
    EXPECT_EQ(dorv.CursorRow(), 5);
    EXPECT_EQ(dorv.bell_count(), 1);
    EXPECT_FALSE(std::filesystem::exists(Database()));
    EXPECT_EQ(dorv.StandardError(), c.hint);
  }
}

TEST_F(Cataloguing, NotReadyWaitsForADiskAndEscEnds) {
  const std::string later = disks_.File("later.img");
  PtySession dorv(Dorv({}, later));
  ASSERT_TRUE(dorv.WaitForText("press ESC to EXIT"));
  EXPECT_EQ(dorv.RowText(3).substr(0, 31), "         Drive A: is not ready.");
  EXPECT_EQ(dorv.RowText(4).substr(9), Padded("Please insert a disk into Drive A: and press a key or", 71));
  EXPECT_EQ(dorv.RowText(5).substr(9, 19), "press H for Help or");
  EXPECT_EQ(dorv.RowText(6).substr(9, 17), "press ESC to EXIT");
  EXPECT_EQ(dorv.CellAt(3, 10).PcAttribute(), 0x0C);
  // A key with no disk shows the block again; the disk that then appears is read.
  dorv.Send("x");
  ASSERT_TRUE(dorv.WaitUntil([&] { return dorv.bell_count() >= 2; }));
  FatImage disk = WorkDisk("later.img");
  dorv.Send("\x1b[A");  // a key without an ASCII code retries too
  ASSERT_TRUE(dorv.WaitForText("is:  WORK"));
  dorv.Send("\x1b");
  ExitStatus status = dorv.WaitForExit();
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(dorv.RowText(4).substr(0, 16), "Aborted by user.");
  EXPECT_EQ(dorv.CursorRow(), 6);
  EXPECT_FALSE(std::filesystem::exists(Database()));

  // Esc at the block: the cursor below it. One source has no line below the
  // block, and N only tries it again.
  PtySession gone(Dorv({}, disks_.File("missing.img")));
  ASSERT_TRUE(gone.WaitForText("press ESC to EXIT"));
  gone.Send("n");
  ASSERT_TRUE(gone.WaitUntil([&] { return gone.bell_count() >= 2; }));
  gone.Send("\x1b");
  EXPECT_EQ(gone.WaitForExit().code, 0);
  EXPECT_EQ(gone.RowText(7), Padded("", 80));  // read once the screen is whole
  EXPECT_EQ(gone.CursorRow(), 7);
  EXPECT_EQ(gone.CursorColumn(), 1);
}

TEST_F(Cataloguing, ANonFatImageIsNotReadyAndHShowsTheHelp) {
  testing::WriteBytes(disks_.File("junk.img"), std::vector<uint8_t>(4096, 0xF6));
  PtySession dorv(Dorv({}, disks_.File("junk.img")));
  ASSERT_TRUE(dorv.WaitForText("press ESC to EXIT"));
  dorv.Send("h");
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.RowText(2).substr(34, 9), "Dorv Help");
}

TEST_F(Cataloguing, AChangerNamesTheSourceThatIsNotReadyAndNTakesTheNext) {
  const std::string missing = disks_.File(std::string(90, 'm') + ".img");
  const std::string junk = disks_.File("junk.img");
  testing::WriteBytes(junk, std::vector<uint8_t>(4096, 0xF6));
  const std::string loop = disks_.File("loop.img");
  std::filesystem::create_symlink(loop, loop);
  FatImage good = WorkDisk();
  PtySession dorv(Dorv({}, missing + ":" + junk + ":" + loop + ":" + good.path()));
  auto source_line = [&] { return dorv.RowText(7); };
  auto line_for = [](const std::string& path, const std::string& reason) {
    return ScreenLine("", path, ": " + reason + ". N takes the next disk.");
  };
  ASSERT_TRUE(dorv.WaitForText("N takes the next disk."));
  EXPECT_EQ(dorv.RowText(6).substr(9, 17), "press ESC to EXIT");
  EXPECT_EQ(source_line(), line_for(missing, "not found"));
  EXPECT_EQ(source_line().substr(0, 3), "...");
  EXPECT_EQ(dorv.CellAt(7, 1).PcAttribute(), 0x0C);
  dorv.Send("x");  // any other key tries the same source again
  // The bell comes before the block is drawn again: wait for both.
  ASSERT_TRUE(dorv.WaitUntil(
      [&] { return dorv.bell_count() >= 2 && source_line() == line_for(missing, "not found"); }))
      << source_line();

  struct Step {
    std::string key;
    std::string line;
  };
  for (const Step& step : {Step{"N", line_for(junk, "not a FAT disk")},
                           Step{"n", line_for(loop, "cannot be read: Too many levels of symbolic links")}}) {
    dorv.Send(step.key);
    ASSERT_TRUE(dorv.WaitUntil([&] { return source_line() == step.line; })) << step.line << "\n" << source_line();
    EXPECT_EQ(dorv.CellAt(7, 1).PcAttribute(), 0x0C);
  }
  dorv.Send("n");
  ASSERT_TRUE(dorv.WaitForText("is:  WORK"));
  dorv.Send("\x1b");
  EXPECT_EQ(dorv.WaitForExit().code, 0);

  // Past the last source the drive is empty: the block alone, and Esc leaves
  // the cursor below the line while it shows.
  PtySession empty(Dorv({}, missing + ":" + junk));
  ASSERT_TRUE(empty.WaitForText("N takes the next disk."));
  empty.Send("n");
  ASSERT_TRUE(empty.WaitForText("junk.img: not a FAT disk."));
  empty.Send("N");
  ASSERT_TRUE(empty.WaitUntil([&] {
    return empty.bell_count() >= 3 && empty.RowText(6).substr(9, 17) == "press ESC to EXIT" &&
           empty.RowText(7) == Padded("", 80);
  })) << empty.RowText(6) << "\n" << empty.RowText(7);
  empty.Send("\x1b");
  EXPECT_EQ(empty.WaitForExit().code, 0);
  EXPECT_EQ(empty.CursorRow(), 7);

  PtySession shown(Dorv({}, junk + ":" + missing));
  ASSERT_TRUE(shown.WaitForText("N takes the next disk."));
  shown.Send("\x1b");
  EXPECT_EQ(shown.WaitForExit().code, 0);
  EXPECT_EQ(shown.CursorRow(), 8);
}

TEST_F(Cataloguing, ATypedLabelIsWrittenToTheDiskAndNothingElse) {
  FatImage disk = Floppy("blank.img", "");
  disk.Copy("GAME.EXE", "game");
  std::vector<uint8_t> before = testing::ReadBytes(disk.path());
  PtySession dorv(Dorv({}, disk.path()));
  ASSERT_TRUE(dorv.WaitForText("is:  "));
  dorv.Send("Games 1\r");
  ASSERT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.RowText(4).substr(0, 23), "Writing volume label...");
  EXPECT_NE(MustRun({"mlabel", "-s", "-i", disk.MtoolsImage(), "::"}).find("Games 1"), std::string::npos);
  EXPECT_EQ(testing::RunTool({"fsck.fat", "-n", disk.path()}).status, 0);
  // Only the root's label entry and the boot sector's label field may change.
  std::vector<uint8_t> after = testing::ReadBytes(disk.path());
  ASSERT_EQ(after.size(), before.size());
  const size_t root = (1 + 2 * 9) * 512;
  for (size_t i = 0; i < after.size(); ++i) {
    bool boot_label = i >= 43 && i < 54;
    bool root_entry = i >= root && i < root + 224 * 32;
    if (!boot_label && !root_entry && after[i] != before[i]) {
      ADD_FAILURE() << "byte " << i << " changed";
      break;
    }
  }
  std::vector<StoredRow> rows = StoredRows(Database());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "Games 1    ");  // lower case kept
}

TEST_F(Cataloguing, KeysFromAScriptNeverWriteALabel) {
  FatImage disk = Floppy("blank.img", "");
  disk.Copy("GAME.EXE", "game");
  const std::vector<uint8_t> before = testing::ReadBytes(disk.path());
  std::ofstream(disks_.File("keys.txt")) << "Games 1\r";
  PtyOptions options = Dorv({}, disk.path());
  options.controlling_terminal = false;
  options.standard_input = Redirect::File(disks_.File("keys.txt"));
  PtySession dorv(options);
  ASSERT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_TRUE(testing::ReadBytes(disk.path()) == before) << "the image was written";
  std::vector<StoredRow> rows = StoredRows(Database());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "Games 1    ");
  EXPECT_EQ(rows[0].name, "GAME    .EXE");
}

TEST_F(Cataloguing, ACatalogueThatCannotBeWrittenIsToldBeforeADiskIsAskedFor) {
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the catalogue's directory
    std::string report;                 // after "dorv: " and the directory
  };
  const std::string missing = home_.File("missing");
  std::vector<Case> cases = {
      {"no such directory", [&] { return missing; }, ": the catalogue's directory does not exist"},
      {"a file for the directory",
       [&] {
         testing::WriteWholeFile(home_.File("file"), "");
         return home_.File("file");
       },
       ": the catalogue's directory is not a directory"},
      {"a directory for the catalogue",
       [&] {
         std::filesystem::create_directories(home_.File("dir/DORV-DB2.MDB"));
         return home_.File("dir");
       },
       "/DORV-DB2.MDB: not a regular file"},
  };
  if (::geteuid() != 0) {  // root writes where the modes say no
    cases.push_back({"a directory that takes no files",
                     [&] {
                       std::filesystem::create_directory(home_.File("closed"));
                       ::chmod(home_.File("closed").c_str(), 0555);
                       return home_.File("closed");
                     },
                     ": the catalogue's directory cannot be written: Permission denied"});
    cases.push_back({"a read-only catalogue",
                     [&] {
                       std::filesystem::create_directory(home_.File("ro"));
                       testing::WriteWholeFile(home_.File("ro/dorv-db2.mdb"), "");
                       ::chmod(home_.File("ro/dorv-db2.mdb").c_str(), 0444);
                       return home_.File("ro");
                     },
                     "/dorv-db2.mdb: the catalogue cannot be written: Permission denied"});
  }
  FatImage disk = Floppy("blank.img", "");
  disk.Copy("GAME.EXE", "game");
  const std::vector<uint8_t> before = testing::ReadBytes(disk.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options = Dorv({}, disk.path());
    std::string catalogue_directory = c.make();
    options.environment["DORV_HOME"] = catalogue_directory;
    PtySession dorv(options);
    // The label the user would type, had the run gone on to ask for it.
    if (dorv.WaitForText("is:  ")) dorv.Send("TAX\r");
    ExitStatus status = dorv.WaitForExit();
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(dorv.StandardError(), "dorv: " + catalogue_directory + c.report + "\n");
    EXPECT_EQ(dorv.RowText(3), std::string(80, ' '));  // no label asked for
    EXPECT_EQ(dorv.CursorRow(), 3);
    EXPECT_TRUE(testing::ReadBytes(disk.path()) == before) << "the image changed";
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

TEST_F(Cataloguing, ACatalogueDirectoryGoneWhileTheLabelIsTypedLeavesTheDiskUnlabelled) {
  FatImage disk = Floppy("blank.img", "");
  disk.Copy("GAME.EXE", "game");
  const std::vector<uint8_t> before = testing::ReadBytes(disk.path());
  const std::string catalogue_directory = home_.File("catalogue");
  std::filesystem::create_directory(catalogue_directory);
  PtyOptions options = Dorv({}, disk.path());
  options.environment["DORV_HOME"] = catalogue_directory;
  PtySession dorv(options);
  ASSERT_TRUE(dorv.WaitForText("is:  "));
  std::filesystem::remove(catalogue_directory);
  dorv.Send("TAX\r");
  EXPECT_EQ(dorv.WaitForExit().code, 1);
  EXPECT_EQ(dorv.StandardError(), "dorv: " + catalogue_directory + ": the catalogue's directory does not exist\n");
  EXPECT_EQ(dorv.RowText(4), std::string(80, ' '));  // no "Writing volume label..."
  EXPECT_EQ(dorv.CursorRow(), 4);
  EXPECT_TRUE(testing::ReadBytes(disk.path()) == before) << "the image changed";
}

TEST_F(Cataloguing, TheLabelFieldsWaysOut) {
  struct Case {
    const char* name;
    const char* keys;
    const char* line;  // at the row below the last pass
    int line_row;
    bool catalogued;
  };
  const Case cases[] = {
      // A blank in the last cell runs another pass, which Enter ends.
      {"blanks only", "           \r", "A valid volume label is required.", 5, false},
      {"Esc", "\x1b", "Aborted by user.", 4, false},
      {"Tab runs another pass on the same row", "\tGAMES\r", "Writing volume label...", 5, true},
      {"the eleventh character ends the editing", "ABCDEFGHIJK", "Writing volume label...", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Database());
    FatImage disk = Floppy(std::string("way") + std::to_string(&c - cases) + ".img", "");
    disk.Copy("A.TXT", "a");
    PtySession dorv(Dorv({}, disk.path()));
    ASSERT_TRUE(dorv.WaitForText("is:  "));
    dorv.Send(c.keys);
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    EXPECT_EQ(dorv.RowText(c.line_row).substr(0, std::string(c.line).size()), c.line);
    EXPECT_EQ(std::filesystem::exists(Database()), c.catalogued);
  }
}

TEST_F(Cataloguing, MulWalksTheChangerAndWarnsOfALabelUsedBefore) {
  FatImage first = WorkDisk("1.img");
  FatImage second = Floppy("2.img", "WORK");
  second.Copy("OTHER.TXT", "other");
  PtySession dorv(Dorv({"/mul"}, first.path() + ":" + second.path()));
  ASSERT_TRUE(dorv.WaitForText("is:  WORK"));
  dorv.Send("\r");
  ASSERT_TRUE(dorv.WaitForText("Insert NEXT disk and press a key or press ESC to EXIT"));
  dorv.Send(" ");
  ASSERT_TRUE(dorv.WaitForText("is:  WORK"));
  dorv.Send("\r");
  ASSERT_TRUE(dorv.WaitForText("Disk WORK was catalogued earlier in this run. Enter replaces it."));
  EXPECT_EQ(dorv.CellAt(4, 1).PcAttribute(), 0x0C);
  dorv.Send("\r");  // the same label again: replace it
  ASSERT_TRUE(dorv.WaitForText("Insert NEXT disk"));
  EXPECT_TRUE(dorv.WaitForText("OTHER   .TXT"));
  // After the last disk the drive is empty.
  std::vector<StoredRow> rows = RunOutOfDisks(dorv);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "OTHER   .TXT");

  // At the next-disk prompt the cursor is below the last description written, on
  // the free line; Esc leaves it on the prompt's row. (A new catalogue: WORK is
  // now the second image's, and the first would be asked about.)
  std::filesystem::remove(Database());
  PtySession once(Dorv({"/mul"}, first.path()));
  ASSERT_TRUE(once.WaitForText("is:  WORK"));
  once.Send("\r");
  ASSERT_TRUE(once.WaitForText("Insert NEXT disk"));
  int prompt_row = 0, free_row = 0;
  for (int row = 1; row <= 24; ++row) {
    if (once.RowText(row).rfind("Insert NEXT disk", 0) == 0) prompt_row = row;
    if (once.RowText(row).substr(24, 5) == " Free") free_row = row;
  }
  ASSERT_GT(free_row, 0);
  EXPECT_EQ(prompt_row, free_row + 3);
  EXPECT_TRUE(once.WaitUntil([&] { return once.CursorRow() == free_row && once.CursorColumn() == 1; }))
      << once.CursorRow() << "," << once.CursorColumn();
  once.Send("\x1b");
  EXPECT_EQ(once.WaitForExit().code, 0);
  EXPECT_EQ(once.CursorRow(), prompt_row);
}

TEST_F(Cataloguing, ALongSummaryPagesAndNonStopDoesNot) {
  FatImage disk = Floppy("many.img", "MANY");
  std::string descriptions;
  for (int i = 1; i <= 30; ++i) {
    std::string name = "F" + std::to_string(i) + ".TXT";
    disk.Copy(name, "x");
    // The description of the page's last row runs on past the page end.
    descriptions += name + " " + std::string(i == 14 ? 70 : 5, 'd') + "\r\n";
  }
  disk.Copy("DESCRIPT.ION", descriptions);
  PtySession dorv(Dorv({}, disk.path()));
  ASSERT_TRUE(dorv.WaitForText("is:  MANY"));
  dorv.Send("\r");
  ASSERT_TRUE(dorv.WaitForText("Press ESC to Exit, N for Non-stop, or any other key to continue..."));
  EXPECT_EQ(dorv.RowText(23).substr(0, 24), "MANY        F14     .TXT");
  EXPECT_EQ(dorv.RowText(23).substr(40), std::string(40, 'd'));
  dorv.Send(" ");
  ASSERT_TRUE(dorv.WaitForText("F15     .TXT"));
  EXPECT_EQ(dorv.RowText(3), std::string(40, ' ') + std::string(30, 'd') + std::string(10, ' '));
  EXPECT_EQ(dorv.RowText(4).substr(12, 12), "F15     .TXT");
  ASSERT_EQ(dorv.WaitForExit().code, 0);

  PtySession nonstop(Dorv({"/n"}, disk.path()));
  ASSERT_TRUE(nonstop.WaitForText("is:  MANY"));
  nonstop.Send("\r");
  ASSERT_EQ(nonstop.WaitForExit().code, 0);
  EXPECT_TRUE(nonstop.WaitForText("Total records:"));

  // Esc at the page prompt: the rows are complete all the same.
  PtySession stopped(Dorv({}, disk.path()));
  ASSERT_TRUE(stopped.WaitForText("is:  MANY"));
  stopped.Send("\r");
  ASSERT_TRUE(stopped.WaitForText("Press ESC to Exit"));
  stopped.Send("\x1b");
  ASSERT_EQ(stopped.WaitForExit().code, 0);
  EXPECT_EQ(stopped.CursorRow(), 23);
  EXPECT_EQ(StoredRows(Database()).size(), 31u);
}

// A run killed at any moment leaves the disk's complete old rows or its complete
// new ones: the replacement is one transaction.
TEST_F(Cataloguing, AKilledRunLeavesTheOldRowsOrTheNewOnes) {
  FatImage disk = Floppy("kill.img", "KILL");
  for (int i = 0; i < 200; ++i) disk.Copy("OLD" + std::to_string(i), "o");
  auto run = [&](const TempDirectory& home, std::chrono::microseconds kill_after) {
    PtyOptions options = Dorv({"/n"}, disk.path());
    options.environment["DORV_HOME"] = home.path();
    options.controlling_terminal = false;
    options.standard_input = Redirect::File(disks_.File("enter.txt"));
    PtySession dorv(options);
    if (kill_after.count() > 0) {
      std::this_thread::sleep_for(kill_after);
      dorv.Signal(SIGKILL);
    }
    dorv.WaitForExit();
  };
  std::ofstream(disks_.File("enter.txt")) << "\r";
  run(home_, std::chrono::microseconds(0));
  const std::vector<StoredRow> old_rows = StoredRows(Database());
  ASSERT_EQ(old_rows.size(), 201u);
  const std::string old_catalogue = disks_.File("old.mdb");
  std::filesystem::copy_file(Database(), old_catalogue);
  for (int i = 0; i < 200; i += 2) disk.Delete("OLD" + std::to_string(i));
  for (int i = 0; i < 50; ++i) disk.Copy("NEW" + std::to_string(i), "n");
  TempDirectory elsewhere;
  auto started = std::chrono::steady_clock::now();
  run(elsewhere, std::chrono::microseconds(0));
  auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const std::vector<StoredRow> new_rows = StoredRows(elsewhere.File("dorv-db2.mdb"));
  ASSERT_EQ(new_rows.size(), 151u);
  // Kills spread over the whole run, so that every phase is hit.
  for (int tenth = 1; tenth <= 10; ++tenth) {
    SCOPED_TRACE(tenth);
    std::filesystem::remove(Database() + "-journal");
    std::filesystem::copy_file(old_catalogue, Database(), std::filesystem::copy_options::overwrite_existing);
    run(home_, whole_run * tenth / 10);
    std::vector<StoredRow> rows = StoredRows(Database());
    EXPECT_TRUE(rows == old_rows || rows == new_rows) << rows.size() << " rows";
    EXPECT_EQ(MustRun({"sqlite3", Database(), "PRAGMA integrity_check"}), "ok\n");
  }
}

void SetModified(const std::string& path, const char* when) {
  MustRun({"touch", "-h", "-d", when, path});
}

TEST_F(Cataloguing, AFolderIsADiskWithTheNamesFatWouldGiveIt) {
  const std::string folder = disks_.File("GAMES3");
  std::filesystem::create_directory(folder);
  auto file = [&](const std::string& name, const std::string& bytes) {
    testing::WriteWholeFile(folder + "/" + name, bytes);
    SetModified(folder + "/" + name, "1994-05-07 13:05:00 UTC");
  };
  file("README.TXT", "upper");
  file("readme.txt", "lower case");
  file("Long File Name.txt", "long");
  file("Long File Name 2.txt", "longer");
  file("archive.tar.gz", "gz");
  file(".hidden", "h");
  file("caf\xC3\xA9.doc", "menu");
  file("descript.ion",
       "\"long file name 2.txt\" Found by its long name, but the short name comes first\r\n"
       "LONGFI~1.TXT By its short name\r\n"
       "\"Long File Name.txt\" The long one\r\n"
       "archive.tar.gz Packed\r\n"
       "\"caf\xC3\xA9.doc\" Caf\xC3\xA9 menu\r\n"
       "\"docs folder\" Old letters\r\n");
  std::filesystem::create_directory(folder + "/Docs Folder");
  SetModified(folder + "/Docs Folder", "1993-12-25 14:30:00 UTC");
  std::filesystem::permissions(folder + "/Docs Folder", std::filesystem::perms::none);
  ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0644), 0);  // opened, it would wait for ever
  std::filesystem::create_symlink("nowhere", folder + "/broken");
  std::filesystem::create_symlink("loop2", folder + "/loop1");
  std::filesystem::create_symlink("loop1", folder + "/loop2");
  const auto before = FolderSnapshot(folder);

  PtyOptions options = Dorv({"/n"}, folder);
  options.environment["TZ"] = "UTC";
  PtySession dorv(options);
  ASSERT_TRUE(dorv.WaitForText("Volume ID of Disk in Drive A: is:  GAMES3"));
  dorv.Send("\r");
  ExitStatus status = dorv.WaitForExit();
  std::filesystem::permissions(folder + "/Docs Folder", std::filesystem::perms::owner_all);
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(dorv.RowText(4).substr(0, 20), "Loading directory...");
  EXPECT_EQ(dorv.RowText(5).substr(0, 27), "Loading description file...");

  // Files in the bytewise order of their host names, then the subdirectory; the
  // description file has no row.
  struct Expected {
    const char* name;
    int64_t size;
    const char* description;
  };
  const Expected expected[] = {
      {"HIDDEN~1.   ", 1, " "},
      {"LONGFI~1.TXT", 6, "By its short name"},
      {"LONGFI~2.TXT", 4, "The long one"},
      {"README  .TXT", 5, " "},
      {"ARCHIV~1.GZ ", 2, "Packed"},
      {"CAF\x82~1  .DOC", 4, "Caf\x82 menu"},
      {"README~1.TXT", 10, " "},
      {"DOCSFO~1.   ", 0, "<DIR> Old letters"},
  };
  std::vector<StoredRow> rows = StoredRows(Database());
  ASSERT_EQ(rows.size(), std::size(expected) + 1);
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].label, Padded("GAMES3", 11));
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].size, expected[i].size);
    EXPECT_EQ(rows[i].description, Padded(expected[i].description, 200));
  }
  EXPECT_EQ(rows[1].date, " 5-07-94");
  EXPECT_EQ(rows[1].time, "13:05 ");
  EXPECT_EQ(rows[7].date, "12-25-93");
  EXPECT_EQ(rows[7].time, "14:30 ");
  EXPECT_EQ(rows.back().flag1, "F");
  EXPECT_GT(rows.back().size, 0);
  EXPECT_EQ(FolderSnapshot(folder), before);
}

TEST_F(Cataloguing, MulOverThreeFoldersAndATypedLabelGoesIntoTheCatalogueOnly) {
  for (const char* name : {"one", "two", "three"}) {
    std::filesystem::create_directory(disks_.File(name));
    testing::WriteWholeFile(disks_.File(name) + "/" + name + ".txt", name);
  }
  testing::WriteWholeFile(disks_.File("stray.img"), "not a folder");  // "*/" passes it by
  const auto before = FolderSnapshot(disks_.path());
  PtySession dorv(Dorv({"/mul", "/n"}, disks_.File("*/")));
  // What the screen shows, and the keys that answer it; the folders in name order.
  const std::pair<const char*, const char*> answers[] = {
      {"is:  ONE", "\r"},   {"Insert NEXT disk", " "},   {"is:  THREE", "\r"},
      {"Insert NEXT disk", " "}, {"is:  TWO", "SECOND\r"},
  };
  for (const auto& [shown, keys] : answers) {
    ASSERT_TRUE(dorv.WaitForText(shown)) << shown;
    dorv.Send(keys);
  }
  ASSERT_TRUE(dorv.WaitForText("Insert NEXT disk"));
  // Nothing was written, and nothing says it could not be.
  EXPECT_EQ(dorv.RowText(4).substr(0, 20), "Loading directory...");
  EXPECT_EQ(dorv.Picture().find("olume label"), std::string::npos);
  std::vector<StoredRow> rows = RunOutOfDisks(dorv);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].label, Padded("ONE", 11));
  EXPECT_EQ(rows[0].name, "ONE     .TXT");
  EXPECT_EQ(rows[2].label, Padded("THREE", 11));
  EXPECT_EQ(rows[4].label, Padded("SECOND", 11));
  EXPECT_EQ(rows[4].name, "TWO     .TXT");
  EXPECT_EQ(FolderSnapshot(disks_.path()), before);
}

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

TEST_F(Cataloguing, EachDiskRecordsWhereItCameFromAndAnEmptyDiskLosesIt) {
  FatImage image = WorkDisk();
  const std::string folder = disks_.File("archive");
  std::filesystem::create_directory(folder);
  testing::WriteWholeFile(folder + "/NOTES.TXT", "notes");
  // An entry newer than the folder itself (and than any ctime) dates the folder.
  SetModified(folder + "/NOTES.TXT", "2099-01-02 03:04:05.678 UTC");
  struct stat image_stat, notes_stat, folder_stat;
  ASSERT_EQ(::stat(image.path().c_str(), &image_stat), 0);
  ASSERT_EQ(::stat((folder + "/NOTES.TXT").c_str(), &notes_stat), 0);
  ASSERT_EQ(::stat(folder.c_str(), &folder_stat), 0);
  const std::string head = testing::ReadWholeFile(image.path()).substr(0, 64 * 1024);

  PtySession dorv(Dorv({"/mul", "/n"}, image.path() + ":" + folder));
  for (const char* shown : {"is:  WORK", "is:  ARCHIVE"}) {
    ASSERT_TRUE(dorv.WaitForText(shown)) << shown;
    dorv.Send("\r");
    ASSERT_TRUE(dorv.WaitForText("Insert NEXT disk"));
    dorv.Send(" ");
  }
  ASSERT_TRUE(dorv.WaitForText("Drive A: is not ready."));
  dorv.Send("\x1b");
  ASSERT_EQ(dorv.WaitForExit().code, 0);

  const std::optional<SourceRow> disk = StoredSource(Database(), "WORK");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->source, image.path());
  EXPECT_EQ(disk->device, static_cast<int64_t>(image_stat.st_dev));
  EXPECT_EQ(disk->inode, static_cast<int64_t>(image_stat.st_ino));
  EXPECT_EQ(disk->size, 1440 * 1024);
  EXPECT_EQ(disk->mtime, Nanoseconds(image_stat.st_mtim));
  EXPECT_EQ(disk->head, static_cast<int64_t>(XXH3_64bits(head.data(), head.size())));
  // ISO 8601 local time with its offset: "2026-03-07T14:05:09+01:00".
  const std::string shape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  bool iso = disk->catalogued.size() == shape.size();
  for (size_t i = 0; iso && i < shape.size(); ++i) {
    const char c = disk->catalogued[i];
    iso = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                          : (shape[i] == '+' ? c == '+' || c == '-' : c == shape[i]);
  }
  EXPECT_TRUE(iso) << disk->catalogued;

  const std::optional<SourceRow> archive = StoredSource(Database(), "ARCHIVE");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->source, folder);
  EXPECT_EQ(archive->inode, static_cast<int64_t>(folder_stat.st_ino));
  EXPECT_EQ(archive->mtime, Nanoseconds(notes_stat.st_mtim));
  EXPECT_FALSE(archive->head);

  // The same label from a disk without files: its rows go, and its source row with them.
  FatImage empty = Floppy("empty.img", "WORK");
  PtySession again(Dorv({"/n"}, empty.path()));
  ASSERT_TRUE(again.WaitForText("is:  WORK"));
  again.Send("\r");
  ASSERT_TRUE(again.WaitForText("Enter replaces it."));
  again.Send("\r");
  EXPECT_EQ(again.WaitForExit().code, 0);
  EXPECT_TRUE(StoredRows(Database(), "CDISKLABEL = CAST('WORK       ' AS BLOB)").empty());
  EXPECT_FALSE(StoredSource(Database(), "WORK"));
  EXPECT_TRUE(StoredSource(Database(), "ARCHIVE"));
}

// A disk and its files as rows: "LABEL      NAME    .EXT", free rows left out.
std::vector<std::string> FiledNames(const std::string& database) {
  std::vector<std::string> names;
  for (const StoredRow& row : StoredRows(database, "CFLAG1 <> X'46'")) names.push_back(row.label + row.name);
  return names;
}

// Monday's DISK1 and Tuesday's DISK1 are two disks: the second run asks before
// the first one's rows go.
TEST_F(Cataloguing, ALabelCataloguedFromAnotherSourceIsAskedAbout) {
  struct Case {
    const char* name;
    bool folder;              // the second disk a folder, else an image
    bool drop_source_rows;    // as another writer leaves the rows
    const char* answer;       // at the question
    std::vector<std::string> filed;
  };
  const Case cases[] = {
      {"Enter replaces the first disk", false, false, "\r", {"DISK1      SECOND  .TXT"}},
      {"another label keeps both", false, false, "DISK2\r", {"DISK1      FIRST   .TXT", "DISK2      SECOND  .TXT"}},
      {"a folder, and rows without a source row", true, true, "\r", {"DISK1      SECOND  .TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - cases);
    std::filesystem::remove(Database());
    FatImage first = Floppy("first" + tag + ".img", "DISK1");
    first.Copy("FIRST.TXT", "1");
    std::string second;
    if (c.folder) {
      second = disks_.File("folders" + tag + "/disk1");
      std::filesystem::create_directories(second);
      testing::WriteWholeFile(second + "/SECOND.TXT", "2");
    } else {
      FatImage image = Floppy("second" + tag + ".img", "DISK1");
      image.Copy("SECOND.TXT", "2");
      second = image.path();
    }
    {
      PtySession monday(Dorv({"/n"}, first.path()));
      ASSERT_TRUE(monday.WaitForText("is:  DISK1"));
      monday.Send("\r");
      ASSERT_EQ(monday.WaitForExit().code, 0);
    }
    if (c.drop_source_rows) MustRun({"sqlite3", Database(), "DELETE FROM DiskSources"});

    PtySession tuesday(Dorv({"/n"}, second));
    ASSERT_TRUE(tuesday.WaitForText("is:  DISK1"));
    tuesday.Send("\r");
    const std::string where = c.drop_source_rows ? "another disk" : first.path();
    const std::string question = ScreenLine("Disk DISK1 was catalogued from ", where, ". Enter replaces it.");
    // The question, and the cursor back in the field.
    ASSERT_TRUE(tuesday.WaitUntil([&] {
      return tuesday.bell_count() == 1 && tuesday.RowText(4) == question && tuesday.CursorRow() == 3;
    })) << tuesday.Picture();
    EXPECT_EQ(tuesday.CellAt(4, 1).PcAttribute(), 0x0C);
    // Nothing of the catalogue is held while the question waits.
    EXPECT_EQ(testing::RunTool({"sqlite3", Database(), "BEGIN EXCLUSIVE; COMMIT;"}).status, 0);
    tuesday.Send(c.answer);
    ASSERT_EQ(tuesday.WaitForExit().code, 0);
    EXPECT_EQ(FiledNames(Database()), c.filed);
  }
}

TEST_F(Cataloguing, TheSameSourceAgainOrMovedIsNotAsked) {
  FatImage disk = Floppy("disk.img", "DISK1");
  disk.Copy("FILE.TXT", "f");
  const std::string moved = disks_.File("moved.img");
  for (const std::string* source : {&disk.path(), &disk.path(), &moved}) {
    SCOPED_TRACE(*source);
    if (source == &moved) std::filesystem::rename(disk.path(), moved);
    PtySession dorv(Dorv({"/n"}, *source));
    ASSERT_TRUE(dorv.WaitForText("is:  DISK1"));
    dorv.Send("\r");
    ASSERT_EQ(dorv.WaitForExit().code, 0);
    EXPECT_EQ(dorv.bell_count(), 0);
    EXPECT_TRUE(dorv.WaitForText("Total records:"));
    EXPECT_EQ(FiledNames(Database()), std::vector<std::string>{"DISK1      FILE    .TXT"});
    const std::optional<SourceRow> recorded = StoredSource(Database(), "DISK1");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->source, *source);
  }
}

// /y over a shelf: every source in order without a key, standard input at its
// end from the start; repeated labels and a missing one filed under the file's
// name, a file that is no disk passed over (exit code 2), and nothing written to
// any image. Run again, a new disk with a label another source holds is filed
// under its name, and the rest is found unchanged.
TEST_F(Cataloguing, SlashYFilesAShelfWithoutAKeyAndLogsEachDisk) {
  const std::string shelf = disks_.File("shelf");
  std::filesystem::create_directory(shelf);
  Floppy("shelf/a1.img", "DISK1").Copy("A.TXT", "a");
  Floppy("shelf/b1.img", "DISK1").Copy("B.TXT", "b");
  Floppy("shelf/blank.img", "").Copy("C.TXT", "c");
  std::filesystem::create_directory(shelf + "/games");
  testing::WriteWholeFile(shelf + "/games/GAME.EXE", "g");
  testing::WriteWholeFile(shelf + "/junk.bin", std::string(3000, 'j'));
  auto checksums = [&] {
    std::map<std::string, uint64_t> sums;
    for (const auto& entry : std::filesystem::directory_iterator(shelf)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = testing::ReadWholeFile(entry.path().string());
      sums[entry.path().string()] = XXH3_64bits(bytes.data(), bytes.size());
    }
    return sums;
  };
  // Label, status and note in their columns, then the path cut from the left to
  // fit 80 columns.
  auto line = [&](const std::string& label, const std::string& status, const std::string& note,
                  const std::string& name) {
    std::string text = Padded(label, 13) + status + std::string(status.size() < 10 ? 10 - status.size() : 0, ' ') +
                       " " + (note.empty() ? "" : note + " ");
    const std::string path = shelf + "/" + name;
    if (text.size() + path.size() <= 80) return text + path;
    return text + "..." + path.substr(path.size() - (80 - 3 - text.size()));
  };
  auto run = [&](const std::vector<std::string>& lines) {
    const std::map<std::string, uint64_t> before = checksums();
    PtyOptions options = Dorv({"/Y"}, shelf + "/*");
    options.environment["LC_ALL"] = "C";
    options.standard_input = Redirect::Null();
    options.standard_output = Redirect::File(home_.File("shelf.log"));
    PtySession dorv(options);
    ExitStatus status = dorv.WaitForExit();
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(dorv.StandardError(), "");
    std::string log;
    for (const std::string& text : lines) log += text + "\r\n";
    EXPECT_EQ(dorv.StandardOutput(), log);
    // The same lines on the screen, the closing one in light green, the cursor
    // below it and the progress row gone.
    int closing = 0;
    for (int row = 3; row <= 24; ++row) {
      if (dorv.RowText(row).rfind(lines.back(), 0) == 0) closing = row;
    }
    ASSERT_GT(closing, static_cast<int>(lines.size()) + 1) << dorv.Picture();
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
      EXPECT_EQ(dorv.RowText(closing - static_cast<int>(lines.size()) + 1 + static_cast<int>(k)),
                Padded(lines[k], 80));
    }
    EXPECT_EQ(dorv.CellAt(closing, 1).PcAttribute(), 0x0A);
    EXPECT_EQ(dorv.CursorRow(), closing + 1);
    EXPECT_EQ(dorv.RowText(25), std::string(80, ' '));
    EXPECT_EQ(checksums(), before);
  };
  run({line("DISK1", "2 rows", "", "a1.img"), line("B1", "2 rows", "(DISK1 taken)", "b1.img"),
       line("BLANK", "2 rows", "(no label)", "blank.img"), line("GAMES", "2 rows", "", "games"),
       line("", "not a FAT disk", "", "junk.bin"), "5 disks: 4 catalogued, 0 unchanged, 1 passed over."});

  Floppy("shelf/0.img", "DISK1").Copy("Z.TXT", "z");
  run({line("0", "2 rows", "(DISK1 taken)", "0.img"), line("DISK1", "unchanged", "", "a1.img"),
       line("B1", "unchanged", "", "b1.img"), line("BLANK", "unchanged", "", "blank.img"),
       line("GAMES", "unchanged", "", "games"), line("", "not a FAT disk", "", "junk.bin"),
       "6 disks: 1 catalogued, 4 unchanged, 1 passed over."});
  std::map<std::string, std::string> names;
  for (const StoredRow& row : StoredRows(Database())) {
    if (row.flag1 != "F") names[row.label] = row.name;
  }
  EXPECT_EQ(names, (std::map<std::string, std::string>{{Padded("0", 11), "Z       .TXT"},
                                                       {Padded("B1", 11), "B       .TXT"},
                                                       {Padded("BLANK", 11), "C       .TXT"},
                                                       {Padded("DISK1", 11), "A       .TXT"},
                                                       {Padded("GAMES", 11), "GAME    .EXE"}}));
}


// A disk given a new label is filed under it, its old rows kept; run again, the
// source is unchanged, whichever of its two rows comes first.
TEST_F(Cataloguing, SlashYFindsARelabelledDiskUnchangedUnderItsNewLabel) {
  FatImage disk = Floppy("a.img", "ZZZ");
  disk.Copy("A.TXT", "a");
  // The first log line's label and status.
  auto run = [&] {
    PtyOptions options = Dorv({"/y"}, disk.path());
    options.standard_output = Redirect::File(home_.File("shelf.log"));
    PtySession dorv(options);
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    return dorv.StandardOutput().substr(0, 22);
  };
  EXPECT_EQ(run(), "ZZZ          2 rows   ");
  disk.Label("AAA");
  EXPECT_EQ(run(), "AAA          2 rows   ");
  EXPECT_EQ(run(), "AAA          unchanged");
  EXPECT_EQ(StoredRows(Database()).size(), 4u);
}

}  // namespace
}  // namespace dorv::e2e
