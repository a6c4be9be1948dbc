/*
 * Chooses the encoding of redirected text from the locale and converts code page 437 bytes to it.
 * EncodedLines takes the encoding LocaleTextEncoding picks and, for UTF-8 only, has
 * Cp437ToUtf8Text fill a buffer. That converter reports how far it got, so a caller with a small
 * buffer can go on from there.
 */
#include "platform/redirected_text.h"

#include <algorithm>
#include <cstring>

#include "platform/code_page_437.h"

namespace dorv::platform {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

TextEncoding LocaleTextEncoding(const Environment& environment) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (std::optional<std::string> value = NonEmpty(environment, name)) {
      locale = *value;
      break;
    }
  }
  const size_t dot = locale.find('.');
  if (dot == std::string::npos) return TextEncoding::kCodePage437;
  // "de_DE.UTF-8@euro" leaves "UTF-8"; without an "@", find gives npos and the whole rest stays.
  std::string_view codeset = std::string_view(locale).substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return EqualsIgnoringCase(codeset, "UTF-8") || EqualsIgnoringCase(codeset, "utf8") ? TextEncoding::kUtf8
                                                                                      : TextEncoding::kCodePage437;
}

GlyphRun Cp437ToUtf8Text(std::string_view text, std::span<char> out, bool line_ends) {
  GlyphRun run;
  const size_t room = out.size();
  char* const to = out.data();
  const char* const from = text.data();
  while (run.read < text.size()) {
    // Printable ASCII is itself: most text is runs of it, copied at once.
    size_t end = run.read;
    // Bounded by both the text left and the room left, so the copy below cannot overrun. The
    // loop's one unsigned comparison takes 0x20 to 0x7E: 0x1F wraps to 0xFF and 0x7F gives 0x5F,
    // both refused.
    const size_t limit = run.read + std::min(text.size() - run.read, room - run.written);
    while (end < limit && static_cast<unsigned char>(from[end] - 0x20) < 0x5F) ++end;
    if (end > run.read) {
      std::memcpy(to + run.written, from + run.read, end - run.read);
      run.written += end - run.read;
      run.read = end;
      continue;
    }
    const auto byte = static_cast<unsigned char>(from[run.read]);
    // A CR that ends the text has no LF to pair with and goes out as a glyph.
    if (line_ends && byte == '\r' && run.read + 1 < text.size() && from[run.read + 1] == '\n') {
      if (run.written + 1 > room) break;
      to[run.written++] = '\n';
      run.read += 2;
      continue;
    }
    const Utf8Glyph& glyph = kCp437Utf8Glyphs[byte];
    // A glyph goes in whole or not at all; read still points at its byte for the next run.
    if (run.written + glyph.length > room) break;
    std::memcpy(to + run.written, glyph.bytes, glyph.length);
    run.written += glyph.length;
    ++run.read;
  }
  return run;
}

std::string EncodedLines(std::string_view lines, TextEncoding encoding) {
  if (encoding == TextEncoding::kCodePage437) return std::string(lines);
  // No glyph takes more than three bytes, so one run converts everything: "A\r\n" gets 9 bytes and
  // is cut to 2.
  std::string out(lines.size() * 3, '\0');
  out.resize(Cp437ToUtf8Text(lines, out, true).written);
  return out;
}

}  // namespace dorv::platform
