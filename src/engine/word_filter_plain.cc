// The word search's plain filter, for a machine without a vector filter:
// where the words are long enough it skips over a text by a shift table of
// two-byte blocks, and looks at every run end only where they are short.
// Every place the skip stops at is looked up as any filter's end is, so
// the answers are the other filters'.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/word_filters.h"

namespace quorvin::word_filters {
namespace {

// No vector filter: each run end is looked at by itself, in the tails
// tables, before it is looked up.
struct PlainFilter {
  static constexpr int kLooksAt = 0;
  static constexpr bool kByEnd = true;
  explicit PlainFilter(const WordSetFinder& finder)
      : tails(finder.tables().tails),
        keys(finder.tables().keys),
        probe(finder.tables().probe),
        places(WordSetFinder::kNearBytes + finder.tables().deep) {}
  uint64_t May(const uint8_t*, int) const { return ~uint64_t{0}; }
  // Whether the two bytes that end at text[e - 1] end a word.
  bool KeyOf(const uint8_t* text, int e) const {
    const unsigned key = unsigned{text[e - 2]} | unsigned{text[e - 1]} << 8;
    return keys[key >> 6] >> (key & 63) & 1;
  }
  // The last three places and the probe place first, as the vector
  // filters take them. Near the text's start only the places within it
  // are looked at: a word that would reach further back cannot end there.
  bool MayEnd(const uint8_t* text, int e) const {
    const uint8_t* const last = text + e - 1;
    // The last two bytes exactly first: most ends of ordinary text stop
    // there.
    if (!KeyOf(text, e)) return false;
    if (__builtin_expect(e < WordSetFinder::kTailBytes, 0)) {
      unsigned groups = 0xff;
      for (int k = 0; groups != 0 && k < places && k < e; ++k)
        groups &= tails[k][last[-k] & 127];
      return groups != 0;
    }
    unsigned groups = tails[0][last[0] & 127] & tails[1][last[-1] & 127] &
                      tails[2][last[-2] & 127] &
                      tails[probe][last[-probe] & 127];
    for (int k = 3; groups != 0 && k < places; ++k)
      groups &= tails[k][last[-k] & 127];
    return groups != 0;
  }
  uint64_t Blanks(const uint8_t* p) const {
    QUORVIN_WORD_READ(p, ~uint64_t{0});
    // Eight bytes at a time: a blank becomes a zero byte, whose top bit
    // the carry-free sum leaves clear, and the top bits are gathered into
    // one byte by a multiply.
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
    uint64_t mask = 0;
    for (int i = 0; i < 64; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, sizeof v);
      const uint64_t x = v ^ 0x2020202020202020u;
      const uint64_t zero = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
      mask |= ((zero >> 7) * 0x0102040810204080u >> 56) << i;
    }
    return mask;
  }
  const uint8_t (*tails)[128];
  const uint64_t* keys;
  int probe;
  int places;
};

// What the record loops count on a chunk's first records to choose their
// way: the skip's looks and those that stop short of a whole stride, with
// what the records it lets through cost end by end; the end-by-end scan's
// 8-byte blocks, the run ends it looks up and those whose last two bytes
// end a word.
struct NoCount {
  void Step() {}
  void Stop() {}
};
struct Counts {
  void Step() { ++steps; }
  void Stop() { ++stops; }
  int64_t steps = 0;
  int64_t stops = 0;
  int64_t blocks = 0;
  int64_t lookups = 0;
  int64_t through_blocks = 0;
  int64_t through_lookups = 0;
  int64_t deep = 0;
  int64_t through_deep = 0;
};

// The skip. A word ends where the text holds it and a blank after it (the
// text's own end is looked at by itself), so the patterns are the words
// with their blank, each cut to its last stride + 1 bytes: a window of
// that many bytes ends at each place from the stride on, and where its
// last two bytes stand in no pattern within the stride of its end, none
// ends before the stride's end. Words that end like every run of the text
// ("Awater" in "water water") move the window by the whole stride at each
// look, two bytes of each stride looked at.
struct Skip {
  explicit Skip(const WordSetFinder& finder)
      : plain(finder),
        shifts(finder.skip_tables().shifts),
        stride(finder.skip_tables().stride) {}

  // The entry for the two bytes that end at p[k], p + k > text.
  unsigned At(const uint8_t* p, int k) const {
    QUORVIN_WORD_READ(p + k - 1, 3);
    uint16_t two;
    std::memcpy(&two, p + k - 1, sizeof two);
    return shifts[WordSetFinder::Block(two)];
  }

