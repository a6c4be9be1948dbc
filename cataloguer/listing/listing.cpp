#include "cataloguer/listing/listing.h"

#include <array>
#include <cstring>
#include <vector>


#include "cataloguer/header.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "console/number_format.h"
#include "console/screen.h"
#include "console/strings.h"
#include "console/wild_pattern.h"
#include "platform/key_codes.h"
#include "store/keyed_table.h"

namespace dorv::cataloguer {
namespace {

constexpr int kPromptRow = 25;
constexpr int kFirstPageBreakRow = 24;
constexpr int kDescriptionColumn = 41;
constexpr size_t kPieceWidth = 40;
// A blank closer to the piece's start than this would leave a stub of a piece.
constexpr int kShortestWordBreak = 12;
using platform::keys::kEsc;
constexpr std::string_view kPagePrompt = "Press ESC to Exit, N for Non-stop, or any other key to continue...";

const std::string kHalfRowOfBlanks(kPieceWidth, ' ');

// Made once for a listing's search text, not once per row.
const console::WildPattern& CompiledSearchText(std::string_view search_text) {
  thread_local std::string compiled_text;
  thread_local console::WildPattern compiled{""};
  if (compiled_text != search_text) {
    compiled_text = search_text;
    compiled = console::WildPattern(search_text);
  }
  return compiled;
}

// Keeps a listing on the screen when earlier output already reached row 24.
void StartOnScreen(RunContext& context) {
  if (context.ScreenRow >= kFirstPageBreakRow) NewPage(context);
}

// Where the search text is first found at or after a piece's start: one search
// serves the pieces before the match.
struct NextMatch {
  bool known = false;
  size_t at = std::string_view::npos;  // 0-based
};

// One piece of d, starting at start, on row: plain text (behind 40 blanks unless
// it is the first, which follows the caller's line) and in colour, with the first
// occurrence of the search text from start on highlighted when it begins before
// highlight_end.
void PrintPiece(RunContext& context, const std::string& d, int start, std::string_view piece, int row,
                bool first, int highlight_end, const console::WildPattern* pattern, NextMatch& match) {
  console::Console& console = context.console;
  if (!first) {
    console::Locate(console, row, 1);
    console::ConsoleWrite(console, kHalfRowOfBlanks, false);
  }
  console::Locate(console, row, kDescriptionColumn);
  console::ConsoleWrite(console, piece, true);
  console::PrintAt(console, piece, row, kDescriptionColumn, NormalAttr);
  if (!pattern || static_cast<size_t>(start) > d.size()) return;
  const size_t from = static_cast<size_t>(start) - 1;
  if (!match.known || (match.at != std::string_view::npos && match.at < from)) {
    size_t at = pattern->Find(std::string_view(d).substr(from));
    match = {true, at == std::string_view::npos ? at : from + at};
  }
  if (match.at == std::string_view::npos) return;
  int found = static_cast<int>(match.at) + 1;
  if (found < highlight_end) {
    // The stored characters in their own case, painted in full even past the piece.
    console::PrintAt(console, console::MidStr(d, found, static_cast<int>(pattern->size())), row,
                     kDescriptionColumn - start + found, TitleAttr);
  }
}

// A description's pieces: 40 characters, or up to the last blank when that leaves
// at least 12; the last piece is what remains, perhaps nothing.
struct DescriptionPiece {
  int start;          // counting from 1
  int length;
  int highlight_end;  // a match that begins before this is this piece's
};

void DescriptionPieces(const std::string& d, std::vector<DescriptionPiece>& pieces) {
  pieces.clear();
  const int length = static_cast<int>(d.size());
  int start = 1;
  int limit = start + static_cast<int>(kPieceWidth);
  while (length >= limit) {
    int blank = console::InStrRevWild(limit, d, " ");
    int piece_length = static_cast<int>(kPieceWidth);
    int next = start + piece_length;
    if (blank >= start + kShortestWordBreak) {
      piece_length = blank - start;
      next = blank + 1;
    }
    pieces.push_back({start, piece_length, start + piece_length});
    start = next;
    limit = start + static_cast<int>(kPieceWidth);
  }
  pieces.push_back({start, length - start + 1, length + 1});
}

// The piece of d from start (counting from 1), at most n long; empty past the end.
std::string_view PieceOf(const std::string& d, int start, int n) {
  size_t from = static_cast<size_t>(start - 1);
  if (start < 1 || from >= d.size() || n <= 0) return {};
  return std::string_view(d).substr(from, static_cast<size_t>(n));
}

}  // namespace

void NewPage(RunContext& context) {
  if (!context.options.NonStop) PagePrompt(context);
  DrawHeader(context);
}

void PagePrompt(RunContext& context) {
  console::Console& console = context.console;
  console::PrintAt(console, kPagePrompt, kPromptRow, 1, InfoAttr);
  // A walk left stepping would keep its read lock through the wait and refuse
  // another copy of the program that wants to write.
  context.store.ParkWalks();
  int key = console::WaitKey(console);
  if (key == kEsc) {
    console::CloseAllFiles(console);
    console::PrintAt(console, std::string(78, ' '), kPromptRow, 1, InfoAttr);
    console::Locate(console, 23, 1);
    console::End(console);
  }
  if (key == 'N' || key == 'n') context.options.NonStop = true;
}

void AdvanceRow(RunContext& context) {
  ++context.ScreenRow;
  if (context.ScreenRow >= kFirstPageBreakRow) NewPage(context);
}

void PrintDescription(RunContext& context, std::string& description, int16_t& row, std::string_view search_text) {
  description.resize(console::RTrimmedLength(description));
  const console::WildPattern* pattern = search_text.empty() ? nullptr : &CompiledSearchText(search_text);
  const std::string& d = description;
  thread_local std::vector<DescriptionPiece> pieces;
  DescriptionPieces(d, pieces);
  NextMatch match;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const DescriptionPiece& piece = pieces[i];
    console::PrintAt(context.console, kHalfRowOfBlanks, row, kDescriptionColumn - 1, NormalAttr);
    PrintPiece(context, d, piece.start, PieceOf(d, piece.start, piece.length), row, i == 0, piece.highlight_end,
               pattern, match);
    if (i + 1 == pieces.size()) break;
    ++row;
    if (row >= kFirstPageBreakRow) {
      NewPage(context);
      row = context.ScreenRow;
    }
  }
}

