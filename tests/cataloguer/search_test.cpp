/*
 * Runs tables of cases through two helpers of the search report. HitColumn gives the 1-based
 * screen column where a match starts, or 0 for none, and GroupedNumber puts commas into a count.
 * Both are called directly, without a console or a database.
 */
#include "cataloguer/reports/search.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/support/table.h"

namespace dorv::cataloguer {
namespace {

using testing::ExpectRows;
using testing::Row;

TEST(HitColumn, NameFirstThenDescriptionOrTheLabel) {
  const std::string zeros(12, '\0');
  auto hit = [](const std::string& label, const std::string& name, const std::string& description,
                const std::string& text, bool volume) { return HitColumn(label, name, description, text, volume); };
  using Case = std::tuple<std::string, std::string, std::string, std::string, bool>;
  // The expected columns follow from the row layout. The label fills columns 1 to 11, the
  // 12-character name starts at 13 and the description at 41. "README" stands 8 characters into
  // "see the README", so 41 + 8 = 49; the dot is 8 into the name, so 13 + 8 = 21.
  ExpectRows(hit, std::vector<Row<Case, int>>{
                      {"name, whatever the case", {"DISK1      ", "README  .TXT", "readme", "readme", false}, 13},
                      {"description only", {"DISK1      ", "NOTES   .TXT", "see the README", "readme", false}, 49},
                      {"no match runs from the name into the description",
                       {"DISK1      ", "ABC     .TXT", "Xdef", "TXTX", false}, 0},
                      {"the dot of every name", {"DISK1      ", "A       .   ", "", ".", false}, 21},
                      {"? matches a zero byte", {"DISK1      ", zeros, std::string(200, '\0'), "??", false}, 13},
                      {"label search looks at the label only", {"GAMES      ", "GAMES   .EXE", "", "gam", true}, 1},
                      {"label search misses", {"WORK       ", "GAMES   .EXE", "games", "gam", true}, 0},
                  });
}

TEST(GroupedNumber, CommasWithoutAWidthLimit) {
  // 4294967294 is twice 2147483647 and no longer fits 32 signed bits, hence the int64_t input.
  ExpectRows(GroupedNumber, std::vector<Row<int64_t, std::string>>{
                                {"zero", 0, "0"},
                                {"three digits", 999, "999"},
                                {"four", 1000, "1,000"},
                                {"two clamped FAT32 disks", 4294967294, "4,294,967,294"},
                                {"past the old picture", 1234567890123456, "1,234,567,890,123,456"},
                            });
}

}  // namespace
}  // namespace dorv::cataloguer
