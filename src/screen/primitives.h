// The four screen routines the rest of the program draws with: colour pair,
// row-first cursor positioning, a run of one character, and a key poll.
#ifndef QUORVIN_SCREEN_PRIMITIVES_H_
#define QUORVIN_SCREEN_PRIMITIVES_H_

#include <cstdint>

#include "base/short_string.h"
#include "screen/console.h"

namespace quorvin {

// A screen position, row first as QBLOCATE takes it; both 1-based.
struct ScreenPos {
  int16_t row;
  int16_t col;
};

// A foreground (0-15) on a background (0-7), as COLOR takes them.
struct ColorPair {
  int16_t fg;
  int16_t bg;
};

// Foreground fg, then background bg taken modulo 8.
void COLOR(Console& con, int16_t fg, int16_t bg);
inline void COLOR(Console& con, ColorPair c) { COLOR(con, c.fg, c.bg); }

// Cursor to row, col (1-based; out-of-screen values are clamped).
void QBLOCATE(Console& con, int16_t row, int16_t col);
inline void QBLOCATE(Console& con, ScreenPos at) {
  QBLOCATE(con, at.row, at.col);
}

// n copies of ch: empty for n below 1, at most 255 copies.
Str255 QBSTRING(int16_t n, uint8_t ch);

// The waiting key's character, or 0 when no key waits; never waits. A key
// without a character gives 0 now and its scan code on the next call.
uint8_t INKEY(Console& con);

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_PRIMITIVES_H_
