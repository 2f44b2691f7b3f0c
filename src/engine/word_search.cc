/*
 * Keeps the word set's lookup tables in step with the words present and sends each search to the
 * chosen filter's code. Add stores a word's pointer and length, then lets Mark add its bits to the
 * tables and ChooseProbe look at the whole set again; Remove and Clear go through Rebuild, which
 * starts from zeroed tables. The filters only read those tables, and an end they let through
 * reaches Check, which hands lengths of 64 and up to CheckLong. The default filter is one atomic
 * shared by the process, read when a finder is made.
 */
#include "engine/word_search.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/word_filters.h"

namespace quorvin {
namespace {

// The filter finders take; -1 until a measurement chooses one.
std::atomic<int> chosen_filter{-1};

}  // namespace

namespace word_filters {

#if defined(QUORVIN_CHECK_READS)
void ReadOutside(const uint8_t* p, uint64_t lanes) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // Offsets are printed relative to the text's first byte: the window opens kReadBefore bytes
  // before it, so a read starting at the window's low edge shows as -1, and one a byte lower as
  // -2.
  std::fprintf(
      stderr,
      "word filter: read of %d bytes from %+lld outside the text's "
      "window [%+lld, %+lld)\n",
      __builtin_popcountll(lanes),
      static_cast<long long>(at + __builtin_ctzll(lanes) - read_window.low) -
          WordSetFinder::kReadBefore,
      -static_cast<long long>(WordSetFinder::kReadBefore),
      static_cast<long long>(read_window.high - read_window.low) -
          WordSetFinder::kReadBefore);
  std::abort();
}
#endif

}  // namespace word_filters

// The present marks and the count go first, as Rebuild marks again whatever is still present.
// Rebuild leaves the skip's shifts alone, so they are made separately.
void WordSetFinder::Clear() {
  std::memset(present_, 0, sizeof present_);
  count_ = 0;
  Rebuild();
  MakeShifts();
}

// The tables made again from the words present, but for the skip's shifts,
// which stay right for fewer words.
void WordSetFinder::Rebuild() {
  std::memset(lengths_, 0, sizeof lengths_);
  std::memset(entries_, 0, sizeof entries_);
  std::memset(one_byte_, 0, sizeof one_byte_);
  std::memset(wide_, 0, sizeof wide_);
  std::memset(&tables_, 0, sizeof tables_);
  // Mark only ever lowers this, so it has to start at the cap; left at the zero of the memset it
  // would stay 0 and switch off the filters' lengths' test.
  tables_.least = 64;
  for (int k = 0; k < kWords; ++k)
    if (present_[k]) Mark(k);
  ChooseProbe();
}

void WordSetFinder::ChooseProbe() {
  // The first place after the last three where the words' bytes differ:
  // words that end alike there (a common ending, "water") are most often
  // the ones a text's runs end like too. Made on every Add, so only the
  // words present and the places some word has are looked at.
  int longest = 0;
  int present[kWords];
  int count = 0;
  for (int id = 0; id < kWords && count < count_; ++id) {
    if (!present_[id]) continue;
    present[count++] = id;
    longest = std::max<int>(longest, lengths_of_[id]);
  }
  // Stays 3 when no place tells the words apart. For "water" and "later" places 0 to 3 agree and
  // place 4 has w against l, so the probe becomes 4.
  tables_.probe = 3;
  bool differ = false;
  for (int k = 3; k < std::min<int>(kTailBytes, longest) && !differ; ++k) {
    int byte = -1;
    for (int i = 0; i < count && !differ; ++i) {
      const int id = present[i];
      if (lengths_of_[id] <= k) continue;
      const int here = words_[id][lengths_of_[id] - 1 - k];
      // Comparing with the previous word alone is enough: the loop stops at the first difference,
      // so all bytes before it were equal.
      differ = byte >= 0 && here != byte;
      byte = here;
    }
    if (differ) tables_.probe = k;
  }
  int ending[3] = {-1, -1, -1};
  tables_.shared = count > 0;
  for (int i = 0; i < count && tables_.shared; ++i) {
    const int id = present[i];
    const int m = lengths_of_[id];
    for (int k = 0; k < 3 && tables_.shared; ++k) {
      // A word too short for place k gives -2, which fails the test below and so clears shared; -1
      // in ending means no word has been seen yet.
      const int here = m > k ? words_[id][m - 1 - k] : -2;
      tables_.shared = here >= 0 && (ending[k] < 0 || ending[k] == here);
      ending[k] = here;
    }
  }
  tables_.last = static_cast<uint8_t>(tables_.shared ? ending[0] : 0);
}

