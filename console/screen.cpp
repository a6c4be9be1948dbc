/*
 * Draws through the console's display and composes title lines. Each drawing function calls
 * DetectVideo first, so the adapter class is settled even when an empty text or span draws
 * nothing.
 */
#include "console/screen.h"

#include <cmath>
#include <optional>

#include "console/console.h"
#include "platform/display.h"

namespace dorv::console {

void PrintAt(Console& console, std::string_view text, int row, int column, int attribute) {
  DetectVideo(console.video);
  if (text.empty()) return;
  // Just the low byte counts, so -1 and 511 keep the screen's attributes as 255 does.
  uint8_t low = static_cast<uint8_t>(attribute & 0xFF);
  std::optional<uint8_t> cell_attribute;
  if (low != 255) cell_attribute = low;
  console.display().Put(row, column, text, cell_attribute);
}

void PrintCells(Console& console, std::span<const platform::Cell> cells, int row, int column) {
  DetectVideo(console.video);
  if (!cells.empty()) console.display().PutCells(row, column, cells);
}

void ScrollRows(Console& console, int first_row, int last_row, int attribute) {
  DetectVideo(console.video);
  console.display().ScrollUp(first_row, last_row, static_cast<uint8_t>(attribute));
}

std::string TitleLine(std::string_view title) {
  std::string line(79, ' ');
  // lrint rounds halves to the even neighbour in the default rounding mode.
  long start = std::lrint(40.0 - static_cast<double>(title.size()) / 2.0);
  // A 79-byte title gives 0.5, rounded to 0 and raised to 1; a longer one loses its tail.
  if (start < 1) start = 1;
  for (size_t i = 0; i < title.size() && static_cast<size_t>(start - 1) + i < line.size(); ++i) {
    line[static_cast<size_t>(start - 1) + i] = title[i];
  }
  return line;
}

}  // namespace dorv::console
