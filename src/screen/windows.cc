/*
 * Draws and erases framed windows by writing straight to the console, with no copy kept of what
 * lies beneath. FillWindow prepares a table entry, and WINDOWUPDATE turns the entries' requests
 * into CLOSEWINDOW and OPENWINDOW calls. Whatever an erase uncovers is therefore restored only by
 * redrawing the open windows.
 */
#include "screen/windows.h"

#include "screen/primitives.h"

namespace quorvin {
namespace {

void WriteRun(Console& con, int16_t n, uint8_t ch) {
  Str255 run = QBSTRING(n, ch);
  con.Write(run.data(), run.length());
}

// The whole screen but columns 79 and 80, as the pattern goes (the last
// row is painted because CLOSEWINDOW covers bottom + 1).
constexpr WinRect kDesktop = {1, 79, 1, 24};

}  // namespace

// CLOSEREQ is left alone: if it is still 1, the next WINDOWUPDATE erases the area and clears
// OPENREQ, so the window is not drawn.
void FillWindow(WINOBJECT& w, const WinLook& look) {
  w.X1 = look.frame.left;
  w.X2 = look.frame.right;
  w.Y1 = look.frame.top;
  w.Y2 = look.frame.bottom;
  w.FG = look.fg;
  w.BG = look.bg;
  w.TITLE = Str255(look.title);
  w.OPENREQ = 1;
}

void OPENWINDOW(Console& con, const WinRect& frame, int16_t fg, int16_t bg,
                const Str255& title) {
  const int16_t top = frame.top, left = frame.left, bottom = frame.bottom,
                right = frame.right;
  // Cells between the two sides: left 10 and right 20 give 9, columns 11 to 19.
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

  // The shadow is offset by one cell: for columns 10 to 20 its row covers 11 to 20, and the column
  // at 21 supplies the corner.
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
    // With columns 10 to 20 and a title of 4, it starts at 15 - 2 = 13.
    QBLOCATE(con, top,
             static_cast<int16_t>((left + right) / 2 - title.length() / 2));
    con.Write(title.data(), title.length());
  }
}

void CLOSEWINDOW(Console& con, const WinRect& area) {
  COLOR(con, kDesktopColors);
  for (int16_t r = area.top; r <= area.bottom + 1; ++r) {
    QBLOCATE(con, r, area.left);
    WriteRun(con, static_cast<int16_t>(area.right - area.left), kDarkShade);
  }
}

void WINDOWUPDATE(Console& con, WinTable& win) {
  // All erasing comes before any drawing, so that it can't blot out a window that stays open.
  // Where windows overlap, the higher index ends on top.
  for (int i = 1; i <= WinTable::kEntries; ++i) {
    WINOBJECT& w = win[i];
    if (w.CLOSEREQ == 1) {
      // The frame, the shadow column and row, and the two rows below.
      CLOSEWINDOW(con, {w.X1, static_cast<int16_t>(w.X2 + 2), w.Y1,
                        static_cast<int16_t>(w.Y2 + 2)});
      w.CLOSEREQ = 0;
      w.OPENREQ = 0;
    }
  }
  for (int i = 1; i <= WinTable::kEntries; ++i) {
    const WINOBJECT& w = win[i];
    if (w.OPENREQ > 0) OPENWINDOW(con, w.frame(), w.FG, w.BG, w.TITLE);
  }
}

// Reads none of the entry's fields and covers open windows too, which reappear at the next
// WINDOWUPDATE.
void WINOBJECT::DRAWBASE(Console& con) const { CLOSEWINDOW(con, kDesktop); }

}  // namespace quorvin
