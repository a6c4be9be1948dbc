// Searching the catalogue and the free-space report as a user runs them: dorv in a
// terminal over catalogues written straight through the store, each test once
// without a search image (the walk) and once with one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include "console/text_attributes.h"
#include "store/catalogue_record.h"
#include "store/catalogue_rows.h"
#include "store/catalogue_search.h"
#include "store/keyed_table.h"
#include "store/open_catalogue.h"
#include "tests/e2e/pty_session.h"
#include "tests/support/fat_image.h"
#include "tests/support/temp_directory.h"
#include "tests/support/written_catalogue.h"

namespace dorv::e2e {
namespace {

using testing::TempDirectory;

using testing::CatalogueFile;

class Search : public ::testing::TestWithParam<bool> {
 protected:
  void Write(const std::vector<store::CatalogueRecord>& rows) {
    testing::WriteCatalogue(home_.File("dorv-db2.mdb"), rows, GetParam());
  }

  PtyOptions Dorv(std::vector<std::string> arguments) {
    return ProgramIn(DORV_EXECUTABLE, home_.path(), std::move(arguments));
  }

  // Another copy catalogues disk OTHER (one file, NEW.TXT) into the same home, and
  // must succeed.
  void CatalogueAnotherDisk() {
    TempDirectory disks;
    testing::FatImage disk(disks, "d.img", 1440, {"-n", "OTHER"});
    disk.Copy("NEW.TXT", "new");
    PtyOptions options = Dorv({"/n"});
    options.environment["DORV_DRIVE_A"] = disk.path();
    PtySession catalogue(options);
    ASSERT_TRUE(catalogue.WaitForText("is:  OTHER"));
    catalogue.Send("\r");
    EXPECT_EQ(catalogue.WaitForExit().code, 0) << catalogue.Picture();
    EXPECT_EQ(catalogue.StandardError(), "");
  }

  // The screen's rows from 3 on, without their trailing blanks.
  static void ExpectRowsFrom3(const PtySession& dorv, const std::vector<std::string>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string row = dorv.RowText(static_cast<int>(i) + 3);
      EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), rows[i]) << "row " << i + 3;
    }
  }

  // dorv with one argument and standard output to a file: the screen's rows from 3
  // on, and what the file got.
  void ExpectRedirectedRun(const std::string& argument, const std::vector<std::string>& rows,
                           const std::string& file_text) {
    SCOPED_TRACE(argument);
    PtyOptions options = Dorv({argument});
    options.standard_output = Redirect::File(home_.File("out.txt"));
    PtySession dorv(options);
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    ExpectRowsFrom3(dorv, rows);
    EXPECT_EQ(dorv.StandardOutput(), file_text);
  }

  TempDirectory home_;
};

TEST_P(Search, HitsAreListedInNameOrderWithTheirHighlights) {
  Write({CatalogueFile("DISK1", "ZETA", "TXT", "about the readme files of old"),
         CatalogueFile("DISK2", "README", "TXT", "the read-me"),
         CatalogueFile("DISK1", "OTHER", "DOC", std::string(45, 'x') + " and a README in the second row"),
         store::FreeSpaceRow("DISK1", 5000)});
  PtySession dorv(Dorv({"readme"}));
  ExitStatus status = dorv.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  const std::string picture =
      "                               Dorv version 1.30\n"
      "\n"
      "DISK1       OTHER   .DOC  3-07-94 13:05 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
      "                                        xxxxx and a README in the second row\n"
      "DISK2       readme  .TXT  3-07-94 13:05 the read-me\n"
      "DISK1       ZETA    .TXT  3-07-94 13:05 about the readme files of old\n"
      "Matches found:   3\n"
      "Total records:   4\n";
  EXPECT_EQ(dorv.Picture(), picture);
  // The typed text painted over the name, in yellow on red; in a description the stored
  // characters in yellow on blue, also on the description's second row.
  EXPECT_EQ(dorv.CellAt(5, 13).text, "r");
  EXPECT_EQ(dorv.CellAt(5, 13).PcAttribute(), 78);
  EXPECT_EQ(dorv.CellAt(5, 18).PcAttribute(), 78);
  EXPECT_EQ(dorv.CellAt(6, 51).text, "r");
  EXPECT_EQ(dorv.CellAt(6, 51).PcAttribute(), 30);
  EXPECT_EQ(dorv.CellAt(4, 53).text, "R");
  EXPECT_EQ(dorv.CellAt(4, 53).PcAttribute(), 30);
  EXPECT_EQ(dorv.CellAt(4, 52).PcAttribute(), 14);
  EXPECT_EQ(dorv.CellAt(7, 1).PcAttribute(), 10);
  EXPECT_EQ(dorv.CursorRow(), 9);
}

