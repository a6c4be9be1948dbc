#include "cataloguer/listing/listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>


#include "cataloguer/header.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "console/number_format.h"
#include "console/screen.h"
#include "console/strings.h"
#include "console/wild_pattern.h"
#include "platform/display.h"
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

  // The first match in d at or after from (0-based), looked for again only once
  // the one known lies before from.
  size_t From(const console::WildPattern& pattern, std::string_view d, size_t from) {
    if (!known || (at != std::string_view::npos && at < from)) {
      size_t found = pattern.Find(d.substr(from));
      known = true;
      at = found == std::string_view::npos ? found : from + found;
    }
    return at;
  }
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
  const size_t at = match.From(*pattern, d, static_cast<size_t>(start) - 1);
  if (at == std::string_view::npos) return;
  int found = static_cast<int>(at) + 1;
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

void DescriptionPieces(std::string_view d, std::vector<DescriptionPiece>& pieces) {
  pieces.clear();
  const int length = static_cast<int>(d.size());
  int start = 1;
  int limit = start + static_cast<int>(kPieceWidth);
  while (length >= limit) {
    // The last blank at or before limit, if it leaves a long enough piece.
    const int earliest = start + kShortestWordBreak;
    const void* blank_at = ::memrchr(d.data() + earliest - 1, ' ', static_cast<size_t>(limit - earliest + 1));
    int piece_length = static_cast<int>(kPieceWidth);
    int next = start + piece_length;
    if (blank_at) {
      const int blank = static_cast<int>(static_cast<const char*>(blank_at) - d.data()) + 1;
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
std::string_view PieceOf(std::string_view d, int start, int n) {
  size_t from = static_cast<size_t>(start - 1);
  if (start < 1 || from >= d.size() || n <= 0) return {};
  return d.substr(from, static_cast<size_t>(n));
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
  // another copy of the program that wants to write. Nothing waits while the
  // screen is not shown.
  if (!console.screen_not_shown()) context.store.ParkWalks();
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
  ListingLineBuffer buffer;
  line.append(ComposeListingLine(row, buffer));
}

std::string_view ComposeListingLine(const store::CatalogueRecord& row, ListingLineBuffer& buffer) {
  char* end = buffer.data();
  for (std::string_view column : {row.CDISKLABEL.view(), row.CFILENAME.view(), row.CFILEDATE.view()}) {
    end = std::copy_n(column.data(), column.size(), end);
    *end++ = ' ';
  }
  end = std::copy_n(row.CFILETIME.view().data(), row.CFILETIME.view().size(), end);
  return std::string_view(buffer.data(), static_cast<size_t>(end - buffer.data()));
}

namespace {

// Three digits of every number below 1,000, the hundreds in the lowest byte.
constexpr std::array<uint32_t, 1000> kDigitGroups = [] {
  std::array<uint32_t, 1000> groups{};
  for (uint32_t i = 0; i < 1000; ++i) {
    groups[i] = ('0' + i / 100) | ('0' + i / 10 % 10) << 8 | ('0' + i % 10) << 16;
  }
  return groups;
}();

// The figure's 12 bytes as two words: bytes 0 to 7, and 8 to 11.
struct FreeFigure {
  uint64_t low;
  uint32_t high;
};

// For each number of digits, the figure's bytes that are blanks: its leading
// zeros and the commas before them.
constexpr std::array<FreeFigure, 10> kFigureBlanks = [] {
  std::array<FreeFigure, 10> masks{};
  for (int digits = 1; digits <= 9; ++digits) {
    const int blanks = 12 - digits - (digits - 1) / 3;
    masks[static_cast<size_t>(digits)] = {
        blanks >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * blanks)) - 1,
        blanks > 8 ? (uint32_t{1} << (8 * (blanks - 8))) - 1 : 0};
  }
  return masks;
}();

// " ddd,ddd,ddd" with the leading zeros and commas blanked, for 0 to 999,999,999.
// Built in registers and stored whole: bytes stored one at a time and then read
// back at once, as the line is copied, stall the processor's store forwarding.
[[gnu::always_inline]] inline FreeFigure GroupedFigure(uint32_t value) {
  const uint32_t last = value % 1000, middle = value / 1000 % 1000, first = value / 1000000;
  const int digits = 1 + (value >= 10) + (value >= 100) + (value >= 1000) + (value >= 10000) + (value >= 100000) +
                     (value >= 1000000) + (value >= 10000000) + (value >= 100000000);
  uint64_t low = uint64_t{' '} | uint64_t{kDigitGroups[first]} << 8 | uint64_t{','} << 32 |
                 uint64_t{kDigitGroups[middle]} << 40;
  uint32_t high = uint32_t{','} | kDigitGroups[last] << 8;
  constexpr uint64_t kBlanks = 0x2020202020202020u;
  const FreeFigure& blanks = kFigureBlanks[static_cast<size_t>(digits)];
  low = (low & ~blanks.low) | (kBlanks & blanks.low);
  high = (high & ~blanks.high) | (static_cast<uint32_t>(kBlanks) & blanks.high);
  return {low, high};
}

void StoreFigure(const FreeFigure& figure, char* out) {
  uint64_t low = figure.low;
  uint32_t high = figure.high;
  if constexpr (std::endian::native == std::endian::big) {
    low = __builtin_bswap64(low);
    high = __builtin_bswap32(high);
  }
  std::memcpy(out, &low, 8);
  std::memcpy(out + 8, &high, 4);
}

}  // namespace

void FreeBytesTextInto(int32_t free_bytes, char* out) {
  constexpr int32_t kLargestGrouped = 999'999'999;
  if (free_bytes < 0 || free_bytes > kLargestGrouped) {
    std::string text = FreeBytesText(free_bytes);
    std::memcpy(out, text.data(), 12);
    return;
  }
  StoreFigure(GroupedFigure(static_cast<uint32_t>(free_bytes)), out);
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

// A row listed while the plain text goes to a file or a pipe: the same bytes and
// the same cells as the general path, in far fewer steps, since a listing can run
// to millions of rows. Each screen row is composed and painted at once; the row's
// lines go out together, before any page break. False, with nothing done, for a
// row the general path must take: one whose line is not 40 columns, that holds
// a line end, or whose highlight runs past column 80. Without plain_line the
// first piece's line does not begin with the row's line.
bool ListRowRedirected(RunContext& context, std::string_view line, std::string_view d, int hit_column,
                       std::string_view search_text, const store::DescriptionLookup* looked_up, bool plain_line) {
  constexpr size_t kLineWidth = kDescriptionColumn - 1;  // label, name, date and time
  constexpr size_t kLineShown = kLineWidth - 1;           // left of the description's blanks
  // Pieces of 12 characters at least, but the last: far more than 200 bytes make.
  constexpr size_t kMostPieces = 24;
  if (line.size() != kLineWidth || (looked_up ? looked_up->line_end : console::HoldsLineEnd(line) || console::HoldsLineEnd(d))) return false;
  thread_local std::vector<DescriptionPiece> pieces;
  DescriptionPieces(d, pieces);
  if (pieces.size() > kMostPieces) return false;

  // Where each piece's highlight lies, as the general path finds it.
  thread_local std::vector<size_t> highlights;
  highlights.assign(pieces.size(), std::string_view::npos);
  if (!search_text.empty() && !d.empty()) {
    // A row the search looked up needs no compiled text.
    const console::WildPattern* pattern = looked_up ? nullptr : &CompiledSearchText(search_text);
    NextMatch match;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const size_t from = static_cast<size_t>(pieces[i].start) - 1;
      if (from > d.size()) continue;
      const size_t at = looked_up ? looked_up->MatchFrom(from) : match.From(*pattern, d, from);
      if (at == std::string_view::npos) break;
      if (static_cast<int>(at) + 1 >= pieces[i].highlight_end) continue;
      highlights[i] = at;
      const size_t shown = std::min(search_text.size(), d.size() - at);
      const int end_column = kDescriptionColumn - pieces[i].start + static_cast<int>(at) + static_cast<int>(shown);
      if (end_column > platform::TextScreen::kColumns) return false;
    }
  }

  console::Console& console = context.console;
  // The row's plain lines, each the line or 40 blanks, the piece and CR LF.
  constexpr size_t kLineBytes = kLineWidth + kPieceWidth + 2;
  thread_local std::array<char, kMostPieces * kLineBytes> lines;
  size_t lines_used = 0;
  platform::Display& display = console.display();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const DescriptionPiece& piece = pieces[i];
    const std::string_view bytes = PieceOf(d, piece.start, piece.length);
    // An empty piece may hold no pointer at all, which memcpy must not see.
    auto copy = [&bytes](char* to) {
      if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
    };
    char* out = lines.data() + lines_used;
    const size_t lead = i > 0 || plain_line ? kLineWidth : 0;
    std::memcpy(out, i == 0 ? line.data() : kHalfRowOfBlanks.data(), lead);
    copy(out + lead);
    out[lead + bytes.size()] = '\r';
    out[lead + bytes.size() + 1] = '\n';
    lines_used += lead + bytes.size() + 2;

    // The first row from column 1: the line; the others from column 40. Then the
    // blanks of the description's half to column 79 and the piece over them from
    // column 41, all in the normal attribute, and the highlights over that. The
    // row is painted only if someone looks before the screen is cleared.
    platform::DeferredRow& cells = display.DeferRow();
    const int first_column = i == 0 ? 1 : kDescriptionColumn - 1;
    char* const text = cells.text.data();
    char* const half = text + (i == 0 ? kLineShown : 0);  // column 40
    if (i == 0) std::memcpy(text, line.data(), kLineShown);
    std::memset(half, ' ', kPieceWidth + 1);
    copy(half + 1);
    const size_t shown = static_cast<size_t>(half - text) + std::max(kPieceWidth, 1 + bytes.size());
    int end_column = first_column - 1 + static_cast<int>(shown);
    cells.row = context.ScreenRow;
    cells.column = static_cast<int16_t>(first_column);
    cells.attribute = NormalAttr;
    cells.spans = 0;
    auto span = [&](int column, std::string_view over, uint8_t attribute) {
      const size_t first = static_cast<size_t>(column - first_column);
      if (!over.empty()) std::memcpy(text + first, over.data(), over.size());
      cells.span[cells.spans++] = {static_cast<uint8_t>(first), static_cast<uint8_t>(over.size()), attribute};
    };
    if (i == 0 && hit_column > 0 && hit_column < static_cast<int>(kPieceWidth)) {
      size_t visible = std::min(search_text.size(), static_cast<size_t>(kDescriptionColumn - 1 - hit_column));
      span(hit_column, search_text.substr(0, visible), HighlightAttr);
    }
    if (highlights[i] != std::string_view::npos) {
      const int found = static_cast<int>(highlights[i]) + 1;
      const std::string_view stored = d.substr(highlights[i], search_text.size());
      const int column = kDescriptionColumn - piece.start + found;
      span(column, stored, TitleAttr);
      end_column = std::max(end_column, column - 1 + static_cast<int>(stored.size()));
    }
    cells.length = static_cast<uint8_t>(end_column - first_column + 1);
    // The cursor goes where the row's end leaves it.
    cells.place_cursor = i + 1 == pieces.size();
    cells.cursor_row = context.ScreenRow;
    cells.cursor_column = kDescriptionColumn;
    display.CommitDeferredRow();
    if (i + 1 == pieces.size()) break;
    ++context.ScreenRow;
    if (context.ScreenRow >= kFirstPageBreakRow) {
      console::ConsoleWriteLines(console, std::string_view(lines.data(), lines_used));
      lines_used = 0;
      NewPage(context);
    }
  }
  console::ConsoleWriteLines(console, std::string_view(lines.data(), lines_used));
  return true;
}

