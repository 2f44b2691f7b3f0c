// The console's line read: echo at the cursor as the user types, with the
// editing keys of a shell's line editor, until Enter.
#ifndef QUORVIN_SCREEN_LINE_EDITOR_H_
#define QUORVIN_SCREEN_LINE_EDITOR_H_

#include <string_view>

#include "base/short_string.h"
#include "screen/cell_screen.h"
#include "screen/console.h"
#include "screen/keys.h"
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
// The keys are those of kKeys below, and they do what a shell's line editor
// does with them: a typed character is inserted at the cursor; a word is a
// run of letters and digits; every kill (Ctrl-K, Ctrl-U, Ctrl-W, Alt-D,
// Alt-Backspace) goes to the kill that Ctrl-Y yanks, and kills straight
// after one another join into one, in the order of the line; Up and Down
// step through the recall ring, and a recalled line edited and left keeps
// the edit there. Ctrl-R searches the recall ring from the newest line back
// for the text typed after it, showing "(reverse-i-search)`TEXT': " and the
// line found in place of the line (the bell and "(failed reverse-i-search)"
// when there is none); Backspace takes back a character of the text, Ctrl-R
// looks further back (on an empty text, for the last search's), Ctrl-G
// gives back the line as it was, Enter takes the line found, and any other
// key ends the search on the line found and then does what it does. The
// cells the search drew are given back as they were before it.
//
// Every other key does nothing, and a typed character that has no code page
// 437 code is refused with the bell. Ctrl-D on an empty line ends input, and
// input that ends after some characters gives that line, unless the console
// takes no unended line.
class LineEditor {
 public:
  enum class Step { kGoOn, kLine, kEnd, kHelp };
  using Action = Step (LineEditor::*)();
  struct Binding {
    Key key;  // for the terminal's own erase, kill and word-erase characters
              // (and Enter, Ctrl-D) only the kind counts
    Action action = nullptr;
  };
  // A group of keys as the help and the manual name them, and what each
  // does. A group without bindings is a key the console itself takes; the
  // help leaves out the groups it says otherwise (Enter, F1).
  struct KeyGroup {
    std::string_view keys;
    std::string_view does;
    bool in_help;
    Binding bindings[4];
  };
  static const KeyGroup kKeys[15];

  // Starts an empty line at the console's cursor. recall, when given, is
  // what Up, Down and Ctrl-R go through, and takes every non-empty line that
  // Enter (or the end of input) completes; it must outlive the line. The
  // kill and the last search's text are kept from one line to the next.
  void Begin(Console& con, RecallRing* recall);
  // Reads keys until the line is done, F1 is pressed, input ends or a signal
  // arrives. It first draws the line as it stands, so that a Read after
  // kHelp shows it again.
  LineResult Read(Console& con);
  const Str255& line() const { return line_; }
  int cursor() const { return cursor_; }
  bool searching() const { return searching_; }

 private:
  void Draw(Console& con);
  void DrawSearch(Console& con);
  // Does what key does outside a search.
  Step Act(Console& con, const Key& key);
  // A key in a search; true when the search ended and the key is still to
  // act.
  bool SearchKey(Console& con, const Key& key);
  void Search();
  void EndSearch(Console& con);
  void LeaveSearch(Console& con);

  void Insert(const uint8_t* text, int n);
  void Delete(int from, int to);  // positions from (inclusive) to (exclusive)
  void Kill(int from, int to);    // from after to kills backwards
  void Load(const Str255& text);
  // The lines a search goes through, oldest first; the last is the line
  // being typed.
  int HistoryLines() const;
  const Str255& HistoryLine(int pos) const;
  int WordEnd(int from) const;
  int WordStart(int from) const;
  void MoveInHistory(int back);

  Step BackwardChar();
  Step ForwardChar();
  Step BackwardWord();
  Step ForwardWord();
  Step BeginningOfLine();
  Step EndOfLine();
  Step Rubout();
  Step DeleteChar();
  Step DeleteOrEnd();
  Step BackwardKillWord();
  Step KillWord();
  Step UnixWordRubout();
  Step UnixLineDiscard();
  Step KillLine();
  Step Yank();
  Step TransposeChars();
  Step PreviousHistory();
  Step NextHistory();
  Step ReverseSearch();
  Step Abort();
  Step AcceptLine();
  Step Help();

  RecallRing* recall_ = nullptr;
  int row_ = 1, col_ = 1;
  int fg_ = 7, bg_ = 0;
  int limit_ = 0;
  Str255 line_;
  int cursor_ = 0;  // 0 to line_.length()
  int drawn_ = 0;   // cells the echo took when last drawn
  Str255 typed_;    // the line being typed while a recalled one shows
  int back_ = -1;   // which recalled line shows: -1 none, 0 the newest

  Str255 kill_;             // what the last kill took, joined
  bool killing_ = false;    // the last key was a kill: the next one joins
  bool killed_ = false;     // this key killed
  bool keep_kill_ = false;  // this key leaves killing_ as it was
  bool bell_ = false;       // this key was given up: the bell says so

  // The search, with the lines numbered as HistoryLine numbers them.
  bool searching_ = false;
  bool failed_ = false;
  Str255 search_;       // the text looked for
  Str255 last_search_;  // the last search's, for Ctrl-R on an empty text
  int save_line_ = 0;   // where the search began, and its cursor
  int save_cursor_ = 0;
  int history_pos_ = 0;  // the line being looked in
  int sline_ = 0;        // the line whose text the look goes through
  int sline_index_ = 0;  // where in it the next look starts
  int last_found_ = 0;
  int prev_found_ = -1;  // the line last found: copies of it are passed over
  bool killing_before_search_ = false;
  CellScreen before_search_;  // the cells as they were
  int drawn_before_search_ = 0;
};

// Reads one line at the cursor with a LineEditor and no recall; F1 does
// nothing.
LineResult ReadLine(Console& con, Str255* line);

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_LINE_EDITOR_H_
