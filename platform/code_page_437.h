// Code page 437: the byte set of every text the programs handle. One table, byte to
// Unicode glyph; the reverse mapping is derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.h"  // AppendUtf8, for writing glyphs

namespace dorv::platform {

// The glyph a screen cell shows for a byte. Bytes below 20h and 7Fh are shown as
// their PC glyphs, never as control characters; a zero byte shows as a blank.
char32_t Cp437ToUnicode(uint8_t byte);

// The code page 437 byte for a typed or passed character: ASCII maps to itself,
// other characters to the byte whose glyph they are, or nothing.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);

// A byte's glyph as UTF-8: every glyph lies below 10000h, so three bytes at most.
struct Utf8Glyph {
  char bytes[3];
  uint8_t length;
};
// Made at compile time, for writers that convert text byte by byte.
extern const std::array<Utf8Glyph, 256> kCp437Utf8Glyphs;

// A byte string as UTF-8 glyphs (for the terminal and for test pictures).
std::string Cp437ToUtf8(std::string_view bytes);

// Folds UTF-8 text to code page 437: characters without a byte are dropped; a
// byte sequence that is not UTF-8 passes unchanged.
std::string Utf8ToCp437(std::string_view text);

// Folds text meant to be UTF-8, such as a host file name: a character the code
// page lacks, and each byte sequence that is not UTF-8, becomes "_".
std::string Utf8ToCp437Underscored(std::string_view text);

// The code page 437 form of UTF-8 text that needs no "_": nothing when a
// character lacks a byte or the text is not UTF-8.
std::optional<std::string> Utf8ToCp437Exact(std::string_view text);

// The same folding for text that arrives in pieces: a character split between
// two pieces is held until its rest arrives.
class Utf8PieceFolder {
 public:
  void Fold(std::string_view piece, std::string& out);
  // After the last piece; true when every byte was UTF-8.
  bool Finish(std::string& out);

 private:
  std::string held_;
  bool valid_ = true;
};

}  // namespace dorv::platform
