// The vector kernels of the similarity count, for machines with SSE2: each
// counts the positions where two byte runs agree, exactly as
// PlainCountEqual (similarity_count.h) counts them over the same bytes, and
// differs from it only in speed and in how far past the counted bytes it
// may read. PatternBits and EqualBits give the same compares as bit masks,
// for the pattern fit (pattern_fit.h) to count from, and SameBlocks tells
// the rule scan a pattern it has just fitted. Nothing else in the
// rule scan or CHECKSIM writes a vector instruction. Header only: each runs
// inside its caller's loop.
#ifndef QUORVIN_ENGINE_SIMILARITY_SIMD_H_
#define QUORVIN_ENGINE_SIMILARITY_SIMD_H_

#include <cstdint>
#include <cstring>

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

// 1 at the first 128 bytes, 0 at the next 128: the 16 bytes from
// kPrefixWindow + 128 - c + 16 * b are 1 exactly at the positions of block
// b below c, so one load turns a block's compare into its count there.
alignas(64) inline constexpr uint8_t kPrefixWindow[256] = {
#define QUORVIN_ONES16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
    QUORVIN_ONES16, QUORVIN_ONES16, QUORVIN_ONES16, QUORVIN_ONES16,
    QUORVIN_ONES16, QUORVIN_ONES16, QUORVIN_ONES16, QUORVIN_ONES16,
#undef QUORVIN_ONES16
};

// Byte k of the result: how many positions of block b of the record's
// text below min(length byte, cap) equal line, summed over its kBlocks
// blocks (at most 7 a byte).
template <int kBlocks>
inline __m128i RecordHits(const __m128i* l, const uint8_t* rec, int cap) {
  const int compared = rec[0] < cap ? rec[0] : cap;
  const uint8_t* window = kPrefixWindow + 128 - compared;
  __m128i acc = _mm_setzero_si128();
  for (int b = 0; b < kBlocks; ++b) {
    const __m128i t =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 1 + 16 * b));
    const __m128i m =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * b));
    acc = _mm_add_epi8(acc, _mm_and_si128(_mm_cmpeq_epi8(t, l[b]), m));
  }
  return acc;
}

// The first j from first on, below end, where kinds[j] is stop_kind or
// the record at records + stride * j (a length byte, then its text) has at
// least to_beat positions below min(length byte, cap) where the text equals
// line; end when none. line is 16-byte aligned and readable for 16 *
// kBlocks bytes, and so is each text; 0 <= cap <= 16 * kBlocks <= 112.
template <int kBlocks>
inline int32_t FirstReaching(const uint8_t* line, const uint8_t* records,
                             int stride, const uint8_t* kinds, int32_t first,
                             int32_t end, uint8_t stop_kind, int cap,
                             int to_beat) {
  // A run of pattern rules comes back here rule by rule: each returns
  // before any count.
  if (first < end && kinds[first] == stop_kind) return first;
  __m128i l[kBlocks];
  for (int b = 0; b < kBlocks; ++b)
    l[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(line + 16 * b));
  const __m128i zero = _mm_setzero_si128();
  // Counts are at most 112, so to_beat is cut to what a 16-bit compare
  // holds without changing which counts reach it.
  const int beat = to_beat < 0 ? 0 : (to_beat > 1000 ? 1000 : to_beat);
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(beat - 1));
  const uint32_t stop4 = 0x01010101u * stop_kind;
  int32_t j = first;
  const uint8_t* rec = records + static_cast<size_t>(first) * stride;
  // Four rules at a time, their counts summed and compared together; a
  // group where any of them stops is gone through again one by one.
  for (; j + 4 <= end; j += 4, rec += 4 * stride) {
    uint32_t k;
    std::memcpy(&k, kinds + j, 4);
    k ^= stop4;  // a zero byte is a stop kind
    const bool any_stop = ((k - 0x01010101u) & ~k & 0x80808080u) != 0;
    const __m128i h0 = RecordHits<kBlocks>(l, rec, cap);
    const __m128i h1 = RecordHits<kBlocks>(l, rec + stride, cap);
    const __m128i h2 = RecordHits<kBlocks>(l, rec + 2 * stride, cap);
    const __m128i h3 = RecordHits<kBlocks>(l, rec + 3 * stride, cap);
    // Each rule's two halves added bytewise (at most 14 a byte), then one
    // sum of eight bytes a rule.
    const __m128i a =
        _mm_add_epi8(_mm_unpacklo_epi64(h0, h1), _mm_unpackhi_epi64(h0, h1));
    const __m128i c =
        _mm_add_epi8(_mm_unpacklo_epi64(h2, h3), _mm_unpackhi_epi64(h2, h3));
    // Counts 0 to 3 in the even 16-bit lanes, 0 in the odd ones.
    const __m128i counts =
        _mm_packs_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(c, zero));
    const bool any_reach =
        _mm_movemask_epi8(_mm_cmpgt_epi16(counts, below)) != 0;
    if (!any_stop && !any_reach) continue;
    for (int i = 0; i < 4; ++i) {
      if (kinds[j + i] == stop_kind) return j + i;
      const __m128i sums =
          _mm_sad_epu8(RecordHits<kBlocks>(l, rec + i * stride, cap), zero);
      if (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4) >= to_beat)
        return j + i;
    }
  }
  for (; j < end; ++j, rec += stride) {
    if (kinds[j] == stop_kind) return j;
    const __m128i sums = _mm_sad_epu8(RecordHits<kBlocks>(l, rec, cap), zero);
    if (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4) >= to_beat)
      return j;
  }
  return end;
}

