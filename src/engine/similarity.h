// CHECKSIM: how closely a second text agrees with a first, position by
// position, as a percentage of the first text's length. Also the 8000-byte
// TEXTTYPE block with RESETTEXT and SMARTEQUAL.
#ifndef QUORVIN_ENGINE_SIMILARITY_H_
#define QUORVIN_ENGINE_SIMILARITY_H_

#include <algorithm>
#include <cstdint>

#include "base/short_string.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin {

// The rule scan applies a class rule only above this score, strictly.
constexpr int16_t GOODSIM = 80;

// One point for every position i of first (1 to its length n) where second
// holds the same byte, minus one for every blank of first that another blank
// follows; divided by n, then multiplied by 100. Never above 100; an empty
// first text scores 0, which applies no rule and raises no best score.
double CHECKSIM(const Str255& first, const Str255& second);

// The pieces CHECKSIM is made of, for the rule scan's inner loop, which
// counts the blank pairs of its line once rather than once per rule.
int BlankPairs(const uint8_t* text, int n);
// Positions 0 to n-1 where a and b hold the same byte.
int CountEqual(const uint8_t* a, const uint8_t* b, int n);
inline double SimilarityScore(int count, int n) {
  if (n == 0) return 0.0;
  return static_cast<double>(count) / static_cast<double>(n) * 100.0;
}

// A line of up to 99 characters prepared for the rule scan, where it is
// compared with every rule: its blank pairs counted once, its bytes laid out
// for wide compares.
class LineMatcher {
 public:
  static constexpr int kMaxLength = 99;
  // How many bytes past a text Count() may read.
  static constexpr int kReadAhead = 112;
  // Lines up to this long fit one block and may use CountShort().
  static constexpr int kShortLength = 16;

  void Load(const uint8_t* line, int n);
  int length() const { return n_; }
  int blank_pairs() const { return pairs_; }
  // Positions below min(length(), text_length) where text equals the line.
  int Count(const uint8_t* text, int text_length) const;
  // The same for a line of at most kShortLength characters, in one compare
  // without a loop and with the positions to count looked up rather than
  // worked out: most typed lines are that short.
  int CountShort(const uint8_t* text, int text_length) const;

 private:
  alignas(16) uint8_t bytes_[kReadAhead] = {};
  // Row k holds 1 at the positions below min(k, length()), 0 elsewhere.
  alignas(16) uint8_t short_masks_[kShortLength + 1][16] = {};
  int n_ = 0;
  int blocks_ = 0;
  int pairs_ = 0;
};

// Inline: the rule scan calls it once per rule.
inline int LineMatcher::Count(const uint8_t* text, int text_length) const {
  const int compared = std::min(n_, text_length);
#if defined(__SSE2__)
  // The number of blocks depends on the line alone, so the loop is the same
  // for every rule; positions at or past `compared` are masked off.
  const __m128i limit = _mm_set1_epi8(static_cast<char>(compared));
  const __m128i step = _mm_set1_epi8(16);
  __m128i index =
      _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i acc = _mm_setzero_si128();
  for (int b = 0; b < blocks_; ++b) {
    __m128i t =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * b));
    __m128i l =
        _mm_load_si128(reinterpret_cast<const __m128i*>(bytes_ + 16 * b));
    __m128i hit =
        _mm_and_si128(_mm_cmpeq_epi8(t, l), _mm_cmplt_epi8(index, limit));
    acc = _mm_sub_epi8(acc, hit);  // a hit is -1
    index = _mm_add_epi8(index, step);
  }
  __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
#else
  return CountEqual(bytes_, text, compared);
#endif
}

inline int LineMatcher::CountShort(const uint8_t* text, int text_length) const {
#if defined(__SSE2__)
  const int k = std::clamp(text_length, 0, kShortLength);
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes_));
  const __m128i mask =
      _mm_load_si128(reinterpret_cast<const __m128i*>(short_masks_[k]));
  // Equal bytes are -1; masked to 1 at the positions that count.
  const __m128i ones = _mm_and_si128(_mm_cmpeq_epi8(t, l), mask);
  const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
#else
  return CountEqual(bytes_, text, std::min(n_, text_length));
#endif
}

struct TEXTTYPE {
  uint8_t chars[8000];  // positions 1 to 8000 are chars[0] to chars[7999]
  uint8_t at(int pos) const { return chars[pos - 1]; }
};

// Every one of the 8000 positions becomes NUL.
void RESETTEXT(TEXTTYPE& block);
// All 255 character positions become NUL; the length stays.
void RESETTEXT(Str255& s);
// A cleared block holding s at positions 1 to its length.
TEXTTYPE SMARTEQUAL(const Str255& s);

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_SIMILARITY_H_