std::string ListingLine(const store::CatalogueRecord& row) {
  std::string line;
  AppendListingLine(line, row);
  return line;
}

void AppendListingLine(std::string& line, const store::CatalogueRecord& row) {
  line.append(row.CDISKLABEL.view()).append(" ");
  line.append(row.CFILENAME.view()).append(" ");
  line.append(row.CFILEDATE.view()).append(" ");
  line.append(row.CFILETIME.view());
}

std::string FreeBytesText(int32_t free_bytes) {
  constexpr size_t kWidth = 12;
  std::string grouped = console::FormatNumber(console::NumberText(free_bytes), "###########,");
  if (grouped.size() == kWidth && grouped[0] != '%') return grouped;
  // Ten digits do not fit with their separators; plain digits still do.
  std::string plain = std::to_string(free_bytes);
  return std::string(kWidth - plain.size(), ' ') + plain;
}

namespace {

// A row whose description fits one piece, with the plain text going to a file or a
// pipe: the same bytes and the same cells as the general path, in fewer calls,
// since a listing can run to millions of rows.
void ListShortRowRedirected(RunContext& context, const std::string& line, const std::string& description,
                            int hit_column, std::string_view search_text) {
  console::Console& console = context.console;
  const int row = context.ScreenRow;
  thread_local std::string text;
  text.assign(line);
  text.append(description);
  console::ConsoleWrite(console, text, true);

  // The line, the blanks of the description's half from column 40 and the piece
  // from column 41, as they overlay one another.
  text.assign(line, 0, kDescriptionColumn - 2);
  text.push_back(' ');
  text.append(description);
  if (text.size() < kDescriptionColumn - 2 + kPieceWidth) text.resize(kDescriptionColumn - 2 + kPieceWidth, ' ');
  console::PrintAt(console, text, row, 1, NormalAttr);
  if (hit_column > 0 && hit_column < static_cast<int>(kPieceWidth)) {
    // What of the typed text reached the description's half was blanked after it.
    size_t visible = static_cast<size_t>(kDescriptionColumn - 1 - hit_column);
    console::PrintAt(console, search_text.substr(0, visible), row, hit_column, HighlightAttr);
  }
  if (!search_text.empty() && !description.empty()) {
    size_t at = CompiledSearchText(search_text).Find(description);
    if (at != std::string_view::npos) {
      int found = static_cast<int>(at) + 1;
      console::PrintAt(console, console::MidStr(description, found, static_cast<int>(search_text.size())), row,
                       kDescriptionColumn - 1 + found, TitleAttr);
    }
  }
  console::Locate(console, row, kDescriptionColumn);
}

bool HasLineEnd(std::string_view text) {
  return !text.empty() && (std::memchr(text.data(), '\n', text.size()) != nullptr ||
                           std::memchr(text.data(), '\r', text.size()) != nullptr);
}

void PaintText(platform::Cell* cells, std::string_view text, uint8_t attribute) {
  platform::FillCells(cells, text, attribute);
}

// A row of several pieces listed while the plain text goes to a file or a pipe: the
// same bytes and the same cells as the general path, each screen row composed and
// painted at once,
// since a listing can run to millions of rows. False, with nothing done, for a row
// the general path must take: one that pages on the way, holds a line end, or
// whose highlight runs past column 80.
bool ListRowRedirected(RunContext& context, const std::string& line, const std::string& d, int hit_column,
                       std::string_view search_text) {
  thread_local std::vector<DescriptionPiece> pieces;
  DescriptionPieces(d, pieces);
  const int first_row = context.ScreenRow;
  const int last_row = first_row + static_cast<int>(pieces.size()) - 1;
  if (last_row >= kFirstPageBreakRow || HasLineEnd(line) || HasLineEnd(d)) return false;

  // Where each piece's highlight lies, as the general path finds it.
  const console::WildPattern* pattern = search_text.empty() ? nullptr : &CompiledSearchText(search_text);
  thread_local std::vector<size_t> highlights;
  highlights.assign(pieces.size(), std::string_view::npos);
  if (pattern) {
    NextMatch match;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const size_t from = static_cast<size_t>(pieces[i].start) - 1;
      if (from > d.size()) continue;
      if (!match.known || (match.at != std::string_view::npos && match.at < from)) {
        size_t at = pattern->Find(std::string_view(d).substr(from));
        match = {true, at == std::string_view::npos ? at : from + at};
      }
      if (match.at == std::string_view::npos || static_cast<int>(match.at) + 1 >= pieces[i].highlight_end) continue;
      highlights[i] = match.at;
      const size_t shown = std::min(pattern->size(), d.size() - match.at);
      const int end_column = kDescriptionColumn - pieces[i].start + static_cast<int>(match.at) + static_cast<int>(shown);
      if (end_column > platform::TextScreen::kColumns) return false;
    }
  }

