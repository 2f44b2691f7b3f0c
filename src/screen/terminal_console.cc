/*
 * Shows the cell model on a curses terminal and turns bytes from standard input into keys. WaitKey
 * and Delay are the two waits: on each pass they look at the stop signal, handle a pending resize,
 * call Present, and only then block in poll. The signal handler shares g_resized and the g_wake
 * pipe with them; it records the signal before it writes the byte, so one that lands between those
 * checks and poll still ends the poll. These globals and the exit hooks serve one live console at
 * a time.
 */
#include "screen/terminal_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#ifndef NCURSES_WIDECHAR
// Has to come before curses.h, which declares cchar_t, setcchar and mvwadd_wch only when this is
// set.
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include "base/stop.h"
#include "screen/cp437.h"

namespace quorvin {
namespace {

// Written by the signal handler, read by the waits. The self-pipe wakes a
// wait that is blocked in poll.
volatile sig_atomic_t g_resized = 0;
// Read end, then write end. -1 means no pipe: the handler then skips its write, and the waits
// leave the descriptor out of poll.
int g_wake[2] = {-1, -1};

// SIGQUIT too: its core dump would leave the terminal in raw modes.
constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How long a lone Escape waits for the rest of a key's sequence.
constexpr int kEscapeWaitMs = 50;

// The screen curses is in while a console is alive, for the ends that skip
// its destructor.
SCREEN* g_live_screen = nullptr;
// The handler found at construction: OnTerminate chains to it and the destructor puts it back.
std::terminate_handler g_previous_terminate = nullptr;

// Runs at exit and from OnTerminate. Clearing g_live_screen makes a second call, or one after the
// destructor, do nothing.
void GiveTerminalBack() {
  if (g_live_screen == nullptr) return;
  endwin();
  g_live_screen = nullptr;
  std::fflush(stdout);
}

// The terminal goes back first, so that what the previous handler prints lands on the normal
// screen. abort covers the case of no previous handler, or of one that returns.
[[noreturn]] void OnTerminate() {
  GiveTerminalBack();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// The interrupted code may be about to read errno, as WaitKey does after poll, so write must not
// change it. A write that fails because the pipe is full loses nothing: the bytes already there
// wake the poll.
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

// Monotonic, so that setting the system clock neither stretches nor cuts a wait.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Palette numbers of the text console to curses colour numbers.
constexpr short kCurses[8] = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                              COLOR_YELLOW, COLOR_WHITE};

// Box and shade characters in a terminal that has no Unicode: its own line
// drawing set is closer than any ASCII stand-in.
chtype AcsFor(uint8_t b) {
  // Single, double and mixed forms share one glyph: 0xB3 and 0xBA both give the vertical line. The
  // ACS_ names are looked up in a table that curses fills at start, so this works only after
  // newterm. 0 means no counterpart, and Present then takes the ASCII one.
  switch (b) {
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return ACS_CKBOARD;
    case 0xDB:
      return ACS_BLOCK;
    case 0xB3:
    case 0xBA:
      return ACS_VLINE;
    case 0xC4:
    case 0xCD:
      return ACS_HLINE;
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return ACS_ULCORNER;
    case 0xBF:
    case 0xBB:
    case 0xB7:
    case 0xB8:
      return ACS_URCORNER;
    case 0xC0:
    case 0xC8:
    case 0xD3:
    case 0xD4:
      return ACS_LLCORNER;
    case 0xD9:
    case 0xBC:
    case 0xBD:
    case 0xBE:
      return ACS_LRCORNER;
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
      return ACS_PLUS;
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return ACS_LTEE;
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return ACS_RTEE;
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return ACS_BTEE;
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return ACS_TTEE;
    default:
      return 0;
  }
}

}  // namespace

std::string TerminalConsole::CheckTerminal() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "TERM is not set";
  if (std::strcmp(term, "dumb") == 0)
    return "a dumb terminal cannot place the cursor";
  int err = 0;
  // With an error pointer given, setupterm returns its failure; with a null one it would print a
  // message and exit the program.
  if (setupterm(term, STDOUT_FILENO, &err) != OK)
    return std::string("unknown terminal type '") + term + "'";
  const char* cup = tigetstr("cup");
  // tigetstr has two ways to fail: null for a capability the terminal lacks, -1 for a name that is
  // no string capability.
  bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!addressable)
    return std::string("terminal '") + term + "' cannot place the cursor";
  return "";
}

