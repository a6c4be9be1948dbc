// Cataloguing a CD image as a user does it: dorv in a terminal over an ISO made
// by genisoimage from a folder, against the same folder catalogued as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/cd_image.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::MustRun;
using testing::StoredRow;
using testing::TempDirectory;

// The rows one run of dorv /n files for the disk in A:, the shown label answered
// by keys (Enter keeps it).
std::vector<StoredRow> Catalogue(const std::string& source, const std::string& shown_label, const std::string& keys) {
  TempDirectory home;
  PtyOptions options = ProgramIn(DORV_EXECUTABLE, home.path(), {"/n"});
  options.environment["DORV_DRIVE_A"] = source;
  options.environment["TZ"] = "UTC";
  options.environment["LC_ALL"] = "C";
  PtySession dorv(options);
  EXPECT_TRUE(dorv.WaitForText("Volume ID of Disk in Drive A: is:  " + shown_label)) << dorv.Picture();
  dorv.Send(keys);
  ExitStatus status = dorv.WaitForExit();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  return testing::StoredRows(home.File("dorv-db2.mdb"));
}

TEST(CdImage, RowsAreTheRowsOfTheSameFilesAsAFolder) {
  TempDirectory dir;
  const std::string folder = dir.File("CDDISK");
  std::filesystem::create_directories(folder + "/Program Files/Deeper Folder");
  auto file = [&](const std::string& name, const std::string& bytes, const char* when) {
    testing::WriteWholeFile(folder + "/" + name, bytes);
    MustRun({"touch", "-d", when, folder + "/" + name});
  };
  file("A rather long file name.document", "long", "1998-03-04 05:06:08 UTC");
  file("README.TXT", "read me", "1999-12-31 23:59:58 UTC");
  file("caf\xC3\xA9 menu.txt", "menu", "2001-01-01 00:00:00 UTC");
  file(".hidden", "h", "2001-01-01 00:00:00 UTC");
  file("Program Files/Deeper Folder/setup file.exe", std::string(70000, 'x'), "1997-06-30 12:00:00 UTC");
  file("descript.ion",
       "\"A rather long file name.document\" The long one\r\n"
       "readme.txt Read me first\r\n"
       "\"caf\xC3\xA9 menu.txt\" Caf\xC3\xA9\r\n"
       "\"program files\" Programs\r\n",
       "2001-01-01 00:00:00 UTC");
  MustRun({"touch", "-d", "1996-01-02 03:04:06 UTC", folder + "/Program Files/Deeper Folder"});
  MustRun({"touch", "-d", "1996-01-02 03:04:04 UTC", folder + "/Program Files"});
  std::vector<StoredRow> expected = Catalogue(folder, "CDDISK", "\r");
  ASSERT_EQ(expected.size(), 6u) << ::testing::PrintToString(expected);
  expected.pop_back();  // the free space, which a CD has none of

  struct Case {
    std::vector<std::string> names;
    std::string keys;   // for the label
    std::string label;  // the rows'
  };
  const Case cases[] = {
      {{"-J", "-R"}, "\r", "CDDISK"},
      {{"-J"}, "\r", "CDDISK"},
      {{"-R"}, "NEWDISK\r", "NEWDISK"},  // typed over the shown one; it goes into the catalogue only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size() == 2 ? "both" : c.names[0]);
    const std::string iso = dir.File("disc.iso");
    std::filesystem::remove(iso);
    testing::MakeCdImage(folder, iso, "CDDISK", c.names);
    const std::string before = testing::ReadWholeFile(iso);
    const auto stamp = std::filesystem::last_write_time(iso);
    std::vector<StoredRow> rows = Catalogue(iso, "CDDISK", c.keys);
    ASSERT_EQ(rows.size(), expected.size() + 1);
    EXPECT_EQ(rows.back().size, 0);
    rows.pop_back();
    std::vector<StoredRow> wanted = expected;
    for (StoredRow& row : wanted) row.label = c.label + std::string(11 - c.label.size(), ' ');
    EXPECT_EQ(rows, wanted);
    EXPECT_EQ(testing::ReadWholeFile(iso), before);
    EXPECT_EQ(std::filesystem::last_write_time(iso), stamp);
  }
}

}  // namespace
}  // namespace dorv::e2e
