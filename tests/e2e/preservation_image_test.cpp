// dorv over preservation images that dsktrans made from a FAT image: the rows
// filed are the raw image's, and a typed label goes into the catalogue only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/pty_session.h"
#include "tests/support/fat_image.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_rows.h"
#include "tests/support/temp_directory.h"

namespace dorv::e2e {
namespace {

using testing::FatImage;
using testing::MustRun;
using testing::StoredRow;
using testing::StoredRows;
using testing::TempDirectory;

// disks_ holds the raw image and its conversions for one test. The catalogues lie in separate home
// directories, so no run finds the rows of another.
class PreservationImages : public ::testing::Test {
 protected:
  FatImage Floppy(const std::string& label) {
    FatImage image(disks_, "disk.img", 1440, {"-C", "-f", "2", "-r", "224"});
    if (!label.empty()) image.Label(label);
    image.Copy("README.TXT", "read me\r\n", "1994-05-07 13:05:00");
    image.MakeDirectory("DOCS", "1993-12-25 14:30:00");
    // LETTER.DOC lies below DOCS and gets no row of its own: the three rows expected are
    // README.TXT, DOCS and the free space.
    image.Copy("DOCS/LETTER.DOC", std::string(30000, 'l'), "1993-12-26 10:00:00");
    image.Copy("DESCRIPT.ION", "readme.txt The read-me file\r\ndocs Old letters\r\n");
    image.SetAttributes("+h", "DESCRIPT.ION");
    return image;
  }

  std::string Convert(const FatImage& raw, const std::string& type, const std::string& name) {
    std::string out = disks_.File(name);
    MustRun({"dsktrans", "-itype", "raw", "-otype", type, raw.path(), out});
    return out;
  }

  // dorv /y over one source into a catalogue of its own: the rows it filed.
  std::vector<StoredRow> FiledRows(const std::string& source) {
    // The home goes away on return, so the rows are read out of its catalogue here. A new one per
    // call also makes two results comparable row by row.
    TempDirectory home;
    testing::ProgramOptions options;
    options.environment = testing::EnvironmentWith({"DORV_HOME=" + home.path(), "DORV_DRIVE_A=" + source, "LC_ALL=C"});
    auto result = testing::RunProgram({DORV_EXECUTABLE, "/y"}, options);
    EXPECT_EQ(result.status, 0) << result.output;
    return StoredRows(home.File("dorv-db2.mdb"));
  }

  TempDirectory disks_;
};

TEST_F(PreservationImages, EachFormatFilesTheRowsOfTheRawImage) {
  FatImage raw = Floppy("ARCHIVE");
  const std::vector<StoredRow> expected = FiledRows(raw.path());
  ASSERT_EQ(expected.size(), 3u);  // the file, the directory, the free space
  // A stored label is filled with blanks to 11 characters: the 7 of ARCHIVE and 4 blanks.
  EXPECT_EQ(expected[0].label, "ARCHIVE    ");
  for (const auto& [type, name] : {std::pair{"imd", "DISK.IMD"}, {"tele", "DISK.TD0"}, {"copyqm", "DISK.CQM"}}) {
    SCOPED_TRACE(type);
    const std::string image = Convert(raw, type, name);
    const std::vector<uint8_t> before = testing::ReadBytes(image);
    EXPECT_EQ(FiledRows(image), expected);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both images byte by byte on a
    // failure.
    EXPECT_TRUE(testing::ReadBytes(image) == before);
  }
}

TEST_F(PreservationImages, ATypedLabelGoesIntoTheCatalogueOnly) {
  // The empty label leaves the image unlabelled, so the program has to ask for one.
  FatImage raw = Floppy("");
  const std::string image = Convert(raw, "imd", "disk.imd");
  const std::vector<uint8_t> before = testing::ReadBytes(image);
  TempDirectory home;
  PtyOptions options = ProgramIn(DORV_EXECUTABLE, home.path(), {});
  options.environment["DORV_DRIVE_A"] = image;
  PtySession dorv(options);
  // The answer is sent only once the question is on the screen with the cursor showing.
  ASSERT_TRUE(dorv.WaitForText("is:  "));
  dorv.Send("Games 1\r");
  ASSERT_EQ(dorv.WaitForExit().code, 0);
  // The first letter is left out, so the text is found with a capital or a small V.
  EXPECT_EQ(dorv.Picture().find("olume label"), std::string::npos);
  EXPECT_TRUE(testing::ReadBytes(image) == before) << "the image was written";
  std::vector<StoredRow> rows = StoredRows(home.File("dorv-db2.mdb"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Games 1    ");
  EXPECT_EQ(rows[0].name, "README  .TXT");
}

}  // namespace
}  // namespace dorv::e2e
