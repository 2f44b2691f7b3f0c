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

// Whether text (n bytes) holds word (m bytes) followed by a blank or the
// end. May read up to 16 bytes past text + n, which must be readable.
bool HoldsWordPadded(const uint8_t* text, int n, const uint8_t* word, int m);

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_MEMORY_LOOKUP_H_
