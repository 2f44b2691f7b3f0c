// The console's line read: echo at the cursor as the user types, with the
// editing keys of a shell's line editor, until Enter.
#ifndef QUORVIN_SCREEN_LINE_EDITOR_H_
#define QUORVIN_SCREEN_LINE_EDITOR_H_

#include "base/short_string.h"
#include "screen/console.h"
#include "screen/recall.h"

namespace quorvin {

enum class LineResult {
  kLine,         // the line holds what was typed, without the line end
  kEnd,          // input ended before anything was typed on this line
  kInterrupted,  // a terminating signal arrived
  kHelp,         // F1: the line is kept, and the next Read goes on with it
};

// One line being typed. The line is echoed from the cell where it began, in
// the colours current then, wrapping as writes do, and drawn anew after
// every change; the console's cursor stands at the edit point. It holds at
// most 255 characters, and never so many that the echo would reach row 25,
// column 80 (which would scroll the screen).
//
// Keys: a character is inserted at the cursor; Left and Right (Ctrl-B,
// Ctrl-F), Home and End (Ctrl-A, Ctrl-E) move it; Backspace erases the
// character before it, Delete and Ctrl-D the one under it; Ctrl-K erases to
// the end, the kill character (Ctrl-U) from the start to the cursor, the
// word-erase character (Ctrl-W) the blanks before the cursor and the word
// before them. Up and Down (Ctrl-P, Ctrl-N) step through the recall ring,
// newest first, the line recalled standing ready to edit; Down past the
// newest gives back the line that was being typed. Every other key does
// nothing, and a typed character that has no code page 437 code is refused
// with the bell.
//
// Ctrl-D on an empty line ends input, and input that ends after some
// characters gives that line, unless the console takes no unended line.
class LineEditor {
 public:
  // Starts an empty line at the console's cursor. recall, when given, is
  // what Up and Down step through, and takes every non-empty line that
  // Enter (or the end of input) completes; it must outlive the line.
  void Begin(Console& con, RecallRing* recall);
  // Reads keys until the line is done, F1 is pressed, input ends or a signal
  // arrives. It first draws the line as it stands, so that a Read after
  // kHelp shows it again.
  LineResult Read(Console& con);
  const Str255& line() const { return line_; }
  int cursor() const { return cursor_; }

 private:
  void Draw(Console& con);
  void Insert(uint8_t c);
  void Erase(int from, int to);  // positions from (inclusive) to (exclusive)
  void Load(const Str255& text);
  void Recall(int step);

  RecallRing* recall_ = nullptr;
  int row_ = 1, col_ = 1;
  int fg_ = 7, bg_ = 0;
  int limit_ = 0;
  Str255 line_;
  int cursor_ = 0;  // 0 to line_.length()
  int drawn_ = 0;   // cells the echo took when last drawn
  Str255 typed_;    // the line being typed while a recalled one shows
  int back_ = -1;   // which recalled line shows: -1 none, 0 the newest
};

// Reads one line at the cursor with a LineEditor and no recall; F1 does
// nothing.
LineResult ReadLine(Console& con, Str255* line);

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_LINE_EDITOR_H_
