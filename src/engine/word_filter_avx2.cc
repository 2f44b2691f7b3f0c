// WordSetFinder's AVX2 filter: 32 places at a time, each looked up by its
// last bytes in the nibble tables with byte shuffles: four of them first
// (the last three and the probe place, Tables::probe) by their low nibbles
// alone, their high nibbles and the other four of the last eight only
// where an end gets through those, and the eight before them only where
// one still does and some word is longer than eight.
#include "engine/word_filters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace quorvin::word_filters {
namespace {

#define QUORVIN_AVX2 "avx2"

// kShared: whether every word ends in the same three bytes, 1 or 0 where
// the record loop took it out, -1 where the filter reads it from the
// tables.
template <int kProbe, bool kDeep, int kShared = -1>
struct Avx2Filter {
  static constexpr int kPlaces = WordSetFinder::kNearBytes;
  static constexpr int kLooksAt = kPlaces;
  static constexpr bool kByEnd = false;
  bool MayEnd(const uint8_t*, int) const { return true; }
  // What the record loop holds in registers, and no more: every place's
  // tables would take all sixteen, and the loop would copy them through
  // memory for every record. The first look takes the low nibbles of the
  // last three places and the probe place, one shuffle a place where both
  // nibbles take a shift, two masks, two shuffles and a mask of the two
  // (letters that share a low nibble are sixteen apart, so few runs get
  // through it that both nibbles would have stopped); or, where every word
  // ends in the same three bytes, both nibbles of the last place and the
  // probe place. The rest is read from the tables where an end got
  // through. missing[h]: the complement of the low nibbles' table of place
  // 0, 1, 2 or kProbe, so that a byte of 128 or more, which a shuffle takes
  // as zero, lets every group through.
  __m256i missing[4];
  __m256i nibbles[4];  // both nibbles of places 0 and kProbe
  __m256i low;
  __m256i blank;
  const WordSetFinder::Tables* tables;
  int deep;
  bool shared_;
  bool shared() const { return kShared < 0 ? shared_ : kShared == 1; }

