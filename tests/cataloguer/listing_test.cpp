/*
 * Checks the catalogue listing from its results: a row or description goes through the listing
 * functions over a fake console, and the tests read back the painted cells, the text sent to a
 * redirected standard output and the next screen row. ListingConsole ties these together, since
 * its run context works on the same screen_row, store and console that a test sets up and
 * inspects. Two larger tests run the same rows through two console setups and require equal
 * screens at key waits and at the end. Scripted keyboards drive the page prompt and can photograph
 * the screen, or write to the catalogue, while the listing waits. Rows 3 to 23 hold the listing;
 * reaching row 24 starts a new page.
 */
#include "cataloguer/listing/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "platform/code_page_437.h"
#include "platform/display.h"
#include "platform/key_input.h"
#include "store/keyed_table.h"
#include "tests/support/fake_console.h"
#include "tests/support/table.h"
#include "tests/support/temp_directory.h"
#include "tests/support/written_catalogue.h"

namespace dorv::cataloguer {
namespace {

using testing::ExpectRows;
using testing::FakeConsoleOptions;
using testing::Row;

// 66 characters, so a test of the whole of row 25 expects 14 blanks after it.
const std::string kPrompt = "Press ESC to Exit, N for Non-stop, or any other key to continue...";
const std::string kBlanks40(40, ' ');

std::string Chars(size_t n, char c) { return std::string(n, c); }

// What a redirected standard output receives for a description's pieces: the
// first follows the caller's 40 columns, each further one comes behind 40 blanks.
std::string PlainLines(const std::vector<std::string>& pieces) {
  // The index decides the indent: {"aa", "b"} gives "aa", CR LF, 40 blanks, "b", CR LF. An empty
  // list gives no text at all, not even a line end, so the tests for an empty description spell
  // out their CR LF.
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) text += (i ? kBlanks40 : "") + pieces[i] + "\r\n";
  return text;
}

// A run context over a fake console, with the header lines set and the row at 3.
struct ListingConsole : testing::FakeConsole {
  explicit ListingConsole(FakeConsoleOptions options = {}) : FakeConsole(std::move(options)) {
    context.TitleLine = console::TitleLine(TitleText);
    context.SecondHeaderLine = "   Disk Label  File Name    Date     Time  Description";
  }

  // Columns first..last of a row of plain ASCII.
  std::string Columns(int row, int first, int last) {
    // Both ends are 1-based and inclusive, as screen columns are: 41 to 80 becomes substr(40, 40).
    return display.Snapshot().RowText(row).substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
  }
  // Takes a fresh snapshot on each call, so it shows the screen as it stands now, not as it was at
  // an earlier check.
  int AttributeAt(int row, int column) { return display.Snapshot().At(row, column).attribute; }

