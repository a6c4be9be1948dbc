#include "console/wild_pattern.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"

namespace dorv::console {

namespace {

// How often a folded byte turns up in names and descriptions, roughly: the blank
// most, then the letters as English uses them; digits and signs least. The search
// looks for the pattern's least common byte, so that fewer places need a compare.
int Commonness(unsigned char c) {
  static constexpr std::string_view kLetters = "ETAOINSHRDLCUMWFGYPBVKJXQZ";
  if (c == ' ') return 100;
  size_t rank = kLetters.find(static_cast<char>(c));
  return rank == std::string_view::npos ? 0 : static_cast<int>(kLetters.size() - rank);
}

}  // namespace

WildPattern::WildPattern(std::string_view pattern) : folded_(platform::AsciiUpperCased(pattern)) {
  anchor_ = folded_.size();
  int best = 1000;
  for (size_t i = 0; i < folded_.size(); ++i) {
    if (folded_[i] == '?') continue;
    int commonness = Commonness(static_cast<unsigned char>(folded_[i]));
    if (commonness < best) {
      best = commonness;
      anchor_ = i;
    }
  }
  if (anchor_ < folded_.size()) {
    upper_ = static_cast<unsigned char>(folded_[anchor_]);
    lower_ = upper_ >= 'A' && upper_ <= 'Z' ? static_cast<unsigned char>(upper_ | 0x20) : upper_;
  }
}

size_t WildPattern::Find(std::string_view text) const {
  const size_t m = folded_.size();
  if (text.empty()) return std::string_view::npos;
  if (m == 0) return 0;
  if (m > text.size()) return std::string_view::npos;
  if (anchor_ == m) return 0;  // only "?"
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = reinterpret_cast<const unsigned char*>(folded_.data());
  const size_t last = text.size() - m + anchor_;  // the last place the anchor can lie
  const size_t none = last + 1;
  // The next place of the anchor byte in each case; each is looked for again only
  // once it has been passed.
  auto next = [&](unsigned char byte, size_t from) {
    if (from > last) return none;
    const void* hit = std::memchr(t + from, byte, last - from + 1);
    return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - t) : none;
  };
  size_t upper = next(upper_, anchor_);
  size_t lower = lower_ != upper_ ? next(lower_, anchor_) : none;
  while (true) {
    const size_t at = std::min(upper, lower);
    if (at == none) break;
    const unsigned char* start = t + at - anchor_;
    size_t j = 0;
    while (j < m && (p[j] == '?' || platform::AsciiUpper(start[j]) == p[j])) ++j;
    if (j == m) return at - anchor_;
    if (at == upper) upper = next(upper_, at + 1);
    if (at == lower) lower = next(lower_, at + 1);
  }
  return std::string_view::npos;
}

std::vector<std::string_view> WildPattern::LiteralRuns() const {
  std::vector<std::string_view> runs;
  std::string_view rest = folded_;
  while (!rest.empty()) {
    size_t mark = rest.find('?');
    if (mark != 0) runs.push_back(rest.substr(0, mark));
    if (mark == std::string_view::npos) break;
    rest.remove_prefix(mark + 1);
  }
  return runs;
}

}  // namespace dorv::console