TEST_P(Search, AFirstSearchOnAFreshHomeBuildsTheIndexesAndFindsNothing) {
  PtySession dorv(Dorv({"anything"}));
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.Picture(),
            "                               Dorv version 1.30\n"
            "\n"
            "Building File Name Index...\n"
            "Building Volume Name Index...\n"
            "Building File Size Index...\n"
            "No matches found.\n"
            "Total records:   0\n");
  EXPECT_TRUE(std::filesystem::exists(home_.File("dorv-db2.mdb")));
}

TEST_P(Search, DotAndLabelAndQuestionMarks) {
  Write({CatalogueFile("GAMES", "ZORK1", "EXE"), CatalogueFile("WORK", "NOTES", "TXT"), store::FreeSpaceRow("GAMES", 1213952),
         store::FreeSpaceRow("WORK", 7)});
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> rows;  // the listing's rows 3 on, up to the closing line
  };
  const Case cases[] = {
      {{"."},
       {"WORK        NOTES   .TXT  3-07-94 13:05", "GAMES       ZORK1   .EXE  3-07-94 13:05", "Matches found:   2"}},
      // The free row's name is zero bytes, which come first.
      {{"/v:gam"}, {"gamES          1,213,952 Free", "gamES       ZORK1   .EXE  3-07-94 13:05", "Matches found:   2"}},
      {{"??"},
       {"GAMES       ?? 1,213,952 Free", "WORK        ??         7 Free", "WORK        ??TES   .TXT  3-07-94 13:05",
        "GAMES       ??RK1   .EXE  3-07-94 13:05", "Matches found:   4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    PtySession dorv(Dorv(c.arguments));
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    ExpectRowsFrom3(dorv, c.rows);
  }
}

TEST_P(Search, RedirectedOutputHoldsOnlyTheRowLines) {
  Write({CatalogueFile("DISK1", "A", "TXT", std::string(50, 'd')), CatalogueFile("DISK1", "B", "", ""),
         store::FreeSpaceRow("DISK1", 10)});
  PtyOptions options = Dorv({"."});
  options.standard_output = Redirect::File(home_.File("list.txt"));
  PtySession dorv(options);
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.StandardOutput(),
            "DISK1       A       .TXT  3-07-94 13:05 " + std::string(40, 'd') + "\r\n" + std::string(40, ' ') +
                std::string(10, 'd') + "\r\n" + "DISK1       B       .     3-07-94 13:05 \r\n");
  // The screen shows the same listing.
  EXPECT_EQ(dorv.RowText(3).substr(0, 24), "DISK1       A       .TXT");
}

// A CR or LF stored in a row is a character: its glyph on the screen, a blank in
// the file, and the row keeps to its own lines.
TEST_P(Search, LineEndsInARowAreCharacters) {
  const std::string a40(40, 'a');
  Write({CatalogueFile("DISK\r1", "A", "TXT", "one\r\ntwo"), CatalogueFile("DISK2", "B\nC", "TXT", a40 + " x\ry"),
         store::FreeSpaceRow("DISK\r1", 10)});
  const std::string cr = "\u266A", lf = "\u25D9";
  struct Case {
    const char* argument;
    std::vector<std::string> screen;  // rows 3 on, up to the closing line
    std::string file;
  };
  const Case cases[] = {
      {".",
       {"DISK" + cr + "1      A       .TXT  3-07-94 13:05 one" + cr + lf + "two",
        "DISK2       B" + lf + "C     .TXT  3-07-94 13:05 " + a40, std::string(40, ' ') + "x" + cr + "y",
        "Matches found:   2"},
       "DISK 1      A       .TXT  3-07-94 13:05 one  two\r\n"
       "DISK2       B C     .TXT  3-07-94 13:05 " + a40 + "\r\n" + std::string(40, ' ') + "x y\r\n"},
      {"/free", {"DISK" + cr + "1                10", "1 disks containing a total of 10 free bytes."},
       "DISK 1                10\r\n"},
  };
  for (const Case& c : cases) ExpectRedirectedRun(c.argument, c.screen, c.file);
}