// The general path of a row. Without plain_line the line is only painted, and
// the description's pieces alone reach the plain text.
void ListRowAsWritten(RunContext& context, std::string_view line, std::string_view trimmed, int hit_column,
                      std::string_view search_text, bool plain_line) {
  console::Console& console = context.console;
  // One buffer for every row: a listing can run to millions of rows.
  thread_local std::string description;
  description.assign(trimmed);
  if (plain_line) {
    console::Locate(console, context.ScreenRow, 1);
    console::ConsoleWrite(console, line, false);
  }
  console::PrintAt(console, line, context.ScreenRow, 1, NormalAttr);
  if (hit_column > 0 && hit_column < static_cast<int>(kPieceWidth)) {
    console::PrintAt(console, search_text, context.ScreenRow, hit_column, HighlightAttr);
  }
  PrintDescription(context, description, context.ScreenRow, search_text);
  AdvanceRow(context);
}

// A row by the redirected fast path when it can take it, else by the general one.
void ListRowEitherWay(RunContext& context, const store::CatalogueRecord& row, int hit_column,
                      std::string_view search_text, const store::DescriptionLookup* looked_up, bool plain_line) {
  StartOnScreen(context);
  const std::string_view stored = row.CFILEDESC.view();
  const std::string_view trimmed = stored.substr(0, looked_up ? looked_up->length : console::RTrimmedLength(stored));
  ListingLineBuffer buffer;
  const std::string_view line = ComposeListingLine(row, buffer);
  if (context.console.stdout_redirected() &&
      ListRowRedirected(context, line, trimmed, hit_column, search_text, looked_up, plain_line)) {
    AdvanceRow(context);
    return;
  }
  ListRowAsWritten(context, line, trimmed, hit_column, search_text, plain_line);
}

}  // namespace