const char* WordSetFinder::Name(Filter filter) {
  switch (filter) {
    case Filter::kPlain:
      return "plain";
    case Filter::kSsse3:
      return "ssse3";
    case Filter::kAvx2:
      return "avx2";
    case Filter::kAvx512:
      return "avx512";
  }
  return "?";
}

bool WordSetFinder::Runs(Filter filter) {
  switch (filter) {
    case Filter::kPlain:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case Filter::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case Filter::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Filter::kAvx512:
      // Both extensions are needed; a machine with only one of them falls back to a narrower
      // filter in Best.
      return __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
#else
    case Filter::kSsse3:
    case Filter::kAvx2:
    case Filter::kAvx512:
      return false;
#endif
  }
  return false;
}

WordSetFinder::Filter WordSetFinder::Best() {
  // Worked out on the first call and kept, trying the widest filter first.
  static const Filter best = Runs(Filter::kAvx512)  ? Filter::kAvx512
                             : Runs(Filter::kAvx2)  ? Filter::kAvx2
                             : Runs(Filter::kSsse3) ? Filter::kSsse3
                                                    : Filter::kPlain;
  return best;
}

WordSetFinder::Filter WordSetFinder::Default() {
  // Relaxed order is enough, since the number stands alone and publishes no other data.
  const int chosen = chosen_filter.load(std::memory_order_relaxed);
  return chosen < 0 ? Best() : static_cast<Filter>(chosen);
}

void WordSetFinder::SetDefault(Filter filter) {
  chosen_filter.store(static_cast<int>(filter), std::memory_order_relaxed);
}

int WordSetFinder::In(Filter filter, const uint8_t* text, int n,
                      uint8_t* ids) const {
  switch (filter) {
    case Filter::kAvx512:
      return word_filters::InAvx512(*this, text, n, ids);
    case Filter::kAvx2:
      return word_filters::InAvx2(*this, text, n, ids);
    case Filter::kSsse3:
      return word_filters::InSsse3(*this, text, n, ids);
    case Filter::kPlain:
      break;
  }
  return word_filters::InPlain(*this, text, n, ids);
}

int32_t WordSetFinder::LastIn(const uint8_t* at, int32_t last, int record_size,
                              uint8_t* ids, int* found) const {
  switch (filter_) {
    case Filter::kAvx512:
      return word_filters::LastInAvx512(*this, at, last, record_size, ids,
                                        found);
    case Filter::kAvx2:
      return word_filters::LastInAvx2(*this, at, last, record_size, ids, found);
    case Filter::kSsse3:
      return word_filters::LastInSsse3(*this, at, last, record_size, ids,
                                       found);
    case Filter::kPlain:
      break;
  }
  return word_filters::LastInPlain(*this, at, last, record_size, ids, found);
}

