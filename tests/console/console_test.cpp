#include "console/console.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console/program_main.h"
#include "console/screen.h"
#include "platform/code_page_437.h"
#include "platform/key_codes.h"
#include "tests/support/fake_console.h"

namespace dorv::console {
namespace {

TEST(PrintAt, WritesCellsWithoutMovingTheCursor) {
  testing::FakeConsole fake;
  // The cursor is parked away from the printed text, so the check for (5, 7) below would catch a
  // PrintAt that left it behind its last character.
  Locate(fake.console, 5, 7);
  PrintAt(fake.console, "Hi", 3, 80, 30);
  auto screen = fake.display.Snapshot();
  EXPECT_EQ(screen.At(3, 80).character, 'H');
  EXPECT_EQ(screen.At(4, 1).character, 'i');  // runs on into the next row
  EXPECT_EQ(screen.At(4, 1).attribute, 30);
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(5, 7));
  // Nothing here asks for detection, so the flag shows that ordinary use of the screen has set it.
  EXPECT_TRUE(fake.console.video.detected());
}

TEST(PrintAt, Attribute255KeepsTheColoursOnScreen) {
  testing::FakeConsole fake;
  PrintAt(fake.console, "abc", 2, 1, 78);
  PrintAt(fake.console, "xy", 2, 1, 255);
  // An empty text changes no cell, not even the colour of the one it points at: (2, 3) keeps
  // attribute 78 instead of taking 14.
  PrintAt(fake.console, "", 2, 3, 14);
  auto screen = fake.display.Snapshot();
  // Only the two cells written change their character, so the "c" of the first print stays in
  // column 3.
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
  // A cleared cell is a blank with attribute 7, so the colour 14 of "listing" must go as well as
  // its letters.
  EXPECT_EQ(screen.At(24, 1), (platform::Cell{' ', 7}));
  EXPECT_EQ(screen.RowText(25).substr(0, 6), "prompt");
  // Clearing also homes the cursor. The row is read through the console and the column from the
  // display, which ties the console's own idea of the position to the real one.
  EXPECT_EQ(CursorRow(fake.console), 1);
  EXPECT_EQ(fake.display.Cursor().second, 1);
}

TEST(ConsoleWrite, RedirectedOutputGetsExactlyTheBytesWithCrLf) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().RedirectedStdout());
  ConsoleWrite(fake.console, "LABEL      README  .TXT", false);
  ConsoleWrite(fake.console, " desc", true);
  // Only the line end ends a line; a long text takes another way out.
  ConsoleWrite(fake.console, "a\nb\r\nc", true);
  ConsoleWrite(fake.console, std::string(300, 'x') + "\r", true);
  // Each CR or LF inside a text becomes one blank, so "a\nb\r\nc" gives "a b  c" with two blanks
  // for the pair. Only the final argument of ConsoleWrite adds a real CR LF, which keeps one call
  // from producing several lines.
  EXPECT_EQ(fake.output.text, "LABEL      README  .TXT desc\r\na b  c\r\n" + std::string(300, 'x') + " \r\n");
  // The screen is not touched.
  EXPECT_EQ(fake.display.Snapshot(), platform::TextScreen{});
}

// In a UTF-8 locale each byte is its glyph, as the screen shows it, CR and LF of
// the text too, and lines end in LF; the screen is not touched.
TEST(ConsoleWrite, RedirectedOutputInAUtf8LocaleIsTheGlyphsWithLf) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().RedirectedStdout().Utf8Text());
  ConsoleWrite(fake.console, "CAF\x82~1", false);
  // The length 3 is given because the text starts with a zero byte, at which a plain C string
  // would end. Zero comes out as a blank, CR and LF as their code page 437 glyphs of three bytes
  // each.
  ConsoleWrite(fake.console, std::string("\x00\r\n", 3), true);
  // Each of these bytes becomes three in UTF-8, so 5000 characters grow to 15000 bytes and must
  // not be cut inside a glyph where a buffer ends.
  ConsoleWrite(fake.console, std::string(5000, '\xDB'), true);  // longer than one buffer
  // Unlike ConsoleWrite, ConsoleWriteLines takes CR LF in its text as a line end, so the doubled
  // pair gives an empty line. The byte 81 hex is a u with two dots, C3 BC in UTF-8.
  ConsoleWriteLines(fake.console, "a\x81\r\n\r\nb\r\n");
  EXPECT_EQ(fake.output.text, "CAF\xC3\xA9~1 \xE2\x99\xAA\xE2\x97\x99\n" + platform::Cp437ToUtf8(std::string(5000, '\xDB')) +
                                  "\na\xC3\xBC\n\nb\n");
  EXPECT_EQ(fake.display.Snapshot(), platform::TextScreen{});
}