  // These two come before context because members are built in the order they are declared, and
  // context is built from them. The listing moves screen_row through context.ScreenRow, so a test
  // can set the start row here and read the end row back.
  store::KeyedTableStore store;
  int16_t screen_row = 3;
  RunContext context{console, store, screen_row};
};

// The date and time fill their whole fields of 8 and 6 characters, blanks included. With the 11 of
// the label, the 12 of the name and a blank after each of the first three fields, a listing line
// comes to 11+1+12+1+8+1+6 = 40 characters, which puts the description at column 41.
store::CatalogueRecord FileRow(std::string_view name, std::string_view description) {
  store::CatalogueRecord row;
  row.CDISKLABEL = "WORK";
  row.CFILENAME = name;
  row.CFILESIZE = 1024;
  row.CFILEDATE = " 3-07-94";
  row.CFILETIME = "13:05 ";
  row.CFILEDESC = description;
  return row;
}

// Starts at row 5, so even the five pieces of the longest case end at row 9 and no page break
// mixes into the result.
TEST(PrintDescription, CutsPiecesAtTheLastBlankOrAfter40Characters) {
  // The plain text sent and the rows used beyond the first.
  auto layout = [](std::string description) {
    // A new console for each case, so neither text nor rows carry over. The description is taken
    // by value because PrintDescription trims the string it is given.
    ListingConsole fake(FakeConsoleOptions().RedirectedStdout());
    fake.screen_row = 5;
    PrintDescription(fake.context, description, fake.context.ScreenRow, "");
    return std::pair<std::string, int>(fake.output.text, fake.screen_row - 5);
  };
  const std::string a40 = Chars(40, 'a');
  // The cases pin down the cut. The last blank counts if it stands at 13 to 41 of what is left; it
  // is dropped, and the rest starts the next piece. In the 30 a's case the blank at 37 leaves a
  // piece of 36 characters. A blank at 12 or before is ignored and the piece is cut at 40: 11 a's,
  // the blank and 28 b's, with 12 b's left over. Position 41 is included so that a word ending
  // exactly at 40 doesn't leave its blank at the head of the next piece.
  ExpectRows(layout, std::vector<Row<std::string, std::pair<std::string, int>>>{
      {"fits on the row", "Backup of the tax files", {PlainLines({"Backup of the tax files"}), 0}},
      {"exactly 40 characters", a40, {PlainLines({a40}), 0}},
      {"empty ends the line", "", {"\r\n", 0}},
      {"blanks and zero bytes only", Chars(150, ' ') + Chars(50, '\0'), {"\r\n", 0}},
      {"trailing blanks and zero bytes dropped", "tax" + Chars(10, ' ') + Chars(5, '\0'), {PlainLines({"tax"}), 0}},
      {"200 without blanks: five pieces", a40 + Chars(40, 'b') + Chars(40, 'c') + Chars(40, 'd') + Chars(40, 'e'),
       {PlainLines({a40, Chars(40, 'b'), Chars(40, 'c'), Chars(40, 'd'), Chars(40, 'e')}), 4}},
      {"breaks at the last blank, which is dropped", Chars(30, 'a') + " bbbbb " + Chars(20, 'c'),
       {PlainLines({Chars(30, 'a') + " bbbbb", Chars(20, 'c')}), 1}},
      {"a blank at 13 still breaks", Chars(12, 'a') + " " + Chars(40, 'b'), {PlainLines({Chars(12, 'a'), Chars(40, 'b')}), 1}},
      {"a blank at 41 ends a full piece", a40 + " bbb", {PlainLines({a40, "bbb"}), 1}},
      {"a blank at 12 is too early: hard cut", Chars(11, 'a') + " " + Chars(40, 'b'),
       {PlainLines({Chars(11, 'a') + " " + Chars(28, 'b'), Chars(12, 'b')}), 1}},
      {"a blank at 5 is too early: hard cut", "aaaa " + Chars(45, 'b'),
       {PlainLines({"aaaa " + Chars(35, 'b'), Chars(10, 'b')}), 1}},
      {"a blank before a later piece does not break it", "aaaa " + Chars(95, 'b'),
       {PlainLines({"aaaa " + Chars(35, 'b'), Chars(40, 'b'), Chars(20, 'b')}), 2}},
  });
}

// Covers what the plain text can't show: the columns and attributes of the pieces, and that the
// caller's string comes back without its trailing blanks.
TEST(PrintDescription, PaintsPiecesInTheRightHalfAndTrimsTheDescription) {
  ListingConsole fake;
  fake.screen_row = 5;
  // Stands in for the listing line that a caller has already painted to the left of the
  // description; the first piece must leave it alone.
  console::PrintAt(fake.console, Chars(40, 'L'), 5, 1, NormalAttr);
  // 30 + 7 + 20 + 143 = 200 characters, of which 57 remain after the trim.
  std::string description = Chars(30, 'a') + " bbbbb " + Chars(20, 'c') + Chars(143, ' ');
  PrintDescription(fake.context, description, fake.context.ScreenRow, "");

  EXPECT_EQ(description, Chars(30, 'a') + " bbbbb " + Chars(20, 'c'));
  EXPECT_EQ(fake.screen_row, 6);
  EXPECT_EQ(fake.Columns(5, 1, 39), Chars(39, 'L'));
  EXPECT_EQ(fake.Columns(5, 41, 80), Chars(30, 'a') + " bbbbb" + Chars(4, ' '));
  EXPECT_EQ(fake.Columns(6, 1, 40), kBlanks40);
  EXPECT_EQ(fake.Columns(6, 41, 80), Chars(20, 'c') + Chars(20, ' '));
  // Samples both sides of each piece's end. The first piece has 36 characters and ends at column
  // 76; the second has 20 and ends at 60, so 61 is the first blank behind it. The blanks up to 79
  // must have the same attribute as the text.
  for (int column : {41, 76, 79}) EXPECT_EQ(fake.AttributeAt(5, column), NormalAttr) << column;
  for (int column : {41, 60, 61, 79}) EXPECT_EQ(fake.AttributeAt(6, column), NormalAttr) << column;
}

// Five pieces from row 22: the a's and b's take rows 22 and 23, the c's would land on 24, so the
// page is cleared and they go to row 3, with the d's and e's on 4 and 5.
TEST(PrintDescription, ReachingRow24PagesAndGoesOnFromRow3) {
  const std::string description = Chars(40, 'a') + Chars(40, 'b') + Chars(40, 'c') + Chars(40, 'd') + Chars(40, 'e');
  for (bool non_stop : {false, true}) {
    SCOPED_TRACE(non_stop ? "non-stop" : "with the prompt");
    ListingConsole fake(FakeConsoleOptions().Keys({' '}));
    fake.context.options.NonStop = non_stop;
    fake.screen_row = 22;
    // A fresh copy for each round, as PrintDescription changes its argument.
    std::string text = description;
    PrintDescription(fake.context, text, fake.context.ScreenRow, "");

    // After a key the prompt is still on row 25 of the new page; in non-stop mode it never appears
    // and no pending keys are thrown away.
    EXPECT_EQ(fake.Columns(25, 1, 80), non_stop ? Chars(80, ' ') : kPrompt + Chars(80 - kPrompt.size(), ' '));
    EXPECT_EQ(fake.keyboard.discards, non_stop ? 0 : 1);
    EXPECT_EQ(fake.Columns(1, 32, 48), TitleText);
    // Blank rows here show that the old page was really cleared, not just written over from the
    // top.
    EXPECT_EQ(fake.Columns(22, 1, 80), Chars(80, ' '));
    EXPECT_EQ(fake.Columns(23, 1, 80), Chars(80, ' '));
    EXPECT_EQ(fake.Columns(3, 1, 80), kBlanks40 + Chars(40, 'c'));
    EXPECT_EQ(fake.Columns(4, 1, 80), kBlanks40 + Chars(40, 'd'));
    EXPECT_EQ(fake.Columns(5, 1, 80), kBlanks40 + Chars(40, 'e'));
    EXPECT_EQ(fake.screen_row, 5);
  }
}

// The match "ReAd" starts at character 44, so it falls in the second piece: "abc" takes columns 41
// to 43 of row 6 and the match 44 to 47. The match ignores case and the stored spelling stays on
// the screen, unlike the name hit in ListRow, which shows the search text as entered.
TEST(PrintDescription, HighlightsTheStoredCharactersOnlyInThePieceWhereTheyStart) {
  ListingConsole fake;
  fake.screen_row = 5;
  std::string description = Chars(40, 'x') + "abcReAdMe";
  PrintDescription(fake.context, description, fake.context.ScreenRow, "read");

  for (int column = 41; column <= 80; ++column) EXPECT_NE(fake.AttributeAt(5, column), TitleAttr) << column;
  EXPECT_EQ(fake.Columns(6, 41, 49), "abcReAdMe");
  for (int column = 44; column <= 47; ++column) EXPECT_EQ(fake.AttributeAt(6, column), TitleAttr) << column;
  EXPECT_EQ(fake.AttributeAt(6, 43), NormalAttr);
  EXPECT_EQ(fake.AttributeAt(6, 48), NormalAttr);
}

// The cells a terminal shows after the renderer's bytes: cursor moves, colours
// and glyphs, which is all the renderer sends.
class TerminalPicture {
 public:
  // Position, attribute and cells live on between calls, so the output of successive flushes can
  // be fed in turn and adds up to one picture, even where a flush sends just the cells that
  // changed.
  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t end = i + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        // Passes what stands between the bracket and the final byte, the first one in 0x40 to
        // 0x7E. For ESC [ 5 ; 4 1 H that is "5;41" and 'H'.
        Control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      // The bell makes no cell and must not move the column.
      if (bytes[i] == '\a') {
        ++i;
        continue;
      }
      // One glyph is a lead byte plus its continuation bytes, those of the form 10xxxxxx. A
      // box-drawing character of three UTF-8 bytes thus becomes one CP437 byte and fills one cell.
      size_t length = 1;
      while (i + length < bytes.size() && (static_cast<uint8_t>(bytes[i + length]) & 0xC0) == 0x80) ++length;
      std::string glyph = platform::Utf8ToCp437(bytes.substr(i, length));
      i += length;
      // A glyph outside the 25 by 80 cells is dropped but still moves the column on; there is no
      // wrap to the next row, so a renderer that relied on one would show up as a difference.
      if (row_ >= 1 && row_ <= 25 && column_ >= 1 && column_ <= 80) {
        screen_.At(row_, column_) = {static_cast<uint8_t>(glyph.empty() ? '?' : glyph[0]), attribute_};
      }
      ++column_;
    }
  }
  const platform::TextScreen& screen() const { return screen_; }

 private:
  void Control(std::string_view parameters, char final) {
    // Starts with one zero, and each semicolon opens another: "5;41" becomes 5 and 41, and an
    // empty parameter counts as 0.
    std::vector<int> numbers{0};
    for (char c : parameters) {
      if (c == ';') numbers.push_back(0);
      if (c >= '0' && c <= '9') numbers.back() = numbers.back() * 10 + (c - '0');
    }
    // A position needs both numbers; with fewer the cursor goes home to 1,1.
    if (final == 'H') {
      row_ = numbers.size() > 1 ? numbers[0] : 1;
      column_ = numbers.size() > 1 ? numbers[1] : 1;
    } else if (final == 'J') {
      screen_.Clear(1, 25, 7);
    } else if (final == 'm') {
      // PC colours are blue-green-red from bit 0, ANSI ones red-green-blue.
      constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
      // Each colour sequence starts again from light grey on black, so nothing carries over from
      // the one before. For "97;44" the 97 sets the low half to 8+7 = 15, the 44 sets the
      // background to 1, and the attribute is 0x1F. The masks keep the other parts: 0xF0 the
      // background and blink, 0x8F the foreground and blink.
      int attribute = 7;
      for (int n : numbers) {
        if (n >= 30 && n <= 37) attribute = (attribute & 0xF0) | kAnsiToPc[n - 30];
        if (n >= 90 && n <= 97) attribute = (attribute & 0xF0) | (8 + kAnsiToPc[n - 90]);
        if (n >= 40 && n <= 47) attribute = (attribute & 0x8F) | (kAnsiToPc[n - 40] << 4);
        if (n == 5) attribute |= 0x80;
      }
      attribute_ = static_cast<uint8_t>(attribute);
    }
  }

  platform::TextScreen screen_;
  int row_ = 1, column_ = 1;
  uint8_t attribute_ = 7;
};

