/*
 * Writes, clears, scrolls and reads back a text screen kept as one row-major array of character
 * and attribute pairs. Put and PutCells clip against the ends of that array, while Clear and
 * ScrollUp need rows that lie on the screen. FillCells does the storing for Put when an attribute
 * is given, and ScrollUp ends in Clear. ToString builds on RowText; neither reads attributes, and
 * nothing here moves the cursor.
 */
#include "platform/text_screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/code_page_437.h"

namespace dorv::platform {

// Needs room for bytes.size() cells at out, not overlapping bytes, as __restrict promises. The
// loops share i, so each takes up where the wider one stopped.
void FillCells(Cell* out, std::string_view bytes, uint8_t attribute) {
  const char* __restrict text = bytes.data();
  Cell* __restrict cells = out;
  const long n = static_cast<long>(bytes.size());
  long i = 0;
  static_assert(std::is_trivially_copyable_v<Cell>);
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little && sizeof(Cell) == 2) {
    // Sixteen cells at a time: the bytes interleaved with the attribute.
    const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
    for (; i + 16 <= n; i += 16) {
      __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<void*>(cells + i)), _mm_unpacklo_epi8(bytes16, attributes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<void*>(cells + i + 8)),
                       _mm_unpackhi_epi8(bytes16, attributes));
    }
    // With 20 bytes the loop stops at i = 16 and this block writes cells 4 to 19. Under 16 bytes n
    // - 16 would be negative, so those go to the narrower loops.
    if (i < n && n >= 16) {
      // The rest as the last sixteen, over cells already set to the same.
      i = n - 16;
      __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<void*>(cells + i)), _mm_unpacklo_epi8(bytes16, attributes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<void*>(cells + i + 8)),
                       _mm_unpackhi_epi8(bytes16, attributes));
      i = n;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little && sizeof(Cell) == 2) {
    // Four cells at a time: the bytes spread apart, the attribute in between.
    const uint64_t attributes = UINT64_C(0x0100010001000100) * attribute;
    for (; i + 4 <= n; i += 4) {
      uint32_t four;
      std::memcpy(&four, text + i, 4);
      uint64_t spread = four;
      // Two steps open the gaps: 0x44434241 becomes 0x0000444300004241, then 0x0044004300420041;
      // attribute 7 makes it 0x0744074307420741.
      spread = (spread | (spread << 16)) & UINT64_C(0x0000FFFF0000FFFF);
      spread = (spread | (spread << 8)) & UINT64_C(0x00FF00FF00FF00FF);
      spread |= attributes;
      std::memcpy(static_cast<void*>(cells + i), &spread, 8);
    }
  }
  for (; i < n; ++i) cells[i] = Cell{static_cast<uint8_t>(text[i]), attribute};
}

void TextScreen::Put(int row, int column, std::string_view bytes,
                     std::optional<uint8_t> attribute) {
  long first = Index(row, column);
  long begin = std::max(first, 0L);
  long end = std::min(first + static_cast<long>(bytes.size()), static_cast<long>(kCells));
  if (end <= begin) return;
  // From row 25, column 79, first is 1998, so of five bytes two are kept. When first is negative,
  // the bytes that fall before the screen are skipped.
  std::string_view shown = bytes.substr(static_cast<size_t>(begin - first), static_cast<size_t>(end - begin));
  if (attribute) {
    FillCells(cells_.data() + begin, shown, *attribute);
  } else {
    for (size_t i = 0; i < shown.size(); ++i) cells_[static_cast<size_t>(begin) + i].character = static_cast<uint8_t>(shown[i]);
  }
}

void TextScreen::PutCells(int row, int column, std::span<const Cell> cells) {
  long first = Index(row, column);
  long begin = std::max(first, 0L);
  long end = std::min(first + static_cast<long>(cells.size()), static_cast<long>(kCells));
  if (end <= begin) return;
  std::copy(cells.begin() + (begin - first), cells.begin() + (end - first), cells_.begin() + begin);
}

void TextScreen::Clear(int first_row, int last_row, uint8_t attribute) {
  if (first_row > last_row) return;
  // One row four cells to a word, the others copied from it: copies go many cells
  // at a time.
  Cell* first = &At(first_row, 1);
  if constexpr (sizeof(Cell) == 2 && std::endian::native == std::endian::little && kColumns % 4 == 0) {
    const uint64_t four = UINT64_C(0x0001000100010001) * (uint64_t{' '} | uint64_t{attribute} << 8);
    for (int column = 0; column < kColumns; column += 4) std::memcpy(static_cast<void*>(first + column), &four, 8);
  } else {
    for (int column = 0; column < kColumns; ++column) first[column] = Cell{' ', attribute};
  }
  // Then the cleared rows doubled: one, two, four... rows copied at a time.
  const int rows = last_row - first_row + 1;
  for (int done = 1; done < rows; done *= 2) {
    // The count never exceeds the rows already done, so source and target do not overlap: 25 rows
    // take copies of 1, 2, 4, 8 and 9.
    std::copy_n(first, std::min(done, rows - done) * kColumns, first + done * kColumns);
  }
}

void TextScreen::ScrollUp(int first_row, int last_row, uint8_t attribute) {
  // Copying front to back works because the target lies before the source. The end is taken one
  // past the last row's last cell, since At must not be asked for a row after 25.
  if (first_row < last_row) std::copy(&At(first_row + 1, 1), &At(last_row, kColumns) + 1, &At(first_row, 1));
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
    // In a blank row find_last_not_of gives npos, which wraps to 0 when 1 is added, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace dorv::platform
