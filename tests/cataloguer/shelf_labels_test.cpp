/*
 * Checks how a disk gets its catalogue label and how a long run reports its progress. NameLabel
 * folds a path into at most 11 characters. ChooseLabel tries the disk's own label, then the folded
 * name, then that name with a numbered tail, asking a callback whether a label is free.
 * ProgressText is given its counts and elapsed seconds as arguments, so no clock is involved.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "cataloguer/cataloguing/shelf.h"
#include "tests/support/table.h"

namespace dorv::cataloguer {

// gtest finds this by argument-dependent lookup when a comparison fails, so it stands outside the
// unnamed namespace below.
void PrintTo(const ChosenLabel& chosen, std::ostream* out) {
  *out << "\"" << chosen.label << "\"" << (chosen.from_name ? " from the name" : "");
}

namespace {

using testing::ExpectRows;
using testing::Row;

TEST(NameLabel, FoldsTheFileNameWithoutItsExtension) {
  // The flag tells a folder from a file: for a folder the last dot starts no extension, so
  // "games.v2" keeps both parts. Only ASCII letters are raised, which is why the accented letters
  // stay \x82 in code page 437 while the t between them becomes T. A name that folds to nothing
  // still yields "_", so the result is not empty.
  ExpectRows(NameLabel, std::vector<Row<std::tuple<std::string, bool>, std::string>>{
                            {"extension dropped, upper case", {"/shelf/disk1a.img", false}, "DISK1A"},
                            {"only the last extension", {"/shelf/disk.img.gz", false}, "DISK_IMG"},
                            {"a folder keeps its dots", {"/shelf/games.v2", true}, "GAMES_V2"},
                            {"a closing slash", {"/shelf/games/", true}, "GAMES"},
                            {"a dotfile is its own name", {"/shelf/.hidden", false}, "_HIDDEN"},
                            {"forbidden characters", {"/shelf/a+b=c.img", false}, "A_B_C"},
                            {"cut to 11", {"/shelf/averyverylongname.img", false}, "AVERYVERYLO"},
                            {"UTF-8 folded", {"/shelf/\xC3\xA9t\xC3\xA9.img", false}, "\x82T\x82"},
                            {"blanks trimmed", {"/shelf/ my disk .img", false}, "MY DISK"},
                            {"nothing left", {"/shelf/   .img", false}, "_"},
                        });
}

// Labels refused stand for those used earlier in the run or taken by another
// disk's rows: the chooser only asks.
ChosenLabel Choose(std::string own, std::string path, std::set<std::string> refused) {
  // The callback answers true for a label that may be used, the reverse of membership in the
  // refused set.
  auto chosen = ChooseLabel(own, path, false, [&](const std::string& label) { return !refused.count(label); });
  // An empty result becomes a visible "(none)", so a failed row prints something readable.
  return chosen.value_or(ChosenLabel{"(none)", false});
}

TEST(ChooseLabel, OwnLabelThenTheNameThenTheLowestFreeTail) {
  using In = std::tuple<std::string, std::string, std::set<std::string>>;
  // The tail counts towards the 11 characters. AVERYVERYLO gives up two for "~1" and three for
  // "~10", leaving AVERYVER~10. "MY DISK  X" is cut to 9 characters, which leaves two closing
  // blanks, and those go before "~1" is added.
  ExpectRows(Choose, std::vector<Row<In, ChosenLabel>>{
                         {"own label free", {"DISK1", "/s/a.img", {}}, {"DISK1", false}},
                         {"no label", {"", "/s/a.img", {}}, {"A", true}},
                         {"own label refused", {"DISK1", "/s/b.img", {"DISK1"}}, {"B", true}},
                         {"name refused too", {"DISK1", "/s/b.img", {"DISK1", "B"}}, {"B~1", true}},
                         {"lowest free tail", {"DISK1", "/s/b.img", {"DISK1", "B", "B~1", "B~2"}}, {"B~3", true}},
                         {"tail replaces the end", {"", "/s/averyverylongname.img", {"AVERYVERYLO"}},
                          {"AVERYVERY~1", true}},
                         {"tail of ten", {"", "/s/averyverylongname.img", {"AVERYVERYLO", "AVERYVERY~1", "AVERYVERY~2",
                                                                          "AVERYVERY~3", "AVERYVERY~4", "AVERYVERY~5",
                                                                          "AVERYVERY~6", "AVERYVERY~7", "AVERYVERY~8",
                                                                          "AVERYVERY~9"}},
                          {"AVERYVER~10", true}},
                         {"no blank before the tail", {"", "/s/my disk  x.img", {"MY DISK  X"}}, {"MY DISK~1", true}},
                         // The name is the disk's own label: the same refusal holds.
                         {"name equals the own label", {"GAMES", "/s/games.img", {"GAMES"}}, {"GAMES~1", true}},
                     });
}

TEST(ProgressText, CountsTheRateAndTheTimeLeftOnceASecondHasPassed) {
  using In = std::tuple<size_t, size_t, size_t, double>;
  // The inputs are the current disk, the total, the disks finished and the seconds elapsed. In the
  // second row 122 / 3.0 gives 41 a second, and the 4,878 disks left take about 120 seconds, hence
  // 2 minutes. A rate below one a second is given per minute: 2 disks in 60 seconds leave 998 at
  // 30 seconds apiece, about 8.3 hours.
  ExpectRows(ProgressText, std::vector<Row<In, std::string>>{
                               {"the first second", {1, 5000, 0, 0.2}, "Disk 1 of 5,000  Esc stops"},
                               {"minutes left", {123, 5000, 122, 3.0},
                                "Disk 123 of 5,000  41 disks a second  about 2 minutes left  Esc stops"},
                               {"under a minute", {4990, 5000, 4989, 100.0},
                                "Disk 4,990 of 5,000  50 disks a second  less than a minute left  Esc stops"},
                               {"slow disks, hours", {3, 1000, 2, 60.0},
                                "Disk 3 of 1,000  2 disks a minute  about 8 hours left  Esc stops"},
                               {"one a second", {2, 200, 1, 1.0},
                                "Disk 2 of 200  1 disk a second  about 3 minutes left  Esc stops"},
                           });
}

}  // namespace
}  // namespace dorv::cataloguer