// Keys that note the screen as each wait for one begins.
class NotingKeys : public platform::KeyInput {
 public:
  explicit NotingKeys(std::deque<int> keys) : keys_(std::move(keys)) {}
  // The snapshot comes before the key is handed over, so it holds the page as the user would see
  // it while deciding. Once the script runs out it answers Esc, which ends the listing by an
  // exception instead of leaving the test waiting.
  std::optional<int> ReadKey(int) override {
    if (display) seen.push_back(display->Snapshot());
    if (keys_.empty()) return 27;
    int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  // Does nothing on purpose: the prompt discards pending keys before it reads, and that must not
  // use up the scripted ones.
  void DiscardPending() override {}
  // Set after the console is built, since the console needs the keyboard first. While it is null
  // no screens are noted.
  platform::Display* display = nullptr;
  std::vector<platform::TextScreen> seen;

 private:
  std::deque<int> keys_;
};

// The same cells but where the on-screen path's plain blanks before a further
// piece go over column 40 last, in the plain attribute: redirected they are not
// on the screen.
void ExpectSameCells(const platform::TextScreen& on_screen, const platform::TextScreen& redirected,
                     const std::string& where) {
  for (int r = 1; r <= platform::TextScreen::kRows; ++r) {
    for (int c = 1; c <= platform::TextScreen::kColumns; ++c) {
      const platform::Cell a = on_screen.At(r, c), b = redirected.At(r, c);
      // The one difference let through: column 40, a blank on both sides, attribute 7 on the
      // screen and NormalAttr when redirected. Anything else in that column must still match.
      bool plain_blank = c == 40 && a.character == ' ' && a.attribute == 7;
      if (plain_blank && b == platform::Cell{' ', NormalAttr}) continue;
      // Returns from this function alone at the first differing cell, so a caller that wants to
      // stop has to ask for HasFatalFailure itself.
      ASSERT_EQ(a, b) << where << " cell " << r << "," << c;
    }
  }
}

// With standard output redirected, a row goes out in fewer writes and paints, and
// is painted only once someone looks; the screen must come out cell for cell as
// it does when the rows are written on it: after every row, at every key wait,
// and on the terminal at a flush, while a flush thread runs all along.
TEST(ListRow, RedirectedRowsPaintTheScreenAsRowsWrittenOnIt) {
  // Chosen for the cuts: no description, a short one, exactly 40 characters, one more than that, a
  // long one broken at words, a blank at 13 followed by a hard cut, and 200 blanks that trim to
  // nothing.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"README  .TXT", ""},
      {"README  .TXT", "the readme of it all"},
      {"GAME    .EXE", Chars(40, 'x')},
      {"GAME    .EXE", Chars(41, 'y')},
      {"NOTES   .DOC", "first words then a long run of text that goes on past forty and readme again " +
                         std::string("with more readme words after")},
      {"ZORK1   .COM", Chars(12, 'a') + " " + Chars(50, 'b') + " readme"},
      {"X       .   ", std::string(200, ' ')},
  };
  // Three rounds, so that rows of several pieces meet page breaks, with and
  // without a prompt.
  std::vector<std::pair<std::string, std::string>> listed;
  for (int round = 0; round < 3; ++round) listed.insert(listed.end(), rows.begin(), rows.end());
  const std::deque<int> keys(10, ' ');
  // The summary's rows, painted only, come with an empty search text.
  for (bool summary : {false, true})
  for (bool non_stop : {true, false})
  for (const char* text : {"", "readme", "E", "x?x"}) {
    // Summary rows take no search text, so one round with the empty text is enough.
    if (summary && *text) continue;
    const std::string where =
        std::string("text '") + text + "' non-stop " + std::to_string(non_stop) + " summary " + std::to_string(summary);
    // Each console gets its own copy of the keys; a shared queue would let one run eat the
    // other's.
    NotingKeys on_screen_keys(keys), redirected_keys(keys);
    ListingConsole on_screen(FakeConsoleOptions().Keyboard(&on_screen_keys));
    ListingConsole redirected(FakeConsoleOptions().Keyboard(&redirected_keys).RedirectedStdout().RecordTerminal());
    on_screen_keys.display = &on_screen.display;
    redirected_keys.display = &redirected.display;
    // Flushes every millisecond from another thread, so that a flush may fall between any two
    // steps of writing a row.
    redirected.display.StartPeriodicFlush(std::chrono::milliseconds(1));
    TerminalPicture terminal;
    for (ListingConsole* fake : {&on_screen, &redirected}) fake->context.options.NonStop = non_stop;
    for (const auto& [name, description] : listed) {
      store::CatalogueRecord row = FileRow(name, description);
      // Column 13 is where the name starts, behind 11 of label and a blank. It is given for every
      // row, whether or not the name holds the text, so both consoles have to paint the same hit
      // over any name.
      int hit = std::string_view(text).empty() ? 0 : 13;
      for (ListingConsole* fake : {&on_screen, &redirected}) {
        if (summary) {
          ListSummaryRow(fake->context, row);
        } else {
          ListRow(fake->context, row, hit, text);
        }
      }
      ASSERT_EQ(redirected.screen_row, on_screen.screen_row);
      // Taken from the on-screen console, which may be looked at freely. The redirected one is not
      // read until its flush has been checked, because a snapshot would itself bring the pending
      // rows onto the screen and hide a flush that failed to.
      const platform::TextScreen expected = on_screen.display.Snapshot();
      // What a flush sends, before anything else reads the screen.
      redirected.display.StopPeriodicFlush();
      redirected.display.Flush();
      // The flush thread is stopped at this point, so nothing else writes to the sink while it is
      // read and emptied. Clearing it keeps the same bytes from being fed twice after the next
      // row.
      terminal.Feed(redirected.sink.sent);
      redirected.sink.sent.clear();
      ExpectSameCells(expected, terminal.screen(), where + " on the terminal after " + name);
      redirected.display.StartPeriodicFlush(std::chrono::milliseconds(1));
      ExpectSameCells(expected, redirected.display.Snapshot(), where + " after " + name);
      if (::testing::Test::HasFatalFailure()) return;
    }
    redirected.display.StopPeriodicFlush();
    // With the prompt on, at least one wait must have been noted; otherwise the comparison of
    // waits below would pass without comparing anything.
    EXPECT_EQ(on_screen_keys.seen.empty(), non_stop) << where;
    // Has to be fatal, as the loop indexes both lists by the length of one.
    ASSERT_EQ(redirected_keys.seen.size(), on_screen_keys.seen.size()) << where;
    for (size_t i = 0; i < on_screen_keys.seen.size(); ++i) {
      ExpectSameCells(on_screen_keys.seen[i], redirected_keys.seen[i], where + " at wait " + std::to_string(i));
    }
  }
}