// Bit 16 * b + i of each mask stands for byte i of block b of a text of
// up to four blocks of 16 bytes.
struct PatternMasks {
  uint64_t blank;  // the text holds a blank
  uint64_t hash;   // "#"
  uint64_t one;    // "1"
  uint64_t equal;  // the text's byte is the line's
};

// Over the first 16 * blocks bytes of text and line (blocks <= 4; line
// 16-byte aligned, both readable that far); no bit past them is set.
inline PatternMasks PatternBits(const uint8_t* text, const uint8_t* line,
                                int blocks) {
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i hash = _mm_set1_epi8('#');
  const __m128i one = _mm_set1_epi8('1');
  PatternMasks bits = {0, 0, 0, 0};
  auto mask = [](__m128i hits, int b) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits)))
           << (16 * b);
  };
  for (int b = 0; b < blocks; ++b) {
    const __m128i t =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * b));
    const __m128i l =
        _mm_load_si128(reinterpret_cast<const __m128i*>(line + 16 * b));
    bits.blank |= mask(_mm_cmpeq_epi8(t, blank), b);
    bits.hash |= mask(_mm_cmpeq_epi8(t, hash), b);
    bits.one |= mask(_mm_cmpeq_epi8(t, one), b);
    bits.equal |= mask(_mm_cmpeq_epi8(t, l), b);
  }
  return bits;
}

// Bit 16 * k + i set where a[16 * k + i] == b[16 * k + i], for blocks
// first to end - 1 (0 <= first, end <= 4); no other bit is set. Reads a and
// b only in those blocks.
inline uint64_t EqualBits(const uint8_t* a, const uint8_t* b, int first,
                          int end) {
  uint64_t bits = 0;
  for (int k = first; k < end; ++k) {
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k));
    const __m128i y =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    bits |= static_cast<uint64_t>(
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))))
            << (16 * k);
  }
  return bits;
}

// Whether a[0 .. n-1] and b[0 .. n-1] hold the same bytes, compared in
// blocks of 16: both are readable for 16 * ceil(n / 16) bytes.
inline bool SameBlocks(const uint8_t* a, const uint8_t* b, int n) {
  for (int i = 0; i < n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const unsigned differ =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) &
        0xffffu;
    // Only the bytes below n count.
    const int left = n - i;
    if (left < 16 ? (differ & ((1u << left) - 1)) != 0 : differ != 0)
      return false;
  }
  return true;
}

#endif  // defined(__SSE2__)

}  // namespace quorvin::simd

#endif  // QUORVIN_ENGINE_SIMILARITY_SIMD_H_
