// The search image's posting lists: any bytes decode to a list that holds, or to
// a failure, never a read past them; and a list encoded decodes to itself.
// Input: two bytes giving the number of pieces in the image, one the count the
// list claims, then the list's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "store/search_image.h"

namespace {

using dorv::store::detail::DecodePostings;
using dorv::store::detail::EncodePostings;

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int64_t universe = (data[0] << 8 | data[1]) + 1;
  const int64_t count = data[2];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);
  std::vector<uint32_t> pieces;
  if (DecodePostings(bytes, count, universe, pieces)) {
    Check(static_cast<int64_t>(pieces.size()) == count);
    for (size_t i = 0; i < pieces.size(); ++i) {
      Check(pieces[i] < universe && (i == 0 || pieces[i] > pieces[i - 1]));
    }
  }
  // The input's bytes as a set of pieces, encoded and read back.
  std::vector<uint32_t> chosen;
  for (int64_t piece = 0; piece < universe && static_cast<size_t>(piece / 8) < bytes.size(); ++piece) {
    if (static_cast<unsigned char>(bytes[static_cast<size_t>(piece / 8)]) >> (piece % 8) & 1) {
      chosen.push_back(static_cast<uint32_t>(piece));
    }
  }
  std::vector<uint32_t> decoded;
  Check(DecodePostings(EncodePostings(chosen, universe), static_cast<int64_t>(chosen.size()), universe, decoded));
  Check(decoded == chosen);
  return 0;
}
