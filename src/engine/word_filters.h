// Inside the word search (word_search.h): the one record loop and text loop
// that every filter of WordSetFinder runs, the end lookup they share, and
// each filter's entry points, defined one filter a file (word_filter_*.cc).
// A filter is a type with two members that look at the 64 places from
// text + base: May(text, base), a bit for each place where a word can end
// by its last bytes (whatever comes after), and Blanks(p), a bit for each
// blank among p[0 .. 63]; kLooksAt, how many of an end's last bytes May
// looks at (a blank among them drops the end); and kByEnd, whether it
// looks at each end May lets through by itself as well, with MayEnd(text,
// e). Only the filter files write vector instructions.
#ifndef QUORVIN_ENGINE_WORD_FILTERS_H_
#define QUORVIN_ENGINE_WORD_FILTERS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/word_search.h"
#include "store/record_codec.h"

namespace quorvin::word_filters {

#if defined(QUORVIN_CHECK_READS)
// Sanitizer builds check every read of a filter against what the search
// promises to read around a text, by hand: not every sanitizer sees a
// masked vector load.
struct ReadWindow {
  uintptr_t low = 0;
  uintptr_t high = 0;  // one past the last readable byte
};
inline thread_local ReadWindow read_window;
// Says which read left the window, and aborts.
[[noreturn]] void ReadOutside(const uint8_t* p, uint64_t lanes);
inline void CheckRead(const uint8_t* p, uint64_t lanes) {
  if (lanes == 0) return;
  const uintptr_t first =
      reinterpret_cast<uintptr_t>(p) + __builtin_ctzll(lanes);
  const uintptr_t last =
      reinterpret_cast<uintptr_t>(p) + 63 - __builtin_clzll(lanes);
  if (first < read_window.low || last >= read_window.high)
    ReadOutside(p, lanes);
}
inline void OpenWindow(const uint8_t* text, int n) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  read_window = {at - WordSetFinder::kReadBefore,
                 at + static_cast<uintptr_t>(n) + WordSetFinder::kReadAhead};
}
// p[i] read for each bit i of lanes.
#define QUORVIN_WORD_READ(p, lanes) ::quorvin::word_filters::CheckRead(p, lanes)
#else
inline void OpenWindow(const uint8_t*, int) {}
#define QUORVIN_WORD_READ(p, lanes) ((void)0)
#endif

// The places among the 64 from text + base where a blank-free run of
// text[0 .. n-1] ends, from where its blanks are (one bit a place).
inline uint64_t RunEnds(int n, int base, uint64_t blanks) {
  uint64_t ends = blanks;
  const int left = n - base;
  // The text's end is an end too; what lies after it is not text.
  if (left < 64)
    ends = (ends & ((uint64_t{1} << left) - 1)) | uint64_t{1} << left;
  // Nothing ends before the first character.
  if (base == 0) ends &= ~uint64_t{1};
  return ends;
}

// The places among the 64 of a block where a run of at least `least`
// bytes ends, from the blanks of the block and of the one before it (all
// ones before the text: no run reaches back past its start). A word of m
// bytes ends only where a run of m bytes or more does, so a word set whose
// words are all longer than every run of a text is done with by this
// alone; 0 <= least <= 64.
inline uint64_t LongRuns(uint64_t blanks, uint64_t before, int least) {
  if (least == 0) return ~uint64_t{0};
  using Bits = unsigned __int128;
  const Bits x = Bits{blanks} << 64 | before;
  // Bit i: a blank among the `least` places before place i.
  Bits near = x << 1;
  int span = 1;
  while (2 * span <= least) {
    near |= near << span;
    span *= 2;
  }
  if (span < least) near |= near << (least - span);
  return ~static_cast<uint64_t>(near >> 64);
}

// Runs shorter than this are common in any text: for words shorter, the
// lengths' test costs more than it drops.
constexpr int kLongRun = 5;

