// MOODTYPE: the persona's mood, two factors that happy and sad lines raise.
// The mood is their ratio as a percentage, recomputed at every call.
#ifndef QUORVIN_MOOD_MOOD_H_
#define QUORVIN_MOOD_MOOD_H_

#include "base/short_string.h"

namespace quorvin {

struct MOODTYPE {
  double HAPPINESS = 0.0;
  double SADNESS = 0.0;

  // HAPPINESS / SADNESS * 100, dividing first.
  double MOOD() const;
  // The label of the mood's band, every threshold strict. A mood of 20 or
  // less has no label: the result is then ten blanks, as wide as the widest
  // label, so that a label shown before leaves no letters behind.
  Str255 STATE() const;
  // True when the mood is below 30 (false for a mood that is not a number).
  bool DEPRESS() const;
  // Moves each factor above 1.0 a tiny step back towards 1.0.
  void CLOSETOONE();
};

}  // namespace quorvin

#endif  // QUORVIN_MOOD_MOOD_H_
