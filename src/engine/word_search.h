// The recall's word search: whether a text holds a word followed by a blank
// or by the text's end (the byte before the word is not looked at), for one
// word (WordFinder) or for many at once (WordSetFinder), over one text or
// over a chunk of records from the last one back. Every answer is the one
// a position-by-position comparison gives; the filters that make it fast
// live in word_filter_*.cc, one file each, and differ only in speed.
#ifndef QUORVIN_ENGINE_WORD_SEARCH_H_
#define QUORVIN_ENGINE_WORD_SEARCH_H_

#include <cstdint>

#include "base/short_string.h"

namespace quorvin {

// Looks for one word in many texts.
class WordFinder {
 public:
  // In() and LastIn() may read up to 64 + the word's length bytes past a
  // text, which the caller guarantees are readable.
  static constexpr int kReadAhead = 64 + 255;
  explicit WordFinder(const Str255& word) : word_(&word) {}
  // Whether text[0 .. n-1] holds the word; an empty word ends any text.
  bool In(const uint8_t* text, int n) const;
  // The number of the last of the records at[0 .. last], record_size bytes
  // each, whose text holds the word; -1 when none does.
  int32_t LastIn(const uint8_t* at, int32_t last, int record_size) const;

 private:
  const Str255* word_;
};

// Looks for many words at once in many texts, at a cost that grows little
// with their number: each place where a blank-free run ends (before a blank
// or at the text's end) is looked up by its last two bytes, and only a hit
// is compared with the words of each length that end so, found by their
// first bytes. A filter first drops the ends whose last bytes no word can
// end with: up to the last sixteen, 16 places at a time with SSSE3, 32
// with AVX2 and 64 with AVX-512's byte permutes, or one end at a time by
// table without a vector filter, which skips over a text where the words
// are long enough and looks only at the ends it stops at. Most texts then
// reach no lookup at all, even where every run ends in a word's last eight
// bytes.
class WordSetFinder {
 public:
  static constexpr int kWords = 128;
  // In() and LastIn() read the byte before a text, and up to 64 bytes past
  // its end.
  static constexpr int kReadBefore = 1;
  static constexpr int kReadAhead = 64;
  // How many of an end's last bytes the vector filters look at: the last
  // kNearBytes always, the ones before only where some word is longer and
  // an end gets through those (words that share their last eight bytes
  // with every run of a text are told apart there).
  static constexpr int kTailBytes = 16;
  static constexpr int kNearBytes = 8;
  // The plain filter's skip: the longest move of its window, the entry of
  // two bytes a, b (b later) in its shift table, which drops b's top two
  // bits (letters then share entries only with digits and signs), and
  // the marks an entry may have beside its shift (kSkipShift).
  static constexpr int kStride = 16;
  static constexpr int kBlockBits = 14;
  static unsigned Block(unsigned two_bytes) {
    return two_bytes & ((1u << kBlockBits) - 1);
  }
  static constexpr uint8_t kSkipShift = 0x1f;
  static constexpr uint8_t kSkipHead = 0x40;
  static constexpr uint8_t kSkipFar = 0x80;

  WordSetFinder() { Clear(); }
  void Clear();
  // Adds word (1 to 255 characters) under id, 0 <= id < kWords, one word
  // an id; the word bytes must stay in place while the finder is used.
  void Add(const uint8_t* word, int m, int id);
  // Takes the word of id out.
  void Remove(int id);
  int size() const { return count_; }

  // How the ends no word can have are dropped before they are looked up:
  // not at all, or with a vector filter 16, 32 or 64 places at a time.
  enum class Filter { kPlain, kSsse3, kAvx2, kAvx512 };
  static constexpr Filter kAllFilters[] = {Filter::kPlain, Filter::kSsse3,
                                           Filter::kAvx2, Filter::kAvx512};
  static const char* Name(Filter filter);
  // The fastest filter this machine has.
  static Filter Best();
  // Whether this machine can run filter.
  static bool Runs(Filter filter);
  // The filter finders made from now on use: Best() unless a measurement
  // chose another, which the machine must run. The program never chooses;
  // every filter gives the same answers.
  static Filter Default();
  static void SetDefault(Filter filter);
  // Makes this finder use filter from now on; the machine must run it.
  void Use(Filter filter) { filter_ = filter; }
  // How the plain filter takes a text: by skipping over it (kSkip), by
  // looking at every run end (kEveryEnd), or, as it does unless a test
  // chooses, each chunk of records the way whose work, counted on its
  // first records and weighed, is less (kCounted), where the shortest word
  // has kSkipFrom bytes or more, else end by end. The skip wins by far
  // where the words end like the text's runs and every end would be looked
  // up, and loses where ordinary text makes its window stop every few
  // bytes at places no branch predicts; the answers are the same either
  // way, and the way taken is the same on every run. A single text (In) is
  // skipped over only with kSkip.
  enum class PlainWay { kCounted, kSkip, kEveryEnd };
  static constexpr int kSkipFrom = 3;
  void UsePlainWay(PlainWay way) { plain_way_ = way; }
  PlainWay plain_way() const {
    if (skip_.stride == 0 ||
        (plain_way_ == PlainWay::kCounted && skip_.stride < kSkipFrom))
      return PlainWay::kEveryEnd;
    return plain_way_;
  }
  // In() with the filter given, which the machine must run; every filter
  // gives the same ids in the same order.
  int In(Filter filter, const uint8_t* text, int n, uint8_t* ids) const;
  // In() over the texts of the records at[0 .. last], record_size bytes
  // each, from the last one back: the number of the first record found to
  // hold a word, its ids written to ids and their count to *found; -1 when
  // none holds one. Reads as In() does around each record's text.
  int32_t LastIn(const uint8_t* at, int32_t last, int record_size, uint8_t* ids,
                 int* found) const;

