// WordSetFinder's AVX-512 filter: 64 places at a time, each looked up by
// its last bytes' low seven bits in 128-entry tables with two-table byte
// permutes (AVX-512 VBMI): four of them first (the last three and the
// probe place, Tables::probe), the other four of the last eight only where
// a place gets through those, and the eight before them only where one
// still does and some word is longer than eight.
#include "engine/word_filters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace quorvin::word_filters {
namespace {

#define QUORVIN_AVX512 "avx512f,avx512bw,avx512vbmi"

// kShared: whether every word ends in the same three bytes, 1 or 0 where
// the record loop took it out, -1 where the filter reads it from the
// tables.
template <int kProbe, bool kDeep, int kShared = -1>
struct Avx512Filter {
  static constexpr int kPlaces = WordSetFinder::kNearBytes;
  static constexpr int kLooksAt = kPlaces;
  static constexpr bool kByEnd = false;
  bool MayEnd(const uint8_t*, int) const { return true; }
  __m512i low[kPlaces];   // entries 0 to 63
  __m512i high[kPlaces];  // entries 64 to 127
  __m512i blank;
  // The places before the last kPlaces, read from the tables when asked.
  const WordSetFinder::Tables* tables;
  int deep;
  bool shared_;
  bool shared() const { return kShared < 0 ? shared_ : kShared == 1; }

  __attribute__((target(QUORVIN_AVX512))) explicit Avx512Filter(
      const WordSetFinder& finder)
      : tables(&finder.tables()),
        deep(finder.tables().deep),
        shared_(finder.tables().shared) {
    for (int k = 0; k < kPlaces; ++k) {
      low[k] = _mm512_load_si512(finder.tables().tails[k]);
      high[k] = _mm512_load_si512(finder.tables().tails[k] + 64);
    }
    blank = _mm512_set1_epi8(' ');
  }
  // The groups whose words can have byte v k places before their end.
  __attribute__((target(QUORVIN_AVX512))) inline __m512i Groups(
      int k, __m512i v) const {
    return _mm512_permutex2var_epi8(low[k], v, high[k]);
  }
  __attribute__((target(QUORVIN_AVX512))) inline __m512i Deep(int k,
                                                              __m512i v) const {
    return _mm512_permutex2var_epi8(_mm512_load_si512(tables->tails[k]), v,
                                    _mm512_load_si512(tables->tails[k] + 64));
  }
  // The byte k + 1 places before each of the 64 places from p. Within the
  // text's first 64 places only the one byte before the text is read: the
  // lanes whose bytes would lie further back are zero, and an end there is
  // too early for a word that long.
  __attribute__((target(QUORVIN_AVX512))) inline __m512i Before(
      const uint8_t* p, int k, int lead) const {
    const uint64_t lanes = ~uint64_t{0} << (k * lead);
    QUORVIN_WORD_READ(p - k - 1, lanes);
    return _mm512_maskz_loadu_epi8(lanes, p - k - 1);
  }
  // Place k's groups.
  __attribute__((target(QUORVIN_AVX512))) inline __m512i Place(int k,
                                                               const uint8_t* p,
                                                               int lead) const {
    return k < kPlaces ? Groups(k, Before(p, k, lead))
                       : Deep(k, Before(p, k, lead));
  }
  // Place k's groups, or every group for the probe place, taken first.
  __attribute__((target(QUORVIN_AVX512))) inline __m512i Other(int k,
                                                               const uint8_t* p,
                                                               int lead) const {
    if (k == kProbe) return _mm512_set1_epi8(-1);
    return Place(k, p, lead);
  }
  __attribute__((target(QUORVIN_AVX512))) inline uint64_t May(
      const uint8_t* text, int base) const {
    static_assert(kPlaces == 8 && WordSetFinder::kTailBytes == 16);
    const uint8_t* const p = text + base;
    const int lead = base == 0;
    __m512i first;
    if (shared()) {
      // The last place's table holds just the one byte then, in the
      // registers already.
      first = _mm512_and_si512(Groups(0, Before(p, 0, lead)),
                               Place(kProbe, p, lead));
      if (_mm512_test_epi8_mask(first, first) == 0) return 0;
      first = _mm512_ternarylogic_epi64(first, Groups(1, Before(p, 1, lead)),
                                        Groups(2, Before(p, 2, lead)), 0x80);
    } else {
      first = _mm512_ternarylogic_epi64(
          _mm512_ternarylogic_epi64(Groups(0, Before(p, 0, lead)),
                                    Groups(1, Before(p, 1, lead)),
                                    Groups(2, Before(p, 2, lead)), 0x80),
          Place(kProbe, p, lead), _mm512_set1_epi8(-1), 0x80);
      const uint64_t may = _mm512_test_epi8_mask(first, first);
      if (may == 0) return 0;
    }
    const __m512i rest = _mm512_ternarylogic_epi64(
        _mm512_ternarylogic_epi64(first, Other(3, p, lead), Other(4, p, lead),
                                  0x80),
        Other(5, p, lead), Other(6, p, lead), 0x80);
    const __m512i last = Other(7, p, lead);
    const uint64_t near = _mm512_test_epi8_mask(rest, last);
    if (!kDeep || near == 0) return near;
    // Only words longer than kPlaces are told apart further back.
    __m512i further = _mm512_and_si512(rest, last);
    for (int k = kPlaces; k < kPlaces + deep; ++k)
      further = _mm512_and_si512(further, Other(k, p, lead));
    return _mm512_test_epi8_mask(further, further);
  }
  __attribute__((target(QUORVIN_AVX512))) inline uint64_t Blanks(
      const uint8_t* p) const {
    QUORVIN_WORD_READ(p, ~uint64_t{0});
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), blank);
  }
};