  __attribute__((target(QUORVIN_AVX2))) static inline __m256i Table(
      const WordSetFinder::Tables& tables, int t) {
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(tables.nibbles[t])));
  }
  __attribute__((target(QUORVIN_AVX2))) explicit Avx2Filter(
      const WordSetFinder& finder)
      : tables(&finder.tables()),
        deep(finder.tables().deep),
        shared_(finder.tables().shared) {
    const __m256i ones = _mm256_set1_epi8(-1);
    for (int h = 0; h < 4; ++h)
      missing[h] =
          _mm256_xor_si256(Table(*tables, 2 * (h < 3 ? h : kProbe)), ones);
    for (int nibble = 0; nibble < 2; ++nibble) {
      nibbles[nibble] = Table(*tables, nibble);
      nibbles[2 + nibble] = Table(*tables, 2 * kProbe + nibble);
    }
    low = _mm256_set1_epi8(0x0f);
    blank = _mm256_set1_epi8(' ');
  }
  // The groups whose words can have byte v k places before their end by
  // its high nibble, from these tables.
  __attribute__((target(QUORVIN_AVX2))) inline __m256i High(__m256i table,
                                                            __m256i v) const {
    return _mm256_shuffle_epi8(table,
                               _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
  }
  // By both nibbles.
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Both(__m256i lows,
                                                            __m256i highs,
                                                            __m256i v) const {
    return _mm256_and_si256(_mm256_shuffle_epi8(lows, _mm256_and_si256(v, low)),
                            High(highs, v));
  }
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Groups(int k,
                                                              __m256i v) const {
    return Both(Table(*tables, 2 * k), Table(*tables, 2 * k + 1), v);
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
    if constexpr (k == 0) return Both(nibbles[0], nibbles[1], b1);
    if constexpr (k == kProbe)
      return Both(nibbles[2], nibbles[3], Before<k>(q, first, b1));
    return Groups(k, Before<k>(q, first, b1));
  }
  // Place k's groups, or every group for the probe place, taken first.
  template <int k>
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Other(const uint8_t* q,
                                                             bool first,
                                                             __m256i b1) const {
    if (k == kProbe) return _mm256_set1_epi8(-1);
    return Place<k>(q, first, b1);
  }
  // Of place k's groups by its low nibble, the ones its byte lacks (h is
  // 0, 1, 2 or 3 for the probe place).
  template <int h>
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Missing(
      const uint8_t* q, bool first, __m256i b1) const {
    return _mm256_shuffle_epi8(missing[h],
                               Before < h < 3 ? h : kProbe > (q, first, b1));
  }
  // Where the first look let a group through, by the high nibbles too.
  __attribute__((target(QUORVIN_AVX2))) inline __m256i FirstHigh(
      const uint8_t* q, bool first, __m256i b1, __m256i groups) const {
    return _mm256_and_si256(
        _mm256_and_si256(
            groups,
            _mm256_and_si256(High(nibbles[1], b1),
                             High(Table(*tables, 3), Before<1>(q, first, b1)))),
        _mm256_and_si256(High(Table(*tables, 5), Before<2>(q, first, b1)),
                         High(nibbles[3], Before<kProbe>(q, first, b1))));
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
  // The first look at the 32 places from q, where every word ends in the
  // same three bytes: the groups it lets through at each.
  __attribute__((target(QUORVIN_AVX2))) inline __m256i First(const uint8_t* q,
                                                             bool first,
                                                             __m256i b1) const {
    return _mm256_and_si256(Place<0>(q, first, b1),
                            Place<kProbe>(q, first, b1));
  }
  // The first look otherwise: the groups it drops at each place.
  __attribute__((target(QUORVIN_AVX2))) inline __m256i Lacks(const uint8_t* q,
                                                             bool first,
                                                             __m256i b1) const {
    return _mm256_or_si256(
        _mm256_or_si256(Missing<0>(q, first, b1), Missing<1>(q, first, b1)),
        _mm256_or_si256(Missing<2>(q, first, b1), Missing<3>(q, first, b1)));
  }
  // The places among the 32 from q where an end still gets through, of
  // those where groups did by the first look.
  __attribute__((target(QUORVIN_AVX2))) inline uint32_t Rest(
      const uint8_t* q, bool first, __m256i b1, __m256i groups) const {
    __m256i g = groups;
    if (shared())
      g = _mm256_and_si256(
          g, _mm256_and_si256(Place<1>(q, first, b1), Place<2>(q, first, b1)));
    else
      g = FirstHigh(q, first, b1, g);
    g = _mm256_and_si256(
        g, _mm256_and_si256(
               _mm256_and_si256(Other<3>(q, first, b1), Other<4>(q, first, b1)),
               _mm256_and_si256(_mm256_and_si256(Other<5>(q, first, b1),
                                                 Other<6>(q, first, b1)),
                                Other<7>(q, first, b1))));
    if (kDeep && !_mm256_testz_si256(g, g))
      g = Further<kPlaces>(q, first, b1, g);
    const __m256i none = _mm256_cmpeq_epi8(g, _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
  }
  __attribute__((target(QUORVIN_AVX2))) inline uint64_t May(const uint8_t* text,
                                                            int base) const {
    static_assert(kPlaces == 8 && WordSetFinder::kTailBytes == 16);
    // Both halves' first look before any branch: most blocks end there.
    // Each half by name, not in an array, so that the hot loop keeps them
    // in registers.
    const uint8_t* const q0 = text + base;
    const uint8_t* const q1 = q0 + 32;
    const bool first = base == 0;
    QUORVIN_WORD_READ(q0 - 1, 0xffffffff);
    QUORVIN_WORD_READ(q1 - 1, 0xffffffff);
    const __m256i b0 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q0 - 1));
    const __m256i b1 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q1 - 1));
    const __m256i ones = _mm256_set1_epi8(-1);
    uint64_t may = 0;
    if (shared()) {
      const __m256i groups0 = First(q0, first, b0);
      const __m256i groups1 = First(q1, false, b1);
      const __m256i either = _mm256_or_si256(groups0, groups1);
      if (_mm256_testz_si256(either, either)) return 0;
      if (!_mm256_testz_si256(groups0, groups0))
        may = Rest(q0, first, b0, groups0);
      if (!_mm256_testz_si256(groups1, groups1))
        may |= uint64_t{Rest(q1, false, b1, groups1)} << 32;
      return may;
    }
    // By what the bytes lack, so that no half is complemented before a
    // group gets through it.
    const __m256i lacks0 = Lacks(q0, first, b0);
    const __m256i lacks1 = Lacks(q1, false, b1);
    if (_mm256_testc_si256(_mm256_and_si256(lacks0, lacks1), ones)) return 0;
    if (!_mm256_testc_si256(lacks0, ones))
      may = Rest(q0, first, b0, _mm256_andnot_si256(lacks0, ones));
    if (!_mm256_testc_si256(lacks1, ones))
      may |= uint64_t{Rest(q1, false, b1, _mm256_andnot_si256(lacks1, ones))}
             << 32;
    return may;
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
    const auto in = [&](const uint8_t* text, int n, uint8_t* into) {
      return Apart(f, finder, text, n, into);
    };
    // The record loop with the tables' shape fixed, for the first look's
    // branch on it.
    if (finder.tables().shared)
      return LastInWith(Avx2Filter<kProbe, kDeep, 1>(finder), finder, at, last,
                        record_size, ids, found, in);
    return LastInWith(Avx2Filter<kProbe, kDeep, 0>(finder), finder, at, last,
                      record_size, ids, found, in);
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