void ListRow(RunContext& context, const store::CatalogueRecord& row, int hit_column, std::string_view search_text,
             const store::DescriptionLookup* looked_up) {
  ListRowEitherWay(context, row, hit_column, search_text, looked_up, true);
}

void ListSummaryRow(RunContext& context, const store::CatalogueRecord& row) {
  ListRowEitherWay(context, row, 0, "", nullptr, false);
}

namespace {

// Label, a blank and the free bytes: at most 11 + 1 + 12 characters.
constexpr size_t kFreeFigureAt = 12;
constexpr size_t kFreeLineWidth = kFreeFigureAt + 12;

// The 12 characters of FreeBytesText as the figure's two words.
[[gnu::always_inline]] inline FreeFigure FigureOf(int32_t free_bytes) {
  constexpr int32_t kLargestGrouped = 999'999'999;
  if (free_bytes >= 0 && free_bytes <= kLargestGrouped) return GroupedFigure(static_cast<uint32_t>(free_bytes));
  char text[12];
  FreeBytesTextInto(free_bytes, text);
  FreeFigure figure;
  std::memcpy(&figure.low, text, 8);
  std::memcpy(&figure.high, text + 8, 4);
  if constexpr (std::endian::native == std::endian::big) {
    figure.low = __builtin_bswap64(figure.low);
    figure.high = __builtin_bswap32(figure.high);
  }
  return figure;
}

// The label, a blank and the figure at out: label.size() + 13 bytes.
[[gnu::always_inline]] inline void StoreFreeText(char* out, std::string_view label, const FreeFigure& figure) {
  std::memcpy(out, label.data(), label.size());
  out[label.size()] = ' ';
  StoreFigure(figure, out + label.size() + 1);
}

// A deferred free-space line on screen_row from column 1 in the normal attribute;
// with place_cursor the cursor stays at its start, where the general path
// places it. The text and its length are the caller's.
[[gnu::always_inline]] inline void SetFreeCells(platform::DeferredRow& cells, int screen_row, bool place_cursor) {
  cells.row = static_cast<int16_t>(screen_row);
  cells.column = 1;
  cells.attribute = NormalAttr;
  cells.spans = 0;
  cells.place_cursor = place_cursor;
  cells.cursor_row = static_cast<int16_t>(screen_row);
  cells.cursor_column = 1;
}

// The label and free bytes of a free-space row in the deferred row's text, from
// column 1 in the normal attribute; its length is the line's.
size_t ComposeFreeLine(platform::DeferredRow& cells, const store::CatalogueRecord& row, int screen_row) {
  const std::string_view label = row.CDISKLABEL.view();
  StoreFreeText(cells.text.data(), label, FigureOf(row.CFILESIZE));
  SetFreeCells(cells, screen_row, false);
  return label.size() + 1 + 12;
}

}  // namespace

