// The vector kernels of the similarity count, for machines with SSE2: each
// counts the positions where two byte runs agree, exactly as
// PlainCountEqual (similarity_count.h) counts them over the same bytes, and
// differs from it only in speed and in how far past the counted bytes it
// may read. Nothing else in the rule scan or CHECKSIM writes a vector
// instruction. Header only: each runs inside its caller's loop.
#ifndef QUORVIN_ENGINE_SIMILARITY_SIMD_H_
#define QUORVIN_ENGINE_SIMILARITY_SIMD_H_

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin::simd {

#if defined(__SSE2__)

// Positions 0 to n-1 where a and b hold the same byte. Reads a and b only
// below n.
inline int CountEqual(const uint8_t* a, const uint8_t* b, int n) {
  int count = 0;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    count += __builtin_popcount(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))));
  }
  for (; i < n; ++i) count += (a[i] == b[i]);
  return count;
}

// Positions below compared where text equals line, compared over whole
// 16-byte blocks, `blocks` of them, with 0 <= compared <= 16 * blocks <= 127.
// line is 16-byte aligned; line and text are readable for 16 * blocks bytes.
// Positions at or past compared are masked off, so the loop depends on
// blocks alone.
inline int CountEqualBlocks(const uint8_t* line, const uint8_t* text,
                            int blocks, int compared) {
  const __m128i limit = _mm_set1_epi8(static_cast<char>(compared));
  const __m128i step = _mm_set1_epi8(16);
  __m128i index =
      _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i acc = _mm_setzero_si128();
  for (int b = 0; b < blocks; ++b) {
    __m128i t =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * b));
    __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(line + 16 * b));
    __m128i hit =
        _mm_and_si128(_mm_cmpeq_epi8(t, l), _mm_cmplt_epi8(index, limit));
    acc = _mm_sub_epi8(acc, hit);  // a hit is -1
    index = _mm_add_epi8(index, step);
  }
  __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
}

// Positions among the first 16 where text equals line and mask holds 1
// (each of mask's 16 bytes is 0 or 1), in one compare. line and mask are
// 16-byte aligned; 16 bytes of text are readable.
inline int CountEqualMasked(const uint8_t* line, const uint8_t* text,
                            const uint8_t* mask) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(line));
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
  // Equal bytes are -1; masked to 1 at the positions that count.
  const __m128i ones = _mm_and_si128(_mm_cmpeq_epi8(t, l), m);
  const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
  return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
}

#endif  // defined(__SSE2__)

}  // namespace quorvin::simd

#endif  // QUORVIN_ENGINE_SIMILARITY_SIMD_H_
