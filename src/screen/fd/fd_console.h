// FdConsole: the part the program's real consoles share. Keys are bytes read
// from a file descriptor, a terminal or a pipe alike, and decoded as typed;
// SIGINT, SIGTERM, SIGHUP and SIGQUIT request a stop (base/stop.h) and make
// every wait return at once, so the program can end promptly and every
// destructor still runs.
//
// Only one FdConsole exists at a time: the signal handlers are the
// process's.
#ifndef QUORVIN_SCREEN_FD_FD_CONSOLE_H_
#define QUORVIN_SCREEN_FD_FD_CONSOLE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "screen/console.h"
#include "screen/keys.h"
#include "screen/left_out.h"

namespace quorvin {

class FdConsole : public Console {
 public:
  ~FdConsole() override;
  FdConsole(const FdConsole&) = delete;
  FdConsole& operator=(const FdConsole&) = delete;

  // Waits the given milliseconds, presenting through BeforeWait.
  void Delay(int ms) override;
  int signal() const override;

 protected:
  // Keys are read from in_fd.
  explicit FdConsole(int in_fd);

  // The monotonic clock, in milliseconds.
  static int64_t NowMs();
  // Installs the signal handlers. Constructors call it last, after anything
  // (curses) that might install handlers of its own.
  static void CatchSignals();
  // Called before every wait (and again whenever a signal woke one);
  // resized is true once after each SIGWINCH.
  virtual void BeforeWait(bool resized) { (void)resized; }
  // Ctrl-L, before the reader gets the key.
  virtual void Repaint() {}
  // From here on a second signal is ignored: the first has already decided
  // how the program ends, and giving the terminal back must not be cut
  // short. Destructors call it before they undo anything.
  static void IgnoreSignals();

  WaitResult WaitKey(int timeout_ms, Key* key) override;

  // The one read of the input descriptor, n bytes at most into buf, as
  // read(2) returns; a console that must see every byte as it arrives (a
  // socket's) reads through its own.
  virtual ssize_t ReadInput(uint8_t* buf, size_t n);
  // No more input is read: once the keys already read are taken, the input
  // has ended.
  void EndInput() { in_eof_ = true; }
  // For input that is not a terminal: from here on the characters each line
  // leaves out (those the decoder drops, and those a console notes) are
  // gathered and told through SayLeftOut as the line ends, at its Enter or
  // at the end of input. Only a character code page 437 has no code for
  // still reaches the reader, which rings the bell for it as ever.
  void TellLeftOut();
  bool tells_left_out() const { return tells_left_out_; }
  void NoteLeftOut(uint8_t why, char32_t ch) { left_out_.Add(why, ch); }
  // The line being read ends: says what it lost, if anything.
  void EndInputLine();
  // One line's loss, "line 2: left out ...", without a line end.
  virtual void SayLeftOut(const char* text, size_t n) {
    (void)text;
    (void)n;
  }

  KeyDecoder& decoder() { return decoder_; }
  int in_fd() const { return in_fd_; }

 private:
  bool TakeKey(Key* key);
  void DrainWakeups();
  WaitResult WaitDecoded(int timeout_ms, Key* key);

  int in_fd_;
  uint8_t in_buf_[4096];
  size_t in_len_ = 0;
  size_t in_pos_ = 0;
  bool in_eof_ = false;
  KeyDecoder decoder_;
  bool tells_left_out_ = false;
  LeftOut left_out_;    // what the line being read lost so far
  int input_line_ = 1;  // its number
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_FD_FD_CONSOLE_H_
