// Fixed-length text: exactly N bytes of the DOS code page, no length, no
// terminator. Assigning pads a shorter value with blanks and cuts a longer one at N;
// zero bytes are ordinary bytes and are never turned into blanks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace dorv::store {

template <size_t N>
class FixedText {
 public:
  static constexpr size_t kWidth = N;

  // An all-zero field, as in a row built from zero bytes.
  FixedText() { bytes_.fill('\0'); }
  explicit FixedText(std::string_view value) { *this = value; }

  FixedText& operator=(std::string_view value) {
    size_t n = std::min(value.size(), N);
    std::copy_n(value.data(), n, bytes_.data());
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(n), bytes_.end(), ' ');
    return *this;
  }

  void Fill(char c) { bytes_.fill(c); }

  std::string_view view() const { return std::string_view(bytes_.data(), N); }
  std::string str() const { return std::string(view()); }
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  static constexpr size_t size() { return N; }

  bool operator==(const FixedText&) const = default;

 private:
  std::array<char, N> bytes_;
};

}  // namespace dorv::store