// Reads NonStop back after one prompt: N in either case switches it on, while a blank, Enter and a
// function key, which arrives as a negative number, leave it off.
TEST(PagePrompt, NSetsNonStopAndAnyOtherKeyJustGoesOn) {
  auto non_stop_after = [](int key) {
    ListingConsole fake(FakeConsoleOptions().Keys({key}));
    PagePrompt(fake.context);
    // The prompt stays, and a key typed before it was thrown away.
    EXPECT_EQ(fake.Columns(25, 1, static_cast<int>(kPrompt.size())), kPrompt);
    EXPECT_EQ(fake.AttributeAt(25, 1), InfoAttr);
    EXPECT_EQ(fake.keyboard.discards, 1);
    return fake.context.options.NonStop;
  };
  ExpectRows(non_stop_after, std::vector<Row<int, bool>>{
                                 {"N", 'N', true},
                                 {"n", 'n', true},
                                 {"blank", ' ', false},
                                 {"Enter", 13, false},
                                 {"F1", -59, false},
                             });
}

// Esc leaves PagePrompt by throwing ProgramEnd, so a normal return is the failure. Before the
// throw the closers have run once, the text of row 25 is blanked with its attribute kept, and the
// cursor stands at row 23, column 1.
TEST(PagePrompt, EscClosesEverythingErasesThePromptAndEndsWithZero) {
  ListingConsole fake(FakeConsoleOptions().Keys({27}));
  int closed = 0;
  fake.console.AddCloser([&] { ++closed; });
  try {
    PagePrompt(fake.context);
    ADD_FAILURE() << "Esc did not end the program";
  } catch (const console::ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 0);
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(fake.Columns(25, 1, 80), Chars(80, ' '));
  EXPECT_EQ(fake.AttributeAt(25, 78), InfoAttr);
  EXPECT_EQ(fake.display.Cursor(), std::make_pair(23, 1));
}

