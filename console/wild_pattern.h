// A search text made ready for many texts: the same answer as InStrWild, found
// faster, and the pieces an index of letter triples can check first.
#pragma once

#include <cstddef>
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

 private:
  std::string folded_;
  size_t anchor_ = 0;  // the least common byte that is not "?"
  unsigned char upper_ = 0, lower_ = 0;
};

}  // namespace dorv::console
