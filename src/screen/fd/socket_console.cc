#include "screen/fd/socket_console.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvin {

int EndStatus(ConnectionEnd end) {
  switch (end) {
    case ConnectionEnd::kNone:
      return 0;
    case ConnectionEnd::kLongLine:
      return 3;
    case ConnectionEnd::kUnendedLine:
      return 4;
    case ConnectionEnd::kIdle:
      return 5;
    case ConnectionEnd::kStalledWrite:
      return 6;
    case ConnectionEnd::kGone:
      return 7;
  }
  return 0;
}

int EndText(ConnectionEnd end, int idle_seconds, int error, char* out,
            size_t size) {
  switch (end) {
    case ConnectionEnd::kNone:
      return std::snprintf(out, size, "the connection ended");
    case ConnectionEnd::kLongLine:
      return std::snprintf(out, size,
                           "connection ended: more than %zu bytes without a "
                           "line end; that line was not kept",
                           kMaxLineBytes);
    case ConnectionEnd::kUnendedLine:
      return std::snprintf(out, size,
                           "connection ended: the client left in the middle "
                           "of a line; that line was not kept");
    case ConnectionEnd::kIdle:
      return std::snprintf(out, size, "connection ended: no input for %d s",
                           idle_seconds);
    case ConnectionEnd::kStalledWrite:
      return std::snprintf(out, size,
                           "connection ended: the client read no reply for "
                           "%d s",
                           idle_seconds);
    case ConnectionEnd::kGone:
      return std::snprintf(out, size,
                           "connection ended: the client went away (%s)",
                           std::strerror(error));
  }
  return 0;
}

bool IsSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int IdleSecondsFromEnvironment() {
  const char* text = std::getenv("QUORVIN_IDLE_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultIdleSeconds;
  char* end = nullptr;
  errno = 0;
  long seconds = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 86400)
    return kDefaultIdleSeconds;
  return static_cast<int>(seconds);
}

SocketConsole::SocketConsole(int in_fd, int out_fd, int prompt_fd,
                             int idle_seconds)
    : LineConsole(in_fd, out_fd, prompt_fd),
      out_fd_(out_fd),
      idle_seconds_(idle_seconds) {
  // Replies are lines; the kernel's own growth of the send buffer would let
  // each client that stops reading pin megabytes of memory instead.
  int buffer = static_cast<int>(kSendBufferBytes);
  ::setsockopt(out_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // A client that left is one way a connection ends, told as the others
  // are, not a signal that kills the program mid-sentence.
  std::signal(SIGPIPE, SIG_IGN);
}

void SocketConsole::ShowLine(const uint8_t* text, int n) {
  if (end() != ConnectionEnd::kNone) return;
  LineConsole::ShowLine(text, n);
}

ConnectionEnd SocketConsole::end() const {
  if (input_end_ != ConnectionEnd::kNone) return input_end_;
  const int error = output_error();
  if (error == 0) return ConnectionEnd::kNone;
  if (error == EAGAIN || error == EWOULDBLOCK)
    return ConnectionEnd::kStalledWrite;
  return ConnectionEnd::kGone;
}

WaitResult SocketConsole::WaitKey(int timeout_ms, Key* key) {
  if (end() != ConnectionEnd::kNone) return WaitResult::kEnd;
  // The line editor waits for ever; here for the idle time at most.
  const bool for_ever = timeout_ms < 0;
  const WaitResult r =
      LineConsole::WaitKey(for_ever ? idle_seconds_ * 1000 : timeout_ms, key);
  if (r == WaitResult::kTimeout && for_ever) {
    input_end_ = ConnectionEnd::kIdle;
    return WaitResult::kEnd;
  }
  if (r == WaitResult::kEnd) {
    if (too_long_) {
      input_end_ = ConnectionEnd::kLongLine;
    } else if (unended_ > 0) {
      input_end_ = ConnectionEnd::kUnendedLine;
    }
  }
  return r;
}

ssize_t SocketConsole::WriteSome(int fd, const char* bytes, size_t n) {
  if (fd != out_fd_) return LineConsole::WriteSome(fd, bytes, n);
  // Not SO_SNDTIMEO: a timed-out write that took part of its bytes returns
  // them, and the next write would wait the whole time again, so a client
  // that stopped reading was ended only after twice the idle time or more.
  // Here every call that takes bytes is progress, and the wait for the next
  // is what is left of the idle time since.
  const int64_t window_ms = int64_t{idle_seconds_} * 1000;
  const int64_t start = NowMs();
  for (;;) {
    const ssize_t done = ::send(fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (done >= 0 || errno == ENOTSOCK) {
      if (done < 0) return LineConsole::WriteSome(fd, bytes, n);
      return done;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return done;
    const int64_t left = window_ms - (NowMs() - start);
    if (left <= 0) {
      errno = EAGAIN;
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0) return -1;  // EINTR: the caller looks at the signal
    if (ready == 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

ssize_t SocketConsole::ReadInput(uint8_t* buf, size_t n) {
  const ssize_t got = LineConsole::ReadInput(buf, n);
  for (ssize_t i = 0; i < got; ++i) {
    if (buf[i] == '\n' || buf[i] == '\r') {
      unended_ = 0;
    } else if (++unended_ > kMaxLineBytes) {
      // The lines before the one that ran over are still taken; after them
      // the input has ended, whatever the client sends on.
      too_long_ = true;
      EndInput();
      return i;
    }
  }
  return got;
}

}  // namespace quorvin