// Whether the lengths' test comes first: taken once for a whole record
// loop, whose writes of ids would have it read again for every record.
template <class F>
inline bool ByLength(const WordSetFinder& finder) {
  const int least = finder.tables().least;
  return least > F::kLooksAt && least >= kLongRun;
}

// WordSetFinder::In with filter f.
template <class F>
inline int InWith(const F& f, const WordSetFinder& finder, const uint8_t* text,
                  int n, uint8_t* ids) {
  OpenWindow(text, n);
  WordSetFinder::Found found;
  found.ids = ids;
  const int least = finder.tables().least;
  const bool by_length = ByLength<F>(finder);
  uint64_t before = ~uint64_t{0};
  for (int base = 0; base <= n; base += 64) {
    uint64_t ends;
    if (by_length) {
      const uint64_t blanks = f.Blanks(text + base);
      ends = RunEnds(n, base, blanks) & LongRuns(blanks, before, least);
      before = blanks;
      if (ends == 0) continue;
      ends &= f.May(text, base);
    } else {
      const uint64_t may = f.May(text, base);
      if (may == 0) continue;
      ends = RunEnds(n, base, f.Blanks(text + base)) & may;
    }
    while (ends != 0) {
      const int e = base + __builtin_ctzll(ends);
      ends &= ends - 1;
      if (!F::kByEnd || f.MayEnd(text, e)) finder.Check(text, e, &found);
    }
  }
  return found.count;
}

// Whether any of the ends among the 64 from text + base gets through f.
template <class F>
inline bool AnyEnd(const F& f, const uint8_t* text, int base, uint64_t ends) {
  if constexpr (F::kByEnd) {
    for (; ends != 0; ends &= ends - 1)
      if (f.MayEnd(text, base + __builtin_ctzll(ends))) return true;
    return false;
  }
  return ends != 0;
}

// Whether any run end among the 64 places from text + base gets through f.
template <class F>
inline bool BlockMay(const F& f, bool by_length, int least, const uint8_t* text,
                     int n, int base, uint64_t* before) {
  if (by_length) {
    const uint64_t blanks = f.Blanks(text + base);
    const uint64_t ends =
        RunEnds(n, base, blanks) & LongRuns(blanks, *before, least);
    *before = blanks;
    return ends != 0 && AnyEnd(f, text, base, f.May(text, base) & ends);
  }
  const uint64_t may = f.May(text, base);
  return may != 0 &&
         AnyEnd(f, text, base, RunEnds(n, base, f.Blanks(text + base)) & may);
}

// Whether any run end of text[0 .. n-1] gets through f. Makes no call, so
// that a loop of it keeps the filter's tables in registers: every vector
// register is lost across a call. The first block, the only one of most
// texts, is taken apart: its base is 0, so what depends on the base (the
// lanes before the text) is known to the compiler.
template <class F>
inline bool MayHoldWith(const F& f, bool by_length, int least,
                        const uint8_t* text, int n) {
  OpenWindow(text, n);
  uint64_t before = ~uint64_t{0};
  if (BlockMay(f, by_length, least, text, n, 0, &before)) return true;
  for (int base = 64; base <= n; base += 64)
    if (BlockMay(f, by_length, least, text, n, base, &before)) return true;
  return false;
}

// The last of the records at[0 .. last] whose text may hold a word by f, or
// -1. Writes nothing and makes no call, so that the compiler keeps what f
// reads in registers across the whole loop; by_length is taken out of it.
template <bool kByLength, class F>
inline int32_t LastMayWith(const F& f, int least, const uint8_t* at,
                           int32_t last, int record_size) {
  const uint8_t* rec = at + static_cast<ptrdiff_t>(last) * record_size;
  for (int32_t j = last; j >= 0; --j, rec -= record_size) {
    const RecordText text = TextOf(rec, record_size);
    if (__builtin_expect(
            MayHoldWith(f, kByLength, least, text.chars, text.length), 0))
      return j;
  }
  return -1;
}