TerminalConsole::TerminalConsole() {
  in_fd_ = STDIN_FILENO;
  // Reports the codeset of the locale in force, so the program must have called setlocale before
  // it makes a console.
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;

  // Unlike initscr, newterm returns null on failure instead of ending the program. The early
  // return then leaves ready() false, with no hooks, pipe or signal handlers installed.
  SCREEN* scr = newterm(nullptr, stdout, stdin);
  curses_screen_ = scr;
  if (scr == nullptr) return;
  set_term(scr);
  g_live_screen = scr;
  // A function static, so the hook is registered once however many consoles are made.
  static const bool at_exit_registered = std::atexit(GiveTerminalBack) == 0;
  (void)at_exit_registered;
  g_previous_terminate = std::set_terminate(OnTerminate);
  cbreak();  // Ctrl-C stays a signal
  // Echoed keys would be drawn over the cells behind the back of curses.
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Keys are read here, not by curses; without this, input waiting in a
  // pipe or typed fast would make curses cut screen updates short.
  typeahead(-1);
  curs_set(1);

  if (has_colors() && start_color() == OK) {
    // Pair 0 is the terminal's default, so the 128 combinations take pairs 1 to 128. Foreground 9
    // on background 1 is pair 1 + 9 + 16 = 26, with curses colour COLOR_BLUE + 8.
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
      color_mode_ = 16;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(1 + fg + 16 * bg),
                    static_cast<short>(kCurses[fg & 7] + (fg & 8)),
                    kCurses[bg]);
    } else if (COLORS >= 8) {
      // The last pair is 1 + 7 + 56 = 64, one too many for a terminal with 64 pairs (0 to 63); it
      // is skipped here and Present shows it with pair 0.
      color_mode_ = 8;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (1 + fg + 8 * bg < COLOR_PAIRS)
            init_pair(static_cast<short>(1 + fg + 8 * bg), kCurses[fg],
                      kCurses[bg]);
    }
  }

  // Made before the handlers that use it are installed. Non-blocking at both ends: the handler
  // can't hang on a full pipe, and DrainWakeups can read until it is empty.
  if (::pipe(g_wake) == 0) {
    for (int fd : g_wake) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kTerminating) sigaction(sig, &sa, nullptr);
  // Replaces the handler curses installs for itself, so that resizes are taken up only in the
  // waits.
  sigaction(SIGWINCH, &sa, nullptr);
  HandleResize();
}

TerminalConsole::~TerminalConsole() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  // A second signal while the terminal is given back must not cut that
  // short; the first one has already decided how the program ends.
  for (int sig : kTerminating) sigaction(sig, &sa, nullptr);
  if (curses_screen_ != nullptr) {
    // The hooks are detached before endwin, so neither can give back the same screen again.
    std::set_terminate(g_previous_terminate);
    g_live_screen = nullptr;
    endwin();
    delscreen(static_cast<SCREEN*>(curses_screen_));
    curses_screen_ = nullptr;
  }
  std::fflush(stdout);
  // The handler must be gone before the pipe is closed, or it could write to a descriptor that is
  // closed or reused.
  sa.sa_handler = SIG_DFL;
  sigaction(SIGWINCH, &sa, nullptr);
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int TerminalConsole::signal() const { return StopSignal(); }

void TerminalConsole::HandleResize() {
  // Cleared before the size is read: a resize that comes later sets it again and gets its own
  // pass.
  g_resized = 0;
  if (curses_screen_ == nullptr) return;
  struct winsize ws;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 &&
      ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
  // The terminal may have moved its contents about, so the next refresh redraws everything instead
  // of only the differences.
  clearok(curscr, TRUE);
  Present(true);
}

void TerminalConsole::DrainWakeups() {
  char sink[64];
  // The bytes carry no meaning; what happened is in g_resized and StopSignal. Both waits look at
  // those again after draining.
  while (g_wake[0] >= 0 && ::read(g_wake[0], sink, sizeof sink) > 0) {
  }
}

