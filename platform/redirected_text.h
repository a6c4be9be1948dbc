// Redirected standard output as text in the locale's characters. DOS wrote its
// plain text in the machine's code page; here the locale's character set plays
// that part: in a UTF-8 locale every byte goes out as the glyph the screen shows
// for it and lines end in LF, in any other the bytes and CR LF are kept.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace dorv::platform {

enum class TextEncoding {
  kCodePage437,  // the bytes as they are, lines ending in CR LF
  kUtf8,         // each byte as its glyph in UTF-8, lines ending in LF
};

// From the first non-empty of LC_ALL, LC_CTYPE and LANG: UTF-8 when its codeset
// (after the ".", up to any "@") is UTF-8 or utf8 in any case.
TextEncoding LocaleTextEncoding(const Environment& environment);

struct GlyphRun {
  size_t read = 0;     // bytes of the text taken
  size_t written = 0;  // bytes put into the output
};

// Converts as much of `text` as fits into `out` (which holds at least 3 bytes):
// each byte as its glyph, but with `line_ends` each CR LF pair as one LF. A pair
// is never split between two runs.
GlyphRun Cp437ToUtf8Text(std::string_view text, std::span<char> out, bool line_ends);

// Text whose lines each end in CR LF, in the encoding.
std::string EncodedLines(std::string_view lines, TextEncoding encoding);

}  // namespace dorv::platform
