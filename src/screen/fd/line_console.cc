#include "screen/fd/line_console.h"

#include <unistd.h>

#include <cerrno>

#include "base/stop.h"
#include "base/cp437.h"

namespace quorvin {
namespace {

// The bytes as UTF-8 into out (room for 3 * 256 bytes: every character of
// code page 437 takes three or fewer), at most 256 of them; byte 7 is left
// out, as the console's write ignores it.
size_t ToUtf8(const uint8_t* text, int n, char* out) {
  size_t len = 0;
  for (int i = 0; i < n && i < 256; ++i) {
    if (text[i] == 7) continue;
    len += EncodeUtf8(Cp437ToUnicode(text[i]), out + len);
  }
  return len;
}

}  // namespace

LineConsole::LineConsole(int in_fd, int out_fd, int prompt_fd)
    : FdConsole(in_fd),
      out_fd_(out_fd),
      prompt_fd_(prompt_fd),
      interactive_(::isatty(in_fd) == 1) {
  CatchSignals();
}

void LineConsole::WriteAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, bytes, n);
    if (done < 0) {
      if (errno == EINTR && StopSignal() == 0) continue;
      return;
    }
    bytes += done;
    n -= static_cast<size_t>(done);
  }
}

void LineConsole::ShowLine(const uint8_t* text, int n) {
  if (prompt_open_) {
    // Input ended at the prompt: the next line starts on its own.
    WriteAll(prompt_fd_, "\n", 1);
    prompt_open_ = false;
  }
  char out[3 * 256 + 1];
  size_t len = ToUtf8(text, n, out);
  out[len++] = '\n';
  WriteAll(out_fd_, out, len);
}

void LineConsole::ShowNotice(const uint8_t* text, int n) {
  static constexpr char kName[] = "quorvin: ";
  char out[sizeof kName + 3 * 256 + 1] = "quorvin: ";
  size_t len = sizeof kName - 1;
  len += ToUtf8(text, n, out + len);
  out[len++] = '\n';
  WriteAll(prompt_fd_, out, len);
}

void LineConsole::Delay(int ms) { (void)ms; }

void LineConsole::Bell() {
  if (interactive_) WriteAll(prompt_fd_, "\a", 1);
}

WaitResult LineConsole::WaitKey(int timeout_ms, Key* key) {
  if (interactive_ && at_line_start_ && timeout_ms != 0) {
    WriteAll(prompt_fd_, "> ", 2);
    prompt_open_ = true;
    at_line_start_ = false;
  }
  WaitResult r = FdConsole::WaitKey(timeout_ms, key);
  if (r == WaitResult::kKey &&
      (key->kind == Key::kEnter || key->kind == Key::kEndOfInput)) {
    at_line_start_ = true;
    prompt_open_ = false;
  }
  return r;
}

}  // namespace quorvin
