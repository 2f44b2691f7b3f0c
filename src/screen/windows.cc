#include "screen/windows.h"

#include "screen/primitives.h"

namespace quorvin {
namespace {

void WriteRun(Console& con, int16_t n, uint8_t ch) {
  Str255 run = QBSTRING(n, ch);
  con.Write(run.data(), run.length());
}

}  // namespace

void FillWindow(WINOBJECT& w, int16_t x1, int16_t x2, int16_t y1, int16_t y2,
                int16_t fg, int16_t bg, const char* title) {
  w.X1 = x1;
  w.X2 = x2;
  w.Y1 = y1;
  w.Y2 = y2;
  w.FG = fg;
  w.BG = bg;
  w.TITLE = Str255(title);
  w.OPENREQ = 1;
}

void OPENWINDOW(Console& con, int16_t top, int16_t left, int16_t bottom,
                int16_t right, int16_t fg, int16_t bg, const Str255& title) {
  const int16_t w = static_cast<int16_t>(right - left - 1);
  COLOR(con, fg, bg);

  QBLOCATE(con, top, left);
  con.WriteChar(kDoubleDownRight);
  WriteRun(con, w, kDoubleHorizontal);
  con.WriteChar(kDoubleDownLeft);

  for (int16_t r = top + 1; r <= bottom - 1; ++r) {
    QBLOCATE(con, r, right);
    con.WriteChar(kDoubleVertical);
  }
  QBLOCATE(con, bottom, right);
  con.WriteChar(kDoubleUpLeft);

  QBLOCATE(con, bottom, static_cast<int16_t>(left + 1));
  WriteRun(con, w, kDoubleHorizontal);
  QBLOCATE(con, bottom, left);
  con.WriteChar(kDoubleUpRight);

  for (int16_t r = top + 1; r <= bottom - 1; ++r) {
    QBLOCATE(con, r, left);
    con.WriteChar(kDoubleVertical);
  }
  for (int16_t r = top + 1; r <= bottom - 1; ++r) {
    QBLOCATE(con, r, static_cast<int16_t>(left + 1));
    WriteRun(con, w, ' ');
  }

  COLOR(con, bg, 0);
  QBLOCATE(con, static_cast<int16_t>(bottom + 1),
           static_cast<int16_t>(left + 1));
  WriteRun(con, static_cast<int16_t>(right - left), kLightShade);
  for (int16_t r = top + 1; r <= bottom + 1; ++r) {
    QBLOCATE(con, r, static_cast<int16_t>(right + 1));
    con.WriteChar(kLightShade);
  }

  COLOR(con, fg, bg);
  if (!title.empty()) {
    QBLOCATE(con, top,
             static_cast<int16_t>((left + right) / 2 - title.length() / 2));
    con.Write(title.data(), title.length());
  }
}

void CLOSEWINDOW(Console& con, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  COLOR(con, 7, 0);
  for (int16_t r = y1; r <= y2 + 1; ++r) {
    QBLOCATE(con, r, x1);
    WriteRun(con, static_cast<int16_t>(x2 - x1), kDarkShade);
  }
}

void WINDOWUPDATE(Console& con, WinTable& win) {
  for (int i = 1; i <= WinTable::kEntries; ++i) {
    WINOBJECT& w = win[i];
    if (w.CLOSEREQ == 1) {
      CLOSEWINDOW(con, w.X1, w.Y1, static_cast<int16_t>(w.X2 + 2),
                  static_cast<int16_t>(w.Y2 + 2));
      w.CLOSEREQ = 0;
      w.OPENREQ = 0;
    }
  }
  for (int i = 1; i <= WinTable::kEntries; ++i) {
    const WINOBJECT& w = win[i];
    if (w.OPENREQ > 0)
      OPENWINDOW(con, w.Y1, w.X1, w.Y2, w.X2, w.FG, w.BG, w.TITLE);
  }
}

void WINOBJECT::DRAWBASE(Console& con) const { CLOSEWINDOW(con, 1, 1, 79, 24); }

}  // namespace quorvin
