#include "engine/memory_lookup.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin {
namespace {

// 257 records of 255 bytes: just under 64 KiB a read.
constexpr int32_t kChunkRecords = 257;
constexpr int kPad = 64;

bool MatchAt(const uint8_t* text, int n, int i, const uint8_t* word, int m) {
  if (std::memcmp(text + i, word, static_cast<size_t>(m)) != 0) return false;
  return i + m == n || text[i + m] == ' ';
}

}  // namespace

bool HoldsWordPadded(const uint8_t* text, int n, const uint8_t* word, int m) {
  if (m == 0) return true;  // an empty word ends wherever the text does
  const int last = n - m;   // the last start position (0-based) that fits
  if (last < 0) return false;
#if defined(__SSE2__)
  // Filter on the word's first and last byte, 16 starts at a time; only the
  // rare starts where both agree are compared in full.
  const __m128i first = _mm_set1_epi8(static_cast<char>(word[0]));
  const __m128i final = _mm_set1_epi8(static_cast<char>(word[m - 1]));
  for (int i = 0; i <= last; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + m - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    if (last - i < 15) mask &= (1u << (last - i + 1)) - 1u;
    while (mask != 0) {
      int j = __builtin_ctz(mask);
      if (MatchAt(text, n, i + j, word, m)) return true;
      mask &= mask - 1;
    }
  }
  return false;
#else
  for (int i = 0; i <= last; ++i)
    if (text[i] == word[0] && MatchAt(text, n, i, word, m)) return true;
  return false;
#endif
}

int16_t FINDIT(const Str255& word, int16_t first, DataFile& brain) {
  alignas(64) uint8_t buf[kChunkRecords * kBrainRecordSize + kPad];
  std::memset(buf + kChunkRecords * kBrainRecordSize, 0, kPad);
  int16_t result = -1;
  if (first < 0 || brain.record_size != kBrainRecordSize) return result;
  int32_t record = first;
  for (;;) {
    int32_t got = ReadRecords(brain, record, buf, kChunkRecords);
    for (int32_t j = 0; j < got; ++j) {
      const uint8_t* rec = buf + j * kBrainRecordSize;
      int n = std::min<int>(rec[0], kBrainRecordSize - 1);
      if (HoldsWordPadded(rec + 1, n, word.data(), word.length()))
        result = static_cast<int16_t>(record + j);
    }
    // A short read means the end of the file: no need to ask again.
    if (got < kChunkRecords) break;
    record += got;
  }
  return result;
}

}  // namespace quorvin
