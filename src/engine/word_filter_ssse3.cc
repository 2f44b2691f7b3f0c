// WordSetFinder's SSSE3 filter: 16 places at a time, each looked up by its
// last eight bytes in the nibble tables with byte shuffles, the last two
// first and the other six only where an end gets through those.
#include "engine/word_filters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace quorvin::word_filters {
namespace {

#define QUORVIN_SSSE3 "ssse3"

struct Ssse3Filter {
  static constexpr int kPlaces = WordSetFinder::kTailBytes;
  static constexpr int kLooksAt = kPlaces;
  __m128i nibbles[2 * kPlaces];
  __m128i low;
  __m128i blank;

  __attribute__((target(QUORVIN_SSSE3))) explicit Ssse3Filter(
      const WordSetFinder& finder) {
    for (int k = 0; k < 2 * kPlaces; ++k)
      nibbles[k] = _mm_load_si128(
          reinterpret_cast<const __m128i*>(finder.tables().nibbles[k]));
    low = _mm_set1_epi8(0x0f);
    blank = _mm_set1_epi8(' ');
  }
  // The groups whose words can have byte v k places before their end.
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Groups(
      int k, __m128i v) const {
    return _mm_and_si128(
        _mm_shuffle_epi8(nibbles[2 * k], _mm_and_si128(v, low)),
        _mm_shuffle_epi8(nibbles[2 * k + 1],
                         _mm_and_si128(_mm_srli_epi16(v, 4), low)));
  }
  // The byte s + 1 places before each of the 16 places from q: read from
  // q - s - 1, or, within the text's first 16 places, shifted in from the
  // one byte before the text behind zeroes (an end whose bytes would lie
  // further back is too early for a word that long).
  template <int s>
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Before(
      const uint8_t* q, bool first, __m128i b1) const {
    if (s == 0) return b1;
    if (first) return _mm_slli_si128(b1, s);
    QUORVIN_WORD_READ(q - s - 1, 0xffff);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - s - 1));
  }
  __attribute__((target(QUORVIN_SSSE3))) inline uint64_t May(
      const uint8_t* text, int base) const {
    static_assert(kPlaces == 8);
    uint64_t may = 0;
    for (int c = 0; c < 4; ++c) {
      const uint8_t* const q = text + base + 16 * c;
      const bool first = base == 0 && c == 0;
      QUORVIN_WORD_READ(q - 1, 0xffff);
      const __m128i b1 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
      __m128i groups =
          _mm_and_si128(Groups(0, b1), Groups(1, Before<1>(q, first, b1)));
      // Most places of ordinary text are dropped by their last two bytes.
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(groups, _mm_setzero_si128())) ==
          0xffff)
        continue;
      groups = _mm_and_si128(groups,
                             _mm_and_si128(Groups(2, Before<2>(q, first, b1)),
                                           Groups(3, Before<3>(q, first, b1))));
      groups = _mm_and_si128(
          groups,
          _mm_and_si128(_mm_and_si128(Groups(4, Before<4>(q, first, b1)),
                                      Groups(5, Before<5>(q, first, b1))),
                        _mm_and_si128(Groups(6, Before<6>(q, first, b1)),
                                      Groups(7, Before<7>(q, first, b1)))));
      const __m128i none = _mm_cmpeq_epi8(groups, _mm_setzero_si128());
      may |= uint64_t{~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffff}
             << (16 * c);
    }
    return may;
  }
  __attribute__((target(QUORVIN_SSSE3))) inline uint64_t Blanks(
      const uint8_t* p) const {
    QUORVIN_WORD_READ(p, ~uint64_t{0});
    uint64_t mask = 0;
    for (int c = 0; c < 4; ++c) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
      mask |= uint64_t{static_cast<unsigned>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)))}
              << (16 * c);
    }
    return mask;
  }
};

}  // namespace

__attribute__((target(QUORVIN_SSSE3), flatten)) int InSsse3(
    const WordSetFinder& finder, const uint8_t* text, int n, uint8_t* ids) {
  return InWith(Ssse3Filter(finder), finder, text, n, ids);
}

__attribute__((target(QUORVIN_SSSE3), flatten)) int32_t LastInSsse3(
    const WordSetFinder& finder, const uint8_t* at, int32_t last,
    int record_size, uint8_t* ids, int* found) {
  return LastInWith(Ssse3Filter(finder), finder, at, last, record_size, ids,
                    found);
}

#undef QUORVIN_SSSE3

}  // namespace quorvin::word_filters

#else

namespace quorvin::word_filters {

int InSsse3(const WordSetFinder& finder, const uint8_t* text, int n,
            uint8_t* ids) {
  return InPlain(finder, text, n, ids);
}

int32_t LastInSsse3(const WordSetFinder& finder, const uint8_t* at,
                    int32_t last, int record_size, uint8_t* ids, int* found) {
  return LastInPlain(finder, at, last, record_size, ids, found);
}

}  // namespace quorvin::word_filters

#endif
