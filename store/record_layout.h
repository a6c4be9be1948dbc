// How a table's columns are declared to the store, and the row image that the
// store reads and fills: the columns in declared order with nothing between them,
// text as its bytes, integers as little-endian two's complement of their width.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "store/fixed_text.h"

namespace dorv::store {

enum class ColumnType { kText, kInteger16, kInteger32 };

struct ColumnDeclaration {
  std::string name;
  ColumnType type;
  size_t width;  // bytes in the row image; 2 and 4 for the integers
};

using RecordLayout = std::vector<ColumnDeclaration>;

size_t RowLength(const RecordLayout& layout);

// Little-endian integers of a row image.
int64_t ReadInteger(const char* bytes, size_t width);
void WriteInteger(char* bytes, size_t width, int64_t value);
// The nearest value an integer field of the width holds: a stored value too wide
// for its column (written by another tool) is clamped, never wrapped.
int64_t ClampToWidth(int64_t value, size_t width);

// Walks a row image field by field, in declared order.
class RowWriter {
 public:
  explicit RowWriter(std::span<char> row) : row_(row) {}
  template <size_t N>
  RowWriter& operator<<(const FixedText<N>& text) {
    std::copy_n(text.data(), N, Take(N));
    return *this;
  }
  RowWriter& operator<<(int16_t value) {
    WriteInteger(Take(2), 2, value);
    return *this;
  }
  RowWriter& operator<<(int32_t value) {
    WriteInteger(Take(4), 4, value);
    return *this;
  }

 private:
  char* Take(size_t n);
  std::span<char> row_;
  size_t offset_ = 0;
};

class RowReader {
 public:
  explicit RowReader(std::span<const char> row) : row_(row) {}
  template <size_t N>
  RowReader& operator>>(FixedText<N>& text) {
    std::copy_n(Take(N), N, text.data());
    return *this;
  }
  RowReader& operator>>(int16_t& value) {
    value = static_cast<int16_t>(ReadInteger(Take(2), 2));
    return *this;
  }
  RowReader& operator>>(int32_t& value) {
    value = static_cast<int32_t>(ReadInteger(Take(4), 4));
    return *this;
  }

 private:
  const char* Take(size_t n);
  std::span<const char> row_;
  size_t offset_ = 0;
};

// A record the store can read and fill: its layout and its row image.
template <typename R>
concept StoreRecord = requires(R record, const R const_record, std::span<char> out, std::span<const char> in) {
  { R::Layout() } -> std::convertible_to<const RecordLayout&>;
  { R::kRowLength } -> std::convertible_to<size_t>;
  const_record.WriteRow(out);
  record.ReadRow(in);
};

}  // namespace dorv::store
