// The status line on row 1: the mood percentage at column 1, its label at
// column 6, and the version at column 60.
#ifndef QUORVIN_DRIVER_STATUS_LINE_H_
#define QUORVIN_DRIVER_STATUS_LINE_H_

#include "base/short_string.h"
#include "mood/mood.h"
#include "screen/console.h"

namespace quorvin {

// The percentage as shown: rounded half away from zero, plain digits. A mood
// of 1e35 or more (or one that is no longer finite) is written in the short
// exponent form "1E+35", which keeps it to the five columns before the
// label.
Str255 MoodNumber(double mood);

// Writes the version label at column 60 in the current colours (the reply's
// light grey on blue), then the percentage and the label in light grey on
// red. label_end remembers, between
// turns, the column after the last label's trailing blanks, so that a
// shorter label blanks out what a longer one left.
void WriteStatusLine(Console& con, const MOODTYPE& persona, int* label_end);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_STATUS_LINE_H_
