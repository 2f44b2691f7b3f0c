// The counts a similarity score is made of: the pieces CHECKSIM adds up,
// and LineMatcher, a line prepared once for the rule scan, which compares it
// with every rule. PlainCountEqual says what every count here counts; where
// the machine has them, the counts run the vector kernels of
// similarity_simd.h instead, which must give the same numbers.
#ifndef QUORVIN_ENGINE_SIMILARITY_COUNT_H_
#define QUORVIN_ENGINE_SIMILARITY_COUNT_H_

#include <algorithm>
#include <cstdint>

#include "engine/similarity_simd.h"

namespace quorvin {

// count points over a first text of n characters, as a percentage: count
// divided by n, then multiplied by 100; 0 when n is 0.
inline double SimilarityScore(int count, int n) {
  if (n == 0) return 0.0;
  return static_cast<double>(count) / static_cast<double>(n) * 100.0;
}

// The blanks among text[0] to text[n-1] that another blank follows, one
// pair at a time: what BlankPairs counts.
int PlainBlankPairs(const uint8_t* text, int n);
// The same, eight bytes at a time.
int BlankPairs(const uint8_t* text, int n);

// Positions 0 to n-1 where a and b hold the same byte, one at a time.
int PlainCountEqual(const uint8_t* a, const uint8_t* b, int n);

// The same count, in wide compares where the machine has them. Reads a and
// b only below n.
inline int CountEqual(const uint8_t* a, const uint8_t* b, int n) {
#if defined(__SSE2__)
  return simd::CountEqual(a, b, n);
#else
  return PlainCountEqual(a, b, n);
#endif
}

// Row k holds 1 at the positions below k, 0 elsewhere.
struct PrefixMasks {
  constexpr PrefixMasks() {
    for (int k = 0; k <= 16; ++k)
      for (int i = 0; i < 16; ++i) rows[k][i] = i < k ? 1 : 0;
  }
  alignas(16) uint8_t rows[17][16] = {};
};
inline constexpr PrefixMasks kPrefixMasks{};

// A line of up to 99 characters prepared for the rule scan, where it is
// compared with every rule: its blank pairs counted once, its bytes laid out
// for wide compares.
class LineMatcher {
 public:
  static constexpr int kMaxLength = 99;
  // How many bytes past a text Count() may read.
  static constexpr int kReadAhead = 112;
  // Lines up to this long fit one block and may use CountShort().
  static constexpr int kShortLength = 16;  // a row of kPrefixMasks

  // Takes line[0] to line[n-1], n cut to 0..kMaxLength.
  void Load(const uint8_t* line, int n);
  int length() const { return n_; }
  int blank_pairs() const { return pairs_; }
  // Positions below min(length(), text_length) where text equals the line.
  int Count(const uint8_t* text, int text_length) const;
  // The same for a line of at most kShortLength characters, in one compare
  // without a loop and with the positions to count looked up rather than
  // worked out: most typed lines are that short.
  int CountShort(const uint8_t* text, int text_length) const;
  // The rule scan's loop over a chunk of records, each stride bytes at
  // records + stride * j (a length byte, then the text, its length cut to
  // stride - 1): the first j from first on, below end, whose kinds[j] is
  // stop_kind or whose text's Count() reaches to_beat; end when none.
  // Reads kReadAhead bytes past each text.
  int32_t FirstReaching(const uint8_t* records, int stride,
                        const uint8_t* kinds, int32_t first, int32_t end,
                        uint8_t stop_kind, int to_beat) const;

 private:
  alignas(16) uint8_t bytes_[kReadAhead] = {};
  int n_ = 0;
  int short_limit_ = 0;  // min(n_, kShortLength)
  int blocks_ = 0;
  int pairs_ = 0;
};

// Inline: the rule scan calls them once per rule.
inline int LineMatcher::Count(const uint8_t* text, int text_length) const {
  const int compared = std::min(n_, text_length);
#if defined(__SSE2__)
  // The number of blocks depends on the line alone, so the kernel's loop is
  // the same for every rule.
  return simd::CountEqualBlocks(bytes_, text, blocks_, compared);
#else
  return PlainCountEqual(bytes_, text, compared);
#endif
}

inline int LineMatcher::CountShort(const uint8_t* text, int text_length) const {
#if defined(__SSE2__)
  const int k = std::clamp(text_length, 0, short_limit_);
  return simd::CountEqualMasked(bytes_, text, kPrefixMasks.rows[k]);
#else
  return PlainCountEqual(bytes_, text, std::min(n_, text_length));
#endif
}

inline int32_t LineMatcher::FirstReaching(const uint8_t* records, int stride,
                                          const uint8_t* kinds, int32_t first,
                                          int32_t end, uint8_t stop_kind,
                                          int to_beat) const {
  const int cap = std::min(n_, stride - 1);
#if defined(__SSE2__)
  // A loop for each number of blocks, so that the block loop unrolls and
  // the line stays in registers: every rule of a chunk runs it.
  switch (blocks_) {
#define QUORVIN_FIRST_REACHING(B)                                             \
  case B:                                                                     \
    return simd::FirstReaching<B>(bytes_, records, stride, kinds, first, end, \
                                  stop_kind, cap, to_beat)
    QUORVIN_FIRST_REACHING(1);
    QUORVIN_FIRST_REACHING(2);
    QUORVIN_FIRST_REACHING(3);
    QUORVIN_FIRST_REACHING(4);
    QUORVIN_FIRST_REACHING(5);
    QUORVIN_FIRST_REACHING(6);
    QUORVIN_FIRST_REACHING(7);
#undef QUORVIN_FIRST_REACHING
    default:
      break;
  }
#endif
  for (int32_t j = first; j < end; ++j) {
    if (kinds[j] == stop_kind) return j;
    const uint8_t* rec = records + static_cast<size_t>(j) * stride;
    if (PlainCountEqual(bytes_, rec + 1, std::min<int>(rec[0], cap)) >= to_beat)
      return j;
  }
  return end;
}

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_SIMILARITY_COUNT_H_
