// The fast matcher against InStrWild, byte for byte: a whole text, then the same
// bytes as one scanned buffer asked field by field, as the search reads a chunk.
// Input: a byte giving the pattern's length (and the fields' width), the
// pattern, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/strings.h"
#include "console/wild_pattern.h"

namespace {

using dorv::console::InStrWild;
using dorv::console::WildPattern;
using dorv::console::WildScan;

size_t Expected(std::string_view text, std::string_view pattern) {
  int found = InStrWild(1, text, pattern);
  return found == 0 ? std::string_view::npos : static_cast<size_t>(found - 1);
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pattern_size = data[0] % 13;
  const size_t field_width = 1 + data[0] / 13 % 19;
  if (size < 1 + pattern_size) return 0;
  const std::string_view pattern(reinterpret_cast<const char*>(data + 1), pattern_size);
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + pattern_size), size - 1 - pattern_size);

  const WildPattern compiled(pattern);
  Check(compiled.Find(text) == Expected(text, pattern));

  WildScan scan;
  scan.Scan(compiled, text);
  for (size_t begin = 0; begin <= text.size(); begin += field_width) {
    const size_t end = std::min(text.size(), begin + field_width);
    const std::string_view field = text.substr(begin, end - begin);
    const size_t expected = Expected(field, pattern);
    Check(scan.MayBeginIn(begin, end) || expected == std::string_view::npos);
    Check(scan.Find(text, begin, end) == expected);
    if (pattern.empty()) continue;
    std::vector<size_t> places;
    scan.ForEachMatch(text, begin, end, [&places](size_t q) { places.push_back(q); });
    size_t next = 0;
    for (size_t q = 0; q + pattern.size() <= field.size(); ++q) {
      if (Expected(field.substr(q, pattern.size()), pattern) != 0) continue;
      Check(next < places.size() && places[next] == q);
      ++next;
    }
    Check(next == places.size());
  }
  return 0;
}
