/*
 * Checks what happens before the program does any work: the title line, the splitting of the
 * command line and the Startup routine that uses both. Startup draws a two-row header, refuses to
 * run from a floppy drive, works out the program directory and database path, and fills the
 * argument list. The tests run it on a fake console through a RunContext, then inspect the
 * context, the screen cells and the bytes sent to the terminal.
 */
#include "cataloguer/startup/startup.h"

#include "cataloguer/header.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "console/console.h"
#include "console/screen.h"
#include "store/keyed_table.h"
#include "tests/support/fake_console.h"
#include "tests/support/table.h"

namespace dorv::cataloguer {
namespace {

using testing::ExpectRows;
using testing::Row;

// The start column is (80 - length) / 2 with halves going to the even neighbour, so 31.5 rounds up
// to 32 but 2.5 rounds down to 2. Ordinary rounding would put the 75-character title one column
// further right.
TEST(TitleLine, CentresTheTitleRoundingHalvesToEven) {
  auto start_column = [](int length) {
    std::string line = console::TitleLine(std::string(static_cast<size_t>(length), 'x'));
    // The line is 79 characters wide, not 80, which is why the header test finds the last column
    // uncoloured.
    EXPECT_EQ(line.size(), 79u);
    return static_cast<int>(line.find('x')) + 1;
  };
  ExpectRows(start_column, std::vector<Row<int, int>>{
                               {"17 characters: 31.5 gives 32", 17, 32},
                               {"18 characters", 18, 31},
                               {"75 characters: 2.5 gives 2", 75, 2},
                               {"78 characters, the longest", 78, 1},
                               {"1 character: 39.5 gives 40", 1, 40},
                           });
  // Index 31 is column 32, the place the first row of the table gives for 17 characters.
  EXPECT_EQ(console::TitleLine(TitleText).substr(31, 17), "Dorv version 1.30");
}

TEST(CountDelimiters, CountsEveryDelimiterCharacter) {
  // The second string is a set of single characters, not one separator, so " ,; " holds four
  // delimiters.
  ExpectRows(CountDelimiters, std::vector<Row<std::tuple<std::string, std::string>, int>>{
                                  {"none", {"b:/n", ",; "}, 0},
                                  {"one of each", {"a,b;c d", ",; "}, 3},
                                  {"only delimiters", {" ,; ", ",; "}, 4},
                                  {"empty text", {"", ",; "}, 0},
                              });
}

TEST(SplitCommandLine, GivesOneMorePieceThanDelimiters) {
  auto split = [](const std::string& text) {
    const std::string delimiters = ",; ";
    // Slot 0 stays empty and the pieces start at 1. With n delimiters there are n + 1 pieces, so
    // the list needs n + 2 elements: "a,;b" has two delimiters, three pieces and four elements.
    std::vector<std::string> list(static_cast<size_t>(CountDelimiters(text, delimiters)) + 2);
    SplitCommandLine(text, delimiters, list);
    return list;
  };
  using Pieces = std::vector<std::string>;
  // Neighbouring delimiters are not merged, and one at either end yields an empty piece there. The
  // piece count therefore depends on the delimiter count alone.
  ExpectRows(split, std::vector<Row<std::string, Pieces>>{
                        {"empty line gives one empty piece", "", {"", ""}},
                        {"no delimiter, one piece", "b:/n", {"", "b:/n"}},
                        {"blank", "b: /n", {"", "b:", "/n"}},
                        {"comma", "b:,/n", {"", "b:", "/n"}},
                        {"semicolon", "b:;/n", {"", "b:", "/n"}},
                        {"ending in a blank", "foo ", {"", "foo", ""}},
                        {"starting with a delimiter", ",foo", {"", "", "foo"}},
                        {"two delimiters in a row", "a,;b", {"", "a", "", "b"}},
                    });
}

TEST(SplitCommandLine, GrowsAListSizedTooSmall) {
  // One element has room for the unused slot 0 and no piece. The call must enlarge the list to
  // four instead of writing past its end.
  std::vector<std::string> list(1);
  SplitCommandLine("a b c", " ", list);
  EXPECT_EQ(list, (std::vector<std::string>{"", "a", "b", "c"}));
}

// A console whose executable path and environment the test chooses, and whose
// terminal records what is sent to it (the bell).
struct StartupConsole : testing::FakeConsole {
  // Recording the terminal is what lets the tests look for the bell in sink.sent.
  StartupConsole(std::string executable_path, std::vector<std::string> arguments = {},
                 std::map<std::string, std::string> variables = {})
      : FakeConsole(testing::FakeConsoleOptions()
                        .ExecutablePath(std::move(executable_path))
                        .Arguments(std::move(arguments))
                        .Environment(std::move(variables))
                        .RecordTerminal()) {}

