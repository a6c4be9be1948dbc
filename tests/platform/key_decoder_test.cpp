/*
 * Checks how bytes from a terminal become DOS key codes. Characters and control keys come out as
 * positive code page 437 values, and keys without a character as the negated PC scan code, so Up
 * is -72. The table tests give whole inputs to DecodeKeys; the later ones drive a KeyDecoder by
 * hand, where Feed adds bytes, Next takes out finished keys and Flush ends the wait for the rest
 * of a sequence. Unknown or broken sequences must give no false keys.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/table.h"

namespace dorv::platform {
namespace {

// Each row: who sends it, the bytes, the keys they give.
using Rows = std::vector<dorv::testing::Row<std::string, std::vector<int>>>;

// DecodeKeys treats the end of its input as a pause: a lone Esc gives 27 here, while a KeyDecoder
// holds it until Flush.
void ExpectRows(const Rows& rows) { dorv::testing::ExpectRows(DecodeKeys, rows); }

// Both Backspace bytes give 8, but Enter's 13 and a line feed's 10 stay apart. The NUL row builds
// its string by length, since a plain literal would end before it. Some literals are split in two
// because a hex escape would take a following letter such as "a" as another digit.
TEST(KeyDecoder, ControlKeysAndCharacters) {
  ExpectRows(Rows{
      {"Enter", "\r", {13}},
      {"Enter, a terminal with ICRNL left on", "\n", {10}},
      {"Esc, then a pause", "\x1b", {27}},
      {"Tab", "\t", {9}},
      {"Backspace as DEL (xterm, Linux console, tmux, screen)", "\x7f", {8}},
      {"Backspace as BS (VT220 setting, some xterm setups)", "\b", {8}},
      {"Ctrl+A, Ctrl+B: the label field's resume keys", "\x01\x02", {1, 2}},
      {"Ctrl+C is a key in raw mode", "\x03", {3}},
      {"Ctrl+Z", "\x1a", {26}},
      {"Ctrl+\\ Ctrl+] Ctrl+^ Ctrl+_", "\x1c\x1d\x1e\x1f", {28, 29, 30, 31}},
      {"Ctrl+@ / Ctrl+Space (NUL): Ctrl+2's scan code", std::string(1, '\0'), {-3}},
      {"printable ASCII", " aZ9~", {32, 'a', 'Z', '9', '~'}},
      {"UTF-8 folded to code page 437", "\xc3\xa9\xc3\xbc\xc2\xa3", {0x82, 0x81, 0x9C}},
      {"UTF-8 box drawing", "\xe2\x95\x90", {0xCD}},
      {"no code page 437 byte: ignored", "\xe2\x82\xac" "a\xf0\x9f\x98\x80", {'a'}},
      {"not UTF-8: ignored", "\xff" "a\xc3", {'a'}},
  });
}

// Terminals send the same key in several forms, with "[" or "O" after the Esc or with a number
// before "~", and all of them must end in one code. Application keypad keys give the characters
// they type, not scan codes.
TEST(KeyDecoder, CursorAndEditingKeys) {
  ExpectRows(Rows{
      {"xterm, tmux, Linux console: normal cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {-72, -80, -77, -75}},
      {"xterm, screen, tmux: application cursor keys", "\x1bOA\x1bOB\x1bOC\x1bOD", {-72, -80, -77, -75}},
      {"xterm: Home End", "\x1b[H\x1b[F", {-71, -79}},
      {"xterm application mode: Home End", "\x1bOH\x1bOF", {-71, -79}},
      {"Linux console, screen, tmux: Home End; VT220 Find Select", "\x1b[1~\x1b[4~", {-71, -79}},
      {"rxvt: Home End", "\x1b[7~\x1b[8~", {-71, -79}},
      {"all: Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {-82, -83, -73, -81}},
      {"xterm, Linux console, tmux: Shift+Tab", "\x1b[Z", {-15}},
      {"Linux console keymaps: Shift+Tab as Esc Tab", "\x1b\t", {-15}},
      {"application keypad: digits, signs and Enter", "\x1bOp\x1bOy\x1bOn\x1bOk\x1bOM", {'0', '9', '.', '+', 13}},
  });
}

// The numbers have gaps: 15~ is F5 but 17~ is F6, and 21~ is F10 but 23~ is F11. The PC codes jump
// as well, from 68 for F10 to 133 for F11.
TEST(KeyDecoder, FunctionKeys) {
  ExpectRows(Rows{
      {"xterm, screen, tmux: F1-F4; VT220 PF1-PF4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {-59, -60, -61, -62}},
      {"VT220-style and rxvt: F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {-59, -60, -61, -62, -63}},
      {"Linux console: F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {-59, -60, -61, -62, -63}},
      {"all: F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {-64, -65, -66, -67, -68}},
      {"all: F11 F12", "\x1b[23~\x1b[24~", {-133, -134}},
  });
}

// In xterm's sequences the modifier number is 1 plus Shift 1, Alt 2 and Ctrl 4, so 2 is Shift, 3
// is Alt and 5 is Ctrl. Shift+Right keeps the plain code -77, but Shift+F1 has its own, -84. Two
// Escs alone are two Esc keys, while in front of "[A" the first one means Alt.
TEST(KeyDecoder, AltAndModifiedKeys) {
  ExpectRows(Rows{
      {"Alt as Esc prefix: Alt+C, Alt+R", "\x1b" "c\x1br", {-46, -19}},
      {"Alt+Shift+letter is Alt+letter", "\x1b" "C\x1bR", {-46, -19}},
      {"Alt+every letter", "\x1b" "a\x1bq\x1bz\x1bm", {-30, -16, -44, -50}},
      {"Alt+digits, Alt+- Alt+=", "\x1b" "1\x1b" "9\x1b" "0\x1b-\x1b=", {-120, -128, -129, -130, -131}},
      {"Alt with other signs: no PC code, dropped", "\x1b.\x1b\xc3\xa9" "a", {'a'}},
      {"Esc twice within the wait", "\x1b\x1b", {27, 27}},
      {"xterm: Shift/Ctrl/Alt+Right", "\x1b[1;2C\x1b[1;5C\x1b[1;3C", {-77, -116, -157}},
      {"xterm: Ctrl+Home Ctrl+End Ctrl+PgUp Ctrl+PgDn", "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~", {-119, -117, -132, -118}},
      {"rxvt: Alt+Up as Esc and the sequence", "\x1b\x1b[A", {-152}},
      {"xterm: Shift/Ctrl/Alt+F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {-84, -94, -104}},
      {"xterm: Shift/Ctrl/Alt+F12", "\x1b[24;2~\x1b[24;5~\x1b[24;3~", {-136, -138, -140}},
  });
}

// Where a row ends in a plain "a" and expects just that, it shows two things: no byte of the
// sequence was typed as text, and decoding goes on right after it. Rows cut by a non-ASCII byte
// may still give keys, as in the DCS row, where the opening Esc P is left as Alt+P, -25.
TEST(KeyDecoder, SequencesNobodyKnowsAreDroppedWhole) {
  ExpectRows(Rows{
      // libtermkey 0.22 reads out of bounds on a CSI with an intermediate byte;
      // the fuzzer found these ways of getting one to it.
      {"CSI with an intermediate byte, also after Alt", "\x1b[#A\x1b\x1b[ Z\x1b[1$B" "a", {'a'}},
      {"a drop that joins an Esc and a [ into a new CSI", "\x1b\x1b\x1b[(A[(A" "a", {'a'}},
      {"8-bit CSI and SS3 bytes are not UTF-8: ignored", "\x9b#A\x8f" "a", {'#', 'A', 'a'}},
      {"9Bh continuing a UTF-8 character", "\xe2\x95\x9b#A", {0xBE, '#', 'A'}},
      {"a DCS string cut by UTF-8 ending in 9Ch, then 9Bh", "\x1bP\xe2\x9c\x9b#A\x1b\\" "a", {-25, '#', 'A', 'a'}},
      {"an X10 mouse report cut by UTF-8", "\x1b[Mxy\xe2\x9b#A", {'M', 'x', 'y', '#', 'A'}},
      {"unknown CSI final byte", "\x1b[99z" "a", {'a'}},
      // Numbers past a long, or more parameters than its array holds, made
      // libtermkey index its tables out of bounds.
      {"a parameter larger than any code point", "\x1b[8888888888888888888888888888888888888888888u\x1b[1114112u" "a", {'a'}},
      {"digits around a colon make one number", "\x1b[888:888:88888:818888:818288u\x1b[11:14112u" "a", {'a'}},
      {"a control byte inside a CSI", "\x1b[1\x03;5A" "a", {'a'}},
      {"a key code left out", "\x1b[u\x1b[;5u\x1b[27;5;~\x1b[~" "a", {'a'}},
      {"more parameters than any key has", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1u" "a", {'a'}},
      {"F13 and beyond: no PC key", "\x1b[25~\x1b[34~" "a", {'a'}},
      {"keypad 5 without Num Lock (xterm, Linux console)", "\x1b[E\x1b[G" "a", {'a'}},
      {"xterm: Meta (Super) modifier; a position report", "\x1b[1;9C\x1b[12;40R" "a", {'a'}},
      {"focus reports", "\x1b[I\x1b[O" "a", {'a'}},
      {"SGR mouse report", "\x1b[<0;12;5M" "a", {'a'}},
      {"a private marker before a key's final letter", "\x1b[<A\x1b[?1;2C\x1b[=Z\x1b[>R\x1b[?12;40R" "a", {'a'}},
      {"bracketed paste marks; the text itself is typed", "\x1b[200~xy\x1b[201~", {'x', 'y'}},
      {"cut short at a pause", "\x1b[1;5", {}},
      {"cut short: its digits are not typed", "\x1b[12", {}},
      {"cut short after Alt", "\x1b\x1b[12", {}},
      {"cut short by a non-ASCII byte", "\x1b[1\xc3\xa9", {0x82}},
  });
}

// Found by the fuzzer: libtermkey 0.22 reported a key here without filling in its
// type. The sanitized build catches the use of such a key.
TEST(KeyDecoder, AKeyWithoutATypeIsIgnored) {
  const std::string input(
      "\xd6\xd6\xd6\xd6\xd6\xd6\xd6\x3d\x1b\x50\x5b\x40\x30\x1b\x3d\x50\x50\x5b"
      "\x40\x30\x1b\x4d\x1b\x5b\x3d\x1b\x50\x5b\x40\x31\x1b\x50\x4d\x1b\x5b\x3d"
      "\x50\x5b\x1b\x5c\x1b\x3d\x50\x5e\x2d\x1b\x5b\x31\x3b\x50\x5b\x40\x30\x1b"
      "\x4d\x1b\x5b\x3d\x1b\x52\x5b\x40\x31\x35\x41\x1b\x50\x4d\x1b\xff\xff\xff"
      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x5b\x1b\x50\x5b\x8b"
      "\x31",
      109);
  // Which keys come out is left open; each code must only lie in 1 to 255 or -255 to -1, so 0 is
  // never a key.
  for (int code : DecodeKeys(input)) {
    EXPECT_TRUE((code >= 1 && code <= 255) || (code <= -1 && code >= -255)) << code;
  }
}

TEST(KeyDecoder, ASequenceMayArriveInPieces) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  // A lone Esc may be the key itself or the start of a sequence, so it is held and Next gives
  // nothing yet.
  EXPECT_TRUE(decoder.incomplete());
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.Feed("[");
  decoder.Feed("1;5");
  EXPECT_EQ(decoder.Next(), std::nullopt);
  // The "D" completes Esc [1;5D, which is Ctrl+Left, and the "x" behind it remains a key of its
  // own.
  decoder.Feed("Dx");
  // Two keys are still waiting to be taken here; incomplete() speaks only of bytes that do not yet
  // make a key.
  EXPECT_FALSE(decoder.incomplete());
  EXPECT_EQ(decoder.Next(), -115);
  EXPECT_EQ(decoder.Next(), 'x');

  decoder.Feed("\xc3");  // half a character waits for its other half
  EXPECT_TRUE(decoder.incomplete());
  decoder.Feed("\xa9");
  EXPECT_EQ(decoder.Next(), 0x82);
}

TEST(KeyDecoder, FlushTakesWhatIsHeldAsItStands) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[2");
  decoder.Flush();  // the rest never came: dropped whole, not typed
  EXPECT_FALSE(decoder.incomplete());
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.Feed("\x1b");
  // Flush settles the doubt about a held Esc: it is the key, 27. Had it stayed held, the "2" fed
  // below would have joined it as Alt+2.
  decoder.Flush();
  EXPECT_EQ(decoder.Next(), 27);
  decoder.Feed("2");  // a key after the pause is a key of its own
  EXPECT_EQ(decoder.Next(), '2');
}

TEST(KeyDecoder, LongInputPassesThroughTheLibrarysBuffer) {
  std::string typed(5000, 'k');
  std::vector<int> keys = DecodeKeys(typed + "\x1b[A");
  // 5000 letters and the one Up key: nothing may be lost or doubled where the input is passed on
  // in portions.
  ASSERT_EQ(keys.size(), 5001u);
  EXPECT_EQ(keys.front(), 'k');
  EXPECT_EQ(keys.back(), -72);

  // A "sequence" longer than any key is dropped whole, finished or not.
  EXPECT_EQ(DecodeKeys("\x1b[" + std::string(300, '1') + "~x"), std::vector<int>{'x'});
  KeyDecoder decoder;
  decoder.Feed("\x1b[" + std::string(300, '1'));
  // The 300 digits are already too long for any key, so they are dropped without waiting for an
  // end. That is why the "~" fed next is typed here, while in the single call above it was dropped
  // with its sequence.
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.Feed("~x");
  EXPECT_EQ(decoder.Next(), '~');
  EXPECT_EQ(decoder.Next(), 'x');
}

// libtermkey 0.22 slides its buffer down once a key starts past its middle; a
// run of Escs before it that started in the first half was lost, and phantom
// keys came out of the bytes before the buffer.
TEST(KeyDecoder, AnEscRunAcrossTheMiddleOfTheLibrarysBuffer) {
  // The lengths place the run on both sides of position 128: after 110 letters, the 20 Escs and
  // the Esc O take places 110 to 131.
  for (size_t before : {100u, 110u, 120u, 127u, 128u}) {
    KeyDecoder decoder;
    decoder.Feed(std::string(before, 'a') + std::string(20, '\x1b') + "\x1bO");
    // The "P" comes in a second Feed, so the run is still held when its sequence is completed, and
    // the 200 letters then push reading well past the middle.
    decoder.Feed("P" + std::string(200, 'c'));
    decoder.Flush();
    std::vector<int> keys;
    while (auto key = decoder.Next()) keys.push_back(*key);
    // The Escs before the last two give no keys of their own, so before + 1 + 200 keys are
    // expected.
    std::vector<int> expected(before, 'a');
    expected.push_back(-104);  // Alt+F1, the innermost Esc's
    expected.insert(expected.end(), 200, 'c');
    EXPECT_EQ(keys, expected) << before;
  }
}

TEST(KeyDecoder, ClearForgetsEverything) {
  KeyDecoder decoder;
  decoder.Feed("ab\x1b[");
  // Both the finished keys "a" and "b" and the unfinished Esc [ must go. If the latter stayed, the
  // "A" fed below would complete it as Up, -72.
  decoder.Clear();
  EXPECT_FALSE(decoder.incomplete());
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.Feed("A");
  EXPECT_EQ(decoder.Next(), 'A');
}

}  // namespace
}  // namespace dorv::platform
