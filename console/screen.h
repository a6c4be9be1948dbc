// The direct screen writer: coloured text straight into the screen's cells, never
// redirected, never scrolling, leaving the cursor alone.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace dorv::console {

class Console;

// Attribute 255 writes the characters only and keeps the attributes on screen. A
// text that runs past column 80 continues on the next row.
void PrintAt(Console& console, std::string_view text, int row, int column, int attribute);

// Cells composed by the caller, painted as PrintAt paints text: several texts and
// attributes of one row in one call.
void PrintCells(Console& console, std::span<const platform::Cell> cells, int row, int column);

// Rows first+1..last move up one row and row last becomes blanks in the
// attribute: a region of the screen that scrolls, the rest left alone.
void ScrollRows(Console& console, int first_row, int last_row, int attribute);

// A header line of 79 blanks with the title placed at 40 - len/2, rounded half to
// even (a 17-character title starts in column 32).
std::string TitleLine(std::string_view title);

}  // namespace dorv::console
