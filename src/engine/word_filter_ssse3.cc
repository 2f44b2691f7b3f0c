// WordSetFinder's SSSE3 filter: 16 places at a time, each looked up by its
// last bytes in the nibble tables with byte shuffles: four of them first
// (the last three and the probe place, Tables::probe), the other four of
// the last eight only where an end gets through those, and the eight
// before them only where one still does and some word is longer than
// eight. Its record loop is its own: SSSE3 has too few registers for the
// shared one's filter, so it looks first at a whole block with only the
// few tables of its first look in them (the low nibbles' of those four
// places, or the probe place's where the words share their last three
// bytes), and runs the shared loop's filter, tables read from memory, on
// the few texts some place gets through.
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

// What the record loop's first look compares, by what the words share:
//   kLows: the last three places and the probe place by their low nibbles
//     alone, one shuffle a place against the complement of its table, so
//     that a byte of 128 or more, which a shuffle takes as zero, lets every
//     group through (the filter after it is exact); letters that share a
//     low nibble are sixteen apart, so few texts get through it that both
//     nibbles would have stopped;
//   kShared: every word ends in the same three bytes: the last byte
//     compared and the probe place by its tables;
//   kSharedHigh: the same where every word's byte at the probe place has
//     one high nibble, below 8: that nibble compared, which its table
//     would tell exactly as well (every group of the low nibble's entry has
//     it), and the low nibble looked up with no mask (a byte of 128 or more
//     looks up nothing, and fails the compare anyway).
enum FirstKind { kLows, kShared, kSharedHigh };

// The probe place's one high nibble, shifted up, or -1 where the words'
// bytes there have more than one or one of 8 or more.
inline int OneHigh(const WordSetFinder::Tables& tables) {
  const uint8_t* const highs = tables.nibbles[2 * tables.probe + 1];
  int one = -1;
  for (int h = 0; h < 16; ++h) {
    if (highs[h] == 0) continue;
    if (one >= 0 || h >= 8) return -1;
    one = h;
  }
  return one < 0 ? -1 : one << 4;
}

// The record loop's first look at the 64 places from text + base, made
// with the few tables it needs held in registers: whether any place gets
// through it. kFirst: base is 0, so the first vector's earlier places are
// shifted in from the one byte before the text.
template <int kProbe, FirstKind kKind>
struct Ssse3First {
  // The probe place's tables, for kShared and kSharedHigh.
  __m128i lows;
  __m128i highs;
  __m128i low;
  __m128i last;
  __m128i top;   // 0xf0
  __m128i high;  // the probe place's one high nibble, for kSharedHigh
  // For kLows: the complements of the low nibbles' tables of places 0, 1,
  // 2 and kProbe.
  __m128i missing[4];

  __attribute__((target(QUORVIN_SSSE3))) explicit Ssse3First(
      const WordSetFinder::Tables& tables)
      : lows(_mm_load_si128(
            reinterpret_cast<const __m128i*>(tables.nibbles[2 * kProbe]))),
        highs(_mm_load_si128(
            reinterpret_cast<const __m128i*>(tables.nibbles[2 * kProbe + 1]))),
        low(_mm_set1_epi8(0x0f)),
        last(_mm_set1_epi8(static_cast<char>(tables.last))),
        top(_mm_set1_epi8(static_cast<char>(0xf0))),
        high(_mm_set1_epi8(static_cast<char>(OneHigh(tables)))) {
    const __m128i ones = _mm_set1_epi8(-1);
    for (int h = 0; h < 4; ++h)
      missing[h] =
          _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(
                            tables.nibbles[2 * (h < 3 ? h : kProbe)])),
                        ones);
  }
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i ProbeGroups(
      __m128i v) const {
    return _mm_and_si128(
        _mm_shuffle_epi8(lows, _mm_and_si128(v, low)),
        _mm_shuffle_epi8(highs, _mm_and_si128(_mm_srli_epi16(v, 4), low)));
  }
  template <int s, bool kFirst>
  __attribute__((target(QUORVIN_SSSE3))) static inline __m128i Before(
      const uint8_t* q, __m128i b1) {
    if constexpr (s == 0) return b1;
    if constexpr (kFirst) return _mm_slli_si128(b1, s);
    QUORVIN_WORD_READ(q - s - 1, 0xffff);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - s - 1));
  }
  // The places among the 16 from q where words that share their last
  // three bytes can end: the last byte compared, and the probe place.
  template <bool kFirst>
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i At(
      const uint8_t* q) const {
    QUORVIN_WORD_READ(q - 1, 0xffff);
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
    const __m128i at = Before<kProbe, kFirst>(q, b1);
    if constexpr (kKind == kSharedHigh)
      return _mm_and_si128(
          _mm_and_si128(_mm_cmpeq_epi8(b1, last),
                        _mm_cmpeq_epi8(_mm_and_si128(at, top), high)),
          _mm_shuffle_epi8(lows, at));
    return _mm_and_si128(_mm_cmpeq_epi8(b1, last), ProbeGroups(at));
  }
  __attribute__((target(QUORVIN_SSSE3))) static inline void Settle(__m128i& v) {
    asm volatile("" : "+x"(v));
  }
  // Whether any of the 64 places from p = text + base gets through, where
  // left = n - base is how many of them lie before the text's end.
  template <bool kFirst>
  __attribute__((target(QUORVIN_SSSE3))) inline bool Any(const uint8_t* p,
                                                         int left) const {
    if constexpr (kKind == kLows) return AnyLows<kFirst>(p, left);
    return AnyShared<kFirst>(p, left);
  }
  // Any for kShared and kSharedHigh.
  template <bool kFirst>
  __attribute__((target(QUORVIN_SSSE3))) inline bool AnyShared(const uint8_t* p,
                                                               int left) const {
    // One vector after the other: taken as one expression, the compiler
    // starts all sixteen lookups at once and keeps them on the stack. In a
    // text's first block, a vector that holds no place up to its end is not
    // looked at: a short text's branches cost less than its vectors would.
    __m128i g = At<kFirst>(p);
    if (!kFirst || left >= 16) {
      Settle(g);
      g = _mm_or_si128(g, At<false>(p + 16));
      if (!kFirst || left >= 32) {
        Settle(g);
        g = _mm_or_si128(g, At<false>(p + 32));
        if (!kFirst || left >= 48) {
          Settle(g);
          g = _mm_or_si128(g, At<false>(p + 48));
        }
      }
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(g, _mm_setzero_si128())) != 0xffff;
  }
  // Of the groups by the low nibbles at places 0, 1, 2 and kProbe, the
  // ones that the 16 places from q lack.
  template <bool kFirst>
  __attribute__((target(QUORVIN_SSSE3))) inline __m128i LacksAt(
      const uint8_t* q) const {
    QUORVIN_WORD_READ(q - 1, 0xffff);
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
    return _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(missing[0], b1),
                     _mm_shuffle_epi8(missing[1], Before<1, kFirst>(q, b1))),
        _mm_or_si128(
            _mm_shuffle_epi8(missing[2], Before<2, kFirst>(q, b1)),
            _mm_shuffle_epi8(missing[3], Before<kProbe, kFirst>(q, b1))));
  }
  // Any for kLows: by what the bytes lack, so that no vector is
  // complemented before the block's last.
  template <bool kFirst>
  __attribute__((target(QUORVIN_SSSE3))) inline bool AnyLows(const uint8_t* p,
                                                             int left) const {
    __m128i lacks = LacksAt<kFirst>(p);
    if constexpr (kFirst) {
      // Past a text's first vector, the other three whatever its length,
      // the places past its end masked out: a branch on the length of texts
      // of 20 to 60 bytes goes wrong about once a text.
      if (left < 16)
        return _mm_movemask_epi8(_mm_cmpeq_epi8(lacks, _mm_set1_epi8(-1))) !=
               0xffff;
      const uint8_t* const past = kPast + 63 - (left < 63 ? left : 63);
      for (int c = 1; c < 4; ++c) {
        Settle(lacks);
        lacks = _mm_and_si128(
            lacks,
            _mm_or_si128(LacksAt<false>(p + 16 * c),
                         _mm_loadu_si128(
                             reinterpret_cast<const __m128i*>(past + 16 * c))));
      }
    } else {
      for (int c = 1; c < 4; ++c) {
        Settle(lacks);
        lacks = _mm_and_si128(lacks, LacksAt<false>(p + 16 * c));
      }
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(lacks, _mm_set1_epi8(-1))) !=
           0xffff;
  }
  // 0xff at the places past a text's end.
  alignas(16) static constexpr uint8_t kPast[128] = {
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
};

