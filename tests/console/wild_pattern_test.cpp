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
class RandomTexts {
 public:
  explicit RandomTexts(unsigned seed) : random_(seed) {}
  std::string Of(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet_[letter_(random_)];
    return text;
  }
  // A length, or a place, from 0 to most.
  size_t UpTo(size_t most) { return std::uniform_int_distribution<size_t>(0, most)(random_); }

 private:
  const std::string alphabet_ = std::string("aAbBeE?  .", 10) + std::string("\0\x82\xE9\xFF", 4);
  std::mt19937 random_;
  std::uniform_int_distribution<size_t> letter_{0, alphabet_.size() - 1};
};

TEST(WildPattern, AgreesWithInStrWildOnRandomTextsAndPatterns) {
  RandomTexts random(20261221);
  for (int round = 0; round < 20000; ++round) {
    std::string text = random.Of(random.UpTo(40));
    std::string pattern = random.Of(random.UpTo(5));
    ASSERT_EQ(WildPattern(pattern).Find(text), Expected(text, pattern))
        << "round " << round << " text '" << text << "' pattern '" << pattern << "'";
  }
}

// One scan of a long buffer, asked field by field, must answer as a search of each
// field alone: no match lost at a block's edge or the buffer's end, none running
// across a field's ends.
TEST(WildScan, AnswersEachFieldAsASearchOfThatFieldAlone) {
  RandomTexts random(20261222);
  WildScan scan;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random.Of(random.UpTo(300));
    const std::string pattern_text = random.Of(random.UpTo(6));
    const WildPattern pattern(pattern_text);
    scan.Scan(pattern, text);
    // Fields in increasing order, some touching, some apart, some empty.
    size_t begin = random.UpTo(3);
    while (begin <= text.size()) {
      size_t end = std::min(text.size(), begin + random.UpTo(30));
      const bool expected = pattern.FoundIn(std::string_view(text).substr(begin, end - begin));
      ASSERT_TRUE(scan.MayBeginIn(begin, end) || !expected) << "round " << round << " field " << begin << ".." << end;
      ASSERT_EQ(scan.FoundIn(text, begin, end), expected)
          << "round " << round << " pattern '" << pattern_text << "' field " << begin << ".." << end;
      ASSERT_EQ(scan.Find(text, begin, end), pattern.Find(std::string_view(text).substr(begin, end - begin)))
          << "round " << round << " pattern '" << pattern_text << "' field " << begin << ".." << end;
      // Every place a match begins, each checked alone.
      std::vector<size_t> places, expected_places;
      scan.ForEachMatch(text, begin, end, [&places](size_t q) { places.push_back(q); });
      for (size_t q = 0; pattern.size() > 0 && q + pattern.size() <= end - begin; ++q) {
        if (pattern.Find(std::string_view(text).substr(begin + q, pattern.size())) == 0) expected_places.push_back(q);
      }
      if (pattern.size() > 0) {
        ASSERT_EQ(places, expected_places)
            << "round " << round << " pattern '" << pattern_text << "' field " << begin << ".." << end;
      }
      begin = end + random.UpTo(2);
    }
  }
}

TEST(WildPattern, LiteralRunsAreThePiecesBetweenQuestionMarks) {
  EXPECT_EQ(WildPattern("ab?cde??f").LiteralRuns(), (std::vector<std::string_view>{"AB", "CDE", "F"}));
  EXPECT_TRUE(WildPattern("??").LiteralRuns().empty());
}

}  // namespace
}  // namespace dorv::console
