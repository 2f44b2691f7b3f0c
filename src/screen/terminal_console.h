// TerminalConsole: the console on the user's terminal, through ncursesw. The
// only file that includes curses.
//
// The cell model is the truth: it is presented (code page 437 shown as
// Unicode, or as the closest characters a non-UTF-8 terminal has) before
// every wait, and redrawn whole after a resize. Keys are read as bytes from
// standard input, a terminal or a pipe alike, and decoded as typed.
//
// The object owns the terminal's lifetime: the constructor enters curses
// mode, the destructor gives the terminal back as it was. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT make every wait return at once, so the program can end
// promptly and the destructor still runs. An end that skips the destructor
// (std::terminate, or exit() from anywhere) gives the terminal back too.
#ifndef QUORVIN_SCREEN_TERMINAL_CONSOLE_H_
#define QUORVIN_SCREEN_TERMINAL_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/console.h"
#include "screen/keys.h"

namespace quorvin {

class TerminalConsole : public Console {
 public:
  // Empty when standard output leads to a terminal the program can drive;
  // otherwise why not, in a few words.
  static std::string CheckTerminal();

  // Enters curses mode on standard output. If curses cannot start, ready()
  // is false and the object does nothing; nothing else may be used.
  TerminalConsole();
  ~TerminalConsole() override;
  bool ready() const { return curses_screen_ != nullptr; }
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void Delay(int ms) override;
  int signal() const override;

 protected:
  WaitResult WaitKey(int timeout_ms, Key* key) override;

 private:
  void Present(bool force);
  void DrainWakeups();
  void HandleResize();

  void* curses_screen_ = nullptr;  // the curses SCREEN; the cells are screen()
  bool utf8_ = false;
  int color_mode_ = 0;  // 16, 8 or 0 colours
  uint64_t presented_ = ~uint64_t{0};
  int in_fd_ = 0;
  uint8_t in_buf_[4096];
  size_t in_len_ = 0;
  size_t in_pos_ = 0;
  bool in_eof_ = false;
  KeyDecoder decoder_;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_TERMINAL_CONSOLE_H_