// Lines written at once come out as each written alone, on a file and on the screen.
TEST(ConsoleWriteLines, WritesWhatConsoleWriteWritesLineByLine) {
  // The list includes an empty line and one exactly 80 columns wide. On screen the first line
  // starts at row 20, the empty one takes row 21, the x's fill row 22 and leave a wrap pending,
  // and "last" lands on row 23.
  const std::vector<std::string> lines = {"LABEL      README  .TXT desc", "", std::string(80, 'x'), "last"};
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  for (int way : {0, 1, 2}) {  // redirected, redirected in UTF-8, the screen
    SCOPED_TRACE(way);
    // Builds a fresh set of options per call, so the two consoles compared below share no output
    // or display.
    auto options = [&] {
      testing::FakeConsoleOptions chosen;
      if (way < 2) chosen.RedirectedStdout();
      if (way == 1) chosen.Utf8Text();
      return chosen;
    };
    testing::FakeConsole at_once(options()), one_by_one(options());
    // Starting in column 3 shows that the first line continues from the cursor, while later lines
    // begin in column 1.
    Locate(at_once.console, 20, 3);
    Locate(one_by_one.console, 20, 3);
    ConsoleWriteLines(at_once.console, joined);
    for (const std::string& line : lines) ConsoleWrite(one_by_one.console, line, true);
    EXPECT_EQ(at_once.output.text, one_by_one.output.text);
    EXPECT_EQ(at_once.display.Snapshot(), one_by_one.display.Snapshot());
    EXPECT_EQ(at_once.display.Cursor(), one_by_one.display.Cursor());
  }
}

// With the screen not shown no wait pauses: a key typed meanwhile answers, Esc
// before any other, and with none Enter; nothing typed is discarded unread.
TEST(WaitKey, WithTheScreenNotShownAKeyTypedMeanwhileAnswersAndNothingWaits) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().ScreenNotShown().Keys({'x', platform::keys::kEsc, 'n'}));
  // Clears the record of the last look at the terminal, which stands in for time passing without a
  // real delay in the test.
  auto after_a_while = [&] { fake.console.keys_looked_at = {}; };
  // The wait reads past 'x' to reach Esc and stops there, so 'x' is used up while 'n' stays queued
  // for the later read.
  EXPECT_EQ(WaitKey(fake.console), platform::keys::kEsc);
  // Right after a look, the terminal is not looked at again.
  EXPECT_EQ(ReadKeyWaiting(fake.console), platform::keys::kEnter);
  after_a_while();
  EXPECT_EQ(ReadKeyWaiting(fake.console), 'n');
  after_a_while();
  EXPECT_EQ(WaitKey(fake.console), platform::keys::kEnter);
  EXPECT_EQ(fake.keyboard.discards, 0);
}

// Redirected output whose buffer holds 10 bytes: the hooks run before a line that
// would make it write, never before one that fits.
TEST(ConsoleWrite, WhatMustNotWaitOnTheReaderIsLetGoFirst) {
  // Models a buffer of 10 bytes and logs the size of each write. WritesOn must use the same limit
  // as Write, since the console asks it beforehand whether the next bytes would overflow.
  struct SmallBuffer : platform::OutputStream {
    void Write(std::string_view bytes) override {
      pending += bytes;
      events.push_back("write " + std::to_string(bytes.size()));
      if (pending.size() > 10) pending.clear();
    }
    void Flush() override { pending.clear(); }
    // Exactly 10 bytes still fit: with 8 pending, 2 more give false and 3 more give true.
    bool WritesOn(size_t more) const override { return pending.size() + more > 10; }
    std::string pending;
    std::vector<std::string> events;
  } output;
  testing::FakeConsole fake(testing::FakeConsoleOptions().StandardOutput(&output).RedirectedStdout());
  // The hook logs into the same list as the writes, so the order of the two can be compared
  // directly.
  fake.console.AddBeforeOutputWaits([&] { output.events.push_back("let go"); });
  ConsoleWrite(fake.console, "1234", true);   // 6 bytes
  ConsoleWrite(fake.console, "12", false);    // 8
  ConsoleWrite(fake.console, "123", false);   // 11: writes
  // One "let go" in front of "write 3" shows that the hook ran before the overflowing write and
  // not for the two that fit.
  EXPECT_EQ(output.events, (std::vector<std::string>{"write 6", "write 2", "let go", "write 3"}));
}