void TerminalConsole::Present(bool force) {
  if (curses_screen_ == nullptr) return;
  const CellScreen& model = screen();
  // presented_ starts at the largest value, which a version counted up from a low number does not
  // match. Force is for a resize, where the model is unchanged but the terminal is not.
  if (!force && model.version() == presented_) return;
  presented_ = model.version();

  const int rows = LINES < CellScreen::kRows ? LINES : CellScreen::kRows;
  const int cols = COLS < CellScreen::kCols ? COLS : CellScreen::kCols;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const Cell& cell = model.at(r, c);
      attr_t attr = A_NORMAL;
      short pair = 0;
      if (color_mode_ == 16) {
        pair = static_cast<short>(1 + cell.fg + 16 * cell.bg);
      } else if (color_mode_ == 8) {
        // Must match the constructor's numbering. Foreground 15 on background 1 gives 1 + 7 + 8 =
        // 16, with bold standing in for the bright bit.
        int p = 1 + (cell.fg & 7) + 8 * cell.bg;
        pair = static_cast<short>(p < COLOR_PAIRS ? p : 0);
        if (cell.fg & 8) attr |= A_BOLD;
      }
      if (utf8_) {
        wchar_t wch[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
        cchar_t cc;
        setcchar(&cc, wch, attr, pair, nullptr);
        mvwadd_wch(stdscr, r - 1, c - 1, &cc);
      } else {
        chtype ch = AcsFor(cell.ch);
        // The cast keeps a negative char from spreading into the attribute bits of chtype.
        if (ch == 0) ch = static_cast<unsigned char>(Cp437ToAscii(cell.ch));
        mvwaddch(stdscr, r - 1, c - 1, ch | attr | COLOR_PAIR(pair));
      }
    }
  }
  // Anything the terminal has beyond the 80x25 screen stays blank.
  for (int r = 0; r < LINES; ++r) {
    // On a 100x30 terminal, rows 0 to 24 are cleared from column 80 and rows 25 to 29 entirely.
    if (r < rows && cols < COLS) {
      wmove(stdscr, r, cols);
      wclrtoeol(stdscr);
    } else if (r >= rows) {
      wmove(stdscr, r, 0);
      wclrtoeol(stdscr);
    }
  }
  // 80x24 loses only the bottom row of desktop; anything smaller says so.
  if (LINES < CellScreen::kRows - 1 || COLS < CellScreen::kCols) {
    char notice[96];
    std::snprintf(notice, sizeof notice,
                  " Quorvin needs an 80x25 terminal (this one is %dx%d) ", COLS,
                  LINES);
    wattrset(stdscr, A_REVERSE);
    mvwaddnstr(stdscr, LINES - 1, 0, notice, COLS);
    wattrset(stdscr, A_NORMAL);
  }
  int cr = model.row() - 1;
  int cc = model.col() - 1;
  // Comes after all drawing, because every write moves the curses cursor and the refresh leaves
  // the terminal's where it ends up.
  if (cr < LINES && cc < COLS) wmove(stdscr, cr, cc);
  wrefresh(stdscr);
}

void TerminalConsole::Delay(int ms) {
  // A fixed deadline, so that wakeups for resizes don't lengthen the delay. Input is not polled:
  // keys typed meanwhile stay queued for WaitKey.
  const int64_t deadline = NowMs() + ms;
  for (;;) {
    if (StopSignal() != 0) return;
    if (g_resized) HandleResize();
    Present(false);
    int64_t left = deadline - NowMs();
    if (left <= 0) return;
    struct pollfd pfd = {g_wake[0], POLLIN, 0};
    ::poll(&pfd, g_wake[0] >= 0 ? 1 : 0, static_cast<int>(left));
    DrainWakeups();
  }
}

WaitResult TerminalConsole::WaitKey(int timeout_ms, Key* key) {
  const int64_t deadline = timeout_ms >= 0 ? NowMs() + timeout_ms : 0;
  for (;;) {
    // Bytes already read come before the stop signal and the end of input. A key may take several
    // bytes; those after it stay for the next call.
    while (in_pos_ < in_len_) {
      if (decoder_.Feed(in_buf_[in_pos_++], key)) return WaitResult::kKey;
    }
    if (StopSignal() != 0) return WaitResult::kInterrupted;
    if (in_eof_) {
      // An unfinished sequence at the end of input still yields its key before kEnd is reported.
      if (decoder_.Flush(key)) return WaitResult::kKey;
      return WaitResult::kEnd;
    }
    if (g_resized) HandleResize();
    Present(false);

    int wait = -1;
    if (timeout_ms >= 0) {
      int64_t left = deadline - NowMs();
      // A timeout of 0, or one that has run out, still polls once and so picks up input already
      // waiting.
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    if (decoder_.Pending() && (wait < 0 || wait > kEscapeWaitMs))
      wait = kEscapeWaitMs;

    struct pollfd pfd[2] = {{in_fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int ready = ::poll(pfd, g_wake[0] >= 0 ? 2 : 1, wait);
    // After EINTR both revents are still 0, so the loop simply starts again and sees what the
    // signal set.
    if (ready < 0 && errno != EINTR) {
      in_eof_ = true;  // no way left to wait for input
      continue;
    }
    if (g_wake[0] >= 0 && (pfd[1].revents & POLLIN)) DrainWakeups();
    if (pfd[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      // Read even on a hangup, since a closed pipe may still hold bytes; the end shows as a read
      // of 0. The buffer was used up above, so nothing is overwritten.
      ssize_t n = ::read(in_fd_, in_buf_, sizeof in_buf_);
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
      // Silence settles a lone Escape. With a timeout of 20 ms the wait is 20, not 50, and the
      // pending key is still returned rather than kTimeout.
      if (decoder_.Pending()) {
        if (decoder_.Flush(key)) return WaitResult::kKey;
        continue;
      }
      if (timeout_ms >= 0 && NowMs() >= deadline) return WaitResult::kTimeout;
    }
  }
}

}  // namespace quorvin