// A key that is typed only once another copy of the program has written to the
// catalogue, which it can only while no read of this one is held.
class KeyAfterOtherCopyWrites : public platform::KeyInput {
 public:
  explicit KeyAfterOtherCopyWrites(std::string path) : path_(std::move(path)) {}
  // Opens its own store on the same file, so handle 1 here has nothing to do with handle 1 of the
  // listing. The store goes out of scope before the key is returned, and written is set after the
  // insert, so it stays false if opening or inserting throws.
  std::optional<int> ReadKey(int) override {
    store::KeyedTableStore other;
    other.Open(path_, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1);
    other.Insert(1, FileRow("BB.TXT", ""));
    written = true;
    return ' ';
  }
  void DiscardPending() override {}
  bool written = false;

 private:
  std::string path_;
};

TEST(PagePrompt, HoldsNoReadOfTheCatalogueWhileItWaits) {
  // Declared first and so destroyed last, after the console with its open store has gone.
  testing::TempDirectory directory;
  const std::string path = directory.File("dorv-db2.mdb");
  KeyAfterOtherCopyWrites keyboard(path);
  ListingConsole fake(FakeConsoleOptions().Keyboard(&keyboard));
  fake.store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1);
  fake.store.CreateIndex(1, "FileName", "CFileName", true);
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) fake.store.Insert(1, FileRow(name, ""));
  fake.store.SelectIndex(1, "FileName");
  // Leaves the walk on B.TXT, in the middle of the index, when the prompt comes up.
  fake.store.MoveFirst(1);
  fake.store.MoveNext(1);

  PagePrompt(fake.context);

  EXPECT_TRUE(keyboard.written);
  std::vector<std::string> rest;
  store::CatalogueRecord record;
  // The walk must still stand on B.TXT after the wait and find the row added meanwhile. BB.TXT
  // sorts between the other two because '.' (0x2E) is below 'B' (0x42), so the rest is B, BB, C; a
  // walk that kept its old view would miss BB, and one that lost its place would skip or repeat B.
  for (; !fake.store.EndOfTable(1); fake.store.MoveNext(1)) {
    fake.store.Retrieve(1, record);
    rest.push_back(record.CFILENAME.str());
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"B.TXT       ", "BB.TXT      ", "C.TXT       "}));
}