TEST(ConsoleWrite, OnScreenWritesAtTheCursorWrapsAndScrollsAtRow24) {
  testing::FakeConsole fake;
  // Column 79 leaves room for two characters, so the third of "xyz" has to wrap on the last row
  // that scrolls.
  Locate(fake.console, 24, 79);
  PrintAt(fake.console, "top", 1, 1, 14);
  PrintAt(fake.console, "prompt", 25, 1, 10);
  ConsoleWrite(fake.console, "xyz", true);
  auto screen = fake.display.Snapshot();
  // "xy" filled row 24, "z" wrapped after a scroll, then the line end scrolled again.
  EXPECT_EQ(screen.RowText(22).substr(78, 2), "xy");
  EXPECT_EQ(screen.RowText(23).substr(0, 1), "z");
  EXPECT_EQ(screen.At(23, 1).attribute, 7);
  // Two scrolls have pushed the old row 1 off the top, while row 25 lies outside the scrolled area
  // and keeps its prompt.
  EXPECT_NE(screen.RowText(1).substr(0, 3), "top");
  EXPECT_EQ(screen.RowText(25).substr(0, 6), "prompt");
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(24, 1));
  EXPECT_EQ(fake.output.text, "");
}

// A text that ends in column 80 leaves its wrap pending, and the line end then uses that wrap up
// instead of adding a second move. Otherwise each full-width line would be followed by an empty
// one.
TEST(ConsoleWrite, AnEightyColumnLineMovesDownOnceAndScrollsOnlyFromRow24) {
  struct Case {
    int row;
    int cursor_row;
    bool scrolled;
  };
  const std::string line = std::string(40, 'a') + std::string(40, 'b');
  // From row 22 or 23 the line end only moves the cursor down. From row 24 it scrolls once, so the
  // cursor stays on 24, the line moves to row 23 and the header leaves row 1.
  for (const Case& c : {Case{22, 23, false}, Case{23, 24, false}, Case{24, 24, true}}) {
    SCOPED_TRACE(c.row);
    testing::FakeConsole fake;
    PrintAt(fake.console, "header", 1, 1, 14);
    // As a listing writes it: the left half, then the description piece at column 41.
    Locate(fake.console, c.row, 1);
    ConsoleWrite(fake.console, line.substr(0, 40), false);
    Locate(fake.console, c.row, 41);
    ConsoleWrite(fake.console, line.substr(40), true);
    auto screen = fake.display.Snapshot();
    EXPECT_EQ(fake.display.Cursor(), std::make_pair(c.cursor_row, 1));
    // Compares two truth values: the header must still be on row 1 exactly when no scroll was
    // expected.
    EXPECT_EQ(screen.RowText(1).substr(0, 6) == "header", !c.scrolled);
    EXPECT_EQ(screen.RowText(c.scrolled ? c.row - 1 : c.row), line);
  }
}

