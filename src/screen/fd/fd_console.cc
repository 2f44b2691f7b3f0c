#include "screen/fd/fd_console.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/stop.h"

namespace quorvin {
namespace {

// Written by the signal handler, read by the waits. The self-pipe wakes a
// wait that is blocked in poll.
volatile sig_atomic_t g_resized = 0;
int g_wake[2] = {-1, -1};

// SIGQUIT too: its core dump would leave the terminal in raw modes.
constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How long a lone Escape waits for the rest of a key's sequence.
constexpr int kEscapeWaitMs = 50;

void OnSignal(int sig) {
  int saved = errno;
  if (sig == SIGWINCH) {
    g_resized = 1;
  } else {
    RequestStop(sig);
  }
  if (g_wake[1] >= 0) {
    char c = 0;
    ssize_t ignored = ::write(g_wake[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

int64_t FdConsole::NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

FdConsole::FdConsole(int in_fd) : in_fd_(in_fd) {
  if (g_wake[0] < 0 && ::pipe(g_wake) == 0) {
    for (int fd : g_wake) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
}

void FdConsole::CatchSignals() {
  for (int sig : kTerminating) SetHandler(sig, OnSignal);
  SetHandler(SIGWINCH, OnSignal);
  g_resized = 0;
}

FdConsole::~FdConsole() {
  IgnoreSignals();
  SetHandler(SIGWINCH, SIG_DFL);
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void FdConsole::IgnoreSignals() {
  for (int sig : kTerminating) SetHandler(sig, SIG_IGN);
}

int FdConsole::signal() const { return StopSignal(); }

void FdConsole::DrainWakeups() {
  char sink[64];
  while (g_wake[0] >= 0 && ::read(g_wake[0], sink, sizeof sink) > 0) {
  }
}

void FdConsole::Delay(int ms) {
  const int64_t deadline = NowMs() + ms;
  for (;;) {
    if (StopSignal() != 0) return;
    bool resized = g_resized != 0;
    g_resized = 0;
    BeforeWait(resized);
    int64_t left = deadline - NowMs();
    if (left <= 0) return;
    struct pollfd pfd = {g_wake[0], POLLIN, 0};
    ::poll(&pfd, g_wake[0] >= 0 ? 1 : 0, static_cast<int>(left));
    DrainWakeups();
  }
}

ssize_t FdConsole::ReadInput(uint8_t* buf, size_t n) {
  return ::read(in_fd_, buf, n);
}

// A decoded key for the reader. Ctrl-L is the console's own (a repaint)
// and the reader's too: it ends a search in the line, as a shell's does.
bool FdConsole::TakeKey(Key* key) {
  if (key->kind == Key::kRepaint) Repaint();
  return true;
}

void FdConsole::TellLeftOut() {
  tells_left_out_ = true;
  decoder_.TellLeftOut();
}

void FdConsole::EndInputLine() {
  if (!tells_left_out_) return;
  if (!left_out_.empty()) {
    char text[512];
    const size_t n = left_out_.Describe(input_line_, text, sizeof text);
    SayLeftOut(text, n);
    left_out_.Clear();
  }
  ++input_line_;
}

WaitResult FdConsole::WaitKey(int timeout_ms, Key* key) {
  for (;;) {
    const WaitResult r = WaitDecoded(timeout_ms, key);
    if (!tells_left_out_) return r;
    if (r == WaitResult::kEnd) EndInputLine();
    if (r != WaitResult::kKey) return r;
    if (key->kind == Key::kUnmappable) {
      left_out_.Add(key->code, key->ch);
      if (key->code != left_out::kNoCode) continue;
    }
    if (key->kind == Key::kEnter) EndInputLine();
    return r;
  }
}

WaitResult FdConsole::WaitDecoded(int timeout_ms, Key* key) {
  const int64_t deadline = timeout_ms >= 0 ? NowMs() + timeout_ms : 0;
  for (;;) {
    // Before any key: input read ahead (a pipe's whole buffer) must not
    // keep a stop request waiting.
    if (StopSignal() != 0) return WaitResult::kInterrupted;
    while (decoder_.Next(key))
      if (TakeKey(key)) return WaitResult::kKey;
    if (in_pos_ < in_len_) {
      if (decoder_.Feed(in_buf_[in_pos_++], key) && TakeKey(key))
        return WaitResult::kKey;
      continue;
    }
    if (in_eof_) {
      if (decoder_.Flush(key)) {
        if (TakeKey(key)) return WaitResult::kKey;
        continue;
      }
      return WaitResult::kEnd;
    }
    bool resized = g_resized != 0;
    g_resized = 0;
    BeforeWait(resized);

    int wait = -1;
    if (timeout_ms >= 0) {
      int64_t left = deadline - NowMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    if (decoder_.Pending() && (wait < 0 || wait > kEscapeWaitMs))
      wait = kEscapeWaitMs;

    struct pollfd pfd[2] = {{in_fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int ready = ::poll(pfd, g_wake[0] >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) {
      in_eof_ = true;  // no way left to wait for input
      continue;
    }
    if (g_wake[0] >= 0 && (pfd[1].revents & POLLIN)) DrainWakeups();
    if (ready > 0 &&
        (pfd[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      ssize_t n = ReadInput(in_buf_, sizeof in_buf_);
      if (n > 0) {
        in_len_ = static_cast<size_t>(n);
        in_pos_ = 0;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of the pipe, or the terminal went away.
        in_eof_ = true;
      }
      continue;
    }
    if (ready == 0) {
      if (decoder_.Pending()) {
        if (decoder_.Flush(key) && TakeKey(key)) return WaitResult::kKey;
        continue;
      }
      if (timeout_ms >= 0 && NowMs() >= deadline) return WaitResult::kTimeout;
    }
  }
}

}  // namespace quorvin
