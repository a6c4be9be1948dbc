/*
 * Lays out one fixed help page from shared tables of rows and texts, in two forms. HelpPageText
 * composes it in memory as plain lines and needs no run context, while ShowHelp paints it in
 * colour and ends the program. A change to the tables reaches both forms, but the title and page
 * heading are placed separately in each.
 */
#include "cataloguer/reports/help.h"

#include <algorithm>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "console/strings.h"

namespace dorv::cataloguer {
namespace {

struct HelpLine {
  int row;
  const char* command;      // at column 4 in InfoAttr, or nullptr
  const char* explanation;  // at column 27 in NormalAttr
};

struct Heading {
  int row;
  const char* text;
};

// Rows must ascend, and a heading needs a kLines entry on a later row, or ShowHelp never reaches
// it.
constexpr Heading kHeadings[] = {
    {3, "To add records:"}, {8, "To search for files:"}, {13, "To redirect output:"}, {17, "Other:"}};

// Rows must ascend here too: the last entry's row sets how many lines HelpPageText holds, and put
// does not check its row against that.
constexpr HelpLine kLines[] = {
    {4, "DORV", "Add records from disk in drive A:"},
    {5, "DORV d:", "where d: is a valid drive other than A:"},
    {6, "DORV /mul", "process Dorv on MULtiple drives"},
    {9, "DORV string", "where 'string' is the text you want to find"},
    {10, "DORV .", "to include all records in the output"},
    {11, "DORV /v:string", "to search the volume label (disk number)"},
    {14, "DORV . > filename.ext", "redirect output (all files) to a file"},
    {15, "DORV string > prn", "redirect output (files matching string) to the printer"},
    {18, "DORV /?", "display this help screen"},
    {19, "DORV /n [string]", "Non-stop on full screen display"},
    {20, "DORV /free", "displays disk volume labels and free disk space"},
    {21, "DORV /f#####", "same as /free but starts at disk with ##### free space"},
};

constexpr int kPageHeadingColumn = 35;
constexpr int kCommandColumn = 4;
// Leaves columns 4-26 for a command; the longest, 21 characters, ends at column 24.
constexpr int kExplanationColumn = 27;

}  // namespace

std::string HelpPageText() {
  std::vector<std::string> rows(static_cast<size_t>(kLines[std::size(kLines) - 1].row));
  auto put = [&rows](int row, int column, std::string_view text) {
    std::string& line = rows[static_cast<size_t>(row - 1)];
    const size_t at = static_cast<size_t>(column - 1);
    // Only ever grows the line, so an explanation put at column 27 (index 26) keeps the command
    // before it and pads the gap with blanks.
    if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
    std::copy(text.begin(), text.end(), line.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(1, 1, console::TitleLine(TitleText));
  put(2, kPageHeadingColumn, "Dorv Help");
  for (const Heading& heading : kHeadings) put(heading.row, 1, heading.text);
  for (const HelpLine& line : kLines) {
    if (line.command) put(line.row, kCommandColumn, line.command);
    put(line.row, kExplanationColumn, line.explanation);
  }
  std::string text;
  // Rows nothing was put on, such as 7 and 12, still give a bare CR LF, which keeps the page's
  // spacing.
  for (const std::string& row : rows) {
    text += console::RTrimBlanks(row);
    text += "\r\n";
  }
  return text;
}

void ShowHelp(RunContext& context) {
  console::Console& console = context.console;
  console::ClearScreen(console);
  context.ScreenRow = 1;
  console::PrintAt(console, context.TitleLine, context.ScreenRow, 1, TitleAttr);
  context.ScreenRow = 2;
  console::PrintAt(console, "Dorv Help", context.ScreenRow, kPageHeadingColumn, AlertAttr);
  size_t heading = 0;
  for (const HelpLine& line : kLines) {
    // Paints the headings due above this line, keeping the screen in row order: at row 9 the
    // heading of row 8 is due, that of row 13 is not.
    while (heading < std::size(kHeadings) && kHeadings[heading].row < line.row) {
      context.ScreenRow = static_cast<int16_t>(kHeadings[heading].row);
      console::PrintAt(console, kHeadings[heading].text, context.ScreenRow, 1, NormalAttr);
      ++heading;
    }
    context.ScreenRow = static_cast<int16_t>(line.row);
    console::PrintAt(console, line.command, context.ScreenRow, kCommandColumn, InfoAttr);
    console::PrintAt(console, line.explanation, context.ScreenRow, kExplanationColumn, NormalAttr);
  }
  // Row 22 is just below the last help line, so the cursor is left clear of the page.
  console::Locate(console, 22, 1);
  console::End(console);
}

}  // namespace dorv::cataloguer
