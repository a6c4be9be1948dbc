#include "console/wild_pattern.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DORV_SCAN_AVX2 1
#if __has_include(<sys/platform/x86.h>)
// The header is C: its _Bool is no C++ type for clang.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif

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

namespace {

// Setting bit 5 maps exactly the two cases of one letter to the same byte, and
// nothing else to it; any other byte is compared as it is.
struct Fold {
  unsigned char mask, value;
};

Fold FoldOf(unsigned char upper) {
  if (upper >= 'A' && upper <= 'Z') return {0x20, static_cast<unsigned char>(upper | 0x20)};
  return {0, upper};
}

}  // namespace

WildPattern::WildPattern(std::string_view pattern) : folded_(platform::AsciiUpperCased(pattern)) {
  // The two least common bytes that are not "?", the second elsewhere and, when it
  // can be, another byte: together they leave few places to compare.
  auto least_common = [this](size_t other) {
    size_t chosen = other;
    int best = 1000;
    for (size_t i = 0; i < folded_.size(); ++i) {
      if (i == other || folded_[i] == '?') continue;
      int commonness = Commonness(static_cast<unsigned char>(folded_[i]));
      if (other < folded_.size() && folded_[i] == folded_[other]) commonness += 200;
      if (commonness < best) {
        best = commonness;
        chosen = i;
      }
    }
    return chosen;
  };
  anchor_ = least_common(folded_.size());
  if (anchor_ == folded_.size()) return;
  second_ = least_common(anchor_);
  Fold a = FoldOf(static_cast<unsigned char>(folded_[anchor_]));
  Fold b = FoldOf(static_cast<unsigned char>(folded_[second_]));
  anchor_byte_ = {a.mask, a.value};
  second_byte_ = {b.mask, b.value};
}

bool WildPattern::MatchesAt(const unsigned char* text) const {
  const auto* p = reinterpret_cast<const unsigned char*>(folded_.data());
  for (size_t j = 0; j < folded_.size(); ++j) {
    if (p[j] != '?' && platform::AsciiUpper(text[j]) != p[j]) return false;
  }
  return true;
}

template <typename Found>
bool WildPattern::ForEachCandidate(const unsigned char* t, size_t size, Found found) const {
  const size_t m = folded_.size();
  if (size < m) return false;
  const size_t a = anchor_, b = second_;
  const FoldedByte fa = anchor_byte_, fb = second_byte_;
  const size_t last = size - m;  // the last place a match can begin
  size_t q = 0;
#if defined(__SSE2__)
  const size_t reach = std::max(a, b) + 16;
  if (size >= reach) {
    const __m128i mask_a = _mm_set1_epi8(static_cast<char>(fa.mask));
    const __m128i value_a = _mm_set1_epi8(static_cast<char>(fa.value));
    const __m128i mask_b = _mm_set1_epi8(static_cast<char>(fb.mask));
    const __m128i value_b = _mm_set1_epi8(static_cast<char>(fb.value));
    for (; q + reach <= size; q += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + q + a));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + q + b));
      __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(x, mask_a), value_a),
                                   _mm_cmpeq_epi8(_mm_or_si128(y, mask_b), value_b));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits));
      while (bits != 0) {
        size_t at = q + static_cast<size_t>(__builtin_ctz(bits));
        if (at > last) return false;
        if (found(at)) return true;
        bits &= bits - 1;
      }
    }
  }
#endif
  for (; q <= last; ++q) {
    if ((t[q + a] | fa.mask) == fa.value && (t[q + b] | fb.mask) == fb.value && found(q)) return true;
  }
  return false;
}

size_t WildPattern::Find(std::string_view text) const {
  const size_t m = folded_.size();
  if (text.empty()) return std::string_view::npos;
  if (m == 0) return 0;
  if (m > text.size()) return std::string_view::npos;
  if (anchor_ == m) return 0;  // only "?"
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = std::string_view::npos;
  ForEachCandidate(t, text.size(), [&](size_t q) {
    if (!MatchesAt(t + q)) return false;
    at = q;
    return true;
  });
  return at;
}

#if defined(DORV_SCAN_AVX2)
namespace {

// The places where both chosen bytes fit, 32 at a time, up to where a block of 32
// still fits; returns where it stopped.
__attribute__((target("avx2"))) size_t CandidatesAvx2(const unsigned char* t, size_t size, size_t a, size_t b,
                                                       unsigned char mask_a, unsigned char value_a,
                                                       unsigned char mask_b, unsigned char value_b, size_t last,
                                                       std::vector<uint32_t>& out) {
  const size_t reach = std::max(a, b) + 32;
  size_t q = 0;
  const __m256i ma = _mm256_set1_epi8(static_cast<char>(mask_a));
  const __m256i va = _mm256_set1_epi8(static_cast<char>(value_a));
  const __m256i mb = _mm256_set1_epi8(static_cast<char>(mask_b));
  const __m256i vb = _mm256_set1_epi8(static_cast<char>(value_b));
  for (; q + reach <= size; q += 32) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + q + a));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + q + b));
    __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x, ma), va),
                                    _mm256_cmpeq_epi8(_mm256_or_si256(y, mb), vb));
    auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    while (bits != 0) {
      size_t at = q + static_cast<size_t>(__builtin_ctz(bits));
      if (at > last) return size;
      out.push_back(static_cast<uint32_t>(at));
      bits &= bits - 1;
    }
  }
  return q;
}

bool HasAvx2() {
#if defined(CPU_FEATURE_ACTIVE)
  // What the C library found at its start: the compiler's own check would add a
  // constructor asking the processor again in every run, which a virtual machine
  // makes slow.
  static const bool has = CPU_FEATURE_ACTIVE(AVX2);
#else
  static const bool has = __builtin_cpu_supports("avx2");
#endif
  return has;
}

}  // namespace
#endif

void WildScan::Scan(const WildPattern& pattern, std::string_view text) {
  pattern_ = &pattern;
  starts_.clear();
  next_ = 0;
  all_ = pattern.anchor_ == pattern.size();
  if (all_) return;  // nothing to look for
#if defined(DORV_SCAN_AVX2)
  if (HasAvx2() && text.size() >= pattern.size()) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const size_t last = text.size() - pattern.size();
    const size_t done = CandidatesAvx2(t, text.size(), pattern.anchor_, pattern.second_, pattern.anchor_byte_.mask,
                                       pattern.anchor_byte_.value, pattern.second_byte_.mask,
                                       pattern.second_byte_.value, last, starts_);
    // The rest, fewer than 32 places and more, as the portable path finds them.
    if (done > last) return;
    pattern.ForEachCandidate(t + done, text.size() - done, [this, done](size_t q) {
      starts_.push_back(static_cast<uint32_t>(done + q));
      return false;
    });
    return;
  }
#endif
  pattern.ForEachCandidate(reinterpret_cast<const unsigned char*>(text.data()), text.size(), [this](size_t q) {
    starts_.push_back(static_cast<uint32_t>(q));
    return false;
  });
}

size_t WildScan::Find(std::string_view text, size_t begin, size_t end) {
  constexpr size_t npos = std::string_view::npos;
  const size_t m = pattern_->size();
  if (end <= begin || end - begin < m) return npos;
  if (all_) return 0;  // only "?", or nothing
  while (next_ < starts_.size() && starts_[next_] < begin) ++next_;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t k = next_; k < starts_.size() && starts_[k] <= end - m; ++k) {
    if (pattern_->MatchesAt(t + starts_[k])) return starts_[k] - begin;
  }
  return npos;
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