  // What the filters look the ends up in, built by Add and Remove.
  struct Tables {
    // One bit a group of words (id % 8), set for each of a word's last
    // kTailBytes bytes, k places before its end (k = 0 the last), at that
    // byte's low nibble in nibbles[2k] and its high one in nibbles[2k + 1],
    // and by the byte's low seven bits in tails[k] (so that a byte of 128
    // or more shares its entry); every entry where the word is shorter
    // than that. An end can hold a word of a group only where each place
    // has the group's bit: eight places tell apart words that share four
    // or five last bytes with every end of a text ("Awater" in "water
    // water"), where four let every end through.
    alignas(64) uint8_t tails[kTailBytes][128];
    // One bit for each pair of last two bytes some word ends in (the
    // earlier byte low), every pair for a word of one byte: exact where
    // the tables above are by group.
    uint64_t keys[1024];
    alignas(16) uint8_t nibbles[2 * kTailBytes][16];
    // The fewest blank-free bytes a word ends in, at most 64: no end of a
    // shorter run is looked at.
    int least;
    // How many of the places before the last kNearBytes some word has
    // (0 to kTailBytes - kNearBytes): only those tell anything.
    int deep;
    // Of the places 3 to kTailBytes - 1, the first where the words' bytes
    // differ (3 when none does): a filter that looks at four places first
    // takes it with the last three.
    int probe;
    // Whether every word is three bytes or longer and ends in the same
    // three, `last` the final one: a filter then looks first at the last
    // place alone (SSSE3 by a compare with `last`) with the probe place,
    // and at the two others only where an end gets through those.
    bool shared;
    uint8_t last;
  };
  const Tables& tables() const { return tables_; }
  // The plain filter's skip over a text: the patterns are each word and
  // the blank after it, cut to their last stride + 1 bytes (stride at
  // most kStride), and a window of that many bytes slides along the text.
  struct SkipTables {
    // shifts[Block(a, b)], for a window whose last two bytes are a and b,
    // is how far it may move on: the fewest places any pattern has them
    // before its end (0: at its end), or the whole stride with kSkipFar
    // where no pattern has them within it; with kSkipHead where some
    // pattern's window starts with them. Blocks that share an entry share
    // the shortest shift, and a word taken out leaves its shifts, which
    // only makes a window stop more often.
    uint8_t shifts[1 << kBlockBits];
    int stride;  // the shortest word's length, at most kStride; 0: none
  };
  const SkipTables& skip_tables() const { return skip_; }
  // The ids of the words that end at text + e (each noted once in found),
  // for an end the filter let through: 1 <= e, and text[e - 8 .. e + 7]
  // readable when e >= 8.
  struct Found {
    uint8_t* ids;
    int count = 0;
    uint64_t seen[2] = {0, 0};
  };
  void Check(const uint8_t* text, int e, Found* found) const;

 private:
  static void Note(int id, Found* found);
  void Probe(const uint8_t* text, int e, int m, unsigned key,
             Found* found) const;
  void CheckLong(const uint8_t* text, int e, unsigned key, int bucket,
                 Found* found) const;
  static int Bucket(unsigned key) { return (key * 40503u) >> 8 & 255; }
  // Where a word of m bytes whose first 8 (0 past its end) are head is
  // kept in entries_.
  static unsigned Slot(uint64_t head, int m) {
    return static_cast<unsigned>(
        ((head ^ static_cast<uint64_t>(m)) * 0x9e3779b97f4a7c15u) >> 56);
  }
  void Mark(int id);
  void Rebuild();
  void ChooseProbe();
  // The skip's shift table for the words present (word_filter_plain.cc):
  // made anew when the stride shortens, else only lowered for a new word;
  // kept as it is when a word is taken out.
  void MakeShifts();
  void MarkShifts(int id);
  Tables tables_;
  SkipTables skip_;
  Filter filter_ = Default();
  PlainWay plain_way_ = PlainWay::kCounted;
  const uint8_t* words_[kWords];
  uint8_t lengths_of_[kWords];
  // For the words of two bytes or more: one bit a length, by the bucket of
  // their last two bytes; and, by Slot, what a probe compares first.
  uint64_t lengths_[256][4];
  uint8_t wide_[256];  // how many of a bucket's four length words are used
  struct Entry {
    uint64_t head;   // the word's first 8 bytes, 0 past its end
    uint16_t key;    // its last two bytes
    uint8_t length;  // 0: no word
    uint8_t id;
  };
  Entry entries_[256];
  uint8_t one_byte_[256];  // id + 1 of the one-byte word of each byte
  bool present_[kWords];
  int count_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_WORD_SEARCH_H_
