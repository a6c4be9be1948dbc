#include "console/console.h"

#include <gtest/gtest.h>

#include "console/program_main.h"
#include "console/screen.h"
#include "tests/support/fake_console.h"

namespace dorv::console {
namespace {

TEST(PrintAt, WritesCellsWithoutMovingTheCursor) {
  testing::FakeConsole fake;
  Locate(fake.console, 5, 7);
  PrintAt(fake.console, "Hi", 3, 80, 30);
  auto screen = fake.display.Snapshot();
  EXPECT_EQ(screen.At(3, 80).character, 'H');
  EXPECT_EQ(screen.At(4, 1).character, 'i');  // runs on into the next row
  EXPECT_EQ(screen.At(4, 1).attribute, 30);
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(5, 7));
  EXPECT_TRUE(fake.console.video.detected());
}

TEST(PrintAt, Attribute255KeepsTheColoursOnScreen) {
  testing::FakeConsole fake;
  PrintAt(fake.console, "abc", 2, 1, 78);
  PrintAt(fake.console, "xy", 2, 1, 255);
  PrintAt(fake.console, "", 2, 3, 14);
  auto screen = fake.display.Snapshot();
  EXPECT_EQ(screen.RowText(2).substr(0, 3), "xyc");
  EXPECT_EQ(screen.At(2, 1).attribute, 78);
  EXPECT_EQ(screen.At(2, 3).attribute, 78);
}

TEST(ClearScreen, ClearsRowsOneToTwentyFourOnly) {
  testing::FakeConsole fake;
  PrintAt(fake.console, "prompt", 25, 1, 10);
  PrintAt(fake.console, "listing", 24, 1, 14);
  Locate(fake.console, 12, 5);
  ClearScreen(fake.console);
  auto screen = fake.display.Snapshot();
  EXPECT_EQ(screen.At(24, 1), (platform::Cell{' ', 7}));
  EXPECT_EQ(screen.RowText(25).substr(0, 6), "prompt");
  EXPECT_EQ(CursorRow(fake.console), 1);
  EXPECT_EQ(fake.display.Cursor().second, 1);
}

TEST(ConsoleWrite, RedirectedOutputGetsExactlyTheBytesWithCrLf) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().RedirectedStdout());
  ConsoleWrite(fake.console, "LABEL      README  .TXT", false);
  ConsoleWrite(fake.console, " desc", true);
  ConsoleWrite(fake.console, "a\nb\rc", true);
  EXPECT_EQ(fake.output.text, "LABEL      README  .TXT desc\r\na\r\nb\r\nc\r\n");
  // The screen is not touched.
  EXPECT_EQ(fake.display.Snapshot(), platform::TextScreen{});
}

TEST(ConsoleWrite, OnScreenWritesAtTheCursorWrapsAndScrollsAtRow24) {
  testing::FakeConsole fake;
  Locate(fake.console, 24, 79);
  PrintAt(fake.console, "top", 1, 1, 14);
  PrintAt(fake.console, "prompt", 25, 1, 10);
  ConsoleWrite(fake.console, "xyz", true);
  auto screen = fake.display.Snapshot();
  // "xy" filled row 24, "z" wrapped after a scroll, then the line end scrolled again.
  EXPECT_EQ(screen.RowText(22).substr(78, 2), "xy");
  EXPECT_EQ(screen.RowText(23).substr(0, 1), "z");
  EXPECT_EQ(screen.At(23, 1).attribute, 7);
  EXPECT_NE(screen.RowText(1).substr(0, 3), "top");
  EXPECT_EQ(screen.RowText(25).substr(0, 6), "prompt");
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(24, 1));
  EXPECT_EQ(fake.output.text, "");
}

TEST(CommandLineTail, ArgumentsAreFoldedToTheCodePageAndJoinedByBlanks) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().Arguments({"", "R\xC3\xA9SUM\xC3\xA9", "/n", "a b"}));
  EXPECT_EQ(CommandLineTail(fake.console), "R\x82SUM\x82 /n a b");
  testing::FakeConsole none;
  EXPECT_EQ(CommandLineTail(none.console), "");
}

TEST(KeyPoll, GivesAWaitingKeyOrNothing) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().Keys({'x'}));
  EXPECT_EQ(KeyPoll(fake.console), 'x');
  EXPECT_EQ(KeyPoll(fake.console), std::nullopt);
}

struct FailingOutput : platform::OutputStream {
  explicit FailingOutput(int code) : error(code) {}
  void Write(std::string_view) override { Fail(); }
  void Flush() override { Fail(); }
  void Fail() {
    if (error == EPIPE) throw platform::OutputClosed();
    throw platform::OutputFailed(error);
  }
  int error;
};

TEST(RunInFrame, EachWayOfEndingGivesItsExitCode) {
  struct Row {
    const char* name;
    std::function<void(Console&, int16_t&)> body;
    int exit_code;
    int cursor_row;
  };
  const Row rows[] = {
      {"its own end", [](Console& c, int16_t&) { Locate(c, 22, 1), End(c); }, 0, 22},
      {"returning", [](Console&, int16_t&) {}, 0, 1},
      {"a fatal error", [](Console&, int16_t& row) { row = 9; throw FatalError("disk.mdb: locked"); }, 1, 9},
      {"a full disk", [](Console& c, int16_t& row) {
         row = 6;
         throw platform::OutputFailed(ENOSPC);
         (void)c;
       }, 1, 6},
      {"the reader gone", [](Console&, int16_t& row) { row = 7; throw platform::OutputClosed(); }, 0, 7},
  };
  for (const Row& row : rows) {
    testing::FakeConsole fake;
    int closed = 0;
    fake.console.AddCloser([&] { ++closed; });
    EXPECT_EQ(RunInFrame(fake.console, "dorv", row.body), row.exit_code) << row.name;
    EXPECT_EQ(fake.display.Cursor().first, row.cursor_row) << row.name;
    EXPECT_GE(closed, 1) << row.name;
  }
}

TEST(RunInFrame, AWriteErrorAtTheLastFlushIsNeverASuccess) {
  FailingOutput full(ENOSPC), closed(EPIPE);
  for (auto [output, expected] : {std::pair{&full, 1}, std::pair{&closed, 0}}) {
    testing::FakeConsole fake(testing::FakeConsoleOptions().StandardOutput(output).RedirectedStdout());
    EXPECT_EQ(RunInFrame(fake.console, "dorv", [](Console&, int16_t&) {}), expected);
  }
}

}  // namespace
}  // namespace dorv::console
