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

#include <cstddef>
#include <cstdint>

#include "screen/console.h"
#include "screen/keys.h"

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

  KeyDecoder& decoder() { return decoder_; }
  int in_fd() const { return in_fd_; }

 private:
  bool TakeKey(Key* key);
  void DrainWakeups();

  int in_fd_;
  uint8_t in_buf_[4096];
  size_t in_len_ = 0;
  size_t in_pos_ = 0;
  bool in_eof_ = false;
  KeyDecoder decoder_;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_FD_FD_CONSOLE_H_
