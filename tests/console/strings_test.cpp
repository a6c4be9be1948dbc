/*
 * Checks the console's string functions, mostly through tables whose rows hold a label, the
 * arguments and the expected result. ExpectRows gets the function and its table; a function that
 * changes its arguments is called directly or wrapped in a lambda, so that the changed values can
 * be compared. Positions in a text count from 1 with 0 for not found, whereas FindInList counts
 * from 0 and gives -1. Where case is folded, only the unaccented letters are. The tests share no
 * state and may run in any order.
 */
#include "console/strings.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/table.h"

namespace dorv::console {
namespace {

using namespace std::string_literals;
using testing::ExpectRows;
using testing::Row;

using SearchCase = Row<std::tuple<int, std::string, std::string>, int>;

// Arguments are start, text and pattern. The whole match, leading wildcards included, must lie
// between start and the end of the text: "?b" is found at 3 in "xxab", where "?" takes the "a",
// but not in "bx", where "?" would need a byte before position 1. An empty pattern gives start
// only while start is within the text: in "abc", 2 gives 2 and 4 gives 0. Ignoring bit 0x20 is not
// enough to fold case, since that would also make "@" equal to "`" and "[" equal to "{".
TEST(InStrWild, FindsTheFirstMatchIgnoringCaseWithWildcards) {
  ExpectRows(InStrWild, std::vector<SearchCase>{
                            {"start 0 finds nothing", {0, "abc", "a"}, 0},
                            {"negative start", {-3, "abc", "a"}, 0},
                            {"empty text", {1, "", ""}, 0},
                            {"start beyond the text", {4, "abc", ""}, 0},
                            {"empty pattern gives start", {2, "abc", ""}, 2},
                            {"case ignored both ways", {1, "Hello World", "wORLD"}, 7},
                            {"search begins at start", {2, "abab", "ab"}, 3},
                            {"match beginning at start", {3, "abab", "ab"}, 3},
                            {"pattern no longer fits from start", {3, "abc", "bc"}, 0},
                            {"pattern longer than text", {1, "ab", "abc"}, 0},
                            {"match at the very end", {1, "abcdef", "EF"}, 5},
                            {"false start then match", {1, "aab", "ab"}, 2},
                            {"last ? matches any byte", {1, "README.TX_", "readme.tx?"}, 1},
                            {"last ? matches lower case", {1, "readme.txt", "README.TX?"}, 1},
                            {"leading ? before the anchor", {1, "xxab", "?b"}, 3},
                            {"leading ? cannot reach before start", {1, "bx", "?b"}, 0},
                            {"only wildcards", {2, "abc", "??"}, 2},
                            {"only wildcards not fitting", {3, "abc", "??"}, 0},
                            {"? in the text is no wildcard", {1, "a?c", "abc"}, 0},
                            {"@ is not a folded backquote", {1, "@", "`"}, 0},
                            {"backquote is not a folded @", {1, "`", "@"}, 0},
                            {"[ and { stay apart", {1, "{", "["}, 0},
                            {"accented letters are not folded", {1, "\x82", "\x90"}, 0},
                            {"accented letters match themselves", {1, "caf\x82", "\x82"}, 4},
                            {"zero bytes are ordinary", {1, "a\0b"s, "\0b"s}, 2},
                        });
}

// The first argument bounds where a match begins, not where it ends: with limit 4 the "abc" at 4
// to 6 of "abcabc" counts, with limit 3 only the one at 1 does. -1 means no limit, but 0 finds
// nothing. With no limit an empty pattern gives the place just past the text, 4 for "abc".
TEST(InStrRevWild, FindsTheLastMatchBeginningByTheLimit) {
  ExpectRows(InStrRevWild, std::vector<SearchCase>{
                               {"last backslash of a program path", {-1, "C:\\UTIL\\DORV.EXE", "\\"}, 8},
                               {"rightmost match, case ignored", {-1, "abcabc", "ABC"}, 4},
                               {"match may begin at the limit", {4, "abcabc", "abc"}, 4},
                               {"match beginning after the limit skipped", {3, "abcabc", "abc"}, 1},
                               {"limit past where a match could begin", {5, "abcabc", "abc"}, 4},
                               {"limit beyond the text", {10, "abcabc", "bc"}, 5},
                               {"limit 0 finds nothing", {0, "abc", "a"}, 0},
                               {"empty pattern gives limit", {2, "abc", ""}, 2},
                               {"empty pattern, no limit", {-1, "abc", ""}, 4},
                               {"pattern longer than text", {-1, "ab", "abc"}, 0},
                               {"wildcard", {-1, "a1b2c3", "?2"}, 3},
                               {"no match", {-1, "abc", "x"}, 0},
                           });
}

// After a match the count goes on behind its last byte: "a?" takes "a1" and "a2" from "a1a2a", and
// the final "a" has no byte left for the "?". Unlike InStrWild, case matters here, and an empty
// pattern counts as 0 rather than matching at each place.
TEST(CountMatches, CountsNonOverlappingCaseSensitiveMatches) {
  ExpectRows(CountMatches, std::vector<Row<std::tuple<std::string, std::string>, int>>{
                               {"no overlap", {"AAAA", "AA"}, 2},
                               {"odd run leaves the rest", {"AAAAA", "AA"}, 2},
                               {"lower case not counted for upper", {"aAa", "A"}, 1},
                               {"wildcard", {"a1a2a", "a?"}, 2},
                               {"empty text", {"", "a"}, 0},
                               {"empty pattern", {"abc", ""}, 0},
                               {"pattern longer than text", {"ab", "abc"}, 0},
                               {"? in the text is literal", {"???", "a"}, 0},
                           });
}

// On entry count is how far past first the search goes, so first 2 and count 1 examine elements 2
// and 3. On return it holds the offset of the match from first, or -1: "bat" is in element 3,
// which gives 3 - 2 = 1. The element at first is examined even when count is 0 or negative,
// provided the list reaches that far.
TEST(FindInList, GivesTheIndexOfTheFirstLineContainingTheKey) {
  struct Result {
    int count;
    std::string key;
    // Lets a row compare both outputs, the count and the folded key, in one step.
    bool operator==(const Result&) const = default;
  };
  const std::vector<std::string> lines = {"", "readme.txt Notes", "dorv.exe The catalogue", "x.bat holds DORV too"};
  // FindInList writes to count and key, so the lambda takes them by value and hands back what
  // became of them. The table's arguments stay as written.
  auto find = [&](int first, int count, std::string key) {
    FindInList(lines, first, count, key);
    return Result{count, key};
  };
  // The key comes back in upper case even when nothing matches or first is past the list. The
  // empty key matches even the empty element 0, although InStrWild gives 0 for an empty pattern in
  // an empty text.
  ExpectRows(find, std::vector<Row<std::tuple<int, int, std::string>, Result>>{
                       {"key in the middle of the third element", {0, 3, "exe"}, {2, "EXE"}},
                       {"first of several matching lines wins", {0, 3, "Dorv"}, {2, "DORV"}},
                       {"no match", {0, 3, "zip"}, {-1, "ZIP"}},
                       {"wildcard in the key", {0, 3, "x.?at"}, {3, "X.?AT"}},
                       {"index counts from first", {2, 1, "bat"}, {1, "BAT"}},
                       {"count 0 examines only the first", {1, 0, "dorv"}, {-1, "DORV"}},
                       {"negative count still examines the first", {1, -1, "notes"}, {0, "NOTES"}},
                       {"empty key matches the first examined", {0, 3, ""}, {0, ""}},
                       {"count past the list stops at its end", {0, 99, "zip"}, {-1, "ZIP"}},
                       {"first past the list", {9, 0, "a"}, {-1, "A"}},
                       {"accented letters are not folded", {0, 3, "\x82"}, {-1, "\x82"}},
                   });
}

TEST(FindInList, FoldsTheCallersKey) {
  std::string key = "read?e";
  // With count 0 only element 0 is examined, so the 0 expected afterwards is the index of the
  // match; a miss would have left -1.
  int count = 0;
  FindInList({"README"}, 0, count, key);
  EXPECT_EQ(key, "READ?E");
  EXPECT_EQ(count, 0);
}

using SliceCase = Row<std::tuple<std::string, int>, std::string>;

// A length out of range is no error: more bytes than the text has, or a negative number, gives the
// whole text, and 0 gives an empty one.
TEST(LeftStrRightStr, ForgiveBounds) {
  ExpectRows(LeftStr, std::vector<SliceCase>{
                          {"first n", {"abcdef", 2}, "ab"},
                          {"empty text", {"", 3}, ""},
                          {"n 0", {"abc", 0}, ""},
                          {"n beyond the text", {"abc", 10}, "abc"},
                          {"negative n counts as very large", {"abc", -1}, "abc"},
                      });
  ExpectRows(RightStr, std::vector<SliceCase>{
                           {"last n", {"abcdef", 2}, "ef"},
                           {"empty text", {"", 3}, ""},
                           {"n 0", {"abc", 0}, ""},
                           {"n beyond the text", {"abc", 10}, "abc"},
                           {"negative n counts as very large", {"abc", -1}, "abc"},
                       });
}

// Start and length are treated differently when out of range. Start 0 counts as 1, but a negative
// start gives an empty result; a negative length gives the rest of the text, so 4 and -1 on
// "abcdef" give "def".
TEST(MidStr, ForgivesBounds) {
  ExpectRows(MidStr, std::vector<Row<std::tuple<std::string, int, int>, std::string>>{
                         {"n bytes from start", {"abcdef", 2, 3}, "bcd"},
                         {"empty text", {"", 1, 3}, ""},
                         {"n 0", {"abc", 1, 0}, ""},
                         {"start 0 is start 1", {"abc", 0, 2}, "ab"},
                         {"n beyond the text gives the rest", {"abcdef", 3, 99}, "cdef"},
                         {"negative n gives the rest", {"abcdef", 4, -1}, "def"},
                         {"start at the last byte", {"abc", 3, 5}, "c"},
                         {"start beyond the text", {"abc", 4, 1}, ""},
                         {"negative start", {"abc", -1, 2}, ""},
                     });
}

TEST(TrimBlanks, RemovesSpacesAndZeroBytes) {
  using TrimCase = Row<std::string, std::string>;
  // The s suffix keeps the zero bytes in the string. Without it the text would end at the first
  // one, and the row meant to test them would pass in an empty or shortened string.
  ExpectRows(TrimBlanks, std::vector<TrimCase>{
                             {"both ends", {"  a b  "}, "a b"},
                             {"zero bytes too", {"\0 a\0 "s}, "a"},
                             {"only blanks", {" \0 "s}, ""},
                             {"nothing to trim", {"a"}, "a"},
                             {"empty", {""}, ""},
                         });
  // Spaces and zero bytes may be mixed in the run that is removed, but the two leading spaces must
  // stay.
  ExpectRows(RTrimBlanks, std::vector<TrimCase>{
                              {"right end only", {"  a b \0 "s}, "  a b"},
                              {"only blanks", {"\0 \0"s}, ""},
                              {"empty", {""}, ""},
                          });
}

TEST(LowerCaseInPlace, ChangesOnlyAToZ) {
  // "@" and "[" are the bytes just outside A to Z, "`" and "{" those just outside a to z, so a
  // range that is off by one at either end changes the text. The two bytes above 0x7F must come
  // through as they are.
  std::string text = "ABC xyz @[`{ \x90\x8E Z";
  LowerCaseInPlace(text);
  EXPECT_EQ(text, "abc xyz @[`{ \x90\x8E z");
}

}  // namespace
}  // namespace dorv::console