TEST_P(Search, TheFreeSpaceReport) {
  Write({store::FreeSpaceRow("BIG1", 2147483647), store::FreeSpaceRow("SMALL", 500000),
         store::FreeSpaceRow("EMPTY", 0), store::FreeSpaceRow("BIG2", 2147483647),
         store::FreeSpaceRow("MID", 500001), CatalogueFile("SMALL", "X", "TXT")});
  struct Case {
    const char* argument;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"/free",
       {"EMPTY                  0", "SMALL            500,000", "MID              500,001", "BIG1          2147483647",
        "BIG2          2147483647", "5 disks containing a total of 4,295,967,295 free bytes.", "Total records:   6"}},
      // A disk counts when it has more free bytes than the threshold: 500k is 499,999.
      {"/f500k",
       {"SMALL            500,000", "MID              500,001", "BIG1          2147483647", "BIG2          2147483647",
        "4 disks containing a total of 4,295,967,295 free bytes."}},
      {"/f500001", {"BIG1          2147483647", "BIG2          2147483647", "2 disks containing a total of 4,294,967,294 free bytes."}},
      {"/f3000m", {"No matches found.", "Total records:   6"}},
  };
  // Every disk in the file, counted or not, smallest first.
  const std::string every_disk =
      "EMPTY                  0\r\nSMALL            500,000\r\nMID              500,001\r\n"
      "BIG1          2147483647\r\nBIG2          2147483647\r\n";
  for (const Case& c : cases) ExpectRedirectedRun(c.argument, c.rows, every_disk);
}

// A report of more disks than a page, most at or below the threshold: the file
// gets every disk, and the terminal shows the same cells at the page prompt and
// at the end whether the plain lines go to a file or to the screen.
TEST_P(Search, ALongFreeReportShowsTheSamePagesRedirectedOrNot) {
  std::vector<store::CatalogueRecord> rows;
  std::string every_disk;
  for (int i = 0; i < 91; ++i) {
    const std::string label = "DISK" + std::to_string(100 + i);
    const int32_t free_bytes = i * 1000;
    rows.push_back(store::FreeSpaceRow(label, free_bytes));
    const std::string figure = i == 0 ? "0" : std::to_string(i) + ",000";
    every_disk += label + std::string(5, ' ') + std::string(12 - figure.size(), ' ') + figure + "\r\n";
  }
  Write(rows);
  // Each screen as its cells' glyphs and attributes. The cursor is not compared:
  // lines written to the screen move it down, those written to a file do not.
  auto screen = [](const PtySession& dorv) {
    std::string cells;
    for (int row = 1; row <= 25; ++row) {
      cells += dorv.RowText(row) + "\n";
      for (int column = 1; column <= 80; ++column) cells += static_cast<char>(dorv.CellAt(row, column).PcAttribute());
    }
    return cells;
  };
  auto run = [&](bool redirected) {
    PtyOptions options = Dorv({"/f50k"});
    if (redirected) options.standard_output = Redirect::File(home_.File("out.txt"));
    PtySession dorv(options);
    std::vector<std::string> screens;
    EXPECT_TRUE(dorv.WaitForText("Press ESC to Exit"));
    screens.push_back(screen(dorv));
    dorv.Send(" ");
    EXPECT_TRUE(dorv.WaitForText("Total records:   91"));
    screens.push_back(screen(dorv));
    dorv.Send(" ");
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    if (redirected) {
      EXPECT_EQ(dorv.StandardOutput(), every_disk);
    }
    return screens;
  };
  const std::vector<std::string> on_screen = run(false);
  EXPECT_EQ(run(true), on_screen);
  // Past the 50 disks not counted, the first page shows the 21 counted after them,
  // and the last one the other 20, which end low enough to wait for a key.
  ASSERT_EQ(on_screen.size(), 2u);
  EXPECT_NE(on_screen[0].find("DISK150           50,000"), std::string::npos);
  EXPECT_NE(on_screen[0].find("DISK170           70,000"), std::string::npos);
  EXPECT_NE(on_screen[1].find("DISK190           90,000"), std::string::npos);
  EXPECT_NE(on_screen[1].find("41 disks containing a total of"), std::string::npos);
}