// The filter at each probe place, for InAtProbe and LastInAtProbe.
struct Ssse3Entries {
  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_SSSE3), flatten)) static int In(
      const WordSetFinder& finder, const uint8_t* text, int n, uint8_t* ids) {
    return InWith(Ssse3Filter<kProbe, kDeep>(finder), finder, text, n, ids);
  }

  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_SSSE3))) static int32_t LastIn(
      const WordSetFinder& finder, const uint8_t* at, int32_t last,
      int record_size, uint8_t* ids, int* found) {
    if (!finder.tables().shared)
      return Loop<kProbe, kDeep, kLows>(finder, at, last, record_size, ids,
                                        found);
    if (OneHigh(finder.tables()) >= 0)
      return Loop<kProbe, kDeep, kSharedHigh>(finder, at, last, record_size,
                                              ids, found);
    return Loop<kProbe, kDeep, kShared>(finder, at, last, record_size, ids,
                                        found);
  }

  // The record loop: the first look over each block of a text, held in
  // registers, and the rest of the filter, with its tables read from
  // memory, only for a block some place got through.
  template <int kProbe, bool kDeep, FirstKind kKind>
  __attribute__((target(QUORVIN_SSSE3), flatten)) static int32_t Loop(
      const WordSetFinder& finder, const uint8_t* at, int32_t last,
      int record_size, uint8_t* ids, int* found) {
    const Ssse3First<kProbe, kKind> first(finder.tables());
    const bool by_length = ByLength<Ssse3Filter<kProbe, kDeep>>(finder);
    for (int32_t j = last; j >= 0; --j) {
      const RecordText text = TextOf(at + j * record_size, record_size);
      const uint8_t* const p = text.chars;
      const int n = text.length;
      OpenWindow(p, n);
      bool may = false;
      if (__builtin_expect(first.template Any<true>(p, n), 0)) may = true;
      for (int base = 64; !may && base <= n; base += 64)
        if (__builtin_expect(first.template Any<false>(p + base, n - base), 0))
          may = true;
      if (__builtin_expect(may, 0) &&
          (*found = Apart<kProbe, kDeep>(finder, by_length, p, n, ids)) > 0)
        return j;
    }
    return -1;
  }

  // Out of the record loop, for a text whose first look let some place
  // through: the whole filter, and the lookups if it still does.
  template <int kProbe, bool kDeep>
  __attribute__((target(QUORVIN_SSSE3), noinline, flatten)) static int Apart(
      const WordSetFinder& finder, bool by_length, const uint8_t* text, int n,
      uint8_t* ids) {
    const Ssse3Filter<kProbe, kDeep> f(finder);
    if (!MayHoldWith(f, by_length, finder.tables().least, text, n)) return 0;
    return InWith(f, finder, text, n, ids);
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
