// The one-word search, WordFinder: the word's first and last bytes compared
// at 16 start positions at a time where the machine has SSE2, each place
// where both agree then compared whole.
#include <cstring>

#include "engine/word_search.h"
#include "store/record_codec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin {
namespace {

bool MatchAt(const uint8_t* text, int n, int i, const uint8_t* word, int m) {
  if (std::memcmp(text + i, word, static_cast<size_t>(m)) != 0) return false;
  return i + m == n || text[i + m] == ' ';
}

// The word, laid out for the search, with its constants made once.
struct Needle {
  explicit Needle(const Str255& w) : word(w.data()), m(w.length()) {
#if defined(__SSE2__)
    if (m > 0) {
      first = _mm_set1_epi8(static_cast<char>(word[0]));
      final = _mm_set1_epi8(static_cast<char>(word[m - 1]));
    }
#endif
  }
  const uint8_t* word;
  int m;
#if defined(__SSE2__)
  __m128i first = _mm_setzero_si128();
  __m128i final = _mm_setzero_si128();
#endif
};

#if defined(__SSE2__)
// Start positions i .. i+15 where the word's first and last bytes agree.
inline __attribute__((always_inline)) uint64_t Candidates(const Needle& w,
                                                          const uint8_t* text,
                                                          int i) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
  __m128i b =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + w.m - 1));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpeq_epi8(a, w.first), _mm_cmpeq_epi8(b, w.final))));
}
#endif

inline __attribute__((always_inline)) bool Holds(const Needle& w,
                                                 const uint8_t* text, int n) {
  const int m = w.m;
  if (m == 0) return true;  // an empty word ends wherever the text does
  const int last = n - m;   // the last start position (0-based) that fits
  if (last < 0) return false;
#if defined(__SSE2__)
  // The first 64 starts are taken in one go whatever the text's length, so
  // the usual short line costs no mispredicted loop exit.
  uint64_t mask = Candidates(w, text, 0) | Candidates(w, text, 16) << 16 |
                  Candidates(w, text, 32) << 32 | Candidates(w, text, 48) << 48;
  if (last < 63) mask &= (uint64_t{2} << last) - 1;
  while (mask != 0) {
    if (MatchAt(text, n, __builtin_ctzll(mask), w.word, m)) return true;
    mask &= mask - 1;
  }
  for (int i = 64; i <= last; i += 16) {
    uint64_t more = Candidates(w, text, i);
    if (last - i < 15) more &= (uint64_t{2} << (last - i)) - 1;
    while (more != 0) {
      if (MatchAt(text, n, i + __builtin_ctzll(more), w.word, m)) return true;
      more &= more - 1;
    }
  }
  return false;
#else
  for (int i = 0; i <= last; ++i)
    if (text[i] == w.word[0] && MatchAt(text, n, i, w.word, m)) return true;
  return false;
#endif
}

}  // namespace

bool WordFinder::In(const uint8_t* text, int n) const {
  return Holds(Needle(*word_), text, n);
}

int32_t WordFinder::LastIn(const uint8_t* at, int32_t last,
                           int record_size) const {
  const Needle needle(*word_);
  for (int32_t j = last; j >= 0; --j) {
    const RecordText text = TextOf(at + j * record_size, record_size);
    if (Holds(needle, text.chars, text.length)) return j;
  }
  return -1;
}

}  // namespace quorvin