void ListFreeSpaceRow(RunContext& context, const store::CatalogueRecord& row) {
  StartOnScreen(context);
  platform::DeferredRow& cells = context.console.display().DeferRow();
  size_t length = ComposeFreeLine(cells, row, context.ScreenRow);
  std::memcpy(cells.text.data() + length, " Free", 5);
  cells.length = static_cast<uint8_t>(length + 5);
  context.console.display().CommitDeferredRow();
  AdvanceRow(context);
}

void WriteFreeReportLine(RunContext& context, std::string_view label, int32_t free_bytes) {
  console::Console& console = context.console;
  // Eleven bytes at most are looked at one by one: two memchr calls cost more.
  auto holds_line_end = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
  };
  if (!console.stdout_redirected() || label.size() > kFreeFigureAt - 1 || holds_line_end(label)) {
    std::string figure = FreeBytesText(free_bytes);
    console::Locate(console, context.ScreenRow, 1);
    console::ConsoleWrite(console, std::string(label) + " ", false);
    console::ConsoleWrite(console, figure, true);
    console::PrintAt(console, std::string(label) + " " + figure, context.ScreenRow, 1, NormalAttr);
    return;
  }
  // Redirected: the plain line goes out whole, and the screen's copy of it waits
  // until someone looks. Both copies are stored from the row and the figure's
  // words, never read back from one another.
  const FreeFigure figure = FigureOf(free_bytes);
  const size_t length = label.size() + 1 + 12;
  char line[kFreeLineWidth + 2];
  StoreFreeText(line, label, figure);
  line[length] = '\r';
  line[length + 1] = '\n';

  platform::DeferredRow& cells = console.display().DeferRow();
  StoreFreeText(cells.text.data(), label, figure);
  SetFreeCells(cells, context.ScreenRow, true);
  cells.length = static_cast<uint8_t>(length);
  console.display().CommitDeferredRow();
  console::ConsoleWriteLines(console, std::string_view(line, length + 2));
}