  // Whether a word and its blank may end at some place the skip stops at
  // in text[0 .. n-1], or a word at its end: a place with a blank whose
  // window starts as a pattern's does and that gets through the plain
  // filter's tails.
  bool MayHold(const uint8_t* text, int n) const {
    NoCount none;
    return MayHold(text, n, none);
  }
  template <class Count>
  bool MayHold(const uint8_t* text, int n, Count& count) const {
    OpenWindow(text, n);
    const int s = stride, s2 = 2 * stride, s3 = 3 * stride, s4 = 4 * stride;
    // Each look reads the two bytes that end at p, p < end + kStride, and
    // the four strides at once up to four strides further.
    const uint8_t* p = text + s;
    const uint8_t* const end = text + n;
    unsigned entry = p < end ? At(p, 0) : 0;
    while (p < end) {
      count.Step();
      if (entry & WordSetFinder::kSkipFar) {
        // Four whole strides looked at at once while they last, as they do
        // all along a text the words only end like: each move is then the
        // same, and the next looks need not wait for this one's.
        const unsigned next = At(p, s);
        if ((next & WordSetFinder::kSkipFar) &&
            (At(p, s2) & At(p, s3) & At(p, s4) & WordSetFinder::kSkipFar)) {
          p += s4;
        } else {
          p += s;
          entry = next;
        }
        continue;
      }
      count.Stop();
      const unsigned shift = entry & WordSetFinder::kSkipShift;
      if (shift != 0) {
        p += shift;
      } else {
        if (*p == ' ' && (At(p, 1 - s) & WordSetFinder::kSkipHead) &&
            MayEnd(text, static_cast<int>(p - text)))
          return true;
        ++p;
      }
      entry = At(p, 0);
    }
    return n > 0 && MayEnd(text, n);
  }

  // Out of line, so that the loop above keeps its places in registers.
  __attribute__((noinline)) bool MayEnd(const uint8_t* text, int e) const {
    return plain.MayEnd(text, e);
  }

  PlainFilter plain;
  const uint8_t* shifts;
  int stride;
};

// The ids of the words text[0 .. n-1] holds, every run end looked at in
// order: for a text the skip let through, or words too short to skip by.
__attribute__((noinline)) int InEvery(const WordSetFinder& finder,
                                      const uint8_t* text, int n,
                                      uint8_t* ids) {
  return InWith(PlainFilter(finder), finder, text, n, ids);
}

// The shared record loop, for words too short to skip by; flattened as
// the vector filters' entries are, so that it is one function whatever the
// compiler would inline by itself.
__attribute__((flatten)) int32_t LastInEvery(const WordSetFinder& finder,
                                             const uint8_t* at, int32_t last,
                                             int record_size, uint8_t* ids,
                                             int* found) {
  return LastInWith(PlainFilter(finder), finder, at, last, record_size, ids,
                    found);
}

}  // namespace

int InPlain(const WordSetFinder& finder, const uint8_t* text, int n,
            uint8_t* ids) {
  if (finder.plain_way() == WordSetFinder::PlainWay::kSkip &&
      !Skip(finder).MayHold(text, n))
    return 0;
  return InEvery(finder, text, n, ids);
}

namespace {

void CountEnds(const WordSetFinder& finder, const uint8_t* at, int32_t high,
               int32_t low, int record_size, int64_t* blocks, int64_t* lookups,
               int64_t* deep);

// The records at[low .. high], from the last back, by the skip: the first
// found to hold a word, or -1. A record it lets through is looked at end by
// end as well, which its count takes in.
template <class Count>
int32_t LastBySkip(const Skip& skip, const WordSetFinder& finder,
                   const uint8_t* at, int32_t high, int32_t low,
                   int record_size, uint8_t* ids, int* found, Count& count) {
  for (int32_t j = high; j >= low; --j) {
    const RecordText text = TextOf(at + j * record_size, record_size);
    if (__builtin_expect(skip.MayHold(text.chars, text.length, count), 0)) {
      if constexpr (std::is_same_v<Count, Counts>)
        CountEnds(finder, at, j, j, record_size, &count.through_blocks,
                  &count.through_lookups, &count.through_deep);
      if ((*found = InEvery(finder, text.chars, text.length, ids)) > 0)
        return j;
    }
  }
  return -1;
}

// The same end by end.
int32_t LastByEnds(const WordSetFinder& finder, const uint8_t* at, int32_t high,
                   int32_t low, int record_size, uint8_t* ids, int* found) {
  if (high < low) return -1;
  const int32_t j = LastInEvery(finder, at + low * record_size, high - low,
                                record_size, ids, found);
  return j < 0 ? -1 : low + j;
}

// The blocks and run ends the end-by-end scan takes over the records
// at[low .. high], counted by a pass of their blanks alone.
void CountEnds(const WordSetFinder& finder, const uint8_t* at, int32_t high,
               int32_t low, int record_size, int64_t* blocks, int64_t* lookups,
               int64_t* deep) {
  const PlainFilter plain(finder);
  const bool by_length = ByLength<PlainFilter>(finder);
  const int least = finder.tables().least;
  for (int32_t j = high; j >= low; --j) {
    const RecordText text = TextOf(at + j * record_size, record_size);
    OpenWindow(text.chars, text.length);
    uint64_t before = ~uint64_t{0};
    for (int base = 0; base <= text.length; base += 64) {
      const uint64_t blanks = plain.Blanks(text.chars + base);
      uint64_t ends = RunEnds(text.length, base, blanks);
      if (by_length) ends &= LongRuns(blanks, before, least);
      before = blanks;
      *blocks += 8;
      *lookups += __builtin_popcountll(ends);
      for (; ends != 0; ends &= ends - 1)
        *deep += plain.KeyOf(text.chars, base + __builtin_ctzll(ends));
    }
  }
}

// How many records each way is counted on before a chunk goes the cheaper.
constexpr int32_t kSampled = 24;

// The weights of the counts, fitted once on this kind of machine: the
// benchmark's shapes were run with each way forced, which told the way
// each should take, and the weights are those that send every sampled
// chunk of each shape its faster way by the widest margin. Only their
// ratios matter, and they say which way a chunk takes, never what it finds.
// A step that moves the window short of a whole stride weighs most: the
// shift it takes is one no branch predictor learns on ordinary text. A
// run end whose last two bytes end a word weighs more: its tails are
// walked and, at the skip, so is the record again end by end.
constexpr int64_t kStepCost = 1;
constexpr int64_t kStopCost = 48;
constexpr int64_t kBlockCost = 1;
constexpr int64_t kLookupCost = 1;
constexpr int64_t kDeepCost = 72;

// Whether the skip is the cheaper way by the counts of the records each
// way took.
bool SkipIsCheaper(const Counts& count) {
  const int64_t skip = kStepCost * count.steps + kStopCost * count.stops +
                       kBlockCost * count.through_blocks +
                       kLookupCost * count.through_lookups +
                       kDeepCost * count.through_deep;
  const int64_t ends = kBlockCost * count.blocks + kLookupCost * count.lookups +
                       kDeepCost * count.deep;
  return skip < ends;
}

}  // namespace