TEST(ConsoleWrite, AWrapLeftPendingComesBeforeTheNextCharacterUnlessTheCursorMoved) {
  testing::FakeConsole fake;
  Locate(fake.console, 5, 79);
  ConsoleWrite(fake.console, "xy", false);
  // After filling column 80 the cursor still reports that column. The move to row 6 waits until
  // another character or a line end needs it.
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(5, 80));
  ConsoleWrite(fake.console, "z", true);  // wraps, then the line end moves down
  ConsoleWrite(fake.console, "\r\nw", false);  // characters like any other
  auto screen = fake.display.Snapshot();
  EXPECT_EQ(screen.RowText(6).substr(0, 1), "z");
  // On screen CR and LF within a text are stored as cells of their own, so "w" ends up in column 3
  // of the same row.
  EXPECT_EQ(screen.At(7, 1), (platform::Cell{'\r', 7}));
  EXPECT_EQ(screen.At(7, 2), (platform::Cell{'\n', 7}));
  EXPECT_EQ(screen.At(7, 3), (platform::Cell{'w', 7}));

  Locate(fake.console, 9, 79);
  ConsoleWrite(fake.console, "ab", false);
  Locate(fake.console, 9, 80);  // placing the cursor drops the pending wrap
  ConsoleWrite(fake.console, "c", false);
  // "c" overwrote the "b" in column 80. Had the wrap survived Locate, "c" would stand at the start
  // of row 10, which the next check finds blank.
  EXPECT_EQ(fake.display.Snapshot().RowText(9).substr(78, 2), "ac");
  EXPECT_EQ(fake.display.Snapshot().RowText(10).substr(0, 1), " ");

  Locate(fake.console, 11, 79);
  ConsoleWrite(fake.console, "ab", false);
  // Clearing drops a pending wrap too, so "q" goes to row 1 and its line end leaves the cursor on
  // row 2.
  ClearScreen(fake.console);
  ConsoleWrite(fake.console, "q", true);
  EXPECT_EQ(fake.display.Snapshot().RowText(1).substr(0, 1), "q");
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(2, 1));
}

TEST(CommandLineTail, ArgumentsAreFoldedToTheCodePageAndJoinedByBlanks) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().Arguments({"", "R\xC3\xA9SUM\xC3\xA9", "/n", "a b"}));
  // The two UTF-8 bytes C3 A9 fold to the single byte 82 hex. The empty first argument adds no
  // leading blank, and "a b" gets no quotes, so its inner blank looks like a separator.
  EXPECT_EQ(CommandLineTail(fake.console), "R\x82SUM\x82 /n a b");
  testing::FakeConsole none;
  EXPECT_EQ(CommandLineTail(none.console), "");
}

TEST(KeyPoll, GivesAWaitingKeyOrNothing) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().Keys({'x'}));
  EXPECT_EQ(KeyPoll(fake.console), 'x');
  // With the queue empty the poll returns at once with no value, where ReadKeyWaiting would answer
  // with a key.
  EXPECT_EQ(KeyPoll(fake.console), std::nullopt);
}

// Only a key typed on the terminal: standard input's keys, and its end (Esc to
// every other wait), are no key to it.
TEST(TerminalKeyPoll, ReadsTheTerminalOnly) {
  testing::FakeConsole terminal(testing::FakeConsoleOptions().Keys({27}));
  EXPECT_EQ(TerminalKeyPoll(terminal.console), 27);
  EXPECT_EQ(TerminalKeyPoll(terminal.console), std::nullopt);
  testing::FakeConsole script(testing::FakeConsoleOptions().Keys({27}).KeysFromStandardInput());
  EXPECT_EQ(TerminalKeyPoll(script.console), std::nullopt);
  EXPECT_EQ(ReadKeyWaiting(script.console), 27);
}

TEST(ReadKeyWaiting, KeepsKeysTypedAheadAndAnswersEscOnceTheyRunOut) {
  testing::FakeConsole fake(testing::FakeConsoleOptions().Keys({'a', -72}));
  EXPECT_EQ(ReadKeyWaiting(fake.console), 'a');
  // Negative key codes pass through unchanged, so callers must hold keys in a signed type.
  EXPECT_EQ(ReadKeyWaiting(fake.console), -72);
  EXPECT_EQ(ReadKeyWaiting(fake.console), 27);
  EXPECT_EQ(fake.keyboard.discards, 0);
}

// Redirected standard output that notes how much had been flushed when each key
// was read.
struct WatchedOutput : platform::OutputStream {
  void Write(std::string_view bytes) override { pending += bytes; }
  void Flush() override { flushed += pending, pending.clear(); }
  // Bytes stay in pending until Flush moves them to flushed, so flushed holds just what a reader
  // of the output could have received.
  std::string pending, flushed;
};

