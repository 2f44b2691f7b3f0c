/*
 * Turns row-first, loosely ranged arguments into calls on the Console.
 */
#include "screen/primitives.h"

namespace quorvin {

void COLOR(Console& con, int16_t fg, int16_t bg) {
  con.SetForeground(fg);
  // The remainder keeps the sign of bg: -1 stays -1, then becomes 7.
  int b = bg % 8;
  con.SetBackground(b < 0 ? b + 8 : b);
}

void QBLOCATE(Console& con, int16_t row, int16_t col) { con.GotoXY(col, row); }

Str255 QBSTRING(int16_t n, uint8_t ch) {
  Str255 s;
  for (int i = 1; i <= n && s.length() < 255; ++i) s.Append(ch);
  return s;
}

uint8_t INKEY(Console& con) {
  if (!con.KeyPressed()) return 0;
  return con.ReadKey();
}

}  // namespace quorvin