// The test is "24 or more" after the step, not "equal to 24": 23 becomes 24 and wraps to 3, and 26
// wraps as well. Non-stop mode lets the page turn without a key.
TEST(AdvanceRow, PagesFromRow24On) {
  auto row_after = [](int16_t row) {
    ListingConsole fake;
    fake.context.options.NonStop = true;
    fake.screen_row = row;
    AdvanceRow(fake.context);
    return static_cast<int>(fake.screen_row);
  };
  ExpectRows(row_after, std::vector<Row<int16_t, int>>{
                            {"row 22 goes on", 22, 23},
                            {"row 23 reaches 24", 23, 3},
                            {"already past 24", 26, 3},
                        });
}

// Fields are copied at their full width, so zero bytes neither end the line nor turn into blanks.
// Both results are 40 characters long: 12 + 12 + 1 + 8 + 1 + 6.
TEST(ListingLine, TakesTheColumnsAsStored) {
  store::CatalogueRecord free_row;  // all zero bytes but the label
  free_row.CDISKLABEL = "WORK";
  ExpectRows(ListingLine, std::vector<Row<store::CatalogueRecord, std::string>>{
                              {"file row", FileRow("README.TXT", "notes"), "WORK        README.TXT    3-07-94 13:05 "},
                              {"zero bytes kept", free_row,
                               "WORK        " + Chars(12, '\0') + " " + Chars(8, '\0') + " " + Chars(6, '\0')},
                          });
}

// The result is 12 characters, right-aligned. 999,999,999 takes 11 and fits; 1,000,000,000 would
// take 13, so from there on the commas are left out and the ten digits get two blanks in front.
TEST(FreeBytesText, GroupsWhatFitsAndWritesLargerNumbersPlain) {
  ExpectRows(FreeBytesText, std::vector<Row<int32_t, std::string>>{
                                {"zero", 0, "           0"},
                                {"a floppy's free space", 1213952, "   1,213,952"},
                                {"largest that fits grouped", 999999999, " 999,999,999"},
                                {"ten digits", 1000000000, "  1000000000"},
                                {"largest value", 2147483647, "  2147483647"},
                            });
}

TEST(FreeBytesText, TheBufferFormGivesTheSameCharacters) {
  // Values on both sides of each new comma and of the switch to plain digits, then negative ones.
  // INT32_MIN is there because its positive counterpart doesn't fit in an int32_t.
  for (int32_t value : {0, 9, 10, 999, 1000, 99999, 999999, 1000000, 12345678, 100000000, 999999999, 1000000000,
                         -1, -1000, INT32_MIN}) {
    // Exactly 12 characters with no room for a terminating zero, hence the explicit length when
    // the string is built.
    char text[12];
    FreeBytesTextInto(value, text);
    EXPECT_EQ(std::string(text, 12), FreeBytesText(value)) << value;
  }
}

// An empty description still ends its line, so each row gives one plain line and takes one screen
// row: from 3 to 5.
TEST(ListRow, WritesThePlainLineWithItsDescription) {
  ListingConsole fake(FakeConsoleOptions().RedirectedStdout());
  ListRow(fake.context, FileRow("README.TXT", "Notes"), 0, "");
  ListRow(fake.context, FileRow("EMPTY.TXT", ""), 0, "");
  EXPECT_EQ(fake.output.text,
            "WORK        README.TXT    3-07-94 13:05 Notes\r\n"
            "WORK        EMPTY.TXT     3-07-94 13:05 \r\n");
  EXPECT_EQ(fake.screen_row, 5);
}

// The name is stored as README.TXT, yet columns 13 to 16 show "read": the search text is painted
// over the name in HighlightAttr. Column 17, the first behind it, and column 41, the start of the
// description, keep NormalAttr.
TEST(ListRow, PaintsTheLineAndTheSearchTextAsEnteredAtTheHitColumn) {
  ListingConsole fake;
  ListRow(fake.context, FileRow("README.TXT", "Notes"), 13, "read");
  EXPECT_EQ(fake.Columns(3, 1, 45), "WORK        readME.TXT    3-07-94 13:05 Notes");
  EXPECT_EQ(fake.AttributeAt(3, 1), NormalAttr);
  for (int column = 13; column <= 16; ++column) EXPECT_EQ(fake.AttributeAt(3, column), HighlightAttr) << column;
  EXPECT_EQ(fake.AttributeAt(3, 17), NormalAttr);
  EXPECT_EQ(fake.AttributeAt(3, 41), NormalAttr);
  EXPECT_EQ(fake.screen_row, 4);
}

// The page turns before the row is painted, so the row lands on 3 and the next one is due on 4.
TEST(ListRow, StartsANewPageWhenTheRowIsAlreadyPastTheListing) {
  ListingConsole fake;
  fake.context.options.NonStop = true;
  fake.screen_row = 25;
  ListRow(fake.context, FileRow("README.TXT", ""), 0, "");
  EXPECT_EQ(fake.Columns(3, 13, 22), "README.TXT");
  EXPECT_EQ(fake.screen_row, 4);
}

