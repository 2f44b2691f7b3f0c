// WordSetFinder's AVX2 filter: 32 places at a time, each looked up by its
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

#define QUORVIN_AVX2 "avx2"

template <int kProbe, bool kDeep>
struct Avx2Filter {
  static constexpr int kPlaces = WordSetFinder::kNearBytes;
  static constexpr int kLooksAt = kPlaces;
  static constexpr bool kByEnd = false;
  bool MayEnd(const uint8_t*, int) const { return true; }
  // The first look's places (0, 1, 2 and kProbe) only: the tables of
  // every place would take all sixteen registers, and the loops would copy
  // them through memory for every record. The other places are read from
  // the tables when asked, which is only where an end got through.
  static constexpr int kHeld = 4;
  static constexpr int Held(int k) { return k < 3 ? k : 3; }
  __m256i nibbles[2 * kHeld];
  __m256i low;
  __m256i blank;
  const WordSetFinder::Tables* tables;
  int deep;
  bool shared;

  __attribute__((target(QUORVIN_AVX2))) explicit Avx2Filter(
      const WordSetFinder& finder)
      : tables(&finder.tables()),
        deep(finder.tables().deep),
        shared(finder.tables().shared) {
    for (int h = 0; h < kHeld; ++h) {
      const int k = h < 3 ? h : kProbe;
      for (int nibble = 0; nibble < 2; ++nibble)
        nibbles[2 * h + nibble] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(
                finder.tables().nibbles[2 * k + nibble])));
    }
    low = _mm256_set1_epi8(0x0f);
    blank = _mm256_set1_epi8(' ');
  }
  // The groups whose words can have byte v k places before their end, for
  // a place held in the registers: k is 0, 1 or 2, or 3 for the probe
  // place.
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Groups(int k,
                                                              __m256i v) const {
    return _mm256_and_si256(
        _mm256_shuffle_epi8(nibbles[2 * Held(k)], _mm256_and_si256(v, low)),
        _mm256_shuffle_epi8(nibbles[2 * Held(k) + 1],
                            _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
  }
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Deep(int k,
                                                            __m256i v) const {
    const __m256i lows = _mm256_broadcastsi128_si256(_mm_load_si128(
        reinterpret_cast<const __m128i*>(tables->nibbles[2 * k])));
    const __m256i highs = _mm256_broadcastsi128_si256(_mm_load_si128(
        reinterpret_cast<const __m128i*>(tables->nibbles[2 * k + 1])));
    return _mm256_and_si256(
        _mm256_shuffle_epi8(lows, _mm256_and_si256(v, low)),
        _mm256_shuffle_epi8(highs,
                            _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
  }
  // The byte s + 1 places before each of the 32 places from q: read from
  // q - s - 1, or, within the text's first 32 places, shifted in from the
  // one byte before the text behind zeroes (an end whose bytes would lie
  // further back is too early for a word that long).
  template <int s>
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Before(
      const uint8_t* q, bool first, __m256i b1) const {
    if (s == 0) return b1;
    if (first) {
      // The upper half's bytes come from the lower half.
      const __m256i lower = _mm256_permute2x128_si256(b1, b1, 0x08);
      return _mm256_alignr_epi8(b1, lower, 16 - s);
    }
    QUORVIN_WORD_READ(q - s - 1, 0xffffffff);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - s - 1));
  }
  // Place k's groups.
  template <int k>
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Place(const uint8_t* q,
                                                             bool first,
                                                             __m256i b1) const {
    if constexpr (k < 3) return Groups(k, Before<k>(q, first, b1));
    if constexpr (k == kProbe) return Groups(3, Before<k>(q, first, b1));
    return Deep(k, Before<k>(q, first, b1));
  }
  // Place k's groups, or every group for the probe place, taken first.
  template <int k>
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Other(const uint8_t* q,
                                                             bool first,
                                                             __m256i b1) const {
    if (k == kProbe) return _mm256_set1_epi8(-1);
    return Place<k>(q, first, b1);
  }
  // groups with the places from k on that some word has.
  template <int k>
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Further(
      const uint8_t* q, bool first, __m256i b1, __m256i groups) const {
    if constexpr (k == WordSetFinder::kTailBytes) {
      return groups;
    } else {
      if (k - kPlaces >= deep) return groups;
      return Further<k + 1>(q, first, b1,
                            _mm256_and_si256(groups, Other<k>(q, first, b1)));
    }
  }
  __attribute__((target(QUORVIN_AVX2))) inline uint64_t May(const uint8_t* text,
                                                            int base) const {
    static_assert(kPlaces == 8 && WordSetFinder::kTailBytes == 16);
    // Both halves' first look before any branch: most blocks end there.
    const uint8_t* const q[2] = {text + base, text + base + 32};
    const bool first[2] = {base == 0, false};
    __m256i b1[2];
    __m256i groups[2];
    for (int h = 0; h < 2; ++h) {
      QUORVIN_WORD_READ(q[h] - 1, 0xffffffff);
      b1[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[h] - 1));
      groups[h] = First(q[h], first[h], b1[h]);
    }
    const __m256i either = _mm256_or_si256(groups[0], groups[1]);
    if (_mm256_testz_si256(either, either)) return 0;
    uint64_t may = 0;
    for (int h = 0; h < 2; ++h) {
      __m256i g = groups[h];
      if (_mm256_testz_si256(g, g)) continue;
      if (shared)
        g = _mm256_and_si256(g,
                             _mm256_and_si256(Place<1>(q[h], first[h], b1[h]),
                                              Place<2>(q[h], first[h], b1[h])));
      g = _mm256_and_si256(
          g, _mm256_and_si256(
                 _mm256_and_si256(Other<3>(q[h], first[h], b1[h]),
                                  Other<4>(q[h], first[h], b1[h])),
                 _mm256_and_si256(
                     _mm256_and_si256(Other<5>(q[h], first[h], b1[h]),
                                      Other<6>(q[h], first[h], b1[h])),
                     Other<7>(q[h], first[h], b1[h]))));
      if (kDeep && !_mm256_testz_si256(g, g))
        g = Further<kPlaces>(q[h], first[h], b1[h], g);
      const __m256i none = _mm256_cmpeq_epi8(g, _mm256_setzero_si256());
      may |= uint64_t{~static_cast<uint32_t>(_mm256_movemask_epi8(none))}
             << (32 * h);
    }
    return may;
  }
  // The first look at the 32 places from q: the last three places and the
  // probe place, or, where every word ends in the same three bytes, the
  // last place and the probe place (a compare of the last byte would cost
  // a register the other texts miss).
  __attribute__((target(QUORVIN_AVX2))) inline __m256i First(const uint8_t* q,
                                                             bool first,
                                                             __m256i b1) const {
    if (shared)
      return _mm256_and_si256(Groups(0, b1), Place<kProbe>(q, first, b1));
    return _mm256_and_si256(
        _mm256_and_si256(Groups(0, b1), Place<1>(q, first, b1)),
        _mm256_and_si256(Place<2>(q, first, b1), Place<kProbe>(q, first, b1)));
  }
  __attribute__((target(QUORVIN_AVX2))) inline uint64_t Blanks(
      const uint8_t* p) const {
    QUORVIN_WORD_READ(p, ~uint64_t{0});
    uint64_t blanks = 0;
    for (int h = 0; h < 2; ++h) {
      const __m256i here =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * h));
      blanks |= uint64_t{static_cast<uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(here, blank)))}
                << (32 * h);
    }
    return blanks;
  }
};

