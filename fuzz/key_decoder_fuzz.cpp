// Random terminal input never crashes the key decoder, never yields a code outside
// the PC's range, and never leaves it waiting once the pause is over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/key_decoder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void DrainKeys(dorv::platform::KeyDecoder& decoder) {
  while (auto key = decoder.Next()) Check(*key != 0 && *key >= -255 && *key <= 255);
}

}  // namespace

// The first byte splits the rest into reads of 1 to 16 bytes; a read whose first
// byte is 00h is preceded by a pause (Flush), as when the wait for a lone Esc ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A decoder of its own, so that a crash input reproduces by itself.
  dorv::platform::KeyDecoder decoder;
  size_t chunk = (data[0] & 0x0F) + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t at = 0; at < input.size(); at += chunk) {
    std::string_view read = input.substr(at, chunk);
    if (read[0] == '\0') decoder.Flush();
    decoder.Feed(read);
    DrainKeys(decoder);
  }
  decoder.Flush();
  Check(!decoder.incomplete());
  DrainKeys(decoder);
  return 0;
}
