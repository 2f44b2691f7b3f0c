// SocketConsole: line mode with a network client at the other end, for when
// standard input is a socket (a connection a socket-activated service was
// started on). It is the line console, with every way a client can hold the
// program bounded and told apart:
//
// - more than kMaxLineBytes bytes without a line end ends the connection;
// - input that ends in the middle of a line gives no line: a client that
//   went away mid-line did not send it;
// - no input for the idle time, or a reply write that makes no progress for
//   as long (from its start or the last byte the client's side took), ends
//   it;
// - a client that went away makes writes fail with EPIPE, not SIGPIPE;
// - the send buffer is kSendBufferBytes, so that a client that stops
//   reading holds that much of the kernel's memory, not megabytes.
//
// Once the connection has ended nothing more is written to it. end() says
// how it ended, EndStatus and EndText what the program reports.
#ifndef QUORVIN_SCREEN_FD_SOCKET_CONSOLE_H_
#define QUORVIN_SCREEN_FD_SOCKET_CONSOLE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "screen/fd/line_console.h"

namespace quorvin {

// Bytes a line may take before its line end; a client past it is sending
// something other than lines.
constexpr size_t kMaxLineBytes = 4096;
// The socket's send buffer: a few hundred replies.
constexpr size_t kSendBufferBytes = 32 * 1024;
// The idle time when QUORVIN_IDLE_SECONDS does not set one.
constexpr int kDefaultIdleSeconds = 600;

enum class ConnectionEnd {
  kNone,          // the client ended its input at a line end, or quit
  kLongLine,      // more than kMaxLineBytes bytes without a line end
  kUnendedLine,   // input ended in the middle of a line
  kIdle,          // no input for the idle time
  kStalledWrite,  // a reply write made no progress for the idle time
  kGone,          // a reply could not be written: the client went away
};

// The exit status each end gives: 0 for kNone, 3 to 7 for the others.
int EndStatus(ConnectionEnd end);
// What the standard-error line says of an end, without "quorvin: ".
// idle_seconds fills in the idle and stalled ends, error (an errno) the
// client that went away.
int EndText(ConnectionEnd end, int idle_seconds, int error, char* out,
            size_t size);

// True when fd is a socket.
bool IsSocket(int fd);
// QUORVIN_IDLE_SECONDS when it is a whole number from 1 to 86400,
// kDefaultIdleSeconds otherwise.
int IdleSecondsFromEnvironment();

class SocketConsole : public LineConsole {
 public:
  SocketConsole(int in_fd, int out_fd, int prompt_fd, int idle_seconds);

  // Nothing once the connection has ended.
  void ShowLine(const uint8_t* text, int n) override;
  using Console::ShowLine;
  bool takes_unended_line() const override { return false; }

  // How the connection ended so far; kNone while it goes on.
  ConnectionEnd end() const;
  int idle_seconds() const { return idle_seconds_; }

 protected:
  WaitResult WaitKey(int timeout_ms, Key* key) override;
  ssize_t ReadInput(uint8_t* buf, size_t n) override;
  ssize_t WriteSome(int fd, const char* bytes, size_t n) override;

 private:
  int out_fd_;
  int idle_seconds_;
  size_t unended_ = 0;     // bytes read since the last line end
  bool too_long_ = false;  // the input was cut at the line that ran over
  ConnectionEnd input_end_ = ConnectionEnd::kNone;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_FD_SOCKET_CONSOLE_H_
