// A description file of any bytes, fed in pieces of any size, gives what the same
// file gives in one piece: never more than one description per name, never a
// line end inside one, never more than the column holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cataloguer/cataloguing/disk_loading.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

using dorv::cataloguer::DescriptionIndex;
using dorv::cataloguer::DescriptionParser;

DescriptionIndex Load(const std::vector<std::string>& names, std::string_view file, size_t piece, bool utf8) {
  DescriptionIndex index(names, names, utf8);
  DescriptionParser parser(index);
  for (size_t at = 0; at < file.size(); at += piece) parser.Feed(file.substr(at, piece));
  parser.Finish();
  return index;
}

}  // namespace

// The first byte: the piece size (1 to 64); the second: how many names (0 to 7),
// each ending at a zero byte and given as short and as long names, and in bit 3
// whether the file counts as UTF-8; then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = (data[0] & 0x3F) + 1;
  size_t count = data[1] & 0x07;
  const bool utf8 = (data[1] & 0x08) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<std::string> names;
  while (count-- > 0 && !rest.empty()) {
    const size_t end = rest.find('\0');
    names.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const DescriptionIndex whole = Load(names, rest, rest.size() + 1, utf8);
  const DescriptionIndex pieces = Load(names, rest, piece, utf8);
  for (const std::string& name : names) {
    auto by_name = dorv::cataloguer::DescriptionFor(pieces, name, "LONG NAME");
    Check(by_name == dorv::cataloguer::DescriptionFor(whole, name, "LONG NAME"));
    auto by_long_name = pieces.ForLongName(name);
    Check(by_long_name == whole.ForLongName(name));
    for (const auto& found : {by_name, by_long_name}) {
      if (found) {
        Check(found->size() <= dorv::cataloguer::kDescriptionBytes);
        Check(found->find('\r') == std::string::npos && found->find('\n') == std::string::npos);
      }
    }
  }
  return 0;
}
