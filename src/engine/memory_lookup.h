// FINDIT: the persona's recall. Searches brain32.dat for the latest
// remembered line that holds a word.
#ifndef QUORVIN_ENGINE_MEMORY_LOOKUP_H_
#define QUORVIN_ENGINE_MEMORY_LOOKUP_H_

#include <cstdint>

#include "base/short_string.h"
#include "store/files.h"

namespace quorvin {

// The answers FINDIT gave within one PROCESS call, so that a word searched
// again over an unchanged brain32.dat is not searched again. Lives on the
// caller's stack for one call and is never kept after it.
//
// Whether the file is unchanged is asked of the file (one stat) at the
// first reuse after each Recheck, not at every reuse: the rule scan asks
// once per chunk of rules, beside that chunk's read, where a stat for each
// of thousands of pattern rules would cost many times the turn's reads.
class RecallMemo {
 public:
  // More than the words one line can give (a capture is fixed by where it
  // starts in the line, at most 99 places), so that no word of one line is
  // ever searched twice.
  static constexpr int kWords = 128;

  // Asks the file again at the next reuse.
  void Recheck() { checked_ = false; }
  // Whether the kept answers hold for file as it is now; forgets them all
  // when it has changed since they were found.
  bool Current(RawFile& file);
  // The answer kept for word from first; false when there is none. *record
  // then points at the found record's bytes as the search read them
  // (nullptr for -1), valid until the next Keep.
  bool Find(const Str255& word, int16_t first, int16_t* answer,
            const uint8_t** record) const;
  // Keeps an answer found over a file of identity id, with the found
  // record's bytes (record is nullptr for -1); an answer over another
  // identity forgets every earlier one. Returns where the record is kept.
  const uint8_t* Keep(const Str255& word, int16_t first, const FileIdentity& id,
                      int16_t answer, const uint8_t* record);

  // The words of one line, looked for together. NewLine starts a line;
  // Want names a word of it (not empty) and returns the entry that will
  // hold its answer from record 0 on, kept from an earlier line of the call
  // or left for the next Search. The entries of the words wanted since
  // NewLine stay where they are until the next NewLine; a line gives fewer
  // words than there are entries.
  void NewLine() { ++line_; }
  int Want(const Str255& word);
  // Finds, in one backward pass over brain32.dat, the latest record of
  // every word wanted since NewLine that has no answer yet, stopping once
  // all are found; an answer kept from a file that has changed since is
  // searched again with them. False when a stop was requested: the answers
  // are then not to be used.
  bool Search(DataFile& brain);
  // The answer of entry k after Search: a record number or -1, and for a
  // record, its bytes as the pass read them.
  int16_t answer(int k) const { return entries_[k].answer; }
  const uint8_t* record(int k) const { return entries_[k].record; }

 private:
  struct Entry {
    int16_t first;
    int16_t answer;
    bool pending;   // wanted, not searched yet
    uint32_t line;  // the NewLine count when last wanted; 0 never
    uint8_t length;
    uint8_t chars[255];   // only the first `length` are set
    uint8_t record[255];  // set when answer >= 0
  };
  // An entry to take for a new answer: a free one, else the oldest that no
  // word of the current line holds.
  Entry* Take();
  FileIdentity id_;
  bool checked_ = false;  // id_ known to be the file's since the last Recheck
  int used_ = 0;
  int next_ = 0;  // the entry to overwrite when all are used
  uint32_t line_ = 1;
  Entry entries_[kWords];
};

// The number of the last brain record, from record first on, in which word
// occurs followed by a blank or by the end of the record's text (the byte
// before it is not looked at); -1 when there is none. Searches from the
// last whole record backwards, in large chunks, and stops at the first
// record that holds the word, under brain32.dat's shared lock so that the
// pass sees the file before or after another process's write, never half
// of it. With a memo, an answer already given in this call for the same
// word over the same file (see RecallMemo) is given again without reading,
// and *record, when asked for, points at the found record as the search
// read it (nullptr for -1, or when there is no memo), so that it need not
// be read once more. Gives up, returning -1, once a stop is requested.
int16_t FINDIT(const Str255& word, int16_t first, DataFile& brain,
               RecallMemo* memo = nullptr, const uint8_t** record = nullptr);

// Looks for one word in many texts: whether a text holds the word followed
// by a blank or by the text's end. In() may read up to 64 + the word's
// length bytes past text, which the caller guarantees are readable.
class WordFinder {
 public:
  static constexpr int kReadAhead = 64 + 255;
  explicit WordFinder(const Str255& word) : word_(&word) {}
  bool In(const uint8_t* text, int n) const;

