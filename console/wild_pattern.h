// A search text made ready for many texts: the same answer as InStrWild, found
// faster, and the pieces an index of letter triples can check first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::console {

class WildPattern {
 public:
  explicit WildPattern(std::string_view pattern);

  // Whether InStrWild(1, text, pattern) would find it.
  bool FoundIn(std::string_view text) const { return Find(text) != std::string_view::npos; }
  // Where InStrWild would find it, counted from 0; npos when it would not.
  size_t Find(std::string_view text) const;

  size_t size() const { return folded_.size(); }
  // The pattern folded to upper case.
  const std::string& folded() const { return folded_; }
  // The runs of the folded pattern that hold no "?", in order.
  std::vector<std::string_view> LiteralRuns() const;

  // Whether the pattern matches the size() bytes at text.
  bool MatchesAt(const unsigned char* text) const;

 private:
  friend class WildScan;

  // Calls found(q), in increasing order, for each q at or before last where the
  // two chosen bytes of the pattern fit text[q..]; stops when found returns true.
  template <typename Found>
  bool ForEachCandidate(const unsigned char* text, size_t size, Found found) const;

  // A byte folded so that both cases of a letter meet: bit 5 set.
  struct FoldedByte {
    unsigned char mask = 0, value = 0;
  };

  std::string folded_;
  size_t anchor_ = 0;  // the least common byte that is not "?"; size() when none
  size_t second_ = 0;  // the next least common, elsewhere; anchor_ when none
  FoldedByte anchor_byte_, second_byte_;
};

// Where a pattern may begin in one buffer of many short fields (a chunk of packed
// rows), found 16 bytes at a time, then asked field by field: the search of many
// fields costs one pass instead of one per field.
class WildScan {
 public:
  void Scan(const WildPattern& pattern, std::string_view text);
  // Whether pattern.FoundIn(text.substr(begin, end - begin)), for the text scanned
  // (its bytes, wherever they lie now). Each begin is at or after the one before.
  bool FoundIn(std::string_view text, size_t begin, size_t end) { return Find(text, begin, end) != std::string_view::npos; }
  // Where pattern.Find(text.substr(begin, end - begin)) would find it, from begin.
  size_t Find(std::string_view text, size_t begin, size_t end);
  // Calls found(q) for every place q, from begin, where pattern.Find would find
  // the text in text.substr(begin + q, end - begin - q).
  template <typename Found>
  void ForEachMatch(std::string_view text, size_t begin, size_t end, Found found);
  // Whether a match may begin in [begin, end) at all: false tells that no field
  // there holds one. The same order of calls as FoundIn.
  bool MayBeginIn(size_t begin, size_t end) {
    if (all_) return true;
    while (next_ < starts_.size() && starts_[next_] < begin) ++next_;
    return next_ < starts_.size() && starts_[next_] < end;
  }

 private:
  const WildPattern* pattern_ = nullptr;
  std::vector<uint32_t> starts_;  // a superset of the places a match begins
  size_t next_ = 0;
  bool all_ = false;  // a pattern of "?" only, or none: any place may do
};

template <typename Found>
void WildScan::ForEachMatch(std::string_view text, size_t begin, size_t end, Found found) {
  const size_t m = pattern_->size();
  if (end <= begin || end - begin < m) return;
  if (all_) {
    for (size_t q = 0; q <= end - begin - m; ++q) found(q);
    return;
  }
  while (next_ < starts_.size() && starts_[next_] < begin) ++next_;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t k = next_; k < starts_.size() && starts_[k] <= end - m; ++k) {
    if (pattern_->MatchesAt(t + starts_[k])) found(starts_[k] - begin);
  }
}

}  // namespace dorv::console
