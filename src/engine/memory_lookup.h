// The persona's recall: the latest remembered line of brain32.dat that
// holds a word. A turn calls RecallMemo::Search, which looks for all the
// words the rules captured from one line in one backward pass (the word
// search of word_search.h); FINDIT is the same answer for one word, found
// as the steps of its definition read, and is what the search is tested
// against.
#ifndef QUORVIN_ENGINE_MEMORY_LOOKUP_H_
#define QUORVIN_ENGINE_MEMORY_LOOKUP_H_

#include <cstdint>

#include "base/short_string.h"
#include "store/files.h"

namespace quorvin {

// The words one PROCESS call looks for, and their answers. Lives on the
// caller's stack for one call and is never kept after it.
class RecallMemo {
 public:
  // More than the words one line can give (a capture is fixed by where it
  // starts in the line, at most 99 places), so that no word of one line is
  // ever searched twice.
  static constexpr int kWords = 128;

  // The words of one line, looked for together. NewLine starts a line;
  // Want names a word of it (not empty) and returns the entry that will
  // hold its answer from record 0 on, kept from an earlier line of the call
  // or left for the next Search. The entries of the words wanted since
  // NewLine stay where they are until the next NewLine; a line gives fewer
  // words than there are entries.
  void NewLine() { ++line_; }
  int Want(const Str255& word);
  // Finds, in one backward pass over brain32.dat under its shared lock,
  // the latest record of every word wanted since NewLine that has no
  // answer yet, stopping once all are found; an answer kept from a file
  // that has changed since is searched again with them. False when a stop
  // was requested: the answers are then not to be used.
  bool Search(DataFile& brain);
  // The answer of entry k after Search: a record number or -1, and for a
  // record, its bytes as the pass read them.
  int16_t answer(int k) const { return entries_[k].answer; }
  const uint8_t* record(int k) const { return entries_[k].record; }

 private:
  struct Entry {
    int16_t answer;
    bool wanted;    // by some line of this call; false for a forgotten one
    bool pending;   // wanted, not searched yet
    uint32_t line;  // the NewLine count when last wanted; 0 never
    uint8_t length;
    uint8_t chars[255];   // only the first `length` are set
    uint8_t record[255];  // set when answer >= 0
  };
  // An entry to take for a new word: a free one, else the oldest that no
  // word of the current line holds.
  Entry* Take();
  FileIdentity id_;
  bool checked_ = false;  // id_ is the file's, taken under its lock
  int used_ = 0;
  int next_ = 0;  // the entry to overwrite when all are used
  uint32_t line_ = 1;
  Entry entries_[kWords];
};

// The number of the last brain record, from record first on, in which word
// occurs followed by a blank or by the end of the record's text (the byte
// before it is not looked at); -1 when there is none. Reads every record
// from first to the last whole one, in order, and compares the word at
// every place, under brain32.dat's shared lock; gives up, returning -1,
// once a stop is requested. The program's turns use RecallMemo::Search.
int16_t FINDIT(const Str255& word, int16_t first, DataFile& brain);

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_MEMORY_LOOKUP_H_