// The plain filter's own record loop: the skip's records end at their
// first look but for the few it lets through, which are looked at end by
// end.
int32_t LastInPlain(const WordSetFinder& finder, const uint8_t* at,
                    int32_t last, int record_size, uint8_t* ids, int* found) {
  const WordSetFinder::PlainWay way = finder.plain_way();
  if (way == WordSetFinder::PlainWay::kEveryEnd)
    return LastByEnds(finder, at, last, 0, record_size, ids, found);
  const Skip skip(finder);
  int32_t high = last;
  bool by_skip = true;
  if (way == WordSetFinder::PlainWay::kCounted && last >= 4 * kSampled) {
    // Which way is cheaper depends on the text as much as on the words, so
    // each is counted on records of this chunk; a chunk holds hundreds.
    // Counts, not a clock: the way a chunk takes is then the same on every
    // run whatever else the machine is doing.
    Counts count;
    int32_t j = LastBySkip(skip, finder, at, high, high - kSampled + 1,
                           record_size, ids, found, count);
    if (j >= 0) return j;
    high -= kSampled;
    CountEnds(finder, at, high, high - kSampled + 1, record_size, &count.blocks,
              &count.lookups, &count.deep);
    j = LastByEnds(finder, at, high, high - kSampled + 1, record_size, ids,
                   found);
    if (j >= 0) return j;
    high -= kSampled;
    by_skip = SkipIsCheaper(count);
  }
  NoCount none;
  if (by_skip)
    return LastBySkip(skip, finder, at, high, 0, record_size, ids, found, none);
  return LastByEnds(finder, at, high, 0, record_size, ids, found);
}

}  // namespace quorvin::word_filters

namespace quorvin {

void WordSetFinder::MakeShifts() {
  int shortest = 0;
  for (int id = 0; id < kWords; ++id)
    if (present_[id] && (shortest == 0 || lengths_of_[id] < shortest))
      shortest = lengths_of_[id];
  skip_.stride = std::min(shortest, int{kStride});
  std::memset(skip_.shifts, skip_.stride | kSkipFar, sizeof skip_.shifts);
  if (skip_.stride == 0) return;
  for (int id = 0; id < kWords; ++id)
    if (present_[id]) MarkShifts(id);
}

void WordSetFinder::MarkShifts(int id) {
  // The word and its blank, whose two bytes ending d places before its end
  // lower their entry to d; those that start its window mark it.
  const int m = lengths_of_[id];
  const int s = skip_.stride;
  auto byte = [&](int i) -> unsigned { return i == m ? ' ' : words_[id][i]; };
  for (int d = 0; d < s; ++d) {
    uint8_t& entry = skip_.shifts[Block(byte(m - 1 - d) | byte(m - d) << 8)];
    const unsigned shift = std::min<unsigned>(entry & kSkipShift, d);
    const unsigned head = (entry & kSkipHead) | (d == s - 1 ? kSkipHead : 0);
    entry = static_cast<uint8_t>(shift | head);
  }
}

}  // namespace quorvin