// The report with and without a terminal, on and off the page prompt, with disks
// it does not count among those it does: the same lines, the same screen at the
// end and the same totals. Without a terminal the rows of a page are painted
// only if someone looks before the next page clears them.
TEST(ListFreeReport, TheScreenAndLinesAreTheSameWithOrWithoutATerminal) {
  testing::TempDirectory directory;
  const std::string path = directory.File("dorv-db2.mdb");
  std::vector<store::CatalogueRecord> rows;
  for (int i = 0; i < 150; ++i) {
    // Runs of full disks, which are not counted, between counted ones.
    rows.push_back(store::FreeSpaceRow("DISK" + std::to_string(1000 + i), i % 40 < 12 ? 0 : i * 997));
  }
  rows.push_back(store::FreeSpaceRow("ODD\nLABEL", 5000));  // takes the line of its own
  testing::WriteCatalogue(path, rows, true);

  // Every wait for a key sees the screen, and a blank goes on.
  struct SeeingKeys : platform::KeyInput {
    std::optional<int> ReadKey(int timeout_ms) override {
      // A call with a time limit is told that no key came; just the unlimited wait, a negative
      // timeout, photographs the screen and goes on.
      if (timeout_ms >= 0) return std::nullopt;
      screens.push_back(display->Snapshot());
      return ' ';
    }
    void DiscardPending() override {}
    platform::Display* display = nullptr;
    std::vector<platform::TextScreen> screens;
  };
  struct Run {
    std::string lines;
    std::vector<platform::TextScreen> screens;  // at each wait, then at the end
    int16_t row;
    FreeReportTotals totals;
  };
  auto run = [&](bool terminal, bool non_stop, int32_t threshold) {
    SeeingKeys keys;
    FakeConsoleOptions options = FakeConsoleOptions().RedirectedStdout().Keyboard(&keys);
    if (terminal) options.RecordTerminal();
    ListingConsole fake(options);
    keys.display = &fake.display;
    fake.context.options.NonStop = non_stop;
    fake.store.Open(path, store::kCatalogueTable, store::CatalogueRecord::Layout(), 1);
    Run result;
    {
      // The inner block ends the search before CloseAll closes the table it walks.
      store::CatalogueSearch search(fake.store, 1, {"", false, true, false});
      ListFreeReport(fake.context, search, threshold, result.totals);
    }
    fake.store.CloseAll();
    result.lines = fake.output.text;
    result.screens = std::move(keys.screens);
    // Added after the waits, so even a non-stop run has one screen to compare.
    result.screens.push_back(fake.display.Snapshot());
    result.row = fake.screen_row;
    return result;
  };
  for (bool non_stop : {true, false}) {
    for (int32_t threshold : {-1, 0, 60000}) {
      SCOPED_TRACE(::testing::Message() << "non-stop " << non_stop << ", threshold " << threshold);
      const Run shown = run(true, non_stop, threshold), unseen = run(false, non_stop, threshold);
      EXPECT_EQ(unseen.lines, shown.lines);
      // The same 151 lines at each threshold: the plain text names the disks that are not counted
      // too.
      EXPECT_EQ(std::count(shown.lines.begin(), shown.lines.end(), '\n'), 151);  // the odd label's LF is a blank
      ASSERT_EQ(unseen.screens.size(), shown.screens.size());
      // A page holds 21 rows, 3 to 23, and counted disks alone take one. Threshold -1 counts all
      // 151, which fill seven pages and give 7 waits plus the final screen. At 0 the 48 full ones
      // drop out, so the free space must exceed the threshold: 103 rows, 4 waits. Above 60000 are
      // the disks from 61 on (61 * 997 = 60817) less 24 full ones: 65 rows, 3 waits.
      EXPECT_EQ(shown.screens.size(), non_stop ? 1u : threshold < 0 ? 8u : threshold == 0 ? 5u : 4u);
      for (size_t i = 0; i < shown.screens.size(); ++i) {
        EXPECT_EQ(unseen.screens[i].ToString(), shown.screens[i].ToString()) << "screen " << i;
        EXPECT_TRUE(unseen.screens[i] == shown.screens[i]) << "screen " << i;
      }
      EXPECT_EQ(unseen.row, shown.row);
      EXPECT_EQ(unseen.totals.disks, shown.totals.disks);
      EXPECT_EQ(unseen.totals.free_bytes, shown.totals.free_bytes);
    }
  }
}

// The summary paints its own lines: plain text gets the description pieces only.
TEST(ListSummaryRow, PlainTextGetsTheDescriptionPiecesAlone) {
  store::CatalogueRecord free_row;
  free_row.CDISKLABEL = "WORK";
  free_row.CFILESIZE = 1213952;
  free_row.CFLAG1 = "F";
  // 29 characters: the label's 11 and a blank, the number right-aligned in 12, then " Free".
  const std::string free_line = "WORK" + Chars(11, ' ') + "1,213,952 Free";
  const std::string long_description = Chars(40, 'a') + " bbb";

  for (bool redirected : {true, false}) {
    SCOPED_TRACE(redirected ? "redirected" : "on the screen");
    ListingConsole fake(FakeConsoleOptions().RedirectedStdout(redirected));
    ListSummaryRow(fake.context, FileRow("README.TXT", "Notes"));
    ListSummaryRow(fake.context, FileRow("EMPTY.TXT", ""));
    ListSummaryRow(fake.context, FileRow("LONG.TXT", long_description));
    ListFreeSpaceRow(fake.context, free_row);

    // The first piece comes without the 40 blanks, since the listing line before it is painted and
    // not sent. The free space row adds nothing to the plain text.
    EXPECT_EQ(fake.output.text, redirected ? "Notes\r\n\r\n" + PlainLines({Chars(40, 'a'), "bbb"}) : "");
    EXPECT_EQ(fake.Columns(3, 1, 45), ListingLine(FileRow("README.TXT", "")) + "Notes");
    EXPECT_EQ(fake.Columns(4, 13, 21), "EMPTY.TXT");
    EXPECT_EQ(fake.Columns(5, 41, 80), Chars(40, 'a'));
    EXPECT_EQ(fake.Columns(6, 41, 43), "bbb");
    EXPECT_EQ(fake.Columns(7, 1, 29), free_line);
    EXPECT_EQ(fake.AttributeAt(7, 1), NormalAttr);
    EXPECT_EQ(fake.AttributeAt(7, 29), NormalAttr);
    // Four calls from row 3 take five rows, as the long description needs 5 and 6; the free line
    // is on 7.
    EXPECT_EQ(fake.screen_row, 8);
    // On the screen the cursor follows the last piece written, not the free line.
    if (!redirected) {
      EXPECT_EQ(fake.display.Cursor(), std::make_pair(7, 1));
    }
  }
}