  console::Console& console = context.console;
  thread_local std::string text, row_text;
  // Made once: every cell painted is set before it is used.
  thread_local std::array<platform::Cell, platform::TextScreen::kColumns> row_cells;
  platform::Cell* cells = row_cells.data();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const DescriptionPiece& piece = pieces[i];
    const std::string_view bytes = PieceOf(d, piece.start, piece.length);
    text.assign(i == 0 ? std::string_view(line) : std::string_view(kHalfRowOfBlanks));
    text.append(bytes);
    console::ConsoleWrite(console, text, true);

    // The first row from column 1: the line; the others from column 40. Then the
    // blanks of the description's half and the piece over them, all in the normal
    // attribute, and the highlights over that.
    const int first_column = i == 0 ? 1 : kDescriptionColumn - 1;
    if (i == 0) {
      row_text.assign(line, 0, kDescriptionColumn - 2);
    } else {
      row_text.clear();
    }
    row_text.push_back(' ');
    row_text.append(bytes);
    const size_t half_end = static_cast<size_t>(kDescriptionColumn - 2) + kPieceWidth;  // column 79
    const size_t shown_to = static_cast<size_t>(first_column - 1) + row_text.size();
    if (shown_to < half_end) row_text.append(half_end - shown_to, ' ');
    int end_column = first_column - 1 + static_cast<int>(row_text.size());
    PaintText(cells, row_text, NormalAttr);
    auto at = [&](int column) { return cells + (column - first_column); };
    if (i == 0 && hit_column > 0 && hit_column < static_cast<int>(kPieceWidth)) {
      size_t visible = std::min(search_text.size(), static_cast<size_t>(kDescriptionColumn - 1 - hit_column));
      PaintText(at(hit_column), search_text.substr(0, visible), HighlightAttr);
    }
    if (highlights[i] != std::string_view::npos) {
      const int found = static_cast<int>(highlights[i]) + 1;
      const std::string_view stored = std::string_view(d).substr(highlights[i], pattern->size());
      const int column = kDescriptionColumn - piece.start + found;
      PaintText(at(column), stored, TitleAttr);
      end_column = std::max(end_column, column - 1 + static_cast<int>(stored.size()));
    }
    console::PrintCells(console, std::span<const platform::Cell>(cells, static_cast<size_t>(end_column - first_column + 1)),
                        first_row + static_cast<int>(i), first_column);
  }
  console::Locate(console, last_row, kDescriptionColumn);
  context.ScreenRow = static_cast<int16_t>(last_row);
  return true;
}

}  // namespace

