/*
 * Converts between UTF-8 bytes and code points, one character at a time. The decoder takes length
 * and top bits from the lead byte, adds six bits per continuation byte, and checks the range last.
 */
#include "platform/utf8.h"

namespace dorv::platform {

Utf8Character DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return {Utf8Character::kIncomplete, 0, 0};
  auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {Utf8Character::kComplete, lead, 1};
  size_t length;
  char32_t code_point;
  // C0h and C1h could only start an overlong form, F5h-FFh only a code point
  // past 10FFFFh (or no UTF-8 at all).
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
  } else {
    return {Utf8Character::kInvalid, 0, 1};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Utf8Character::kIncomplete, 0, i};
    auto next = static_cast<unsigned char>(bytes[i]);
    // The offending byte is not counted in the length, so the next decode can start at it.
    if ((next & 0xC0) != 0x80) return {Utf8Character::kInvalid, 0, i};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. E0h 80h AFh gives 2Fh,
  // below 800h, so all three bytes are invalid.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {Utf8Character::kInvalid, 0, length};
  }
  return {Utf8Character::kComplete, code_point, length};
}

// Nothing is checked here: the caller must not pass a surrogate or a value past 10FFFFh.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // 2588h becomes E2h 96h 88h.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace dorv::platform