// The filter at each probe place, for InAtProbe and LastInAtProbe.
struct Avx512Entries {
  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_AVX512), flatten)) static int In(
      const WordSetFinder& finder, const uint8_t* text, int n, uint8_t* ids) {
    return InWith(Avx512Filter<kProbe, kDeep>(finder), finder, text, n, ids);
  }

  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_AVX512), flatten)) static int32_t LastIn(
      const WordSetFinder& finder, const uint8_t* at, int32_t last,
      int record_size, uint8_t* ids, int* found) {
    const Avx512Filter<kProbe, kDeep> f(finder);
    const auto in = [&](const uint8_t* text, int n, uint8_t* into) {
      return Apart(f, finder, text, n, into);
    };
    // The record loop with the tables' shape fixed, for the first look's
    // branch on it.
    if (finder.tables().shared)
      return LastInWith(Avx512Filter<kProbe, kDeep, 1>(finder), finder, at,
                        last, record_size, ids, found, in);
    return LastInWith(Avx512Filter<kProbe, kDeep, 0>(finder), finder, at, last,
                      record_size, ids, found, in);
  }

  // InWith out of the record loop.
  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_AVX512), noinline, flatten)) static int Apart(
      const Avx512Filter<kProbe, kDeep>& f, const WordSetFinder& finder,
      const uint8_t* text, int n, uint8_t* ids) {
    return InWith(f, finder, text, n, ids);
  }
};

}  // namespace

int InAvx512(const WordSetFinder& finder, const uint8_t* text, int n,
             uint8_t* ids) {
  return InAtProbe<Avx512Entries>(finder, text, n, ids);
}

int32_t LastInAvx512(const WordSetFinder& finder, const uint8_t* at,
                     int32_t last, int record_size, uint8_t* ids, int* found) {
  return LastInAtProbe<Avx512Entries>(finder, at, last, record_size, ids,
                                      found);
}

#undef QUORVIN_AVX512

}  // namespace quorvin::word_filters

#else

namespace quorvin::word_filters {

int InAvx512(const WordSetFinder& finder, const uint8_t* text, int n,
             uint8_t* ids) {
  return InPlain(finder, text, n, ids);
}

int32_t LastInAvx512(const WordSetFinder& finder, const uint8_t* at,
                     int32_t last, int record_size, uint8_t* ids, int* found) {
  return LastInPlain(finder, at, last, record_size, ids, found);
}

}  // namespace quorvin::word_filters

#endif