  std::string RowText(int row) { return display.Snapshot().RowText(row); }
  // Builds a new RunContext at each call, so a test that calls several routines in a row keeps the
  // one it got.
  RunContext Context() { return RunContext(console, store, screen_row); }

  store::KeyedTableStore store;
  int16_t screen_row = 1;
};

TEST(Startup, DrawsTheHeader) {
  StartupConsole fake("/opt/dorv/bin/dorv");
  // Text left on row 5 shows that Startup clears the screen as well as drawing its two rows.
  PrintAt(fake.console, "old text", 5, 1, 7);
  RunContext context = fake.Context();
  Startup(context);

  auto screen = fake.display.Snapshot();
  // The header takes rows 1 and 2, so output goes on at row 3.
  EXPECT_EQ(context.ScreenRow, 3);
  EXPECT_EQ(fake.RowText(1), std::string(31, ' ') + "Dorv version 1.30" + std::string(32, ' '));
  EXPECT_EQ(fake.RowText(2), std::string(80, ' '));
  EXPECT_EQ(fake.RowText(5), std::string(80, ' '));
  for (int column = 1; column <= 79; ++column) {
    EXPECT_EQ(screen.At(1, column).attribute, TitleAttr) << "row 1, column " << column;
    EXPECT_EQ(screen.At(2, column).attribute, AlertAttr) << "row 2, column " << column;
  }
  // The 80th column keeps the cleared screen's attribute.
  EXPECT_EQ(screen.At(1, 80).attribute, 7);
  EXPECT_EQ(screen.At(2, 80).attribute, 7);
  // The bell belongs to the floppy refusal; a normal start stays silent.
  EXPECT_EQ(fake.sink.sent.find('\a'), std::string::npos);
}

TEST(Startup, RedrawingTheHeaderGivesTheSameRows) {
  StartupConsole fake("/opt/dorv/bin/dorv");
  RunContext context = fake.Context();
  Startup(context);
  auto first = fake.display.Snapshot();
  // Row 3 is overwritten and the row counter moved away, so the comparison holds only if
  // DrawHeader clears the listing and sets ScreenRow back itself.
  PrintAt(fake.console, "listing line", 3, 1, NormalAttr);
  context.ScreenRow = 17;
  DrawHeader(context);
  EXPECT_EQ(fake.display.Snapshot(), first);
  EXPECT_EQ(context.ScreenRow, 3);
}

TEST(Startup, PutsTheDatabaseBesideTheProgram) {
  struct Paths {
    std::string directory;
    std::string database;
    // The table compares results with ==, which a plain struct lacks unless it is declared.
    bool operator==(const Paths&) const = default;
  };
  auto paths = [](std::string executable, std::string home) {
    std::map<std::string, std::string> variables;
    // An empty string in the table means that the variable is not set, which is a different case
    // from setting it to an empty value.
    if (!home.empty()) variables["DORV_HOME"] = home;
    StartupConsole fake(std::move(executable), {}, std::move(variables));
    RunContext context = fake.Context();
    Startup(context);
    return Paths{context.ProgramDirectory, context.DatabasePath};
  };
  // The directory is the path up to and including its last separator, and the database name is
  // appended to it as it stands. Without a separator the directory is empty, so the database path
  // is relative to the current directory.
  ExpectRows(paths, std::vector<Row<std::tuple<std::string, std::string>, Paths>>{
                        {"the executable's directory", {"/opt/dorv/bin/dorv", ""}, {"/opt/dorv/bin/", "/opt/dorv/bin/dorv-db2.mdb"}},
                        {"root directory", {"/dorv", ""}, {"/", "/dorv-db2.mdb"}},
                        {"DORV_HOME", {"/opt/dorv/bin/dorv", "/home/u/cat/"}, {"/home/u/cat/", "/home/u/cat/dorv-db2.mdb"}},
                        {"no program path: current directory", {"", ""}, {"", "dorv-db2.mdb"}},
                        {"path without a separator", {"dorv", ""}, {"", "dorv-db2.mdb"}},
                        {"a drive other than A: or B:", {"C:/dorv", ""}, {"C:/", "C:/dorv-db2.mdb"}},
                    });
}

TEST(Startup, FoldsAndSplitsTheCommandLine) {
  // The arguments are joined by blanks before splitting. That makes four delimiters (two blanks,
  // the comma and the closing semicolon), hence five pieces after the empty slot 0, the last of
  // them empty.
  StartupConsole fake("/opt/dorv/bin/dorv", {"/MUL", "B:,Foo", "\xC3\x89t\xC3\xA9;"});
  RunContext context = fake.Context();
  Startup(context);
  // Only A-Z are folded: the accented letters arrive in code page 437 unchanged.
  EXPECT_EQ(context.ArgumentList, (std::vector<std::string>{"", "/mul", "b:", "foo", "\x90t\x82", ""}));
}

TEST(Startup, EmptyCommandLineGivesOneEmptyPiece) {
  StartupConsole fake("/opt/dorv/bin/dorv");
  RunContext context = fake.Context();
  Startup(context);
  // No arguments still means one piece, so element 1 exists on an empty command line.
  EXPECT_EQ(context.ArgumentList, (std::vector<std::string>{"", ""}));
}

// Host paths begin with "/", so only a crafted program path can start with a
// floppy's drive letter.
TEST(Startup, RefusesToRunFromAFloppy) {
  // Both drive letters are tried in either case, in the root and in a subdirectory.
  for (const char* path : {"A:/DORV", "a:/dorv", "B:/x/dorv", "b:/dorv"}) {
    SCOPED_TRACE(path);
    StartupConsole fake(path, {"foo"});
    RunContext context = fake.Context();
    // The refusal leaves Startup by an exception, so the screen and the context can still be
    // examined below.
    EXPECT_THROW(Startup(context), console::ProgramEnd);

    auto screen = fake.display.Snapshot();
    // The header is drawn before the drive is checked, so the message appears under the title on
    // row 3.
    EXPECT_EQ(fake.RowText(1).substr(31, 17), "Dorv version 1.30");
    const std::string message = "Sorry, Dorv must be run from a hard drive (C: or above).";
    EXPECT_EQ(fake.RowText(3), message + std::string(80 - message.size(), ' '));
    EXPECT_EQ(screen.At(3, 1).attribute, AlertAttr);
    EXPECT_EQ(screen.At(3, static_cast<int>(message.size())).attribute, AlertAttr);
    EXPECT_EQ(fake.display.Cursor(), std::make_pair(4, 1));
    // The cursor and ScreenRow agree on the row below the message, where the next output belongs.
    EXPECT_EQ(context.ScreenRow, 4);
    EXPECT_NE(fake.sink.sent.find('\a'), std::string::npos);
    EXPECT_TRUE(context.ArgumentList.empty());  // nothing done after the refusal
  }
}

}  // namespace
}  // namespace dorv::cataloguer