// A pipe's writes may wait, so the report parks its search before each flush of
// its output, also between the lines of disks it does not count (most of them
// here); the lines written after a park are still the catalogue's disks.
TEST_P(Search, AFreeReportIntoAPipeWritesWhatItWritesIntoAFile) {
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < 6000; ++i) rows.push_back(store::FreeSpaceRow("DISK" + std::to_string(10000 + i), i * 7));
  Write(rows);
  auto run = [&](Redirect output) {
    PtyOptions options = Dorv({"/n", "/f30k"});
    options.standard_output = output;
    PtySession dorv(options);
    EXPECT_EQ(dorv.WaitForExit().code, 0);
    return dorv.StandardOutput();
  };
  const std::string to_file = run(Redirect::File(home_.File("out.txt")));
  EXPECT_EQ(std::count(to_file.begin(), to_file.end(), '\n'), 6000);
  EXPECT_NE(to_file.find("DISK15999         41,993\r\n"), std::string::npos);
  EXPECT_EQ(run(Redirect::Pipe()), to_file);
}

TEST_P(Search, ALongListingPagesAndWaitsAtItsEnd) {
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < 25; ++i) rows.push_back(CatalogueFile("DISK1", "F" + std::to_string(100 + i), "TXT"));
  Write(rows);
  PtySession dorv(Dorv({"f1"}));
  ASSERT_TRUE(dorv.WaitForText("Press ESC to Exit, N for Non-stop, or any other key to continue..."));
  // The typed text is painted over the name.
  EXPECT_EQ(dorv.RowText(23).substr(12, 4), "f120");
  dorv.Send(" ");
  ASSERT_TRUE(dorv.WaitForText("f121"));
  // The last line is high enough up: no wait.
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.RowText(7).substr(0, 19), "Matches found:   25");

  // 20 rows end below row 22: the end waits for a key, typed ahead or not.
  std::vector<store::CatalogueRecord> twenty(rows.begin(), rows.begin() + 19);
  std::filesystem::remove(home_.File("dorv-db2.mdb"));
  Write(twenty);
  PtySession waits(Dorv({"/n", "f1"}));
  ASSERT_TRUE(waits.WaitForText("Total records:   19"));
  EXPECT_TRUE(waits.running());
  waits.Send("x");
  EXPECT_EQ(waits.WaitForExit().code, 0);
  EXPECT_EQ(waits.CursorRow(), 24);
}

