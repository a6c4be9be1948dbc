/*
 * Checks how text output is encoded: locale variables choose between code page 437 bytes and
 * UTF-8, and the conversion writes glyphs into a buffer the caller supplies. The converter reports
 * how much it read and wrote, so the tests check those counts as well as the bytes. The last test
 * puts whole strings through both encodings.
 */
#include "platform/redirected_text.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "platform/code_page_437.h"

namespace dorv::platform {
namespace {

TEST(LocaleTextEncoding, TheFirstNonEmptyVariableNamesTheCodeset) {
  struct Case {
    std::map<std::string, std::string> variables;
    TextEncoding encoding;
  };
  constexpr TextEncoding kUtf8 = TextEncoding::kUtf8, kBytes = TextEncoding::kCodePage437;
  // LC_ALL goes before LC_CTYPE, and that before LANG; an empty value is passed over as if unset.
  // Case, a missing hyphen and a modifier such as @euro do not matter in the codeset.
  const Case cases[] = {
      {{}, kBytes},
      {{{"LANG", "C.UTF-8"}}, kUtf8},
      {{{"LANG", "de_DE.utf8"}}, kUtf8},
      {{{"LANG", "en_US.Utf-8@euro"}}, kUtf8},
      {{{"LANG", "C"}}, kBytes},
      {{{"LANG", "POSIX"}}, kBytes},
      {{{"LANG", "de_DE.ISO-8859-1"}}, kBytes},
      {{{"LANG", "UTF-8"}}, kBytes},  // no codeset after a dot
      {{{"LANG", "en_US.UTF-16"}}, kBytes},
      {{{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C.UTF-8"}}, kBytes},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, kUtf8},
      {{{"LC_CTYPE", ""}, {"LANG", "C.UTF-8"}}, kUtf8},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "C"}}, kUtf8},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.variables) trace += name + "=" + value + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(LocaleTextEncoding(MapEnvironment(c.variables)), c.encoding);
  }
}

// Every byte is the glyph the screen shows for it, the controls, CR and LF included.
TEST(Cp437ToUtf8Text, EveryByteIsItsScreenGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    // No code page 437 glyph takes more than three bytes in UTF-8.
    std::array<char, 3> out{};
    for (bool line_ends : {false, true}) {
      // A lone CR or LF is not a pair, so line_ends must make no difference here.
      GlyphRun run = Cp437ToUtf8Text(text, out, line_ends);
      EXPECT_EQ(run.read, 1u);
      EXPECT_EQ(std::string(out.data(), run.written), Cp437ToUtf8(text));
    }
  }
  // The explicit length keeps the leading NUL, which would otherwise end the string; it comes out
  // as a space.
  EXPECT_EQ(Cp437ToUtf8(std::string("\0\r\n\x1b", 4)), " \xE2\x99\xAA\xE2\x97\x99\xE2\x86\x90");
}

TEST(Cp437ToUtf8Text, OnlyACrLfPairIsALineEndAndItIsNeverSplit) {
  struct Case {
    std::string text;
    bool line_ends;
    std::string out;
  };
  const std::string cr = "\xE2\x99\xAA", lf = "\xE2\x97\x99";
  const Case cases[] = {
      {"a\r\nb\r\n", true, "a\nb\n"},
      {"a\r\nb", false, "a" + cr + lf + "b"},
      {"\n\r\r\n\r", true, lf + cr + "\n" + cr},
      {"\r\n\r\n", true, "\n\n"},
  };
  for (const Case& c : cases) {
    std::string out(c.text.size() * 3, '\0');
    GlyphRun run = Cp437ToUtf8Text(c.text, out, c.line_ends);
    EXPECT_EQ(run.read, c.text.size());
    EXPECT_EQ(out.substr(0, run.written), c.out) << c.text;
  }
  // Room for part of the text: the run stops before a glyph that does not fit,
  // and never between CR and LF.
  std::array<char, 4> small{};
  // After "ab" two of the four bytes are left, too few for the three-byte block.
  GlyphRun run = Cp437ToUtf8Text("ab\xDB", small, true);
  EXPECT_EQ(run.read, 2u);
  EXPECT_EQ(run.written, 2u);
  // Three bytes for the block and one for the LF fill the buffer exactly.
  run = Cp437ToUtf8Text("\xDB\r\n", small, true);
  EXPECT_EQ(run.read, 3u);
  EXPECT_EQ(std::string(small.data(), run.written), "\xE2\x96\x88\n");
  // "abc" fills the span, so the CR LF pair stays unread.
  run = Cp437ToUtf8Text("abc\r\n", std::span<char>(small.data(), 3), true);
  EXPECT_EQ(run.read, 3u);
}

TEST(EncodedLines, KeepsTheBytesOrWritesTheGlyphs) {
  const std::string lines = "Caf\x82\r\n\r\n";
  EXPECT_EQ(EncodedLines(lines, TextEncoding::kCodePage437), lines);
  EXPECT_EQ(EncodedLines(lines, TextEncoding::kUtf8), "Caf\xC3\xA9\n\n");
  EXPECT_EQ(EncodedLines("", TextEncoding::kUtf8), "");
}

}  // namespace
}  // namespace dorv::platform
