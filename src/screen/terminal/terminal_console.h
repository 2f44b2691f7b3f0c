// TerminalConsole: the console on the user's terminal, through ncursesw. The
// only file that includes curses.
//
// The cell model is the truth: it is presented (code page 437 shown as
// Unicode, or as the closest characters a non-UTF-8 terminal has) before
// every wait, and redrawn whole after a resize and on Ctrl-L. Keys are read
// as bytes from standard input, a terminal or a pipe alike, and decoded
// with the terminal's own key strings; its erase, kill and word-erase
// characters edit the line. Flow control is off while the screen is up, so
// that Ctrl-S is a key like any other and never freezes the output.
//
// Read from a file or a pipe, each line that left characters out is named
// on standard error once the terminal is given back (the screen would hide
// it before), up to kToldLines of them and a count of the rest.
//
// Colours are those of the text console; with NO_COLOR set (and not empty),
// or on a terminal without colours, none are sent and reverse video and bold
// keep the windows and the status line apart.
//
// The object owns the terminal's lifetime: the constructor enters curses
// mode, the destructor gives the terminal back as it was. A terminal without
// an alternate screen is left cleared, so that what follows (the closing
// banner) stands alone on it. An end that skips the destructor
// (std::terminate, or exit() from anywhere) gives the terminal back too.
#ifndef QUORVIN_SCREEN_TERMINAL_TERMINAL_CONSOLE_H_
#define QUORVIN_SCREEN_TERMINAL_TERMINAL_CONSOLE_H_

#include <cstdint>

#include "screen/fd/fd_console.h"
#include "screen/keys.h"

namespace quorvin {

class TerminalConsole : public FdConsole {
 public:
  // What terminfo makes of TERM, whatever standard output is.
  enum class TermType {
    kAddressable,  // a type that can place the cursor: the full screen
    kUnset,        // TERM unset or empty
    kDumb,         // "dumb"
    kUnknown,      // no terminfo entry for it here
    kNoCursor,     // a known type that cannot place the cursor
  };
  static TermType CheckTermType();

  // Enters curses mode on standard output. If curses cannot start, ready()
  // is false and the object does nothing; nothing else may be used.
  TerminalConsole();
  ~TerminalConsole() override;
  bool ready() const { return curses_screen_ != nullptr; }

  void Bell() override;

 protected:
  void BeforeWait(bool resized) override;
  void Repaint() override;
  void SayLeftOut(const char* text, size_t n) override;

 private:
  void Present(bool force);
  void PresentSizeNotice();
  void HandleResize();

  void* curses_screen_ = nullptr;  // the curses SCREEN; the cells are screen()
  bool utf8_ = false;
  bool alt_screen_ = false;  // the terminal keeps the shell's screen apart
  int color_mode_ = 0;       // 16, 8 or 0 colours
  uint64_t presented_ = ~uint64_t{0};
  KeyTable keys_;
  static constexpr int kToldLines = 16;
  char told_[kToldLines][512] = {};
  int told_count_ = 0;
  int untold_ = 0;  // lines beyond kToldLines
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_TERMINAL_TERMINAL_CONSOLE_H_