// Output to a file: the rows are painted only when the screen is looked at, and
// the terminal must still show each page at its prompt and the end.
TEST_P(Search, ARedirectedListingShowsItsPagesOnTheTerminal) {
  std::vector<store::CatalogueRecord> rows;
  std::string file;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "F" + std::to_string(100 + i);
    // Every third row has a description of two pieces.
    const std::string description = i % 3 == 0 ? std::string(45, 'd') : "";
    rows.push_back(CatalogueFile("DISK1", name, "TXT", description));
    file += "DISK1       " + name + "    .TXT  3-07-94 13:05 " + description.substr(0, 40) + "\r\n";
    if (i % 3 == 0) file += std::string(40, ' ') + "ddddd\r\n";
  }
  Write(rows);
  PtyOptions options = Dorv({"f1"});
  options.standard_output = Redirect::File(home_.File("out.txt"));
  PtySession dorv(options);
  ASSERT_TRUE(dorv.WaitForText("Press ESC to Exit, N for Non-stop, or any other key to continue..."));
  EXPECT_EQ(dorv.RowText(3).substr(0, 80), "DISK1       f100    .TXT  3-07-94 13:05 " + std::string(40, 'd'));
  EXPECT_EQ(dorv.RowText(4).substr(0, 45), std::string(40, ' ') + "ddddd");
  EXPECT_EQ(dorv.CellAt(3, 13).PcAttribute(), console::HighlightAttr) << "the typed text is highlighted";
  // 21 rows to a page: the row of f115 starts on row 23, its second piece waits
  // for the next page.
  EXPECT_EQ(dorv.RowText(22).substr(0, 16), "DISK1       f114");
  EXPECT_EQ(dorv.RowText(23).substr(0, 80), "DISK1       f115    .TXT  3-07-94 13:05 " + std::string(40, 'd'));
  dorv.Send(" ");
  // The end is low on the page: it waits for a key.
  ASSERT_TRUE(dorv.WaitForText("Total records:   30"));
  EXPECT_EQ(dorv.RowText(3).substr(0, 45), std::string(40, ' ') + "ddddd");
  EXPECT_EQ(dorv.RowText(4).substr(0, 16), "DISK1       f116");
  EXPECT_EQ(dorv.RowText(21).substr(0, 16), "DISK1       f129");
  EXPECT_EQ(dorv.RowText(22).substr(0, 19), "Matches found:   30");
  dorv.Send(" ");
  EXPECT_EQ(dorv.WaitForExit().code, 0);
  EXPECT_EQ(dorv.StandardOutput(), file);
}

TEST_P(Search, MoreMatchesThanA16BitCount) {
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < 33000; ++i) rows.push_back(CatalogueFile("BULK", "N" + std::to_string(i), "TXT"));
  Write(rows);
  PtyOptions options = Dorv({".", "/n"});
  options.standard_output = Redirect::File(home_.File("all.txt"));
  PtySession dorv(options);
  ExitStatus status = dorv.WaitForExit(std::chrono::seconds(60));
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(dorv.WaitForText("Matches found:   33000"));
}

// A search paused at a page prompt holds no read: a cataloguing run meanwhile
// writes its rows.
TEST_P(Search, APausedSearchLetsAnotherCopyCatalogue) {
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(CatalogueFile("DISK1", "F" + std::to_string(100 + i), "TXT"));
  Write(rows);
  PtySession search(Dorv({"f1"}));
  ASSERT_TRUE(search.WaitForText("Press ESC to Exit"));

  CatalogueAnotherDisk();

  search.Send("n");
  ASSERT_TRUE(search.WaitForText("Matches found:   40"));
  search.Send("x");  // the end of a listing this long waits for a key
  EXPECT_EQ(search.WaitForExit().code, 0);
  EXPECT_EQ(search.StandardError(), "");
}

// Nor does one whose reader has stopped reading (dorv . | less, the pager waiting):
// the output fills the pipe and the search waits in a write.
TEST_P(Search, ASearchWaitingOnItsReaderLetsAnotherCopyCatalogue) {
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < 10000; ++i) rows.push_back(CatalogueFile("DISK1", "F" + std::to_string(10000 + i), "TXT"));
  Write(rows);
  const std::string fifo = home_.File("pager");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  PtyOptions options = Dorv({".", "/n"});
  options.standard_output = Redirect::File(fifo);
  PtySession search(options);
  // The pipe is full once no more bytes fit: the search is waiting in a write.
  ASSERT_TRUE(search.WaitForText("F1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  CatalogueAnotherDisk();

  // The reader comes back: every line arrives, none twice.
  std::string received;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (!search.running()) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::close(reader);
  EXPECT_EQ(search.WaitForExit().code, 0);
  // After the pause the rows come from the catalogue as it is then: the new disk's
  // file too, in its place.
  std::set<std::string> lines;
  size_t count = 0;
  for (size_t start = 0, end; (end = received.find("\r\n", start)) != std::string::npos; start = end + 2, ++count) {
    lines.insert(received.substr(start, end - start));
  }
  EXPECT_EQ(count, 10001u);
  EXPECT_EQ(lines.size(), count);
  EXPECT_NE(received.find("OTHER       NEW     .TXT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WalkAndImage, Search, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& run) { return run.param ? "Image" : "Walk"; });

}  // namespace
}  // namespace dorv::e2e
