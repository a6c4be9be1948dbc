#include "console/strings.h"

#include <cstdint>
#include <cstring>

#include "platform/ascii.h"

namespace dorv::console {
namespace {

constexpr unsigned char Fold(unsigned char c) { return platform::AsciiUpper(c); }

// Does pattern match text at p? Folded compare, "?" matching any byte; the caller
// has checked that the pattern fits.
bool MatchesAt(const unsigned char* text, const unsigned char* pattern, size_t length) {
  for (size_t j = 0; j < length; ++j) {
    if (pattern[j] != '?' && Fold(text[j]) != Fold(pattern[j])) return false;
  }
  return true;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Lengths and positions are unsigned to the callers: a negative value is very large.
size_t Unsigned(int value) { return value < 0 ? std::string_view::npos : static_cast<size_t>(value); }

bool IsBlank(char c) { return c == ' ' || c == '\0'; }

// Searches text[from, last] (0-based candidate starts) for the pattern. The scan looks
// for the first byte of the pattern that is not "?", so most positions cost one compare.
size_t FindFrom(std::string_view text, std::string_view pattern, size_t from) {
  const size_t last = text.size() - pattern.size();  // caller: pattern fits
  const unsigned char* t = Bytes(text);
  const unsigned char* p = Bytes(pattern);
  size_t anchor = 0;
  while (anchor < pattern.size() && p[anchor] == '?') ++anchor;
  if (anchor == pattern.size()) return from <= last ? from : std::string_view::npos;

  const unsigned char wanted = p[anchor];
  const bool letter = Fold(wanted) >= 'A' && Fold(wanted) <= 'Z';
  const unsigned char lower = static_cast<unsigned char>(wanted | 0x20);
  for (size_t q = from + anchor; q <= last + anchor;) {
    if (letter) {
      // Only 'A' and 'a' give 'a' when ORed with 20h.
      while (q <= last + anchor && static_cast<unsigned char>(t[q] | 0x20) != lower) ++q;
      if (q > last + anchor) break;
    } else {
      const void* hit = std::memchr(t + q, wanted, last + anchor - q + 1);
      if (!hit) break;
      q = static_cast<size_t>(static_cast<const unsigned char*>(hit) - t);
    }
    const size_t start = q - anchor;
    if (MatchesAt(t + start, p, pattern.size())) return start;
    ++q;
  }
  return std::string_view::npos;
}

}  // namespace

int InStrWild(int start, std::string_view text, std::string_view pattern) {
  if (start < 1 || text.empty() || static_cast<size_t>(start) > text.size()) return 0;
  if (pattern.empty()) return start;
  if (pattern.size() > text.size()) return 0;
  size_t from = static_cast<size_t>(start) - 1;
  if (from > text.size() - pattern.size()) return 0;
  size_t found = FindFrom(text, pattern, from);
  return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

int InStrRevWild(int limit, std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return 0;
  if (pattern.empty()) return limit == -1 ? static_cast<int>(text.size()) + 1 : limit;
  long long end = static_cast<long long>(text.size());
  if (limit != -1 && limit + static_cast<long long>(pattern.size()) - 1 <= end) {
    end = limit + static_cast<long long>(pattern.size()) - 1;
  }
  const unsigned char* t = Bytes(text);
  const unsigned char* p = Bytes(pattern);
  for (long long start = end - static_cast<long long>(pattern.size()) + 1; start >= 1; --start) {
    if (MatchesAt(t + start - 1, p, pattern.size())) return static_cast<int>(start);
  }
  return 0;
}

int CountMatches(std::string_view text, std::string_view pattern) {
  if (text.empty() || pattern.empty()) return 0;
  int count = 0;
  size_t i = 0;
  while (i + pattern.size() <= text.size()) {
    size_t j = 0;
    while (j < pattern.size() && (pattern[j] == '?' || pattern[j] == text[i + j])) ++j;
    if (j == pattern.size()) {
      ++count;
      i += pattern.size();
    } else {
      ++i;
    }
  }
  return count;
}

void FindInList(const std::vector<std::string>& lines, int first, int& count, std::string& key) {
  for (char& c : key) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  const int examined = count;
  count = -1;
  if (first < 0) return;
  // The first element is examined whatever count says; none past the list's end.
  for (int i = 0; i == 0 || i <= examined; ++i) {
    const size_t index = static_cast<size_t>(first) + static_cast<size_t>(i);
    if (index >= lines.size()) return;
    const std::string& line = lines[index];
    if (key.empty() || (key.size() <= line.size() && FindFrom(line, key, 0) != std::string_view::npos)) {
      count = i;
      return;
    }
  }
}

std::string LeftStr(std::string_view text, int n) { return std::string(text.substr(0, Unsigned(n))); }

std::string MidStr(std::string_view text, int start, int n) {
  size_t from = start == 0 ? 0 : Unsigned(start) - 1;
  if (from >= text.size()) return {};
  return std::string(text.substr(from, Unsigned(n)));
}

std::string RightStr(std::string_view text, int n) {
  size_t length = Unsigned(n);
  if (length >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - length));
}

std::string TrimBlanks(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  return RTrimBlanks(text.substr(begin));
}

size_t RTrimmedLength(std::string_view text) {
  if (text.empty()) return 0;
  if (!IsBlank(text.back())) return text.size();  // the kept bytes of a description, mostly
  // Most descriptions are empty: all blanks, which one compare tells.
  static const std::string kSpaces(256, ' ');
  if (text.size() <= kSpaces.size() && std::memcmp(text.data(), kSpaces.data(), text.size()) == 0) return 0;
  size_t end = text.size();
  // Eight bytes at a time: a byte is a blank or a zero exactly when no bit but 20h
  // is set; 32 at a time through the long padding of a short description.
  constexpr uint64_t kNotBlank = ~UINT64_C(0x2020202020202020);
  while (end >= 32) {
    uint64_t words[4];
    std::memcpy(words, text.data() + end - 32, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & kNotBlank) break;
    end -= 32;
  }
  while (end >= 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + end - 8, 8);
    if (word & kNotBlank) break;
    end -= 8;
  }
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return end;
}

std::string CutFromLeft(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  const std::string_view cut = "...";
  if (width <= cut.size()) return std::string(cut.substr(0, width));
  return std::string(cut) + std::string(text.substr(text.size() - (width - cut.size())));
}

bool HoldsLineEnd(std::string_view text) {
  // An empty view may hold no pointer at all, which memchr must not see.
  return !text.empty() && (std::memchr(text.data(), '\n', text.size()) || std::memchr(text.data(), '\r', text.size()));
}

std::string RTrimBlanks(std::string_view text) { return std::string(text.substr(0, RTrimmedLength(text))); }

void LowerCaseInPlace(std::string& text) {
  for (char& c : text) c = platform::AsciiLower(c);
}

}  // namespace dorv::console
