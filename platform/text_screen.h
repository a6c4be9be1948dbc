// The 80x25 text screen as plain data: cells of a code page 437 character byte and
// a PC attribute byte (foreground bits 0-3, background bits 4-6, blink bit 7), the
// cursor and its shape. Rows and columns count from 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorv::platform {

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 7;
  bool operator==(const Cell&) const = default;
};

// Cells of the bytes in one attribute, written many at a time.
void FillCells(Cell* out, std::string_view bytes, uint8_t attribute);

enum class CursorShape { kUnderline, kBlock };

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kCells = kRows * kColumns;

  // Pre: 1 <= row <= kRows, 1 <= column <= kColumns.
  Cell& At(int row, int column) { return cells_[Index(row, column)]; }
  const Cell& At(int row, int column) const { return cells_[Index(row, column)]; }
  Cell& AtIndex(int index) { return cells_[index]; }
  const Cell& AtIndex(int index) const { return cells_[index]; }

  // Stores bytes into consecutive cells from (row, column), wrapping into the next
  // row; cells past the last row are dropped. Without an attribute the cells keep
  // the attributes already there.
  void Put(int row, int column, std::string_view bytes, std::optional<uint8_t> attribute);
  // Cells made ready elsewhere, stored as Put stores bytes.
  void PutCells(int row, int column, std::span<const Cell> cells);

  // Rows first..last become blanks in the attribute.
  void Clear(int first_row, int last_row, uint8_t attribute);

  // Rows first+1..last move up one row; row last becomes blanks in the attribute.
  void ScrollUp(int first_row, int last_row, uint8_t attribute);

  int cursor_row = 1;
  int cursor_column = 1;
  CursorShape cursor_shape = CursorShape::kUnderline;

  // The characters as UTF-8 glyphs, one line per row, trailing blanks cut.
  std::string ToString() const;
  // One row's characters as UTF-8 glyphs, trailing blanks kept.
  std::string RowText(int row) const;

  bool operator==(const TextScreen&) const = default;

 private:
  static int Index(int row, int column) { return (row - 1) * kColumns + (column - 1); }
  std::array<Cell, kCells> cells_{};
};

}  // namespace dorv::platform
