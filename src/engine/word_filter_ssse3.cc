// WordSetFinder's SSSE3 filter: 16 places at a time, each looked up by its
// last bytes in the nibble tables with byte shuffles: four of them first
// (the last three and the probe place, Tables::probe), the other four of
// the last eight only where an end gets through those, and the eight
// before them only where one still does and some word is longer than
// eight.
#include "engine/word_filters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace quorvin::word_filters {
namespace {

#define QUORVIN_SSSE3 "ssse3"

template <int kProbe, bool kDeep>
struct Ssse3Filter {
  static constexpr int kPlaces = WordSetFinder::kNearBytes;
  static constexpr int kLooksAt = kPlaces;
  static constexpr bool kByEnd = false;
  bool MayEnd(const uint8_t*, int) const { return true; }
  __m128i nibbles[2 * kPlaces];
  __m128i low;
  __m128i blank;
  // The places before the last kPlaces, read from the tables when asked.
  const WordSetFinder::Tables* tables;
  int deep;
  bool shared;
  __m128i last;  // every word's last byte, when shared

  __attribute__((target(QUORVIN_SSSE3))) explicit Ssse3Filter(
      const WordSetFinder& finder)
      : tables(&finder.tables()),
        deep(finder.tables().deep),
        shared(finder.tables().shared),
        last(_mm_set1_epi8(static_cast<char>(finder.tables().last))) {
    for (int k = 0; k < 2 * kPlaces; ++k)
      nibbles[k] = _mm_load_si128(
          reinterpret_cast<const __m128i*>(finder.tables().nibbles[k]));
    low = _mm_set1_epi8(0x0f);
    blank = _mm_set1_epi8(' ');
  }
  // The groups whose words can have byte v k places before their end,
  // from nibble tables lows and highs.
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Lookup(
      __m128i lows, __m128i highs, __m128i v) const {
    return _mm_and_si128(
        _mm_shuffle_epi8(lows, _mm_and_si128(v, low)),
        _mm_shuffle_epi8(highs, _mm_and_si128(_mm_srli_epi16(v, 4), low)));
  }
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Groups(
      int k, __m128i v) const {
    return Lookup(nibbles[2 * k], nibbles[2 * k + 1], v);
  }
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Deep(int k,
                                                             __m128i v) const {
    return Lookup(_mm_load_si128(
                      reinterpret_cast<const __m128i*>(tables->nibbles[2 * k])),
                  _mm_load_si128(reinterpret_cast<const __m128i*>(
                      tables->nibbles[2 * k + 1])),
                  v);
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
  // Place k's groups.
  template <int k>
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Place(
      const uint8_t* q, bool first, __m128i b1) const {
    if constexpr (k < kPlaces) return Groups(k, Before<k>(q, first, b1));
    return Deep(k, Before<k>(q, first, b1));
  }
  // Place k's groups, or every group for the probe place, taken first.
  template <int k>
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Other(
      const uint8_t* q, bool first, __m128i b1) const {
    if (k == kProbe) return _mm_set1_epi8(-1);
    return Place<k>(q, first, b1);
  }
  // groups with the places from k on that some word has.
  template <int k>
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i Further(
      const uint8_t* q, bool first, __m128i b1, __m128i groups) const {
    if constexpr (k == WordSetFinder::kTailBytes) {
      return groups;
    } else {
      if (k - kPlaces >= deep) return groups;
      return Further<k + 1>(q, first, b1,
                            _mm_and_si128(groups, Other<k>(q, first, b1)));
    }
  }
  __attribute__((target(QUORVIN_SSSE3))) static inline bool None(__m128i g) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(g, _mm_setzero_si128())) == 0xffff;
  }
  __attribute__((target(QUORVIN_SSSE3))) inline uint64_t May(
      const uint8_t* text, int base) const {
    static_assert(kPlaces == 8 && WordSetFinder::kTailBytes == 16);
    // All four quarters' first look before any branch: most blocks end
    // there.
    const uint8_t* q[4];
    bool first[4];
    __m128i b1[4];
    __m128i groups[4];
    for (int c = 0; c < 4; ++c) {
      q[c] = text + base + 16 * c;
      first[c] = base == 0 && c == 0;
      QUORVIN_WORD_READ(q[c] - 1, 0xffff);
      b1[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q[c] - 1));
      groups[c] = First(q[c], first[c], b1[c]);
    }
    if (None(_mm_or_si128(_mm_or_si128(groups[0], groups[1]),
                          _mm_or_si128(groups[2], groups[3]))))
      return 0;
    uint64_t may = 0;
    for (int c = 0; c < 4; ++c) {
      __m128i g = groups[c];
      if (None(g)) continue;
      if (shared)
        g = _mm_and_si128(g, _mm_and_si128(Place<1>(q[c], first[c], b1[c]),
                                           Place<2>(q[c], first[c], b1[c])));
      g = _mm_and_si128(
          g, _mm_and_si128(
                 _mm_and_si128(Other<3>(q[c], first[c], b1[c]),
                               Other<4>(q[c], first[c], b1[c])),
                 _mm_and_si128(_mm_and_si128(Other<5>(q[c], first[c], b1[c]),
                                             Other<6>(q[c], first[c], b1[c])),
                               Other<7>(q[c], first[c], b1[c]))));
      if (kDeep && !None(g)) g = Further<kPlaces>(q[c], first[c], b1[c], g);
      const __m128i none = _mm_cmpeq_epi8(g, _mm_setzero_si128());
      may |= uint64_t{~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffff}
             << (16 * c);
    }
    return may;
  }
  // The first look at the 16 places from q: the last three places and the
  // probe place, or, where every word ends in the same three bytes, the
  // last byte compared and the probe place.
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i First(
      const uint8_t* q, bool first, __m128i b1) const {
    if (shared)
      return _mm_and_si128(_mm_cmpeq_epi8(b1, last),
                           Place<kProbe>(q, first, b1));
    return _mm_and_si128(
        _mm_and_si128(Groups(0, b1), Place<1>(q, first, b1)),
        _mm_and_si128(Place<2>(q, first, b1), Place<kProbe>(q, first, b1)));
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

// The filter at each probe place, for InAtProbe and LastInAtProbe.
struct Ssse3Entries {
  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_SSSE3), flatten)) static int In(
      const WordSetFinder& finder, const uint8_t* text, int n, uint8_t* ids) {
    return InWith(Ssse3Filter<kProbe, kDeep>(finder), finder, text, n, ids);
  }

  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_SSSE3), flatten)) static int32_t LastIn(
      const WordSetFinder& finder, const uint8_t* at, int32_t last,
      int record_size, uint8_t* ids, int* found) {
    return LastInWith(Ssse3Filter<kProbe, kDeep>(finder), finder, at, last,
                      record_size, ids, found);
  }
};

}  // namespace

int InSsse3(const WordSetFinder& finder, const uint8_t* text, int n,
            uint8_t* ids) {
  return InAtProbe<Ssse3Entries>(finder, text, n, ids);
}

int32_t LastInSsse3(const WordSetFinder& finder, const uint8_t* at,
                    int32_t last, int record_size, uint8_t* ids, int* found) {
  return LastInAtProbe<Ssse3Entries>(finder, at, last, record_size, ids, found);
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
