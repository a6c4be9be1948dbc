/*
 * Pins the exact contents of the catalogue rows that FileRow, DirectoryRow and FreeSpaceRow build,
 * padding included, and the column numbers used to reach them. Built rows are turned into plain
 * strings by ColumnsOf and compared column by column with a table. The last test ties the column
 * numbers to both record layouts.
 */
#include "store/catalogue_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::store {
namespace {

// Built by count, because a string made from a literal would end at its first zero byte.
std::string Zeros(size_t n) { return std::string(n, '\0'); }
std::string Blanks(size_t n) { return std::string(n, ' '); }

struct Columns {
  std::string label, name;
  int32_t size;
  std::string date, time, description, flag1;
};

Columns ColumnsOf(const CatalogueRecord& row) {
  // CFLAG2 is 0 in every kind of row, so it is checked here and left out of Columns.
  EXPECT_EQ(row.CFLAG2, 0);
  return {row.CDISKLABEL.str(), row.CFILENAME.str(), row.CFILESIZE,  row.CFILEDATE.str(),
          row.CFILETIME.str(),  row.CFILEDESC.str(), row.CFLAG1.str()};
}

TEST(CatalogueRows, EachKindIsBuiltCompleteAsTheCatalogueStoresIt) {
  const std::string long_text(250, 'x');
  // Fits a file's 200-byte description, but "<DIR> " in front makes 204, so the last 4 characters
  // are lost and 194 remain.
  const std::string described(198, 'd');
  struct Case {
    const char* name;
    CatalogueRecord row;
    Columns expected;
  };
  // Padding tells given text from a missing value: an empty date becomes 8 blanks, while
  // std::nullopt leaves 8 zero bytes. Names are laid out as 8 characters, a dot and 3 characters,
  // with the dot kept even without an extension. A directory's size is stored as 0 even when 4096
  // is passed in.
  const Case cases[] = {
      {"file with extension",
       FileRow("WORK", {"README", "TXT", 1234, " 3-07-94", "13:05 ", "Read me first"}),
       {"WORK       ", "README  .TXT", 1234, " 3-07-94", "13:05 ", "Read me first" + Blanks(187), Zeros(1)}},
      {"file without extension or description",
       FileRow("WORK", {"COMMAND", "", 47845, "11-11-91", " 5:00 ", ""}),
       {"WORK       ", "COMMAND .   ", 47845, "11-11-91", " 5:00 ", Blanks(200), Zeros(1)}},
      {"one-letter name and extension", FileRow("W", {"A", "B", 0, "12-31-99", " 0:00 ", ""}),
       {"W          ", "A       .B  ", 0, "12-31-99", " 0:00 ", Blanks(200), Zeros(1)}},
      {"description cut to 200", FileRow("WORK", {"LONG", "DOC", 1, "", "", long_text}),
       {"WORK       ", "LONG    .DOC", 1, Blanks(8), Blanks(6), std::string(200, 'x'), Zeros(1)}},
      {"directory with description", DirectoryRow("WORK", {"DOCS", "", 4096, " 1-02-03", "23:59 ", "Old letters"}),
       {"WORK       ", "DOCS    .   ", 0, " 1-02-03", "23:59 ", "<DIR> Old letters" + Blanks(183), "D"}},
      {"directory without description", DirectoryRow("WORK", {"DOCS", "", 0, " 1-02-03", "23:59 ", ""}),
       {"WORK       ", "DOCS    .   ", 0, " 1-02-03", "23:59 ", "<DIR> " + Blanks(194), "D"}},
      {"directory's description cut after 194",
       DirectoryRow("WORK", {"OLD", "", 0, std::nullopt, std::nullopt, described}),
       {"WORK       ", "OLD     .   ", 0, Zeros(8), Zeros(6), "<DIR> " + std::string(194, 'd'), "D"}},
      {"free space", FreeSpaceRow("WORK", 1213952),
       {"WORK       ", Zeros(12), 1213952, Zeros(8), Zeros(6), Zeros(200), "F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Columns got = ColumnsOf(c.row);
    // Comparing each column by itself lets a failure show which one is wrong, and the trace adds
    // the case.
    EXPECT_EQ(got.label, c.expected.label);
    EXPECT_EQ(got.name, c.expected.name);
    EXPECT_EQ(got.size, c.expected.size);
    EXPECT_EQ(got.date, c.expected.date);
    EXPECT_EQ(got.time, c.expected.time);
    EXPECT_EQ(got.description, c.expected.description);
    EXPECT_EQ(got.flag1, c.expected.flag1);
  }
}

TEST(CatalogueRows, ColumnNumbersNameTheDeclaredColumns) {
  const std::pair<size_t, const char*> columns[] = {
      {CatalogueColumn::kDiskLabel, "CDISKLABEL"}, {CatalogueColumn::kFileName, "CFILENAME"},
      {CatalogueColumn::kFileSize, "CFILESIZE"},   {CatalogueColumn::kFileDate, "CFILEDATE"},
      {CatalogueColumn::kFileTime, "CFILETIME"},   {CatalogueColumn::kFileDesc, "CFILEDESC"},
      {CatalogueColumn::kFlag1, "CFLAG1"},         {CatalogueColumn::kFlag2, "CFLAG2"},
  };
  // Both layouts must have the same column at each number, so that one set of numbers serves
  // either record type. A reordered column in one of them fails here.
  for (const auto& [number, name] : columns) {
    EXPECT_EQ(CatalogueRecord::Layout().at(number).name, name);
    EXPECT_EQ(LegacyCatalogueRecord::Layout().at(number).name, name);
  }
}

}  // namespace
}  // namespace dorv::store