namespace {

// The report's lines, gathered until the page is full and then written together.
class FreeReportLines {
 public:
  // Without a terminal nobody sees the screen until the program reads it; the
  // screen's copies of a page's rows are then kept back until its lines are
  // written, and a page that the next one clears unread gets none.
  explicit FreeReportLines(RunContext& context)
      : context_(context), hold_(!context.console.display().has_terminal()) {}
  // The label may lie in the search's chunk, which a write that may wait parks:
  // it is copied before anything is written.
  void Add(std::string_view label, int32_t free_bytes, bool counted);
  // Writes the lines taken, and advances the row past the counted ones.
  void Write();
  // Only the plain lines: for a report that fails part way, whose lines so far
  // must still reach the output.
  void WriteLines();

 private:
  static constexpr size_t kLineBytes = 11 + 1 + 12 + 2;
  static constexpr size_t kMostLines = 25;
  // The screen rows of the lines taken from held_ on, as Add would have deferred them.
  void DeferHeldRows();

  RunContext& context_;
  const bool hold_;
  int advances_ = 0;
  size_t used_ = 0;
  size_t held_ = 0;  // lines whose screen rows are deferred already
  std::array<char, kMostLines * kLineBytes> lines_;
  std::array<int16_t, kMostLines> rows_;  // each line's screen row
};

// Whether the 11 bytes at p hold a CR or LF, a word at a time.
bool LabelHoldsLineEnd(const char* p) {
  uint64_t head;
  uint32_t tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + 7, 4);
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto holds = [](uint64_t word, unsigned char c) {
    const uint64_t x = word ^ (kOnes * c);
    return ((x - kOnes) & ~x & kHighs) != 0;  // a zero byte where word holds c
  };
  const uint64_t rest = uint64_t{tail} | uint64_t{0x20202020} << 32;
  return holds(head, '\r') || holds(head, '\n') || holds(rest, '\r') || holds(rest, '\n');
}

}  // namespace

