// The status line: the mood percentage, its label and the version, at the
// places driver/layout.h gives; between them, a notice when the last turn's
// writes failed.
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

// Writes the version label in the current colours (the reply's), then the
// percentage and the label in the status colours. label_end remembers,
// between turns, the column after the last label's trailing blanks, so that
// a shorter label blanks out what a longer one left.
void WriteStatusLine(Console& con, const MOODTYPE& persona, int* label_end);

// Writes text at the notice's place in white on red, cut to its width, with
// the desktop behind the rest of the place; an empty text leaves only the
// desktop. The current colours are changed.
void WriteNotice(Console& con, const Str255& text);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_STATUS_LINE_H_