// The filter at each probe place, for InAtProbe and LastInAtProbe.
struct Avx2Entries {
  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_AVX2), flatten)) static int In(
      const WordSetFinder& finder, const uint8_t* text, int n, uint8_t* ids) {
    return InWith(Avx2Filter<kProbe, kDeep>(finder), finder, text, n, ids);
  }

  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_AVX2), flatten)) static int32_t LastIn(
      const WordSetFinder& finder, const uint8_t* at, int32_t last,
      int record_size, uint8_t* ids, int* found) {
    const Avx2Filter<kProbe, kDeep> f(finder);
    return LastInWith(f, finder, at, last, record_size, ids, found,
                      [&](const uint8_t* text, int n, uint8_t* into) {
                        return Apart(f, finder, text, n, into);
                      });
  }

  // InWith out of the record loop.
  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_AVX2), noinline, flatten)) static int Apart(
      const Avx2Filter<kProbe, kDeep>& f, const WordSetFinder& finder,
      const uint8_t* text, int n, uint8_t* ids) {
    return InWith(f, finder, text, n, ids);
  }
};

}  // namespace

int InAvx2(const WordSetFinder& finder, const uint8_t* text, int n,
           uint8_t* ids) {
  return InAtProbe<Avx2Entries>(finder, text, n, ids);
}

int32_t LastInAvx2(const WordSetFinder& finder, const uint8_t* at, int32_t last,
                   int record_size, uint8_t* ids, int* found) {
  return LastInAtProbe<Avx2Entries>(finder, at, last, record_size, ids, found);
}

#undef QUORVIN_AVX2

}  // namespace quorvin::word_filters

#else

namespace quorvin::word_filters {

int InAvx2(const WordSetFinder& finder, const uint8_t* text, int n,
           uint8_t* ids) {
  return InPlain(finder, text, n, ids);
}

int32_t LastInAvx2(const WordSetFinder& finder, const uint8_t* at, int32_t last,
                   int record_size, uint8_t* ids, int* found) {
  return LastInPlain(finder, at, last, record_size, ids, found);
}

}  // namespace quorvin::word_filters

#endif
