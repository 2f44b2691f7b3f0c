// The window manager: a table of ten window descriptors, drawn and erased on
// request over a shaded desktop.
//
// Callers fill an entry, set OPENREQ (drawn at every WINDOWUPDATE while above
// 0) or CLOSEREQ (erased at the next WINDOWUPDATE when it equals 1), then call
// WINDOWUPDATE. Drawing leaves the colours at the window's FG on BG; erasing
// leaves 7 on 0; callers write on in whatever was left.
#ifndef QUORVIN_SCREEN_WINDOWS_H_
#define QUORVIN_SCREEN_WINDOWS_H_

#include <cstdint>

#include "base/short_string.h"
#include "screen/console.h"
#include "screen/primitives.h"

namespace quorvin {

// Code page 437 characters of frames, shadows and the desktop.
constexpr uint8_t kLightShade = 0xB0;
constexpr uint8_t kDarkShade = 0xB2;
constexpr uint8_t kDoubleVertical = 0xBA;
constexpr uint8_t kDoubleDownLeft = 0xBB;
constexpr uint8_t kDoubleUpLeft = 0xBC;
constexpr uint8_t kDoubleUpRight = 0xC8;
constexpr uint8_t kDoubleDownRight = 0xC9;
constexpr uint8_t kDoubleHorizontal = 0xCD;

// A rectangle of the screen by its columns left to right and rows top to
// bottom (1-based), named so that no caller can pass them in the wrong order.
struct WinRect {
  int16_t left = 0;
  int16_t right = 0;
  int16_t top = 0;
  int16_t bottom = 0;
};

// What a caller fills a WIN entry with: frame, colours and title.
struct WinLook {
  WinRect frame;
  int16_t fg = 0;
  int16_t bg = 0;
  const char* title = "";
};

// The desktop's shade and colours: what erasing a window leaves.
constexpr ColorPair kDesktopColors = {7, 0};

struct WINOBJECT {
  int16_t X1 = 0;  // left column of the frame
  int16_t X2 = 0;  // right column
  int16_t Y1 = 0;  // top row, which carries the title
  int16_t Y2 = 0;  // bottom row
  int16_t FG = 0;
  int16_t BG = 0;  // also the shadow's foreground
  int16_t CLOSEREQ = 0;
  int16_t OPENREQ = 0;
  Str255 TITLE;

  WinRect frame() const { return {X1, X2, Y1, Y2}; }

  // Paints the desktop pattern over rows 1 to 25, columns 1 to 78.
  void DRAWBASE(Console& con) const;
};

// WIN, indexed 1 to 10 as the program numbers its windows.
class WinTable {
 public:
  static constexpr int kEntries = 10;
  WINOBJECT& operator[](int i) { return entries_[i - 1]; }
  const WINOBJECT& operator[](int i) const { return entries_[i - 1]; }

 private:
  WINOBJECT entries_[kEntries];
};

// Sets an entry's frame, colours and title, and its OPENREQ to 1, so the
// next WINDOWUPDATE draws it.
void FillWindow(WINOBJECT& w, const WinLook& look);

// The frame round columns left to right, rows top (which carries the title)
// to bottom:
// frame, blank interior, drop shadow and centred title. Leaves fg on bg set.
void OPENWINDOW(Console& con, const WinRect& frame, int16_t fg, int16_t bg,
                const Str255& title);

// The desktop pattern over rows top to bottom + 1, columns left to right - 1
// of area; leaves kDesktopColors set.
void CLOSEWINDOW(Console& con, const WinRect& area);

// Erases every entry with a close request (and clears both its flags), then
// draws every open entry in index order.
void WINDOWUPDATE(Console& con, WinTable& win);

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_WINDOWS_H_