void WordSetFinder::Mark(int id) {
  const int m = lengths_of_[id];
  const uint8_t last = words_[id][m - 1];
  // Ids that are equal modulo 8 share a bit, so ids 3 and 11 cannot be told apart by these tables;
  // the exact comparison in Probe settles it.
  const uint8_t group = static_cast<uint8_t>(1u << (id & 7));
  for (int k = 0; k < kTailBytes; ++k) {
    if (k < m) {
      const uint8_t byte = words_[id][m - 1 - k];
      tables_.tails[k][byte & 127] |= group;
      tables_.nibbles[2 * k][byte & 15] |= group;
      tables_.nibbles[2 * k + 1][byte >> 4] |= group;
    } else {
      // The word has no byte this far back, so any byte must pass for its group; otherwise a short
      // word would be dropped by what happens to stand before it.
      for (uint8_t& entry : tables_.tails[k]) entry |= group;
      for (int half = 0; half < 2; ++half)
        for (uint8_t& entry : tables_.nibbles[2 * k + half]) entry |= group;
    }
  }
  // A word ends where a run of at least its last blank-free bytes does.
  int run = 0;
  while (run < m && words_[id][m - 1 - run] != ' ') ++run;
  // Only the part after the word's last blank counts: "ab cde" gives 3. A word that ends in a
  // blank gives 0, and LongRuns then lets every place through.
  tables_.least = std::min(tables_.least, run);
  // A word of 12 bytes gives 4 and one of 16 or more gives 8; one under 8 gives a negative number,
  // which the maximum with the starting 0 discards.
  tables_.deep =
      std::max(tables_.deep, std::min(m, int{kTailBytes}) - int{kNearBytes});
  if (m == 1) {
    // Any byte may come before a word of one byte: all 256 pairs.
    for (int k = 0; k < 4; ++k) tables_.keys[last * 4 + k] = ~uint64_t{0};
    // Stored plus one so that 0 can mean no word. The return below also keeps the code after it
    // from reading the byte before a one-byte word.
    one_byte_[last] = static_cast<uint8_t>(id + 1);
    return;
  }
  uint64_t head = 0;
  // Bytes past a short word's end stay 0, matching the mask Probe puts on the text; otherwise
  // neither the slot nor the comparison would agree.
  std::memcpy(&head, words_[id], static_cast<size_t>(std::min(m, 8)));
  const unsigned key = unsigned{words_[id][m - 2]} | unsigned{words_[id][m - 1]}
                                                         << 8;
  tables_.keys[key >> 6] |= uint64_t{1} << (key & 63);
  // A length of 70 sets bit 6 of word 1, and wide_ becomes 2, which is what makes Check call
  // CheckLong for this bucket.
  lengths_[Bucket(key)][m >> 6] |= uint64_t{1} << (m & 63);
  wide_[Bucket(key)] =
      std::max(wide_[Bucket(key)], static_cast<uint8_t>((m >> 6) + 1));
  // Linear probing that wraps at 256. With one word an id at most 128 slots fill, so a free one is
  // always found, and Probe's loop also ends at one.
  unsigned h = Slot(head, m);
  while (entries_[h].length != 0) h = (h + 1) & 255;
  entries_[h] = {head, static_cast<uint16_t>(key), static_cast<uint8_t>(m),
                 static_cast<uint8_t>(id)};
}

// The words of 64 bytes or more that end at text + e, e >= 64.
void WordSetFinder::CheckLong(const uint8_t* text, int e, unsigned key,
                              int bucket, Found* found) const {
  for (int w = 1; w < wide_[bucket] && 64 * w <= e; ++w) {
    uint64_t ms = lengths_[bucket][w];
    // Drops the lengths greater than e, whose start would lie before the text: with e = 70 and w =
    // 1, bits 0 to 6 stay, lengths 64 to 70. From 63 on, every length of this word fits, and a
    // larger shift would be undefined.
    if (e - 64 * w < 63) ms &= (uint64_t{2} << (e - 64 * w)) - 1;
    while (ms != 0) {
      const int m = 64 * w + __builtin_ctzll(ms);
      ms &= ms - 1;
      Probe(text, e, m, key, found);
    }
  }
}

// Keeps the pointer, not a copy. The presence mark and the count must be set before ChooseProbe,
// which collects present ids only until it has count_ of them.
void WordSetFinder::Add(const uint8_t* word, int m, int id) {
  words_[id] = word;
  lengths_of_[id] = static_cast<uint8_t>(m);
  present_[id] = true;
  ++count_;
  Mark(id);
  ChooseProbe();
  // A shorter word shortens the stride, and every entry with it.
  if (skip_.stride == 0 || std::min(m, int{kStride}) < skip_.stride)
    MakeShifts();
  else
    MarkShifts(id);
}

void WordSetFinder::Remove(int id) {
  if (!present_[id]) return;
  present_[id] = false;
  --count_;
  // Words share bits in the tables and probe chains in entries_, so one word's marks cannot be
  // cleared by themselves without losing others.
  Rebuild();
}

}  // namespace quorvin
