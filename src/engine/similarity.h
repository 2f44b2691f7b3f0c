// CHECKSIM: how closely a second text agrees with a first, position by
// position, as a percentage of the first text's length. Also the 8000-byte
// TEXTTYPE block with RESETTEXT and SMARTEQUAL.
#ifndef QUORVIN_ENGINE_SIMILARITY_H_
#define QUORVIN_ENGINE_SIMILARITY_H_

#include <cstdint>

#include "base/short_string.h"

namespace quorvin {

// The rule scan applies a class rule only above this score, strictly.
constexpr int16_t GOODSIM = 80;

// One point for every position i of first (1 to its length n) where second
// holds the same byte, minus one for every blank of first that another blank
// follows; divided by n, then multiplied by 100. Never above 100; an empty
// first text scores 0, which applies no rule and raises no best score.
double CHECKSIM(const Str255& first, const Str255& second);

struct TEXTTYPE {
  uint8_t chars[8000];  // positions 1 to 8000 are chars[0] to chars[7999]
  uint8_t at(int pos) const { return chars[pos - 1]; }
};

// Every one of the 8000 positions becomes NUL.
void RESETTEXT(TEXTTYPE& block);
// All 255 character positions become NUL; the length stays.
void RESETTEXT(Str255& s);
// A cleared block holding s at positions 1 to its length.
TEXTTYPE SMARTEQUAL(const Str255& s);

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_SIMILARITY_H_
