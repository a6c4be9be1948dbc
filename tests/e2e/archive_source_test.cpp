// Disks as collectors keep them, catalogued with /y by the real dorv in a
// terminal: images zipped, 7-Zipped and compressed, a disk's files in zip, 7z,
// tar.gz, cabinet and LZH archives. Each files the rows the same disk gives as a
// raw image or a folder; none of them is ever written.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/archive_writer.h"
#include "tests/support/fat_image.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::FatImage;
using testing::MustRun;
using testing::StoredRow;
using testing::StoredRows;
using testing::TempDirectory;

// One time for the image's entries and the host files, so that rows from either can be equal.
const char* const kWhen = "1994-05-07 13:05:00";

// Each call has a shell of its own, so a cd does not last into the next call; steps joined with &&
// stop at the first that fails.
std::string Sh(const std::string& command) { return MustRun({"/bin/sh", "-c", command}); }

// The ASSERT returns from this helper only: a failure is recorded, but the caller goes on.
void SetModified(const std::string& path) {
  const struct timespec times[2] = {{testing::Utc(kWhen), 0}, {testing::Utc(kWhen), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ArchiveDisks : public ::testing::Test {
 protected:
  ArchiveDisks() {
    // The same disk three ways: an image, a folder with a subfolder, a flat folder.
    FatImage image(disks_, "GAMES.IMG", 1440, {"-C"});
    image.Label("GAMES");
    for (const auto& [name, data] : files_) image.Copy(name, data, kWhen);
    image.MakeDirectory("DOCS", kWhen);
    image.Copy("DOCS/RULES.TXT", "rules\r\n", kWhen);
    for (const char* folder : {"GAMES", "FLAT"}) {
      std::filesystem::create_directory(disks_.File(folder));
      for (const auto& [name, data] : files_) testing::WriteWholeFile(disks_.File(folder) + "/" + name, data);
    }
    std::filesystem::create_directory(disks_.File("GAMES/DOCS"));
    testing::WriteWholeFile(disks_.File("GAMES/DOCS/RULES.TXT"), "rules\r\n");
    // Times are set once everything is written, because creating RULES.TXT changes the time of
    // DOCS. Setting a file's time leaves its folder's time alone, so the order within this list is
    // free.
    for (const char* path : {"GAMES/DOCS/RULES.TXT", "GAMES/DOCS", "GAMES/README.TXT", "GAMES/CHESS.EXE",
                             "GAMES/DESCRIPT.ION", "FLAT/README.TXT", "FLAT/CHESS.EXE", "FLAT/DESCRIPT.ION"}) {
      SetModified(disks_.File(path));
    }
  }

  // The rows /y files from the source into a catalogue of its own.
  std::vector<StoredRow> RowsOf(const std::string& source) {
    // A new home for each call: in a shared one, a second source labelled GAMES would meet the
    // rows of the first and could be filed under another name or found unchanged.
    TempDirectory home;
    PtyOptions options = ProgramIn(DORV_EXECUTABLE, home.path(), {"/y"});
    options.environment["DORV_DRIVE_A"] = source;
    options.environment["LC_ALL"] = "C";
    // FAT times carry no zone but host file times do; under UTC both read 13:05.
    options.environment["TZ"] = "UTC";
    options.standard_output = Redirect::File(home.File("log"));
    PtySession dorv(options);
    EXPECT_EQ(dorv.WaitForExit().code, 0) << source;
    EXPECT_NE(dorv.StandardOutput().find("1 disk: 1 catalogued"), std::string::npos) << dorv.StandardOutput();
    // The checks above do not stop the run, so a catalogue that was never made gives no rows and
    // the caller's comparison fails instead.
    return std::filesystem::exists(home.File("dorv-db2.mdb")) ? StoredRows(home.File("dorv-db2.mdb"))
                                                             : std::vector<StoredRow>{};
  }

  // Iterated in key order, CHESS.EXE, DESCRIPT.ION, README.TXT, whatever the order written here.
  const std::map<std::string, std::string> files_ = {
      {"README.TXT", "read me\r\n"},
      {"CHESS.EXE", std::string(3000, 'c')},
      {"DESCRIPT.ION", "readme.txt The read-me file\r\nchess.exe A game\r\ndocs The rules\r\n"},
  };
  TempDirectory disks_;
};

TEST_F(ArchiveDisks, EachKindFilesTheRowsOfTheSameDiskAsAnImageOrFolder) {
  const std::string in = "cd " + disks_.path() + " && ";
  Sh(in + "zip -q IMAGE.zip GAMES.IMG && 7z a -bd -bso0 IMAGE.7z GAMES.IMG && tar -czf IMAGE.tar.gz GAMES.IMG");
  // -k keeps GAMES.IMG, which xz and the reference run below still need.
  Sh(in + "gzip -k GAMES.IMG && xz -k GAMES.IMG");
  // The zip and 7z hold a top folder GAMES, while the tar starts inside it with "."; both layouts
  // must give the same rows.
  Sh(in + "zip -q -r GAMES.zip GAMES && 7z a -bd -bso0 GAMES.7z GAMES && tar -czf GAMES.tar.gz -C GAMES .");
  Sh(in + "cd FLAT && gcab -c ../FLAT.cab README.TXT CHESS.EXE DESCRIPT.ION");
  std::vector<testing::Member> members;
  for (const auto& [name, data] : files_) members.push_back({name, data});
  testing::WriteBytes(disks_.File("FLAT.lzh"), testing::Lzh(members));

  struct Case {
    const char* source;
    const char* same_as;
  };
  // Rows include the label, so IMAGE.zip must be filed as GAMES, from the image inside, and not as
  // IMAGE.
  const Case cases[] = {
      {"IMAGE.zip", "GAMES.IMG"},   {"IMAGE.7z", "GAMES.IMG"},  {"IMAGE.tar.gz", "GAMES.IMG"},
      {"GAMES.IMG.gz", "GAMES.IMG"}, {"GAMES.IMG.xz", "GAMES.IMG"}, {"GAMES.zip", "GAMES"},
      {"GAMES.7z", "GAMES"},        {"GAMES.tar.gz", "GAMES"},  {"FLAT.cab", "FLAT"},
      {"FLAT.lzh", "FLAT"},
  };
  std::map<std::string, std::vector<StoredRow>> expected;
  for (const char* reference : {"GAMES.IMG", "GAMES", "FLAT"}) {
    expected[reference] = RowsOf(disks_.File(reference));
    // FLAT gives the fewest rows: README.TXT, CHESS.EXE and the free row, as the description file
    // gets none. Without this floor, two empty results would pass as equal.
    ASSERT_GE(expected[reference].size(), 3u) << reference;
    // A folder's free space is its file system's; an archive has none.
    if (std::string(reference) != "GAMES.IMG") {
      // Only the free row, marked "F", is changed. The image's figure stays, since an archived
      // image still carries its own free space.
      for (StoredRow& row : expected[reference]) {
        if (row.flag1 == "F") row.size = 0;
      }
    }
  }
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = testing::ReadBytes(disks_.File(c.source));
    EXPECT_EQ(RowsOf(disks_.File(c.source)), expected[c.same_as]) << c.source;
    EXPECT_EQ(testing::ReadBytes(disks_.File(c.source)), before) << c.source;
  }
}

TEST_F(ArchiveDisks, ATypedLabelGoesIntoTheCatalogueOnly) {
  Sh("cd " + disks_.path() + " && zip -q IMAGE.zip GAMES.IMG && zip -q -r GAMES.zip GAMES");
  for (const char* source : {"IMAGE.zip", "GAMES.zip"}) {
    const std::vector<uint8_t> before = testing::ReadBytes(disks_.File(source));
    TempDirectory home;
    // Without /y the label is asked for, which this test needs in order to type one.
    PtyOptions options = ProgramIn(DORV_EXECUTABLE, home.path(), {"/n"});
    options.environment["DORV_DRIVE_A"] = disks_.File(source);
    PtySession dorv(options);
    ASSERT_TRUE(dorv.WaitForText("is:  GAMES")) << source;
    dorv.Send("TYPED\r");
    EXPECT_EQ(dorv.WaitForExit().code, 0) << source;
    // Nothing was written, and nothing says it could not be.
    EXPECT_EQ(dorv.Picture().find("olume label"), std::string::npos) << source;
    std::vector<StoredRow> rows = StoredRows(home.File("dorv-db2.mdb"));
    ASSERT_FALSE(rows.empty()) << source;
    // Labels are stored 11 characters wide: five letters and six blanks.
    EXPECT_EQ(rows[0].label, "TYPED      ") << source;
    EXPECT_EQ(testing::ReadBytes(disks_.File(source)), before) << source;
  }
}

TEST_F(ArchiveDisks, AZipOfTwoImagesIsTwoDisksEachWithItsOwnSource) {
  // Another size, label and file than GAMES.IMG, so rows filed under the wrong image would show.
  FatImage second(disks_, "SECOND.IMG", 360, {});
  second.Label("SECOND");
  second.Copy("SETUP.EXE", "setup", kWhen);
  // gzip replaces junk.txt with junk.txt.gz, a readable archive whose content is no disk.
  Sh("cd " + disks_.path() + " && zip -q SET.zip GAMES.IMG SECOND.IMG && echo junk > junk.txt && gzip junk.txt");
  Sh("cd " + disks_.path() + " && zip -q -P secret LOCKED.zip SECOND.IMG");
  // Outside the lambda on purpose: the second run must find the catalogue the first one left.
  TempDirectory home;
  auto run = [&] {
    PtyOptions options = ProgramIn(DORV_EXECUTABLE, home.path(), {"/y"});
    // Three sources but four disks, as SET.zip counts once for each image in it.
    options.environment["DORV_DRIVE_A"] =
        disks_.File("SET.zip") + ":" + disks_.File("junk.txt.gz") + ":" + disks_.File("LOCKED.zip");
    options.environment["LC_ALL"] = "C";
    options.standard_output = Redirect::File(home.File("log"));
    PtySession dorv(options);
    EXPECT_EQ(dorv.WaitForExit().code, 2);  // a source passed over
    return dorv.StandardOutput();
  };
  const std::string first = run();
  // Four rows: two files, DOCS and the free row; RULES.TXT inside DOCS adds none. SECOND has
  // SETUP.EXE and its free row, so two.
  EXPECT_NE(first.find("GAMES        4 rows     " + disks_.File("SET.zip") + "/GAMES.IMG"), std::string::npos) << first;
  EXPECT_NE(first.find("SECOND       2 rows     " + disks_.File("SET.zip") + "/SECOND.IMG"), std::string::npos)
      << first;
  EXPECT_NE(first.find("not a FAT disk " + disks_.File("junk.txt.gz")), std::string::npos) << first;
  EXPECT_NE(first.find("encrypted  " + disks_.File("LOCKED.zip")), std::string::npos) << first;
  EXPECT_NE(first.find("4 disks: 2 catalogued, 0 unchanged, 2 passed over."), std::string::npos) << first;
  const auto sources = testing::StoredSources(home.File("dorv-db2.mdb"));
  // Checked first because at() throws on a missing key; the key is the label padded to 11
  // characters.
  ASSERT_EQ(sources.count("SECOND     "), 1u);
  EXPECT_EQ(sources.at("SECOND     ").source, disks_.File("SET.zip") + "/SECOND.IMG");
  // Again: each image is told apart from the other, though they share a file.
  const std::string again = run();
  // The two passed over are tried again and counted again, so the exit code is still 2 although
  // nothing new is filed.
  EXPECT_NE(again.find("4 disks: 0 catalogued, 2 unchanged, 2 passed over."), std::string::npos) << again;
}

}  // namespace
}  // namespace dorv::e2e