 private:
  const Str255* word_;
};

// Looks for many words at once in many texts, at a cost that grows little
// with their number: each place where a blank-free run ends (before a blank
// or at the text's end) is looked up by its last two bytes, and only a
// hit is compared with the words that end so. On machines with SSSE3 a
// vector filter first drops, 16 places at a time, the ends whose last two
// bytes no word can end with; with AVX2, 32 at a time by their last four
// bytes, and with AVX-512's byte permutes, 64 at a time. Most texts then
// reach no lookup at all.
class WordSetFinder {
 public:
  static constexpr int kWords = RecallMemo::kWords;
  // In() reads the byte before text, and up to 64 bytes past its end.
  static constexpr int kReadBefore = 1;
  static constexpr int kReadAhead = 64;

  WordSetFinder() { Clear(); }
  void Clear();
  // Adds word (1 to 255 characters) under id, 0 <= id < kWords, one word
  // an id; the word bytes must stay in place while the finder is used.
  void Add(const uint8_t* word, int m, int id);
  // Takes the word of id out.
  void Remove(int id);
  int size() const { return count_; }
  // How In() drops the ends no word can have before it looks them up: not
  // at all, or with a vector filter 16, 32 or 64 ends at a time.
  enum class Filter { kPlain, kSsse3, kAvx2, kAvx512 };
  // The fastest filter this machine has; In() uses it.
  static Filter Best();
  // Whether this machine can run filter.
  static bool Runs(Filter filter);
  // Makes In() and LastIn() use filter from now on; the machine must run
  // it. Every filter gives the same answers, so only tests and
  // measurements choose.
  void Use(Filter filter) { filter_ = filter; }
  // The ids of the words that text[0..n-1] holds followed by a blank or by
  // its end, each once, in the order of where they end, written to ids;
  // returns how many.
  int In(const uint8_t* text, int n, uint8_t* ids) const {
    return In(filter_, text, n, ids);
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

 private:
  static int Bucket(unsigned key) { return (key * 40503u) >> 8 & 255; }
  int InPlain(const uint8_t* text, int n, uint8_t* ids) const;
  int InSsse3(const uint8_t* text, int n, uint8_t* ids) const;
  int InAvx2(const uint8_t* text, int n, uint8_t* ids) const;
  int InAvx512(const uint8_t* text, int n, uint8_t* ids) const;
  // In*() and LastIn() share these, so that LastIn's record loop has the
  // filter inlined.
  int InSsse3Body(const uint8_t* text, int n, uint8_t* ids) const;
  // The tables of the AVX2 and AVX-512 filters in vector registers.
  struct Nibbles32;
  struct Tails64;
  int32_t LastInSsse3(const uint8_t* at, int32_t last, int record_size,
                      uint8_t* ids, int* found) const;
  int32_t LastInAvx2(const uint8_t* at, int32_t last, int record_size,
                     uint8_t* ids, int* found) const;
  int32_t LastInAvx512(const uint8_t* at, int32_t last, int record_size,
                       uint8_t* ids, int* found) const;
  struct Found {
    uint8_t* ids;
    int count = 0;
    uint64_t seen[2] = {0, 0};
  };
  // Notes each word that ends at text + e, 2 <= e or a word of one byte.
  void Check(const uint8_t* text, int e, Found* found) const;
  // Checks the run ends among the 64 places from text + base: those before
  // a blank (blanks, one bit a place) and the text's end, n, that the
  // filter's may lets through.
  void CheckEnds(const uint8_t* text, int n, int base, uint64_t blanks,
                 uint64_t may, Found* found) const;
  void Mark(int id);
  // For the vector filters: one bit a group of words (id % 8), set for
  // each of a word's last kTailBytes bytes, k places before its end (k = 0
  // the last), at that byte's low nibble in nibbles_[2k] and its high one
  // in nibbles_[2k + 1], and by the byte's low seven bits in tails_[k] (so
  // that a byte of 128 or more shares its entry); every entry where the
  // word is shorter than that. An end can hold a word of a group only where
  // each place has the group's bit. The SSSE3 filter looks at two places,
  // the others at four, which drop nearly every end of ordinary text where
  // two or three let common endings through ("nice" ends in the same three
  // bytes as "Alice").
  static constexpr int kTailBytes = 4;
  alignas(16) uint8_t nibbles_[2 * kTailBytes][16];
  alignas(64) uint8_t tails_[kTailBytes][128];
  Filter filter_ = Best();
  uint64_t keys_[1024];  // one bit a pair of last two bytes
  const uint8_t* words_[kWords];
  uint8_t lengths_[kWords];
  uint16_t key_of_[kWords];
  uint64_t head_[kWords];  // the first 8 bytes of each word, 0 past its end
  uint8_t next_[kWords];   // next id + 1 in the same bucket, 0 for none
  uint8_t buckets_[256];   // first id + 1 of the words of two bytes or more
  uint8_t one_byte_[256];  // id + 1 of the one-byte word of each byte
  bool present_[kWords];
  int count_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_MEMORY_LOOKUP_H_
