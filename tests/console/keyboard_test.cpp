/*
 * Runs FieldEdit and WaitKey on a fake console and compares what they return with what they leave
 * on the display. Edit puts a script of keys into the Desk's queue and calls FieldEdit, which
 * reads them through WatchedKeys; each read first stores a snapshot, so seen[n] is the screen as
 * it stood before key n took effect. A Desk carries its screen, its cursor and the field being
 * edited from one call to the next. The resume tests therefore edit twice on one Desk, the first
 * time ending with Ctrl+A or Ctrl+B, while the cases of the editing table each get a new one.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "platform/display.h"
#include "platform/key_input.h"
#include "tests/support/fake_console.h"

namespace dorv::console {
namespace {

using platform::CursorShape;
using platform::TextScreen;

// kCtrlA and kCtrlB serve twice: as keys that end an edit, and as the mode of a later one, where 1
// resumes at the cursor and 2 at the column passed in.
constexpr int kEnter = 13, kEsc = 27, kTab = 9, kBackspace = 8, kCtrlA = 1, kCtrlB = 2;
// Keys without an ASCII code are negative, so they cannot collide with typed bytes, which run from
// 0 to 255.
constexpr int kF1 = -59, kUp = -72, kHome = -71, kLeft = -75, kRight = -77, kEnd = -79;
constexpr int kIns = -82, kDel = -83, kAltC = -46, kAltR = -19;

// Keys given up front. Typed-ahead keys are what DiscardPending drops; at every
// wait the screen as the user sees it then is kept.
class WatchedKeys : public platform::KeyInput {
 public:
  explicit WatchedKeys(platform::Display& display) : display_(display) {}
  std::optional<int> ReadKey(int) override {
    // Taken before the key is looked up, so a wait on an ended input leaves an entry too.
    seen.push_back(display_.Snapshot());
    std::deque<int>& source = typed_ahead.empty() ? keys : typed_ahead;
    if (source.empty()) return kEsc;  // an ended input answers Esc
    int key = source.front();
    source.pop_front();
    return key;
  }
  // keys stays untouched, so a scripted answer survives the discard and is what the next read
  // returns.
  void DiscardPending() override { typed_ahead.clear(); }

  std::deque<int> typed_ahead;
  std::deque<int> keys;
  // Grows across edits; a test clears it in between when seen[0] has to be the first wait of the
  // second edit.
  std::vector<TextScreen> seen;

 private:
  platform::Display& display_;
};

// The terminal records what it is sent, to see that the screen was shown before a
// wait.
struct Desk : testing::FakeConsole {
  // The base is built before the member keys, so it is handed just the address; keys can then take
  // the display the base has set up.
  Desk() : FakeConsole(testing::FakeConsoleOptions().Keyboard(&keys).RecordTerminal()), keys(display) {}

  WatchedKeys keys;
};

// Going through unsigned char keeps bytes above 127 positive: "\xff" becomes 255, where a signed
// char would give -1 and look like a key without ASCII code.
std::deque<int> Typed(std::string_view text) {
  std::deque<int> keys;
  for (unsigned char c : text) keys.push_back(c);
  return keys;
}

std::deque<int> Keys(std::initializer_list<std::deque<int>> parts) {
  std::deque<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The label field's place and colours: row 3, columns 36 onwards, edited in 30
// (yellow on blue), left in 14.
constexpr int kRow = 3, kColumn = 36, kEdit = 30, kExit = 14;

// Reads along one row from the fixed start, so it suits fields at kRow, kColumn that do not wrap.
std::string FieldText(const TextScreen& screen, int width) {
  std::string text;
  for (int i = 0; i < width; ++i) text += static_cast<char>(screen.At(kRow, kColumn + i).character);
  return text;
}

std::string FieldAttributes(const TextScreen& screen, int width) {
  std::string attributes;
  for (int i = 0; i < width; ++i) attributes += std::to_string(screen.At(kRow, kColumn + i).attribute) + " ";
  return attributes;
}

// Builds the same form as FieldAttributes, trailing blank included: Repeat(14, 3) is "14 14 14 ".
// Comparing whole strings makes a failure show all the cells at once.
std::string Repeat(int attribute, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += std::to_string(attribute) + " ";
  return out;
}

struct Result {
  std::string text;
  // No edit gives a negative length, so -1 left here shows that the length was not set.
  int16_t length = -1;
  int16_t code = 0;
};

// Replaces the key queue, so keys left over from an earlier edit are gone, but leaves the screen,
// the cursor and seen as they are.
Result Edit(Desk& desk, std::string text, std::deque<int> keys, int16_t mode = 0, int16_t numeric = 0,
            int16_t upper = 0, int16_t edit = kEdit, int16_t column = kColumn) {
  desk.keys.keys = std::move(keys);
  // The code goes both ways: FieldEdit finds the mode in it and leaves the ending key there.
  Result result{std::move(text), -1, mode};
  FieldEdit(desk.console, result.text, result.length, result.code, numeric, upper, kExit, edit, kRow, column);
  return result;
}

TEST(FieldEdit, EditingTable) {
  struct Case {
    const char* what;
    std::string text;
    std::deque<int> keys;
    int16_t numeric, upper;
    int code;
    // Has the width of the field, trailing blanks included, whereas length counts up to the last
    // non-blank: "AB DE " has length 5.
    std::string text_after;
    int length;
    int cursor_column;  // where the cursor stands at the end
  };
  // The field is as wide as the text passed in, and the cursor column is 36 plus the cell's
  // offset. In "AB D  ", End goes after the D to column 40; E is typed there and the cursor moves
  // to 41. A character typed into the last cell leaves the cursor on it: the 11 characters of
  // "Label-No.11" end at 46, not 47. In the numeric case a and x take no cell, so the seventh
  // accepted character, the point, fills the field and becomes the code.
  const std::vector<Case> cases = {
      {"Enter keeps the text", "DISK01     ", {kEnter}, 0, 0, kEnter, "DISK01     ", 6, 36},
      {"overwrite is the start mode", "ABC", Keys({Typed("X"), {kEnter}}), 0, 0, kEnter, "XBC", 3, 37},
      {"a character typed into the last cell ends the editing", "           ", Typed("Label-No.11"), 0, 0, '1',
       "Label-No.11", 11, 46},
      {"Backspace in the first cell ends with 8", "ABC", {kBackspace}, 0, 0, 8, "ABC", 3, 36},
      {"Left in the first cell ends with -75", "ABC", {kLeft}, 0, 0, kLeft, "ABC", 3, 36},
      {"Right in the last cell ends with -77", "ABC", {kRight, kRight, kRight}, 0, 0, kRight, "ABC", 3, 38},
      {"Backspace elsewhere pulls the rest left", "ABCDE", {kRight, kRight, kBackspace, kEnter}, 0, 0, kEnter,
       "ACDE ", 4, 37},
      {"Del pulls the rest left", "ABCDE", {kRight, kDel, kEnter}, 0, 0, kEnter, "ACDE ", 4, 37},
      {"Del in the last cell blanks it", "ABCDE", {kEnd, kDel, kEnter}, 0, 0, kEnter, "ABCD ", 4, 40},
      {"Insert mode with a full field loses its last character", "ABCDE", Keys({{kIns}, Typed("XY"), {kEnter}}),
       0, 0, kEnter, "XYABC", 5, 38},
      {"Home goes to the first cell", "ABC  ", Keys({{kRight, kRight, kHome}, Typed("Z"), {kEnter}}), 0, 0,
       kEnter, "ZBC  ", 3, 37},
      {"End goes after the last non-blank", "AB D  ", Keys({{kEnd}, Typed("E"), {kEnter}}), 0, 0, kEnter,
       "AB DE ", 5, 41},
      {"End in a full field goes to the last cell", "ABC", Keys({{kEnd}, Typed("Z")}), 0, 0, 'Z', "ABZ", 3, 38},
      {"End in an all-blank field goes to the first cell", "   ", Keys({{kRight, kEnd}, Typed("Q"), {kEnter}}),
       0, 0, kEnter, "Q  ", 1, 37},
      {"Alt+C blanks the field and goes to the first cell", "ABCDE", {kEnd, kAltC, kEnter}, 0, 0, kEnter,
       "     ", 0, 36},
      {"Alt+R after Alt+C brings back the text passed in", "ABCDE",
       Keys({{kAltC}, Typed("Z"), {kAltR, kEnter}}), 0, 0, kEnter, "ABCDE", 5, 37},
      {"Ins twice is overwrite again", "ABC", Keys({{kIns, kIns}, Typed("X"), {kEnter}}), 0, 0, kEnter, "XBC", 3,
       37},
      {"keys without ASCII code end with their code", "ABC", {kRight, kF1}, 0, 0, kF1, "ABC", 3, 37},
      {"Up", "ABC", {kUp}, 0, 0, kUp, "ABC", 3, 36},
      {"control codes end with their code: Tab", "ABC", {kTab}, 0, 0, kTab, "ABC", 3, 36},
      {"Esc", "ABC", Keys({Typed("x"), {kEsc}}), 0, 0, kEsc, "xBC", 3, 37},
      {"Ctrl+A", "ABC", {kCtrlA}, 0, 0, kCtrlA, "ABC", 3, 36},
      {"keys running out answer Esc", "ABC", {}, 0, 0, kEsc, "ABC", 3, 36},
      {"code page 437 characters are typed", "AB", Keys({Typed("\x82\xff")}), 0, 0, 0xFF, "\x82\xff", 2, 37},
      {"numeric: other letters than E and e are ignored", "       ", Typed("1a+2E-xe."), 1, 0, '.', "1+2E-e.", 7,
       42},
      {"upper: shown and typed in capitals; the code too", "abc   ", Keys({{kEnd}, Typed("xy"), {kEnter}}), 0, 1,
       kEnter, "ABCXY ", 5, 41},
      {"upper: the code of the last cell is folded", "ab", Keys({{kRight}, Typed("z")}), 0, 1, 'Z', "AZ", 2, 37},
      {"a blank-only field has length 0", "     ", {kEnter}, 0, 0, kEnter, "     ", 0, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk;
    int width = static_cast<int>(c.text.size());
    // Marks on both sides of the field show a write that runs one cell too far; for width 5 they
    // stand in columns 35 and 41.
    PrintAt(desk.console, "<", kRow, kColumn - 1, 7);
    PrintAt(desk.console, ">", kRow, kColumn + width, 7);
    Result result = Edit(desk, c.text, c.keys, 0, c.numeric, c.upper);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.text, c.text_after);
    EXPECT_EQ(result.length, c.length);
    TextScreen screen = desk.display.Snapshot();
    EXPECT_EQ(FieldText(screen, width), c.text_after);
    EXPECT_EQ(FieldAttributes(screen, width), Repeat(kExit, width));
    EXPECT_EQ(screen.At(kRow, kColumn - 1).character, '<');
    EXPECT_EQ(screen.At(kRow, kColumn + width).character, '>');
    EXPECT_EQ(screen.At(kRow, kColumn + width).attribute, 7);
    EXPECT_EQ(screen.cursor_row, kRow);
    EXPECT_EQ(screen.cursor_column, c.cursor_column);
    // Holds for the cases that end in insert mode as well, since the shape found at the start is
    // put back.
    EXPECT_EQ(screen.cursor_shape, CursorShape::kUnderline);
  }
}

TEST(FieldEdit, TheFieldShowsInTheEditColourAndTheCursorFollowsEveryKey) {
  Desk desk;
  Result result = Edit(desk, "abcd", {kRight, kRight, kIns, 'X', kEnter}, 0, 0, 1);
  // Five keys mean five waits; the indexes used below need them all to exist.
  ASSERT_EQ(desk.keys.seen.size(), 5u);
  const TextScreen& first = desk.keys.seen[0];
  EXPECT_EQ(FieldText(first, 4), "ABCD");  // drawn folded before the first key
  EXPECT_EQ(FieldAttributes(first, 4), Repeat(kEdit, 4));
  std::vector<int> columns;
  std::vector<CursorShape> shapes;
  for (const TextScreen& screen : desk.keys.seen) {
    columns.push_back(screen.cursor_column);
    shapes.push_back(screen.cursor_shape);
  }
  // Ins changes the mode but not the position, hence 38 twice; the inserted X then moves the
  // cursor to 39 and pushes the D out of the field.
  EXPECT_EQ(columns, (std::vector<int>{36, 37, 38, 38, 39}));
  // Overwrite shows the underline, insert the block.
  using enum CursorShape;
  EXPECT_EQ(shapes, (std::vector<CursorShape>{kUnderline, kUnderline, kUnderline, kBlock, kBlock}));
  EXPECT_EQ(FieldText(desk.keys.seen[4], 4), "ABXC");
  EXPECT_EQ(FieldAttributes(desk.keys.seen[4], 4), Repeat(kEdit, 4));
  EXPECT_EQ(result.text, "ABXC");
  EXPECT_EQ(desk.display.GetCursorShape(), kUnderline);  // the shape found is put back
}

// The shape on entry picks the starting mode: X goes in before the A and the C drops off the end,
// where overwriting would have given "XBC".
TEST(FieldEdit, ABlockCursorFoundMeansInsertMode) {
  Desk desk;
  desk.display.SetCursorShape(CursorShape::kBlock);
  Result result = Edit(desk, "ABC", {'X', kEnter});
  EXPECT_EQ(result.text, "XAB");
  EXPECT_EQ(desk.display.GetCursorShape(), CursorShape::kBlock);
}

TEST(FieldEdit, AnEmptyTextOrAFieldOffTheScreenChangesNothing) {
  Desk desk;
  Result first = Edit(desk, "ABCDE", {kRight, kRight, kCtrlA});
  ASSERT_EQ(first.code, kCtrlA);
  TextScreen before = desk.display.Snapshot();

  // Beside the empty text, these places lie just outside a screen of 25 rows and 80 columns,
  // counted from 1. The 99 and the 0 are start values that a rejected call has to leave alone.
  for (auto [text, row, column] : {std::tuple{"", kRow, kColumn}, {"AB", 0, 5}, {"AB", 26, 5}, {"AB", 3, 81}}) {
    SCOPED_TRACE(std::string(text) + " at " + std::to_string(row) + "," + std::to_string(column));
    std::string edited = text;
    int16_t length = 99, code = 0;
    desk.keys.keys = {'Z', kEnter};
    FieldEdit(desk.console, edited, length, code, 0, 0, kExit, kEdit, static_cast<int16_t>(row),
              static_cast<int16_t>(column));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(length, 99);
    EXPECT_EQ(edited, text);
    EXPECT_EQ(desk.display.Snapshot(), before);
    EXPECT_EQ(desk.keys.keys.size(), 2u);  // no key was read
  }
  // The field set up before is still the one a resume finds.
  Result resumed = Edit(desk, "ABCDE", {'Z', kEnter}, kCtrlA);
  // Z lands on the third cell because the two Rights of the first edit left the cursor at 36 + 2 =
  // 38.
  EXPECT_EQ(resumed.text, "ABZDE");
}

TEST(FieldEdit, ResumingAtTheCursorKeepsTheFieldAndOnlyRepaintsIt) {
  Desk desk;
  Result first = Edit(desk, "abcde", {kRight, kRight, kIns, kCtrlA}, 0, 0, 1);
  ASSERT_EQ(first.code, kCtrlA);
  ASSERT_EQ(first.text, "ABCDE");
  PrintAt(desk.console, "Something else", kRow + 1, 1, 12);  // elsewhere on the screen

  // A different text, colour and upper flag now: the text is not redrawn, the colour
  // is, and the numeric flag is the one given now.
  desk.keys.seen.clear();
  // Alt+R brings back the text of this call, "zzzzz", yet folds it to capitals because the fresh
  // start had the upper flag set, although this call passes 0.
  Result second = Edit(desk, "zzzzz", {'q', '7', kAltC, 'x', kAltR, kEnter}, first.code, 1, 0, 31);
  const TextScreen& at_start = desk.keys.seen[0];
  EXPECT_EQ(FieldText(at_start, 5), "ABCDE");
  EXPECT_EQ(FieldAttributes(at_start, 5), Repeat(31, 5));
  EXPECT_EQ(at_start.cursor_column, kColumn + 2);
  EXPECT_EQ(at_start.cursor_shape, CursorShape::kBlock);  // still inserting
  EXPECT_EQ(FieldText(desk.keys.seen[2], 5), "AB7CD");      // 'q' ignored, '7' inserted
  // Alt+C and Alt+R paint in the colour and fold as the fresh start did.
  EXPECT_EQ(FieldAttributes(desk.keys.seen[3], 5), Repeat(kEdit, 5));
  EXPECT_EQ(FieldText(desk.keys.seen[5], 5), "ZZZZZ");
  EXPECT_EQ(second.code, kEnter);
  EXPECT_EQ(second.text, "ZZZZZ");
  EXPECT_EQ(desk.display.GetCursorShape(), CursorShape::kUnderline);
}

// With Ctrl+B as mode the column says where the cursor goes, not where the field starts. Five
// cells from 36 end at 40, so 10 becomes 36 and 70 becomes 40.
TEST(FieldEdit, ResumingAtAColumnClampsItIntoTheField) {
  for (auto [column, expected] : {std::pair{38, 38}, {10, 36}, {70, 40}}) {
    SCOPED_TRACE(column);
    Desk desk;
    ASSERT_EQ(Edit(desk, "ABCDE", {kCtrlB}).code, kCtrlB);
    desk.keys.seen.clear();
    Result resumed = Edit(desk, "ABCDE", {kEnter}, kCtrlB, 0, 0, kEdit, static_cast<int16_t>(column));
    EXPECT_EQ(desk.keys.seen[0].cursor_column, expected);
    EXPECT_EQ(desk.keys.seen[0].cursor_row, kRow);
    EXPECT_EQ(resumed.code, kEnter);
  }
}

// Nothing has been edited on this Desk, so mode 1 has no field to return to and the call draws its
// own text as mode 0 would.
TEST(FieldEdit, AResumeWithoutAFieldStartsAfresh) {
  Desk desk;
  Result result = Edit(desk, "abc", {'X', kEnter}, kCtrlA, 0, 1);
  EXPECT_EQ(result.text, "XBC");
  EXPECT_EQ(FieldAttributes(desk.keys.seen[0], 3), Repeat(kEdit, 3));
}

TEST(FieldEdit, AFieldRunsOnIntoTheNextRowAndStopsAtTheScreensEnd) {
  Desk desk;
  std::string text = "ABCDEFGH";
  int16_t length = 0, code = 0;
  // End goes to the H, Left to the G; x and y overwrite both, and y ends the edit in the last
  // cell, so z is not read.
  desk.keys.keys = {kEnd, kLeft, 'x', 'y', 'z'};
  FieldEdit(desk.console, text, length, code, 0, 0, kExit, kEdit, 3, 77);
  TextScreen screen = desk.display.Snapshot();
  // substr counts from 0, so 76 is column 77; four cells fit on row 3 and the other four start row
  // 4.
  EXPECT_EQ(screen.RowText(3).substr(76), "ABCD");
  EXPECT_EQ(screen.RowText(4).substr(0, 4), "EFxy");
  EXPECT_EQ(text, "ABCDEFxy");
  EXPECT_EQ(code, 'y');

  std::string at_the_end = "ABCDEFGH";
  desk.keys.keys = {kEnter};
  // code still holds 'y' from the call above, which is no resume mode, so this edit starts afresh.
  // From column 77 of the last row four cells remain, and the text is cut to them.
  FieldEdit(desk.console, at_the_end, length, code, 0, 0, kExit, kEdit, 25, 77);
  EXPECT_EQ(at_the_end, "ABCD");  // the cells that exist
  EXPECT_EQ(length, 4);
}

// ReadKey prefers typed_ahead, so without the discard the first wait would return 'y' instead of
// F1.
TEST(WaitKey, DropsTypedAheadKeysAndShowsTheScreenFirst) {
  Desk desk;
  desk.keys.typed_ahead = {'y', kEnter};
  desk.keys.keys = {kF1, kEsc};
  PrintAt(desk.console, "Press a key", 5, 1, 7);
  EXPECT_EQ(WaitKey(desk.console), kF1);
  EXPECT_NE(desk.sink.sent.find("Press a key"), std::string::npos);
  EXPECT_EQ(WaitKey(desk.console), kEsc);
  EXPECT_EQ(WaitKey(desk.console), kEsc);  // the keys have run out
}

}  // namespace
}  // namespace dorv::console