template <class F>
inline int32_t LastMayWith(const F& f, bool by_length, int least,
                           const uint8_t* at, int32_t last, int record_size) {
  return by_length ? LastMayWith<true>(f, least, at, last, record_size)
                   : LastMayWith<false>(f, least, at, last, record_size);
}

// WordSetFinder::LastIn with filter f: the one record loop of every filter.
// in(text, n, ids) is InWith with f, for the few records that may hold a
// word; a filter whose tables fill the registers gives one that is not
// inlined, so that the loop keeps what the first look needs in them rather
// than copying what the rest needs through memory for every record.
template <class F, class In>
inline int32_t LastInWith(const F& f, const WordSetFinder& finder,
                          const uint8_t* at, int32_t last, int record_size,
                          uint8_t* ids, int* found, const In& in) {
  const bool by_length = ByLength<F>(finder);
  const int least = finder.tables().least;
  for (int32_t j = last; j >= 0; --j) {
    j = LastMayWith(f, by_length, least, at, j, record_size);
    if (j < 0) break;
    const RecordText text = TextOf(at + j * record_size, record_size);
    if ((*found = in(text.chars, text.length, ids)) > 0) return j;
  }
  return -1;
}

template <class F>
inline int32_t LastInWith(const F& f, const WordSetFinder& finder,
                          const uint8_t* at, int32_t last, int record_size,
                          uint8_t* ids, int* found) {
  return LastInWith(f, finder, at, last, record_size, ids, found,
                    [&](const uint8_t* text, int n, uint8_t* into) {
                      return InWith(f, finder, text, n, into);
                    });
}

// Each filter's In and LastIn; a filter the build has no code for gives
// the plain filter's answers.
int InPlain(const WordSetFinder& finder, const uint8_t* text, int n,
            uint8_t* ids);
int32_t LastInPlain(const WordSetFinder& finder, const uint8_t* at,
                    int32_t last, int record_size, uint8_t* ids, int* found);
int InSsse3(const WordSetFinder& finder, const uint8_t* text, int n,
            uint8_t* ids);
int32_t LastInSsse3(const WordSetFinder& finder, const uint8_t* at,
                    int32_t last, int record_size, uint8_t* ids, int* found);
int InAvx2(const WordSetFinder& finder, const uint8_t* text, int n,
           uint8_t* ids);
int32_t LastInAvx2(const WordSetFinder& finder, const uint8_t* at, int32_t last,
                   int record_size, uint8_t* ids, int* found);
int InAvx512(const WordSetFinder& finder, const uint8_t* text, int n,
             uint8_t* ids);
int32_t LastInAvx512(const WordSetFinder& finder, const uint8_t* at,
                     int32_t last, int record_size, uint8_t* ids, int* found);

}  // namespace quorvin::word_filters

