/*
 * Converts between a row image's bytes and integers of a declared width, and gives RowWriter and
 * RowReader the bounds-checked step that moves them through an image field by field.
 */
#include "store/record_layout.h"

#include <algorithm>
#include <stdexcept>

namespace dorv::store {

size_t RowLength(const RecordLayout& layout) {
  size_t length = 0;
  for (const auto& column : layout) length += column.width;
  return length;
}

int64_t ReadInteger(const char* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  // Sign-extend from the top bit of the field.
  uint64_t sign = uint64_t{1} << (8 * width - 1);
  // With width 2, the bytes FE FF give 65534; xor with 32768 leaves 32766, and subtracting 32768
  // gives -2.
  return static_cast<int64_t>((value ^ sign) - sign);
}

void WriteInteger(char* bytes, size_t width, int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

int64_t ClampToWidth(int64_t value, size_t width) {
  // Eight bytes hold every int64_t, and the shift below would overflow for them.
  if (width >= 8) return value;
  const int64_t high = (int64_t{1} << (8 * width - 1)) - 1;
  return std::clamp(value, -high - 1, high);
}

char* RowWriter::Take(size_t n) {
  // Checked before the offset moves, so a failed Take leaves the position as it was.
  if (offset_ + n > row_.size()) throw std::logic_error("row image too short for its record");
  char* at = row_.data() + offset_;
  offset_ += n;
  return at;
}

const char* RowReader::Take(size_t n) {
  if (offset_ + n > row_.size()) throw std::logic_error("row image too short for its record");
  const char* at = row_.data() + offset_;
  offset_ += n;
  return at;
}

}  // namespace dorv::store
