/*
 * Tests DecodeUtf8 first on hand-picked byte sequences, then on every code point outside the
 * surrogates. The table fixes status, code point and length for whole, cut short and malformed
 * input; the length is what a caller steps over. The second test encodes with AppendUtf8, decodes
 * the bytes again, and checks that a shorter prefix asks for more input.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/table.h"

namespace dorv::platform {
namespace {

using Status = Utf8Character::Status;
using Decoded = std::tuple<Status, char32_t, size_t>;
using Rows = std::vector<dorv::testing::Row<std::string, Decoded>>;

Decoded Decode(const std::string& bytes) {
  Utf8Character character = DecodeUtf8(bytes);
  return {character.status, character.code_point, character.length};
}

constexpr Status kComplete = Utf8Character::kComplete;
constexpr Status kIncomplete = Utf8Character::kIncomplete;
constexpr Status kInvalid = Utf8Character::kInvalid;

TEST(Utf8, DecodesOneCharacterAndSaysHowFarItReaches) {
  // Only empty input has length 0 here, so skipping an invalid sequence moves forward: E2 95 'a'
  // gives 2, and decoding resumes at the 'a'. Literals are split before an 'a' because it would
  // otherwise be read as another hex digit of the escape.
  dorv::testing::ExpectRows(Decode, Rows{
      {"ASCII, what follows ignored", "a\xc3", {kComplete, 'a', 1}},
      {"two bytes", "\xc3\xa9z", {kComplete, 0xE9, 2}},
      {"three bytes", "\xe2\x95\x90", {kComplete, 0x2550, 3}},
      {"four bytes, the last code point", "\xf4\x8f\xbf\xbf", {kComplete, 0x10FFFF, 4}},
      {"the shortest three-byte form", "\xe0\xa0\x80", {kComplete, 0x800, 3}},
      {"just below the surrogates", "\xed\x9f\xbf", {kComplete, 0xD7FF, 3}},

      {"nothing", "", {kIncomplete, 0, 0}},
      {"a lead byte alone", "\xc3", {kIncomplete, 0, 1}},
      {"three of four bytes", "\xf0\x9f\x98", {kIncomplete, 0, 3}},
      // Told apart only at the last byte, so a key decoder waits for it.
      {"an overlong form cut short", "\xe0\x80", {kIncomplete, 0, 2}},
      {"a surrogate cut short", "\xed\xa0", {kIncomplete, 0, 2}},

      {"a stray continuation byte", "\x80" "a", {kInvalid, 0, 1}},
      {"C0h: only overlong forms", "\xc0\xaf", {kInvalid, 0, 1}},
      {"C1h", "\xc1\xbf", {kInvalid, 0, 1}},
      {"F5h: past 10FFFFh", "\xf5\x80\x80\x80", {kInvalid, 0, 1}},
      {"FFh", "\xff", {kInvalid, 0, 1}},
      {"overlong three bytes: skipped whole", "\xe0\x80\xaf", {kInvalid, 0, 3}},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", {kInvalid, 0, 4}},
      {"a surrogate", "\xed\xa0\x80", {kInvalid, 0, 3}},
      {"past 10FFFFh", "\xf4\x90\x80\x80", {kInvalid, 0, 4}},
      {"cut by ASCII, which is kept", "\xe2\x95" "a", {kInvalid, 0, 2}},
      {"cut by a new lead byte", "\xc3\xc3\xa9", {kInvalid, 0, 1}},
  });
}

TEST(Utf8, EveryCodePointSurvivesTheRoundTrip) {
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    // Surrogates have no valid UTF-8 form; the table above expects ED A0 80 to be refused.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    std::string bytes;
    AppendUtf8(bytes, code_point);
    Utf8Character character = DecodeUtf8(bytes);
    // ASSERT stops at the first bad code point instead of reporting up to a million of them.
    ASSERT_EQ(character.status, kComplete) << std::hex << static_cast<uint32_t>(code_point);
    ASSERT_EQ(character.code_point, code_point);
    ASSERT_EQ(character.length, bytes.size());
    // A one-byte character has no cut to try; a four-byte one is cut after 1, 2 and 3 bytes.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      ASSERT_EQ(DecodeUtf8(bytes.substr(0, cut)).status, kIncomplete) << std::hex << static_cast<uint32_t>(code_point);
    }
  }
}

}  // namespace
}  // namespace dorv::platform
