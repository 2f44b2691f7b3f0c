#include "screen/fd/line_console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/cp437.h"
#include "base/stop.h"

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

// The terminal's modes before the raw mode and in it, for the ends that
// skip the destructor and for a stop.
struct termios g_cooked;
struct termios g_raw;
int g_raw_fd = -1;
volatile sig_atomic_t g_continued = 0;

void GiveModesBack() {
  if (g_raw_fd < 0) return;
  ::tcsetattr(g_raw_fd, TCSAFLUSH, &g_cooked);
  g_raw_fd = -1;
}

void OnContinue(int sig);

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the shell gets its terminal back as it gave it, then the program
// stops as it would have without the handler. Once continued it takes the
// raw mode again and draws the line (BeforeWait).
void OnStop(int sig) {
  const int saved = errno;
  if (g_raw_fd >= 0) ::tcsetattr(g_raw_fd, TCSADRAIN, &g_cooked);
  SetHandler(sig, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(sig);
  // Continued.
  SetHandler(sig, OnStop);
  g_continued = 1;
  errno = saved;
}

// SIGCONT without a stop of our own (a SIGSTOP from outside) finds the
// terminal as the shell left it too.
void OnContinue(int sig) {
  (void)sig;
  g_continued = 1;
}

// Keys that move in the line or recall one: on a line the terminal edits
// (or a pipe) they would act on a line other than the one shown, so they
// do nothing there. F1 still gives the help at a terminal.
bool MovesInTheLine(const Key& key, bool interactive) {
  if (key.kind == Key::kControl || key.kind == Key::kAlt) return true;
  if (key.kind != Key::kScan) return false;
  return !(interactive && key.code == scan::kF1);
}

constexpr char kPrompt[] = "> ";
constexpr int kPromptWidth = 2;

}  // namespace

LineConsole::LineConsole(int in_fd, int out_fd, int prompt_fd,
                         LineEditing editing)
    : FdConsole(in_fd),
      out_fd_(out_fd),
      prompt_fd_(prompt_fd),
      interactive_(::isatty(in_fd) == 1) {
  if (editing == LineEditing::kConsole && interactive_ &&
      ::isatty(prompt_fd) == 1 && ::tcgetattr(in_fd, &g_cooked) == 0) {
    struct termios raw = g_cooked;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw = raw;
    if (::tcsetattr(in_fd, TCSAFLUSH, &raw) == 0) {
      edits_ = true;
      g_raw_fd = in_fd;
      static const bool at_exit_registered = std::atexit(GiveModesBack) == 0;
      (void)at_exit_registered;
      decoder().SetEditingCharacters(
          g_cooked.c_cc[VERASE], g_cooked.c_cc[VKILL], g_cooked.c_cc[VWERASE]);
    }
  }
  if (!interactive_) TellLeftOut();
  CatchSignals();
  if (edits_) {
    g_continued = 0;
    SetHandler(SIGTSTP, OnStop);
    SetHandler(SIGCONT, OnContinue);
  }
}

LineConsole::~LineConsole() {
  // A line that Ctrl-D ended along with the input.
  EndInputLine();
  IgnoreSignals();
  if (edits_) {
    SetHandler(SIGTSTP, SIG_DFL);
    SetHandler(SIGCONT, SIG_DFL);
    // Ended at the prompt (Ctrl-C): the shell's prompt goes on a line of
    // its own.
    if (prompt_open_) WriteAll(prompt_fd_, "\r\n", 2);
    GiveModesBack();
  }
}

void LineConsole::BeforeWait(bool resized) {
  (void)resized;
  if (g_continued == 0) return;
  g_continued = 0;
  if (!edits_) return;
  ::tcsetattr(in_fd(), TCSADRAIN, &g_raw);
  // The shell wrote its lines meanwhile: the line is drawn afresh where
  // the cursor stands now.
  if (prompt_open_) {
    drawn_ = 0;
    DrawEdit();
  }
}

ssize_t LineConsole::WriteSome(int fd, const char* bytes, size_t n) {
  return ::write(fd, bytes, n);
}

void LineConsole::WriteAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t done = WriteSome(fd, bytes, n);
    if (done < 0) {
      if (errno == EINTR && StopSignal() == 0) continue;
      if (fd == out_fd_ && output_error_ == 0 && errno != EINTR)
        output_error_ = errno;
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
  WriteLine(out_fd_, "", text, n);
}

void LineConsole::ShowNotice(const uint8_t* text, int n) {
  WriteLine(prompt_fd_, "quorvin: ", text, n);
}

void LineConsole::WriteLine(int fd, std::string_view prefix,
                            const uint8_t* text, int n) {
  char out[16 + 3 * 256 + 1];
  size_t len = prefix.copy(out, 16);
  len += ToUtf8(text, n, out + len);
  out[len++] = '\n';
  WriteAll(fd, out, len);
}