void ListRow(RunContext& context, const store::CatalogueRecord& row, int hit_column, std::string_view search_text) {
  StartOnScreen(context);
  console::Console& console = context.console;
  // One buffer for every row, as for the description: a listing can run to millions of rows.
  thread_local std::string line;
  line.clear();
  AppendListingLine(line, row);
  thread_local std::string description;
  const std::string_view stored = row.CFILEDESC.view();
  description.assign(stored.substr(0, console::RTrimmedLength(stored)));
  if (console.stdout_redirected()) {
    bool listed = description.size() <= kPieceWidth;
    if (listed) {
      ListShortRowRedirected(context, line, description, hit_column, search_text);
    } else {
      listed = ListRowRedirected(context, line, description, hit_column, search_text);
    }
    if (listed) {
      AdvanceRow(context);
      return;
    }
  }
  console::Locate(console, context.ScreenRow, 1);
  console::ConsoleWrite(console, line, false);
  console::PrintAt(console, line, context.ScreenRow, 1, NormalAttr);
  if (hit_column > 0 && hit_column < static_cast<int>(kPieceWidth)) {
    console::PrintAt(console, search_text, context.ScreenRow, hit_column, HighlightAttr);
  }
  PrintDescription(context, description, context.ScreenRow, search_text);
  AdvanceRow(context);
}

void ListFreeSpaceRow(RunContext& context, const store::CatalogueRecord& row) {
  StartOnScreen(context);
  console::Console& console = context.console;
  std::string line = row.CDISKLABEL.str() + " " + FreeBytesText(row.CFILESIZE) + " Free";
  console::Locate(console, context.ScreenRow, 1);
  console::ConsoleWrite(console, line, true);
  console::PrintAt(console, line, context.ScreenRow, 1, NormalAttr);
  AdvanceRow(context);
}

}  // namespace dorv::cataloguer
