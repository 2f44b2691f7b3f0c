#include "engine/pattern_fit.h"

#include <algorithm>
#include <cstring>

#include "engine/similarity_count.h"
#include "engine/similarity_simd.h"

#if defined(__SSE2__)
#define QUORVIN_WIDE_FIT 1
#endif

namespace quorvin {
namespace {

constexpr double kPatternCheck = 80.0;

bool EndsCapture(uint8_t c) { return c == ' ' || c == '?' || c == 0; }

// For each compared length n, the fewest points that pass the check,
// worked out with the check's own division: a fit then needs none.
struct PassingPoints {
  PassingPoints() {
    for (int n = 1; n <= 256; ++n) {
      int c = 0;
      while (c <= n && SimilarityScore(c, n) < kPatternCheck) ++c;
      least[n] = static_cast<int16_t>(c);
    }
  }
  int16_t least[257] = {};
};
const PassingPoints kPassing;

#if defined(QUORVIN_WIDE_FIT)
// One bit a pattern byte: a word for patterns of up to 64 bytes, a pair
// of them for longer ones, with the same few operations on each.
struct TwoWords {
  uint64_t lo, hi;
};
inline TwoWords operator&(TwoWords a, TwoWords b) {
  return {a.lo & b.lo, a.hi & b.hi};
}
inline TwoWords operator~(TwoWords a) { return {~a.lo, ~a.hi}; }
inline bool Any(uint64_t a) { return a != 0; }
inline bool Any(TwoWords a) { return (a.lo | a.hi) != 0; }
// Bit i becomes bit i + 1's.
inline uint64_t Next(uint64_t a) { return a >> 1; }
inline TwoWords Next(TwoWords a) { return {a.lo >> 1 | a.hi << 63, a.hi >> 1}; }
constexpr uint64_t Low64(int n) {
  if (n <= 0) return 0;
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}
// Bits 0 to n - 1; none for n <= 0. A word's are looked up, for the
// -1 <= n <= 64 a pattern of up to 64 bytes asks for.
template <typename Bits>
Bits Low(int n);
struct LowBits {
  constexpr LowBits() {
    for (int n = 0; n <= 64; ++n) below[n + 1] = Low64(n);
  }
  uint64_t below[66] = {};
};
constexpr LowBits kLowBits;
template <>
inline uint64_t Low<uint64_t>(int n) {
  return kLowBits.below[n + 1];
}
template <>
inline TwoWords Low<TwoWords>(int n) {
  return {Low64(n), Low64(n - 64)};
}
inline int Popcount(uint64_t a) { return __builtin_popcountll(a); }
inline int Popcount(TwoWords a) { return Popcount(a.lo) + Popcount(a.hi); }
// The highest set bit; a has one.
inline int Highest(uint64_t a) { return 63 - __builtin_clzll(a); }
inline int Highest(TwoWords a) {
  return a.hi != 0 ? 64 + Highest(a.hi) : Highest(a.lo);
}
// The set bit that has k set bits below it; a has more than k.
inline int NthBit(uint64_t a, int k) {
  for (; k > 0; --k) a &= a - 1;
  return __builtin_ctzll(a);
}
inline int NthBit(TwoWords a, int k) {
  const int low = Popcount(a.lo);
  return k < low ? NthBit(a.lo, k) : 64 + NthBit(a.hi, k - low);
}

// The pattern's bytes compared in blocks, up to kMaxPattern of them.
template <typename Bits>
struct Masks {
  Bits blank, hash, one, equal;
};
inline Masks<uint64_t> Compare(const uint8_t* pattern, const uint8_t* line,
                               int blocks, uint64_t*) {
  const simd::PatternMasks b = simd::PatternBits(pattern, line, blocks);
  return {b.blank, b.hash, b.one, b.equal};
}
inline Masks<TwoWords> Compare(const uint8_t* pattern, const uint8_t* line,
                               int blocks, TwoWords*) {
  const simd::PatternMasks lo = simd::PatternBits(pattern, line, 4);
  const simd::PatternMasks hi =
      simd::PatternBits(pattern + 64, line + 64, blocks - 4);
  return {{lo.blank, hi.blank},
          {lo.hash, hi.hash},
          {lo.one, hi.one},
          {lo.equal, hi.equal}};
}
// Bit i set where a[i] == b[i], for i in blocks first to end - 1.
inline uint64_t Equal(const uint8_t* a, const uint8_t* b, int first, int end,
                      uint64_t*) {
  return simd::EqualBits(a, b, first, end);
}
inline TwoWords Equal(const uint8_t* a, const uint8_t* b, int first, int end,
                      TwoWords*) {
  return {first < 4 ? simd::EqualBits(a, b, first, std::min(end, 4)) : 0,
          end > 4
              ? simd::EqualBits(a + 64, b + 64, std::max(first, 4) - 4, end - 4)
              : 0};
}

// What a fit needs of the line.
struct LineParts {
  const uint8_t* line;  // with the zeros of LineFit::padded_ around it
  int n;
  int starts;
  const uint8_t* capture_end;
};

// Fit's steps on bit masks of the pattern, one bit a byte: the word starts
// and the last "#1" are found for the whole pattern at once, and its
// agreement with the line is counted from the same compares.
// kOneBlock: m <= 16, as most patterns are (two words, a short sentence):
// the pattern and its tail each take one compare, with no block counted.
template <typename Bits, bool kOneBlock = false>
[[gnu::always_inline]] inline RecordFit FitMasks(const LineParts& l,
                                                 const uint8_t* pattern,
                                                 int m) {
  const Masks<Bits> bits =
      Compare(pattern, l.line, kOneBlock ? 1 : (m + 15) / 16,
              static_cast<Bits*>(nullptr));
  const Bits blank = bits.blank & Low<Bits>(m);
  const Bits followed = Low<Bits>(m - 1);  // bytes that another follows
  const Bits word_starts = blank & ~Next(blank) & followed;
  const Bits holders = bits.hash & Next(bits.one) & followed;
  const int starts = Popcount(word_starts);
  const int k =
      Any(holders) ? Popcount(word_starts & Low<Bits>(Highest(holders))) : 0;
  // Just past the k-th blank (not word start: a blank pair is two blanks).
  const int p = k == 0 ? 0 : NthBit(blank, k - 1) + 1;
  const PatternPlace place = {starts, p + 1};
  const int agreeing = Popcount(bits.equal & Low<Bits>(std::min(l.n, m)));
  const RecordFit none(0, 0, place, agreeing);
  if (starts != l.starts || p >= l.n) return none;
  const int q = l.capture_end[p];
  if (q == p) return none;
  const int n = q == l.n ? l.n + 1 : l.n;
  const int rest = std::max(0, m - (p + 3));
  const int compared = std::min(q + 1 + rest, n);
  const int after = compared - (q + 1);
  const Bits blank_pairs = blank & Next(blank);
  int count = Popcount(bits.equal & Low<Bits>(p)) + (q - p + 1);
  int pairs = Popcount(blank_pairs & Low<Bits>(p - 1));
  if (after > 0) {
    // The tail pattern[from .. to - 1] against the line from q + 1 on:
    // the pattern's byte i meets the line's i + q - p - 2.
    const int from = p + 3;
    const int to = from + after;
    // With one block, from < to <= m <= 16: the tail is in block 0.
    const Bits equal =
        Equal(pattern, l.line + (q - p - 2), kOneBlock ? 0 : from / 16,
              kOneBlock ? 1 : (to + 15) / 16, static_cast<Bits*>(nullptr));
    count += Popcount(equal & Low<Bits>(to) & ~Low<Bits>(from));
    pairs += Popcount(blank_pairs & Low<Bits>(to - 1) & ~Low<Bits>(from));
    pairs += l.line[q] == ' ' && pattern[from] == ' ';
  }
  if (count - pairs < kPassing.least[compared]) return none;
  return RecordFit(q - p, p, place, agreeing);
}

#endif

}  // namespace

// FitRecord's forms: each takes what it needs of the line once, so that
// the masks are worked out with the line's parts in registers.
struct LineFitForms {
  static RecordFit OneByteAtATime(const LineFit& f, const uint8_t* pattern,
                                  int m) {
    Str255 text;
    text.Assign(pattern, m);
    int start = 0;
    const int length = f.Fit(pattern, m, &start);
    return RecordFit(length, length == 0 ? 0 : start, PlaceOf(text),
                     PlainCountEqual(pattern, f.line(), std::min(f.n_, m)));
  }
#if defined(QUORVIN_WIDE_FIT)
  static LineParts Of(const LineFit& f) {
    return {f.line(), f.n_, f.starts_, f.capture_end_};
  }
  // Where the machine counts bits in one instruction, and where it does
  // not. Patterns of one block, most of them, in the function called;
  // those of up to 64 bytes in one word of masks, the longer ones in a
  // function of their own, so that the short ones' path keeps to few
  // registers.
  __attribute__((target("popcnt"))) static RecordFit Counting(
      const LineFit& f, const uint8_t* pattern, int m) {
    if (m > 16) return CountingBlocks(f, pattern, m);
    return FitMasks<uint64_t, true>(Of(f), pattern, m);
  }
  __attribute__((target("popcnt"), noinline)) static RecordFit CountingBlocks(
      const LineFit& f, const uint8_t* pattern, int m) {
    if (m > 64) return CountingLong(f, pattern, m);
    return FitMasks<uint64_t>(Of(f), pattern, m);
  }
  __attribute__((target("popcnt"), noinline)) static RecordFit CountingLong(
      const LineFit& f, const uint8_t* pattern, int m) {
    return FitMasks<TwoWords>(Of(f), pattern, m);
  }
  static RecordFit CountingSlowly(const LineFit& f, const uint8_t* pattern,
                                  int m) {
    if (m > 16) return CountingSlowlyBlocks(f, pattern, m);
    return FitMasks<uint64_t, true>(Of(f), pattern, m);
  }
  [[gnu::noinline]] static RecordFit CountingSlowlyBlocks(
      const LineFit& f, const uint8_t* pattern, int m) {
    if (m > 64) return CountingSlowlyLong(f, pattern, m);
    return FitMasks<uint64_t>(Of(f), pattern, m);
  }
  [[gnu::noinline]] static RecordFit CountingSlowlyLong(const LineFit& f,
                                                        const uint8_t* pattern,
                                                        int m) {
    return FitMasks<TwoWords>(Of(f), pattern, m);
  }
#endif
  static LineFit::FitForm Chosen(LineFit::Form form) {
#if defined(QUORVIN_WIDE_FIT)
    if (form == LineFit::Form::kMasksCountedSlowly) return &CountingSlowly;
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    if (form == LineFit::Form::kBest)
      return popcnt ? &Counting : &CountingSlowly;
#else
    (void)form;
#endif
    return &OneByteAtATime;
  }
};

LineFit::LineFit(Form form) : fit_record_(LineFitForms::Chosen(form)) {}

void LineFit::Load(const uint8_t* line, int n) {
  n_ = std::clamp(n, 0, kMaxLength);
  // Zeros everywhere but the line: a shorter line leaves nothing of the
  // last one, and the NUL a capture to the line's end appends is there.
  std::memset(padded_, 0, sizeof padded_);
  uint8_t* const at = padded_ + kFront;
  std::memcpy(at, line, static_cast<size_t>(n_));
  starts_ = 0;
  for (int i = 0; i + 1 < n_; ++i) starts_ += at[i] == ' ';
  int end = n_;
  for (int p = n_ - 1; p >= 0; --p) {
    if (EndsCapture(at[p])) end = p;
    capture_end_[p] = static_cast<uint8_t>(end);
  }
}

// The steps of STRI2TXT, each reduced to what decides its answer: the
// rebuilt sentence is the pattern up to the placeholder word, the captured
// word and the byte that ended it (which agree with the line by
// construction), then the pattern from three places after the
// placeholder word's start; only its agreement with the line is counted.
int LineFit::Fit(const uint8_t* pattern, int m, int* start) const {
  const uint8_t* const line = this->line();
  // The pattern's word starts, and how many come before the last "#1".
  int starts = 0;
  int k = 0;
  for (int i = 0; i < m; ++i) {
    const uint8_t c = pattern[i];
    if (c == '#' && i + 1 < m && pattern[i + 1] == '1') k = starts;
    starts += c == ' ' && i + 1 < m && pattern[i + 1] != ' ';
  }
  if (starts != starts_) return 0;
  // Past the first k blanks: the placeholder word's place, used unchanged
  // in the line.
  int p = 0;
  for (int word = 0; word < k; ++word) {
    while (p < m && pattern[p] != ' ') ++p;
    ++p;
  }
  if (p >= n_) return 0;
  const int q = capture_end_[p];
  if (q == p) return 0;
  // The working line gains a NUL when the capture took its last byte.
  const int n = q == n_ ? n_ + 1 : n_;
  const int rest = std::max(0, m - (p + 3));
  const int compared = std::min(q + 1 + rest, n);
  const int after = compared - (q + 1);  // pattern bytes after the capture
  int count = CountEqual(pattern, line, p) + (q - p + 1);
  int pairs = BlankPairs(pattern, p);
  if (after > 0) {
    const uint8_t* tail = pattern + p + 3;
    count += CountEqual(tail, line + q + 1, after);
    pairs += BlankPairs(tail, after);
    pairs += line[q] == ' ' && tail[0] == ' ';
  }
  if (count - pairs < kPassing.least[compared]) return 0;
  *start = p;
  return q - p;
}

}  // namespace quorvin
