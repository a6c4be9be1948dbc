// Listings of catalogue rows, shared by the disk summary, the search and the
// free-space report: each row painted in colour and (but for the summary's own
// lines) written as plain text through ConsoleWrite, its description laid out in
// columns 41-80, and a new page whenever the listing reaches row 24.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cataloguer/run_context.h"
#include "store/catalogue_record.h"
#include "store/catalogue_search.h"

namespace dorv::cataloguer {

// The page prompt unless NonStop, then the header; ScreenRow becomes 3.
void NewPage(RunContext& context);
// Waits for a key at the prompt on row 25: Esc ends the program, N sets NonStop.
// No walk of the store holds its read while the key is awaited.
void PagePrompt(RunContext& context);
// Adds 1 to ScreenRow and starts a new page once it is 24 or more.
void AdvanceRow(RunContext& context);

// Lays out the description from column 41 of row in 40-column pieces, paging as
// needed, and highlights search_text in it; row is left on the last piece's row.
// Pre: the caller's plain-text line holds columns 1-40 and is not yet ended.
// On return description has lost its trailing blanks and zero bytes.
void PrintDescription(RunContext& context, std::string& description, int16_t& row, std::string_view search_text);

// The 40 columns of a row: label, name, date and time as stored, one blank apart.
std::string ListingLine(const store::CatalogueRecord& row);
void AppendListingLine(std::string& line, const store::CatalogueRecord& row);
// The same in the caller's buffer, without a string of its own.
using ListingLineBuffer = std::array<char, 64>;
std::string_view ComposeListingLine(const store::CatalogueRecord& row, ListingLineBuffer& buffer);
// Free bytes in 12 characters: grouped as "###########," or, when that does not
// fit, plain digits right-aligned.
std::string FreeBytesText(int32_t free_bytes);
// The same 12 characters into out, without a string for the common figures.
void FreeBytesTextInto(int32_t free_bytes, char* out);

// Lists one row at ScreenRow: the plain line, the coloured line, a highlight of
// search_text at hit_column when it lies in columns 1-39 (0: none), the
// description, and the row advanced. A ScreenRow already past the listing rows
// starts a new page first.
// looked_up, when the caller has it, is what the listing would find in the
// description itself.
void ListRow(RunContext& context, const store::CatalogueRecord& row, int hit_column, std::string_view search_text,
             const store::DescriptionLookup* looked_up = nullptr);
// The disk summary's rows: painted only, so that plain text gets the
// description pieces of a file or directory row and nothing of a free-space row,
// which shows its 29 characters (label, free bytes, " Free"). Both advance the row.
void ListSummaryRow(RunContext& context, const store::CatalogueRecord& row);
void ListFreeSpaceRow(RunContext& context, const store::CatalogueRecord& row);
// The free-space report's line for a disk at ScreenRow: its label, a blank and
// its free bytes, as plain text and painted from column 1. The row stays.
void WriteFreeReportLine(RunContext& context, std::string_view label, int32_t free_bytes);

// The free-space report: every disk the search gives, its line written as
// WriteFreeReportLine writes it and a disk with more free bytes than the
// threshold counted and followed by AdvanceRow. The plain lines of a page go out
// together before it breaks; the screen's copy of each is kept as it is taken.
// A failure part way still writes the lines before it.
struct FreeReportTotals {
  int64_t disks = 0;
  int64_t free_bytes = 0;
};
void ListFreeReport(RunContext& context, store::CatalogueSearch& search, int32_t threshold, FreeReportTotals& totals);

}  // namespace dorv::cataloguer