void FreeReportLines::Add(std::string_view label, int32_t free_bytes, bool counted) {
  RunContext& context = context_;
  console::Console& console = context.console;
  constexpr size_t kLabelWidth = 11;
  const int row = context.ScreenRow + advances_;
  // A line of its own: where the screen is the output, the label is not of the
  // table's width, it holds a line end, or the page is already full.
  if (!console.stdout_redirected() || label.size() != kLabelWidth || row >= kFirstPageBreakRow ||
      LabelHoldsLineEnd(label.data())) {
    const std::string kept(label);
    Write();
    WriteFreeReportLine(context, kept, free_bytes);
    if (counted) AdvanceRow(context);
    return;
  }
  const FreeFigure figure = FigureOf(free_bytes);
  char kept[kLabelWidth];
  std::memcpy(kept, label.data(), kLabelWidth);
  const std::string_view padded(kept, kLabelWidth);
  // Disks not counted stay on the row: as many as come may be taken.
  if (used_ + kLineBytes > lines_.size()) WriteLines();
  char* line = lines_.data() + used_;
  StoreFreeText(line, padded, figure);
  line[kLineBytes - 2] = '\r';
  line[kLineBytes - 1] = '\n';
  rows_[used_ / kLineBytes] = static_cast<int16_t>(row);
  used_ += kLineBytes;
  if (hold_) {
    if (!counted) return;
    ++advances_;
    if (row + 1 >= kFirstPageBreakRow) Write();
    return;
  }
  held_ = used_ / kLineBytes;

  platform::Display& display = console.display();
  platform::DeferredRow& cells = display.DeferRow();
  // Stored from the label and the figure's words, never read back from the line
  // just stored: that read would wait for the stores to drain.
  StoreFreeText(cells.text.data(), padded, figure);
  SetFreeCells(cells, row, true);
  cells.length = static_cast<uint8_t>(kLineBytes - 2);
  display.CommitDeferredRow();
  if (!counted) return;
  ++advances_;
  if (row + 1 >= kFirstPageBreakRow) Write();
}

void FreeReportLines::DeferHeldRows() {
  platform::Display& display = context_.console.display();
  for (const size_t lines = used_ / kLineBytes; held_ < lines; ++held_) {
    platform::DeferredRow& cells = display.DeferRow();
    std::memcpy(cells.text.data(), lines_.data() + held_ * kLineBytes, kLineBytes - 2);
    SetFreeCells(cells, rows_[held_], true);
    cells.length = static_cast<uint8_t>(kLineBytes - 2);
    display.CommitDeferredRow();
  }
}

void FreeReportLines::WriteLines() {
  DeferHeldRows();
  const size_t used = used_;
  used_ = 0;
  held_ = 0;
  if (used > 0) console::ConsoleWriteLines(context_.console, std::string_view(lines_.data(), used));
}

void FreeReportLines::Write() {
  // The page ends here and the next begins with a clear of every row these
  // lines are on, which also homes the cursor: no prompt shows them first.
  if (hold_ && context_.options.NonStop && advances_ > 0 && context_.ScreenRow + advances_ >= kFirstPageBreakRow) {
    held_ = used_ / kLineBytes;
  }
  WriteLines();
  if (advances_ == 0) return;
  context_.ScreenRow = static_cast<int16_t>(context_.ScreenRow + advances_ - 1);
  advances_ = 0;
  AdvanceRow(context_);
}

void ListFreeReport(RunContext& context, store::CatalogueSearch& search, int32_t threshold, FreeReportTotals& totals) {
  FreeReportLines lines(context);
  store::FreeRow disk;
  try {
    while (search.NextFree(disk)) {
      const bool counted = threshold < disk.size;
      if (counted) {
        ++totals.disks;
        totals.free_bytes += disk.size;
      }
      lines.Add(disk.label, disk.size, counted);
    }
  } catch (...) {
    try {
      lines.WriteLines();
    } catch (...) {
    }
    throw;
  }
  lines.Write();
}

}  // namespace dorv::cataloguer