namespace quorvin {

// Inline here, so that each filter's loop has it in place. A filter may
// let every end of a text through (words that share their last eight bytes
// with every run), so an end costs one lookup of its last two bytes, then
// one probe of the heads for each length the words ending so have, however
// many words share those bytes.
inline void WordSetFinder::Check(const uint8_t* text, int e,
                                 Found* found) const {
  // The two bytes before the end, the earlier one low.
  const unsigned key = unsigned{text[e - 2]} | unsigned{text[e - 1]} << 8;
  if ((tables_.keys[key >> 6] >> (key & 63) & 1) == 0) return;
  if (__builtin_expect(one_byte_[text[e - 1]] != 0, 0))
    Note(one_byte_[text[e - 1]] - 1, found);
  const int bucket = Bucket(key);
  // The lengths under 64, up to e; longer ones are rare and taken apart.
  uint64_t ms = lengths_[bucket][0];
  if (e < 63) ms &= (uint64_t{2} << e) - 1;
  while (ms != 0) {
    const int m = __builtin_ctzll(ms);
    ms &= ms - 1;
    Probe(text, e, m, key, found);
  }
  if (__builtin_expect(wide_[bucket] > 1, 0) && e >= 64)
    CheckLong(text, e, key, bucket, found);
}

inline void WordSetFinder::Note(int id, Found* found) {
  const uint64_t bit = uint64_t{1} << (id & 63);
  if (found->seen[id >> 6] & bit) return;
  found->seen[id >> 6] |= bit;
  found->ids[found->count++] = static_cast<uint8_t>(id);
}

// The words of m bytes (2 <= m <= e) whose last two bytes are key that
// end at text + e: their first 8 bytes (0 past the word's end) lead to the
// few entries to compare.
inline void WordSetFinder::Probe(const uint8_t* text, int e, int m,
                                 unsigned key, Found* found) const {
  // The first 8 bytes at once; they lie within what may be read past the
  // end.
  uint64_t head;
  std::memcpy(&head, text + e - m, sizeof head);
  head &= ~uint64_t{0} >> (64 - 8 * (m < 8 ? m : 8));
  for (unsigned h = Slot(head, m); entries_[h].length != 0; h = (h + 1) & 255) {
    const Entry& entry = entries_[h];
    if (entry.head == head && entry.length == m && entry.key == key &&
        (m <= 8 || std::memcmp(text + e - m + 8, words_[entry.id] + 8,
                               static_cast<size_t>(m - 8)) == 0))
      Note(entry.id, found);
  }
}

namespace word_filters {

// A vector filter compares at the probe place its tables chose as a
// constant, and looks further back than the last kNearBytes places only if
// made to (kDeep: some word is longer): Entries holds its In<kProbe, kDeep>
// and LastIn<kProbe, kDeep>, and these pick the one for the finder's
// tables. A probe place further back implies kDeep.
constexpr int ProbeOf(int i) { return 3 + i / 2; }
constexpr bool DeepOf(int i) {
  return i % 2 == 1 || ProbeOf(i) >= WordSetFinder::kNearBytes;
}
inline int EntryOf(const WordSetFinder::Tables& tables) {
  return 2 * (tables.probe - 3) + (tables.deep > 0 ? 1 : 0);
}

template <class Entries, int... i>
int InAt(std::integer_sequence<int, i...>, const WordSetFinder& finder,
         const uint8_t* text, int n, uint8_t* ids) {
  using Entry = int (*)(const WordSetFinder&, const uint8_t*, int, uint8_t*);
  static constexpr Entry kEntries[] = {
      &Entries::template In<ProbeOf(i), DeepOf(i)>...};
  return kEntries[EntryOf(finder.tables())](finder, text, n, ids);
}

template <class Entries, int... i>
int32_t LastInAt(std::integer_sequence<int, i...>, const WordSetFinder& finder,
                 const uint8_t* at, int32_t last, int record_size, uint8_t* ids,
                 int* found) {
  using Entry = int32_t (*)(const WordSetFinder&, const uint8_t*, int32_t, int,
                            uint8_t*, int*);
  static constexpr Entry kEntries[] = {
      &Entries::template LastIn<ProbeOf(i), DeepOf(i)>...};
  return kEntries[EntryOf(finder.tables())](finder, at, last, record_size, ids,
                                            found);
}

using Probes =
    std::make_integer_sequence<int, 2 * (WordSetFinder::kTailBytes - 3)>;

template <class Entries>
int InAtProbe(const WordSetFinder& finder, const uint8_t* text, int n,
              uint8_t* ids) {
  return InAt<Entries>(Probes(), finder, text, n, ids);
}

template <class Entries>
int32_t LastInAtProbe(const WordSetFinder& finder, const uint8_t* at,
                      int32_t last, int record_size, uint8_t* ids, int* found) {
  return LastInAt<Entries>(Probes(), finder, at, last, record_size, ids, found);
}

}  // namespace word_filters

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_WORD_FILTERS_H_
