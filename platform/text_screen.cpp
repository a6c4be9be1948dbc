#include "platform/text_screen.h"

#include "platform/code_page_437.h"

namespace dorv::platform {

void TextScreen::Put(int row, int column, std::string_view bytes,
                     std::optional<uint8_t> attribute) {
  int index = Index(row, column);
  for (char c : bytes) {
    if (index < 0) {
      ++index;
      continue;
    }
    if (index >= kCells) break;
    cells_[index].character = static_cast<uint8_t>(c);
    if (attribute) cells_[index].attribute = *attribute;
    ++index;
  }
}

void TextScreen::Clear(int first_row, int last_row, uint8_t attribute) {
  for (int row = first_row; row <= last_row; ++row) {
    for (int column = 1; column <= kColumns; ++column) At(row, column) = Cell{' ', attribute};
  }
}

void TextScreen::ScrollUp(int first_row, int last_row, uint8_t attribute) {
  for (int row = first_row; row < last_row; ++row) {
    for (int column = 1; column <= kColumns; ++column) At(row, column) = At(row + 1, column);
  }
  Clear(last_row, last_row, attribute);
}

std::string TextScreen::RowText(int row) const {
  std::string line;
  for (int column = 1; column <= kColumns; ++column) {
    AppendUtf8(line, Cp437ToUnicode(At(row, column).character));
  }
  return line;
}

std::string TextScreen::ToString() const {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    std::string line = RowText(row);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace dorv::platform
