// The console's line read: echo at the cursor as the user types, with
// backspace editing, until Enter.
#ifndef QUORVIN_SCREEN_LINE_EDITOR_H_
#define QUORVIN_SCREEN_LINE_EDITOR_H_

#include "base/short_string.h"
#include "screen/console.h"

namespace quorvin {

enum class LineResult {
  kLine,         // *line holds what was typed, without the line end
  kEnd,          // input ended before anything was typed on this line
  kInterrupted,  // a terminating signal arrived
};

// Reads one line at the cursor. Characters are echoed into the console's
// screen, wrapping as writes do; Backspace removes the last one, also across
// a wrap. The line holds at most 255 characters, and never so many that the
// echo would reach row 25, column 80 (which would scroll the screen).
// The kill character empties the line, the word-erase character takes off
// the blanks before the cursor and the word before them. A typed character
// that has no code page 437 code is refused with the bell.
// Cursor and function keys and control characters do nothing. Input that
// ends after some characters gives that line; Ctrl-D on an empty line ends
// input.
LineResult ReadLine(Console& con, Str255* line);

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_LINE_EDITOR_H_
