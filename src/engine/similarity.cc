#include "engine/similarity.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin {

int BlankPairs(const uint8_t* text, int n) {
  int pairs = 0;
  for (int i = 0; i + 1 < n; ++i)
    pairs += (text[i] == ' ' && text[i + 1] == ' ');
  return pairs;
}

int CountEqual(const uint8_t* a, const uint8_t* b, int n) {
  int count = 0;
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    count += __builtin_popcount(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))));
  }
#endif
  for (; i < n; ++i) count += (a[i] == b[i]);
  return count;
}

void LineMatcher::Load(const uint8_t* line, int n) {
  n_ = n < 0 ? 0 : (n > kMaxLength ? kMaxLength : n);
  std::memset(bytes_, 0, sizeof bytes_);
  std::memcpy(bytes_, line, static_cast<size_t>(n_));
  blocks_ = (n_ + 15) / 16;
  pairs_ = BlankPairs(bytes_, n_);
  for (int k = 0; k <= kShortLength; ++k) {
    for (int i = 0; i < 16; ++i)
      short_masks_[k][i] = i < std::min(k, n_) ? 1 : 0;
  }
}

double CHECKSIM(const Str255& first, const Str255& second) {
  const int n = first.length();
  // Positions past the second text's end hold no character and never match.
  int count =
      CountEqual(first.data(), second.data(), std::min(n, second.length()));
  count -= BlankPairs(first.data(), n);
  return SimilarityScore(count, n);
}

void RESETTEXT(TEXTTYPE& block) {
  std::memset(block.chars, 0, sizeof block.chars);
}

void RESETTEXT(Str255& s) {
  int length = s.length();
  std::memset(s.mutable_data(), 0, 255);
  s.SetLength(length);
}

TEXTTYPE SMARTEQUAL(const Str255& s) {
  TEXTTYPE block;
  RESETTEXT(block);
  std::memcpy(block.chars, s.data(), static_cast<size_t>(s.length()));
  return block;
}

}  // namespace quorvin
