#include "console/wild_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/strings.h"

namespace dorv::console {
namespace {

// InStrWild is the meaning; the pattern must find the same place.
size_t Expected(std::string_view text, std::string_view pattern) {
  int found = InStrWild(1, text, pattern);
  return found == 0 ? std::string_view::npos : static_cast<size_t>(found - 1);
}

TEST(WildPattern, FindsWhatInStrWildFindsOnChosenCases) {
  struct Case {
    std::string text, pattern;
  };
  const std::string zeros(12, '\0');
  const Case cases[] = {
      {"README  .TXT", "readme"},   {"README  .TXT", "E  ."},    {"README  .TXT", "txt"},
      {"README  .TXT", "tXt?"},     {"README  .TXT", "??"},      {"README  .TXT", "README  .TXT?"},
      {zeros, "??"},                {zeros, "?"},                {"", ""},
      {"abc", ""},                  {"", "a"},                   {"aAaAb", "aab"},
      {"xxRrrEADME", "readme"},     {"\x82\xA0z", "\x82?Z"},     {"a?c", "a?c"},
      {"ABC", "???"},               {"ABC", "????"},             {std::string("a\0c", 3), "A?C"},
      {"rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrRE", "re"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildPattern(c.pattern).Find(c.text), Expected(c.text, c.pattern))
        << "text '" << c.text << "' pattern '" << c.pattern << "'";
  }
}

// Random texts and patterns over a small alphabet, so that matches are common:
// letters of both cases, "?", blanks, zero bytes and 8-bit bytes.
TEST(WildPattern, AgreesWithInStrWildOnRandomTextsAndPatterns) {
  const std::string alphabet = std::string("aAbBeE?  .", 10) + std::string("\0\x82\xE9\xFF", 4);
  std::mt19937 random(20261221);
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  auto text_of = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[letter(random)];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text = text_of(std::uniform_int_distribution<size_t>(0, 40)(random));
    std::string pattern = text_of(std::uniform_int_distribution<size_t>(0, 5)(random));
    ASSERT_EQ(WildPattern(pattern).Find(text), Expected(text, pattern))
        << "round " << round << " text '" << text << "' pattern '" << pattern << "'";
  }
}

// One scan of a long buffer, asked field by field, must answer as a search of each
// field alone: no match lost at a block's edge or the buffer's end, none running
// across a field's ends.
TEST(WildScan, AnswersEachFieldAsASearchOfThatFieldAlone) {
  const std::string alphabet = std::string("aAbBeE?  .", 10) + std::string("\0\x82\xE9\xFF", 4);
  std::mt19937 random(20261222);
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  auto text_of = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[letter(random)];
    return text;
  };
  WildScan scan;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = text_of(std::uniform_int_distribution<size_t>(0, 300)(random));
    const std::string pattern_text = text_of(std::uniform_int_distribution<size_t>(0, 6)(random));
    const WildPattern pattern(pattern_text);
    scan.Scan(pattern, text);
    // Fields in increasing order, some touching, some apart, some empty.
    size_t begin = std::uniform_int_distribution<size_t>(0, 3)(random);
    while (begin <= text.size()) {
      size_t end = std::min(text.size(), begin + std::uniform_int_distribution<size_t>(0, 30)(random));
      const bool expected = pattern.FoundIn(std::string_view(text).substr(begin, end - begin));
      ASSERT_TRUE(scan.MayBeginIn(begin, end) || !expected) << "round " << round << " field " << begin << ".." << end;
      ASSERT_EQ(scan.FoundIn(text, begin, end), expected)
          << "round " << round << " pattern '" << pattern_text << "' field " << begin << ".." << end;
      ASSERT_EQ(scan.Find(text, begin, end), pattern.Find(std::string_view(text).substr(begin, end - begin)))
          << "round " << round << " pattern '" << pattern_text << "' field " << begin << ".." << end;
      begin = end + std::uniform_int_distribution<size_t>(0, 2)(random);
    }
  }
}

TEST(WildPattern, LiteralRunsAreThePiecesBetweenQuestionMarks) {
  EXPECT_EQ(WildPattern("ab?cde??f").LiteralRuns(), (std::vector<std::string_view>{"AB", "CDE", "F"}));
  EXPECT_TRUE(WildPattern("??").LiteralRuns().empty());
}

}  // namespace
}  // namespace dorv::console
