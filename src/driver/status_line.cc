/*
 * Writes the parts of row 1 that change during a conversation: the mood with its label, and the
 * notice between them and the version. Both writers blank out what a longer earlier text left
 * behind.
 */
#include "driver/status_line.h"

#include <cmath>
#include <cstdio>

#include "base/version.h"
#include "driver/layout.h"
#include "screen/primitives.h"

namespace quorvin {

Str255 MoodNumber(double mood) {
  char text[64];
  // A NaN fails this test too, and fabs drops its sign, so it prints as NAN.
  if (mood < 1e35) {
    std::snprintf(text, sizeof text, "%.0f", std::round(mood));
  } else {
    std::snprintf(text, sizeof text, "%.0E", std::fabs(mood));
  }
  return Str255(text);
}

void WriteStatusLine(Console& con, const MOODTYPE& persona, int* label_end) {
  // Comes before the COLOR call because the version takes the colours already set.
  QBLOCATE(con, kVersionAt);
  con.Write("Quorvin v");
  con.Write(VERSIONCONST);

  COLOR(con, kStatusColors);
  QBLOCATE(con, kMoodAt);
  Str255 number = MoodNumber(persona.MOOD());
  con.Write(number.data(), number.length());
  con.Write("   ");

  QBLOCATE(con, kLabelAt);
  Str255 label = persona.STATE();
  con.Write(label.data(), label.length());
  con.Write("     ");
  int end = kLabelAt.col + label.length() + 5;
  // A 5-letter label ends at 6 + 5 + 5 = 16; if the last one ended at 21, columns 16 to 20 are
  // blanked.
  for (int c = end; c < *label_end && c < kVersionAt.col; ++c)
    con.WriteChar(' ');
  *label_end = end;
}

void WriteNotice(Console& con, const Str255& text) {
  const int shown = text.length() < kNoticeWidth ? text.length() : kNoticeWidth;
  QBLOCATE(con, kNoticeAt);
  COLOR(con, kNoticeColors);
  con.Write(text.data(), shown);
  COLOR(con, kNoticeFillColors);
  for (int c = shown; c < kNoticeWidth; ++c) con.WriteChar(kNoticeFill);
}

}  // namespace quorvin
