/*
 * Converts between code page 437 bytes and Unicode, over two glyph tables that together cover all
 * 256 byte values. GlyphOf reads them; the UTF-8 glyph table is built through it at compile time,
 * the reverse map on first use. The functions that fold UTF-8 text walk it one decoded character
 * at a time and differ in how they treat a character without a byte: drop it, write "_" or give
 * up. Utf8PieceFolder keeps an unfinished character between calls, so Finish has to follow the
 * last Fold.
 */
#include "platform/code_page_437.h"

#include <array>
#include <unordered_map>

namespace dorv::platform {
namespace {

// Glyphs of bytes 00h-1Fh (00h as a blank) and 7Fh-FFh; 20h-7Eh are ASCII.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Index 0 is 7Fh, so a byte's place is its value less 7Fh: 80h is at 1 and gives 00C7h.
constexpr std::array<char32_t, 129> kHigh = {
    0x2302,  // 7Fh
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr char32_t GlyphOf(uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  return kHigh[byte - 0x7F];
}

constexpr Utf8Glyph EncodeGlyph(char32_t cp) {
  Utf8Glyph glyph{};
  if (cp < 0x80) {
    glyph.bytes[0] = static_cast<char>(cp);
    glyph.length = 1;
  } else if (cp < 0x800) {
    glyph.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    glyph.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    glyph.length = 2;
  } else {
    // Byte B0h, glyph 2591h, comes out as E2h 96h 91h. There is no four-byte form, so a table
    // entry must stay below 10000h.
    glyph.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    glyph.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    glyph.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    glyph.length = 3;
  }
  return glyph;
}

// Built once by the first caller and never freed, so it stays usable while other statics are
// destroyed at exit. Glyphs of the low bytes are left out: 00A7h, shown for 15h, finds no byte.
const std::unordered_map<char32_t, uint8_t>& ReverseTable() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<char32_t, uint8_t>;
    // Typed characters: only the upper half; 00h-1Fh are control keys, not glyphs.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      map->emplace(Cp437ToUnicode(static_cast<uint8_t>(byte)), static_cast<uint8_t>(byte));
    }
    return map;
  }();
  return *table;
}

}  // namespace

constexpr std::array<Utf8Glyph, 256> kCp437Utf8Glyphs = [] {
  std::array<Utf8Glyph, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = EncodeGlyph(GlyphOf(static_cast<uint8_t>(byte)));
  return table;
}();

char32_t Cp437ToUnicode(uint8_t byte) { return GlyphOf(byte); }

std::optional<uint8_t> UnicodeToCp437(char32_t code_point) {
  // Control codes pass as themselves, so this does not undo Cp437ToUnicode below 20h: 01h shows as
  // 263Ah, which has no byte here.
  if (code_point < 0x80) return static_cast<uint8_t>(code_point);
  const auto& table = ReverseTable();
  auto it = table.find(code_point);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToCp437(std::string_view text) {
  // Validate the whole text first: anything that is not UTF-8 passes unchanged.
  for (size_t i = 0; i < text.size();) {
    Utf8Character character = DecodeUtf8(text.substr(i));
    // A character cut short at the end counts too, so the result is never part folded and part
    // raw.
    if (character.status != Utf8Character::kComplete) return std::string(text);
    i += character.length;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Character character = DecodeUtf8(text.substr(i));
    if (auto byte = UnicodeToCp437(character.code_point)) out += static_cast<char>(*byte);
    i += character.length;
  }
  return out;
}

std::string Utf8ToCp437Underscored(std::string_view text) {
  Utf8PieceFolder folder;
  std::string out;
  folder.Fold(text, out);
  folder.Finish(out);
  return out;
}

// Stops at the first character it cannot map. Empty text gives an empty string, not nothing.
std::optional<std::string> Utf8ToCp437Exact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Character character = DecodeUtf8(text.substr(i));
    if (character.status != Utf8Character::kComplete) return std::nullopt;
    auto byte = UnicodeToCp437(character.code_point);
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
    i += character.length;
  }
  return out;
}

void Utf8PieceFolder::Fold(std::string_view piece, std::string& out) {
  // Declared outside the branch because piece becomes a view of it and is read until the loop
  // ends.
  std::string joined;
  if (!held_.empty()) {
    joined = held_ + std::string(piece);
    held_.clear();
    piece = joined;
  }
  for (size_t i = 0; i < piece.size();) {
    Utf8Character character = DecodeUtf8(piece.substr(i));
    if (character.status == Utf8Character::kIncomplete) {
      // With C3h closing one piece and A9h opening the next, C3h waits here; the next call joins
      // them to 00E9h and writes 82h.
      held_.assign(piece.substr(i));
      return;
    }
    if (character.status == Utf8Character::kInvalid) {
      valid_ = false;
      out += '_';
    } else {
      out += static_cast<char>(UnicodeToCp437(character.code_point).value_or('_'));
    }
    // An invalid sequence must have a length of at least 1 as well, or the loop would not advance.
    i += character.length;
  }
}

bool Utf8PieceFolder::Finish(std::string& out) {
  // Bytes still held can no longer be completed and become one "_", however many they are. valid_
  // is not set back, so a folder serves one text.
  if (!held_.empty()) {
    valid_ = false;
    out += '_';
    held_.clear();
  }
  return valid_;
}

}  // namespace dorv::platform