// Records what had been flushed at the moment of each read and answers 13, Enter, at once, so that
// no wait blocks. It keeps a reference to the output, which therefore has to outlive it.
struct WatchingKeys : platform::KeyInput {
  explicit WatchingKeys(const WatchedOutput& watched) : output(watched) {}
  std::optional<int> ReadKey(int) override {
    seen_at_reads.push_back(output.flushed);
    return 13;
  }
  void DiscardPending() override {}
  const WatchedOutput& output;
  std::vector<std::string> seen_at_reads;
};

TEST(KeyWaits, EveryWaitForAKeySendsTheRedirectedOutputFirst) {
  const std::pair<const char*, std::function<void(Console&)>> waits[] = {
      {"WaitKey", [](Console& c) { WaitKey(c); }},
      {"KeyPoll", [](Console& c) { KeyPoll(c); }},
      {"ReadKeyWaiting", [](Console& c) { ReadKeyWaiting(c); }},
      {"FieldEdit", [](Console& c) {
         std::string text = "name";
         int16_t length = 0, code = 0;
         // Enter from WatchingKeys ends the edit after one read, as the single entry expected in
         // seen_at_reads requires.
         FieldEdit(c, text, length, code, 0, 0, 7, 112, 5, 1);
       }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    platform::Display display;
    WatchedOutput output;
    WatchingKeys keys(output);
    // The parts hold plain pointers, so display, output and keys are declared before the console
    // and are destroyed after it.
    ConsoleParts parts;
    parts.display = &display;
    parts.keyboard = &keys;
    parts.standard_output = &output;
    parts.stdout_redirected = true;
    Console console(parts);
    ConsoleWrite(console, "line", true);
    wait(console);
    // One entry means that exactly one key was read, and its text that the whole line had been
    // flushed by then. A wait that read first would record an empty string.
    EXPECT_EQ(keys.seen_at_reads, std::vector<std::string>{"line\r\n"});
  }
}

// Fails on write and on flush alike. EPIPE is thrown as OutputClosed, meaning the reader has gone,
// and any other code as OutputFailed carrying that code, because RunInFrame gives the two
// different exit codes.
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

// The body receives the console and a row that it may set. When it throws, the cursor is left on
// that row: the fatal error sets 9 and the cursor ends on row 9 with exit code 1. End takes its
// code as an argument, 0 by default, and leaves the cursor where Locate put it. A reader that has
// gone counts as a normal end with code 0.
TEST(RunInFrame, EachWayOfEndingGivesItsExitCode) {
  struct Row {
    const char* name;
    std::function<void(Console&, int16_t&)> body;
    int exit_code;
    int cursor_row;
  };
  const Row rows[] = {
      {"its own end", [](Console& c, int16_t&) { Locate(c, 22, 1), End(c); }, 0, 22},
      {"its own end with a code", [](Console& c, int16_t&) { Locate(c, 5, 1), End(c, 2); }, 2, 5},
      {"returning", [](Console&, int16_t&) {}, 0, 1},
      {"a fatal error", [](Console&, int16_t& row) { row = 9; throw std::runtime_error("disk.mdb: locked"); }, 1, 9},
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
    // Closers must run on each way out, exceptions included. The check allows more than one run,
    // so a closer should not rely on being called just once.
    EXPECT_GE(closed, 1) << row.name;
  }
}

TEST(RunInFrame, AWriteErrorAtTheLastFlushIsNeverASuccess) {
  FailingOutput full(ENOSPC), closed(EPIPE);
  for (auto [output, expected] : {std::pair{&full, 1}, std::pair{&closed, 0}}) {
    testing::FakeConsole fake(testing::FakeConsoleOptions().StandardOutput(output).RedirectedStdout());
    // The body writes nothing and returns normally, so the error can only come up in RunInFrame's
    // own handling of the output afterwards. A full disk turns that return into 1, a closed pipe
    // keeps it at 0.
    EXPECT_EQ(RunInFrame(fake.console, "dorv", [](Console&, int16_t&) {}), expected);
  }
}

}  // namespace
}  // namespace dorv::console
