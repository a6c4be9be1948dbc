// Any number text through any picture gives exactly the picture's width or the
// empty failure; an integer through a wide grouped picture keeps its digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/number_format.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// The number text, a zero byte, the picture; the first eight bytes also give an
// integer for the round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dorv::console::FormatNumber;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  if (split != std::string_view::npos) {
    const std::string_view picture = input.substr(split + 1);
    const std::string formatted = FormatNumber(input.substr(0, split), picture);
    Check(formatted.empty() || formatted.size() == picture.size());
  }
  if (size >= 8) {
    int64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    value %= 1000000000000000LL;  // 15 digits fit the picture below
    const std::string formatted = FormatNumber(dorv::console::NumberText(value), std::string(21, '#') + ",");
    Check(formatted.size() == 22);
    std::string digits;
    for (char c : formatted) {
      if (c == '-' || (c >= '0' && c <= '9')) digits += c;
    }
    Check(digits == std::to_string(value));
  }
  return 0;
}
