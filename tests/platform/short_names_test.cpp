/*
 * Checks how host names become DOS names: AssignShortNames turns one directory's sorted names into
 * distinct 8.3 names, and DosLabel folds a single name to a volume label. Names that fit keep
 * their upper-cased form; others get a "~" and a number. The tables cover the folding and
 * numbering rules, and a run of 10000 similar names checks that the numbers stay distinct as they
 * grow.
 */
#include "platform/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dos_file_search.h"
#include "tests/support/table.h"

namespace dorv::platform {
namespace {

using testing::ExpectRows;
using testing::Row;

// The short names of one directory's host names, as DOS prints them.
std::vector<std::string> ShortNamesOf(std::vector<std::string> names) {
  // Expected lists follow this bytewise order, not the order in which a row gives its names:
  // "notes", "A.B" yields "A.B", "NOTES".
  std::sort(names.begin(), names.end());
  std::vector<std::string> printed;
  for (const auto& name : AssignShortNames(names)) printed.push_back(name ? DottedName(*name) : "(none)");
  return printed;
}

using Names = std::vector<std::string>;

// Valid names are reserved before aliases are handed out: "A B.TXT" comes first and would be AB~1,
// but a later file owns that name, so it gets AB~2. The basis and tail share eight characters, so
// LONGNA~9 is followed by LONGN~10. Upper case sorts before lower, which is why README.TXT wins
// over its variants.
TEST(AssignShortNames, GivesFatNamesAndAliasesInHostNameOrder) {
  ExpectRows(ShortNamesOf, std::vector<Row<Names, Names>>{
      {"a valid 8.3 name keeps it, upper-cased", {"notes", "A.B"}, {"A.B", "NOTES"}},
      {"names alike but for case: the first bytewise keeps it",
       {"readme.txt", "README.TXT", "Readme.txt"}, {"README.TXT", "README~1.TXT", "README~2.TXT"}},
      {"long, with blanks", {"Long File Name.txt"}, {"LONGFI~1.TXT"}},
      {"several dots: basis before the first, extension after the last", {"archive.tar.gz"}, {"ARCHIV~1.GZ"}},
      {"the extension cut to three", {"index.html"}, {"INDEX~1.HTM"}},
      {"leading dots dropped", {".bashrc", ".git"}, {"BASHRC~1", "GIT~1"}},
      {"a trailing dot", {"name."}, {"NAME~1"}},
      {"forbidden characters as _", {"a+b[1].t;t"}, {"A_B_1_~1.T_T"}},
      {"code page 437 letters stay", {"caf\xC3\xA9.doc"}, {"CAF\x82~1.DOC"}},
      {"nothing left of the basis", {"..."}, {"_~1"}},
      {"an alias steps over a name kept later in order", {"A B.TXT", "AB~1.TXT"}, {"AB~2.TXT", "AB~1.TXT"}},
      {"the tenth alias shortens the basis",
       {"longname1", "longname2", "longname3", "longname4", "longname5", "longname6", "longname7", "longname8",
        "longname9", "longnameA", "longnameB"},
       {"LONGNA~1", "LONGNA~2", "LONGNA~3", "LONGNA~4", "LONGNA~5", "LONGNA~6", "LONGNA~7", "LONGNA~8", "LONGNA~9",
        "LONGN~10", "LONGN~11"}},
  });
}

// A name that needs a "_" for a character never keeps its fold as a name of its
// own: it gets a tail, and names that fold alike get distinct ones.
TEST(AssignShortNames, ALossyFoldAlwaysGetsAnAlias) {
  // Each character without a glyph gives one "_", however many bytes it has, so four such
  // characters become "____". A loss in the extension still puts the tail on the basis, as in
  // A~1.T_.
  ExpectRows(ShortNamesOf, std::vector<Row<Names, Names>>{
      {"no code page 437 glyph",
       {"\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87.txt"},
       {"____~1.TXT", "____~2.TXT"}},
      {"one such character", {"data\xE6\x97\xA5.txt"}, {"DATA_~1.TXT"}},
      {"not UTF-8", {"caf\xE9.txt"}, {"CAF_~1.TXT"}},
      {"in the extension", {"a.t\xE2\x82\xAC"}, {"A~1.T_"}},
      {"beside the real name it folds to", {"_URO.TXT", "\xE2\x82\xACuro.txt"}, {"_URO.TXT", "_URO~1.TXT"}},
      {"an exact fold keeps its treatment", {"caf\xC3\xA9.txt", "notes.txt"}, {"CAF\x82~1.TXT", "NOTES.TXT"}},
  });
}

TEST(AssignShortNames, TenThousandAlikeNamesAreAllDistinct) {
  Names names;
  // Counting from 100000 keeps the numbers at six digits, so sorting leaves the names in the order
  // they were made and the last one gets alias 10000.
  for (int i = 0; i < 10000; ++i) names.push_back("A long name " + std::to_string(100000 + i) + ".text");
  std::vector<std::string> printed = ShortNamesOf(names);
  EXPECT_EQ(printed.front(), "ALONGN~1.TEX");
  // "~10000" takes six of the eight characters and leaves two for the basis.
  EXPECT_EQ(printed.back(), "AL~10000.TEX");
  // Sorting brings equal names together, so adjacent_find would meet any duplicate.
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(std::adjacent_find(printed.begin(), printed.end()), printed.end());
}

TEST(DosLabel, FoldsANameToALabel) {
  // A label is cut to 11 characters without a numbered tail, and it keeps the blanks that short
  // names drop.
  ExpectRows(DosLabel, std::vector<Row<std::string_view, std::string>>{
      {"upper case", "games3", "GAMES3"},
      {"blanks stay, dots do not", "My Disk.v2", "MY DISK_V2"},
      {"cut to 11", "averyverylongname", "AVERYVERYLO"},
      {"forbidden characters", "a+b=c[d]", "A_B_C_D_"},
  });
}

}  // namespace
}  // namespace dorv::platform
