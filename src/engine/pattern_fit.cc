#include "engine/pattern_fit.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/similarity_count.h"

namespace quorvin {
namespace {

constexpr double kPatternCheck = 80.0;

#if !defined(__SSE2__)
bool EndsCapture(uint8_t c) { return c == ' ' || c == '?' || c == 0; }
#endif

// For each compared length n, the fewest points that pass the check,
// worked out with the check's own division: a fit then needs none.
struct PassingPoints {
  PassingPoints() {
    for (int n = 1; n <= 256; ++n) {
      int c = 0;
      while (c <= n && SimilarityScore(c, n) < kPatternCheck) ++c;
      least[n] = static_cast<int16_t>(c);
    }
  }
  int16_t least[257] = {};
};

}  // namespace

void LineFit::Load(const uint8_t* line, int n) {
  n_ = std::clamp(n, 0, kMaxLength);
  std::memset(line_, 0, sizeof line_);
  std::memcpy(line_, line, static_cast<size_t>(n_));
  // line_[n_] is the NUL a capture to the line's end appends.
  uint64_t blanks[2] = {};
  ends_[0] = ends_[1] = 0;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i question = _mm_set1_epi8('?');
  const __m128i nul = _mm_setzero_si128();
  for (int b = 0; b < 7; ++b) {
    const __m128i v =
        _mm_load_si128(reinterpret_cast<const __m128i*>(line_ + 16 * b));
    const __m128i is_blank = _mm_cmpeq_epi8(v, blank);
    const uint64_t bl = static_cast<unsigned>(_mm_movemask_epi8(is_blank));
    const uint64_t en = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        is_blank,
        _mm_or_si128(_mm_cmpeq_epi8(v, question), _mm_cmpeq_epi8(v, nul)))));
    blanks[b / 4] |= bl << (16 * (b % 4));
    ends_[b / 4] |= en << (16 * (b % 4));
  }
#else
  for (int p = 0; p < 112; ++p) {
    const uint8_t c = line_[p];
    blanks[p / 64] |= uint64_t{c == ' '} << (p % 64);
    ends_[p / 64] |= uint64_t{EndsCapture(c)} << (p % 64);
  }
#endif
  // Blanks that some character follows: those below n_ - 1.
  const int below = std::max(n_ - 1, 0);
  if (below < 64) {
    blanks[0] &= (uint64_t{1} << below) - 1;
    blanks[1] = 0;
  } else {
    blanks[1] &= (uint64_t{1} << (below - 64)) - 1;
  }
  starts_ = __builtin_popcountll(blanks[0]) + __builtin_popcountll(blanks[1]);
}

// The steps of STRI2TXT, each reduced to what decides its answer: the
// rebuilt sentence is the pattern up to the placeholder word, the captured
// word and the byte that ended it (which agree with the line by
// construction), then the pattern from three places after the
// placeholder word's start; only its agreement with the line is counted.
LineFit::Shape LineFit::ShapeOf(const uint8_t* pattern, int m) {
  // The pattern's word starts, and how many come before the last "#1".
  Shape shape;
  int k = 0;
  for (int i = 0; i < m; ++i) {
    const uint8_t c = pattern[i];
    if (c == '#' && i + 1 < m && pattern[i + 1] == '1') k = shape.starts;
    shape.starts += c == ' ' && i + 1 < m && pattern[i + 1] != ' ';
  }
  // Past the first k blanks: the placeholder word's place, used unchanged
  // in the line.
  int p = 0;
  for (int word = 0; word < k; ++word) {
    while (p < m && pattern[p] != ' ') ++p;
    ++p;
  }
  shape.at = p;
  shape.pairs_before = BlankPairs(pattern, std::min(p, m));
  return shape;
}

int LineFit::Fit(const uint8_t* pattern, int m, const Shape& shape,
                 int* start) const {
  if (shape.starts != starts_) return 0;
  const int p = shape.at;
  if (p >= n_) return 0;
  // The first end from p on: there is one, at n_ at the latest.
  int q;
  if (p >= 64)
    q = p + __builtin_ctzll(ends_[1] >> (p - 64));
  else if ((ends_[0] >> p) != 0)
    q = p + __builtin_ctzll(ends_[0] >> p);
  else
    q = 64 + __builtin_ctzll(ends_[1]);
  if (q == p) return 0;
  // The working line gains a NUL when the capture took its last byte.
  const int n = q == n_ ? n_ + 1 : n_;
  const int rest = std::max(0, m - (p + 3));
  const int compared = std::min(q + 1 + rest, n);
  const int after = compared - (q + 1);  // pattern bytes after the capture
  int count = CountEqual(pattern, line_, p) + (q - p + 1);
  int pairs = shape.pairs_before;
  if (after > 0) {
    const uint8_t* tail = pattern + p + 3;
    count += CountEqual(tail, line_ + q + 1, after);
    pairs += BlankPairs(tail, after);
    pairs += line_[q] == ' ' && tail[0] == ' ';
  }
  static const PassingPoints passing;
  if (count - pairs < passing.least[compared]) return 0;
  *start = p;
  return q - p;
}

}  // namespace quorvin