// Bytes of a row are characters: on the screen each CR or LF is one cell holding
// that byte (drawn as its glyph), in plain text a blank, and the row keeps to its
// own lines either way.
TEST(ListRow, LineEndsInARowAreCharacters) {
  struct Case {
    const char* name;
    store::CatalogueRecord row;
    std::vector<std::string> screen;  // rows 3 on, as cells
    std::vector<std::string> lines;   // the search's plain lines; the summary's first is from column 41
  };
  auto row = [](std::string_view label, std::string_view name, std::string_view description) {
    store::CatalogueRecord record = FileRow(name, description);
    record.CDISKLABEL = label;
    return record;
  };
  // Builds the expected 40 columns by hand, padded to 11 and 12, so the check doesn't rest on
  // ListingLine.
  auto line = [](std::string label, std::string name) {
    label.resize(11, ' ');
    name.resize(12, ' ');
    return label + " " + name + "  3-07-94 13:05 ";
  };
  const std::string a40 = Chars(40, 'a');
  // In the last case the blank at 41 ends the first piece and is dropped. The CR and LF bytes
  // behind it are not trimmed as trailing blanks would be: they make a second piece of three
  // cells, or three blanks in plain text.
  const Case cases[] = {
      {"CR LF in the description", row("WORK", "README.TXT", "one\r\ntwo"),
       {line("WORK", "README.TXT") + "one\r\ntwo"}, {line("WORK", "README.TXT") + "one  two"}},
      {"CR in the label, LF in the name", row("WO\rRK", "RE\nAD.TXT", "notes"),
       {line("WO\rRK", "RE\nAD.TXT") + "notes"}, {line("WO RK", "RE AD.TXT") + "notes"}},
      {"line ends alone in a later piece", row("WORK", "LONG.TXT", a40 + " \n\r\n"),
       {line("WORK", "LONG.TXT") + a40, kBlanks40 + "\n\r\n"}, {line("WORK", "LONG.TXT") + a40, kBlanks40 + "   "}},
  };
  // A screen row's bytes, cell by cell.
  auto cells = [](const ListingConsole& fake, int screen_row) {
    platform::TextScreen screen = fake.display.Snapshot();
    std::string bytes;
    // Takes the raw character of each cell, because the text helper is meant for plain ASCII and
    // these rows hold control bytes.
    for (int column = 1; column <= platform::TextScreen::kColumns; ++column) bytes += screen.At(screen_row, column).character;
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool summary : {false, true})
    for (bool redirected : {true, false}) {
      SCOPED_TRACE(std::string(summary ? "summary" : "search") + (redirected ? ", redirected" : ", on the screen"));
      ListingConsole fake(FakeConsoleOptions().RedirectedStdout(redirected));
      // Two pieces from row 21 end at 22, so the next row is 23 at most and no page is turned; the
      // header on row 1 can then vanish only by scrolling.
      fake.screen_row = 21;  // line ends written as such would scroll the screen
      console::PrintAt(fake.console, "header", 1, 1, TitleAttr);
      if (summary) {
        ListSummaryRow(fake.context, c.row);
      } else {
        ListRow(fake.context, c.row, 0, "");
      }

      EXPECT_EQ(fake.Columns(1, 1, 6), "header");
      for (int screen_row = 21; screen_row <= 24; ++screen_row) {
        const size_t i = static_cast<size_t>(screen_row - 21);
        std::string shown = i < c.screen.size() ? c.screen[i] : "";
        shown.resize(80, ' ');
        EXPECT_EQ(cells(fake, screen_row), shown) << "row " << screen_row;
      }
      EXPECT_EQ(fake.screen_row, 21 + static_cast<int>(c.screen.size()));
      std::string plain;
      // A summary sends no listing line, so the first 40 characters of its first expected line are
      // cut off; further pieces keep their indent.
      for (size_t i = 0; i < c.lines.size(); ++i) plain += (summary && i == 0 ? c.lines[i].substr(40) : c.lines[i]) + "\r\n";
      EXPECT_EQ(fake.output.text, redirected ? plain : "");
    }
  }
}

}  // namespace
}  // namespace dorv::cataloguer