void LineConsole::ShowEdit(const uint8_t* line, int n, int cursor,
                           const uint8_t* prompt, int prompt_n) {
  if (!edits_) return;
  n = std::clamp(n, 0, static_cast<int>(sizeof edit_line_));
  std::memcpy(edit_line_, line, static_cast<size_t>(n));
  edit_n_ = n;
  edit_cursor_ = std::clamp(cursor, 0, n);
  if (prompt == nullptr) {
    prompt = reinterpret_cast<const uint8_t*>(kPrompt);
    prompt_n = kPromptWidth;
  }
  prompt_n = std::clamp(prompt_n, 0, static_cast<int>(sizeof edit_prompt_));
  std::memcpy(edit_prompt_, prompt, static_cast<size_t>(prompt_n));
  edit_prompt_n_ = prompt_n;
  DrawEdit();
}

void LineConsole::DrawEdit() {
  int cols = 80;
  struct winsize ws;
  if (::ioctl(prompt_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    cols = ws.ws_col;
  // A prompt wider than the terminal leaves some room for the line.
  const int prompt_n = std::min(edit_prompt_n_, std::max(cols - 9, 2));
  // The last column stays free, so that the cursor after the last
  // character never wraps.
  int room = cols - prompt_n - 1;
  if (room < 8) room = 8;
  const int n = edit_n_, cursor = edit_cursor_;
  if (cursor < scrolled_) scrolled_ = cursor;
  if (cursor > scrolled_ + room) scrolled_ = cursor - room;
  // No blank room at the end while part of the line is out of sight.
  scrolled_ = std::max(0, std::min(scrolled_, n - room));
  const int shown = n - scrolled_ < room ? n - scrolled_ : room;

  // Back to the line's start, the prompt and the visible part, blanks over
  // what a longer one left, and back again to put the cursor after what
  // lies before it.
  char out[2 * (3 * 256 + 3 * 256) + 512 + 8];
  size_t len = 0;
  out[len++] = '\r';
  len += ToUtf8(edit_prompt_, prompt_n, out + len);
  len += ToUtf8(edit_line_ + scrolled_, shown, out + len);
  for (int k = prompt_n + shown; k < drawn_ && k < 512; ++k) out[len++] = ' ';
  out[len++] = '\r';
  len += ToUtf8(edit_prompt_, prompt_n, out + len);
  len += ToUtf8(edit_line_ + scrolled_, cursor - scrolled_, out + len);
  drawn_ = prompt_n + shown;
  WriteAll(prompt_fd_, out, len);
  prompt_open_ = true;
  at_line_start_ = false;
}

void LineConsole::ShowAside(const uint8_t* text, int n) {
  if (prompt_open_) {
    WriteAll(prompt_fd_, "\r\n", 2);
    prompt_open_ = false;
  }
  WriteLine(prompt_fd_, "", text, n);
  at_line_start_ = true;
  drawn_ = 0;
}

void LineConsole::SayLeftOut(const char* text, size_t n) {
  // Plain ASCII, and longer than a short string.
  char out[16 + 512 + 1];
  size_t len = std::string_view("quorvin: ").copy(out, 16);
  n = std::min(n, sizeof out - len - 1);
  std::memcpy(out + len, text, n);
  len += n;
  out[len++] = '\n';
  WriteAll(prompt_fd_, out, len);
}

void LineConsole::Repaint() {
  // Ctrl-L in a file or a pipe is a character in a line, not a key.
  if (tells_left_out()) NoteLeftOut(left_out::kControl, 12);
}

void LineConsole::Delay(int ms) { (void)ms; }

void LineConsole::Bell() {
  if (interactive_) WriteAll(prompt_fd_, "\a", 1);
}

WaitResult LineConsole::WaitKey(int timeout_ms, Key* key) {
  if (interactive_ && at_line_start_ && timeout_ms != 0) {
    WriteAll(prompt_fd_, kPrompt, kPromptWidth);
    prompt_open_ = true;
    at_line_start_ = false;
    drawn_ = kPromptWidth;
    edit_n_ = 0;
    edit_cursor_ = 0;
    std::memcpy(edit_prompt_, kPrompt, kPromptWidth);
    edit_prompt_n_ = kPromptWidth;
  }
  WaitResult r;
  for (;;) {
    r = FdConsole::WaitKey(timeout_ms, key);
    if (r != WaitResult::kKey) break;
    // Ctrl-A and the like do nothing in a line read from a file or a pipe:
    // they are characters it left out.
    if (tells_left_out() && key->kind == Key::kControl)
      NoteLeftOut(left_out::kControl, key->code);
    if (edits_ || !MovesInTheLine(*key, interactive_)) break;
  }
  if (r != WaitResult::kKey) return r;
  if (edits_) {
    // The terminal echoes nothing: the line end is ours to write.
    if (key->kind == Key::kEnter) {
      WriteAll(prompt_fd_, "\r\n", 2);
      at_line_start_ = true;
      prompt_open_ = false;
      scrolled_ = 0;
      drawn_ = 0;
    }
  } else if (key->kind == Key::kEnter || key->kind == Key::kEndOfInput) {
    at_line_start_ = true;
    prompt_open_ = false;
  }
  return r;
}

}  // namespace quorvin
