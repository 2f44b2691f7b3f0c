// FINDIT: the persona's recall. Searches brain32.dat for the latest
// remembered line that holds a word.
#ifndef QUORVIN_ENGINE_MEMORY_LOOKUP_H_
#define QUORVIN_ENGINE_MEMORY_LOOKUP_H_

#include <cstdint>

#include "base/short_string.h"
#include "store/files.h"

namespace quorvin {

// The number of the last brain record, from record first on, in which word
// occurs followed by a blank or by the end of the record's text (the byte
// before it is not looked at); -1 when there is none. Reads every record
// from first to the end of the file afresh, in large chunks.
int16_t FINDIT(const Str255& word, int16_t first, DataFile& brain);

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

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_MEMORY_LOOKUP_H_
