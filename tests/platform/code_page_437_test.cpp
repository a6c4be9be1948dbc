#include "platform/code_page_437.h"

#include <gtest/gtest.h>

namespace dorv::platform {
namespace {

TEST(CodePage437, EveryByteShowsAPrintableGlyphThatMapsBack) {
  for (int byte = 0; byte < 256; ++byte) {
    char32_t glyph = Cp437ToUnicode(static_cast<uint8_t>(byte));
    EXPECT_GE(glyph, 0x20u) << "byte " << byte;
    EXPECT_NE(glyph, 0x7Fu) << "byte " << byte;
    if (byte >= 0x20 && byte != 0x7F) {
      EXPECT_EQ(UnicodeToCp437(glyph), byte) << "byte " << byte;
    }
  }
}

TEST(CodePage437, Utf8ArgumentsFoldToTheirBytes) {
  EXPECT_EQ(Utf8ToCp437("r\xC3\xA9sum\xC3\xA9"), "r\x82sum\x82");  // é is 82h
  EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC"), "");                       // the euro sign has no byte
  EXPECT_EQ(Utf8ToCp437("a\xFF" "b"), "a\xFF" "b");                 // not UTF-8: unchanged
  EXPECT_EQ(Utf8ToCp437("\xC3\xA9\xC3"), "\xC3\xA9\xC3");            // cut short at the end: unchanged
  EXPECT_EQ(Utf8ToCp437("\xC3\xA9\xE0\x80\xAF"), "\xC3\xA9\xE0\x80\xAF");  // an overlong "/": unchanged
  EXPECT_EQ(Cp437ToUtf8(std::string("\x00\x01\xDB", 3)), " \xE2\x98\xBA\xE2\x96\x88");
}

TEST(CodePage437, HostTextFoldsWithUnderscoresAndInPieces) {
  EXPECT_EQ(Utf8ToCp437Underscored("caf\xC3\xA9 \xE2\x82\xAC"), "caf\x82 _");  // the euro sign has no byte
  EXPECT_EQ(Utf8ToCp437Underscored("a\xFF" "b\xC3"), "a_b_");                 // not UTF-8
  EXPECT_EQ(Utf8ToCp437Exact("caf\xC3\xA9 \x01"), "caf\x82 \x01");
  EXPECT_EQ(Utf8ToCp437Exact("caf\xC3\xA9 \xE2\x82\xAC"), std::nullopt);
  EXPECT_EQ(Utf8ToCp437Exact("a\xFF"), std::nullopt);
  Utf8PieceFolder folder;
  std::string out;
  folder.Fold("r\xC3", out);  // é split between two pieces
  folder.Fold("\xA9sum\xC3\xA9", out);
  EXPECT_TRUE(folder.Finish(out));
  EXPECT_EQ(out, "r\x82sum\x82");
  Utf8PieceFolder cut;
  cut.Fold("ok\xC3", out);
  EXPECT_FALSE(cut.Finish(out));
}

}  // namespace
}  // namespace dorv::platform
