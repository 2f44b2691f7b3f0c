#include "screen/terminal/terminal_console.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

#include "base/cp437.h"
#include "screen/size_notice.h"

namespace quorvin {
namespace {

// Palette numbers of the text console to curses colour numbers.
constexpr short kCurses[8] = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                              COLOR_YELLOW, COLOR_WHITE};

// Box and shade characters in a terminal that has no Unicode: its own line
// drawing set is closer than any ASCII stand-in.
chtype AcsFor(uint8_t b) {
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

// The screen curses is in while a console is alive, for the ends that skip
// its destructor.
SCREEN* g_live_screen = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

void GiveTerminalBack() {
  if (g_live_screen == nullptr) return;
  endwin();
  g_live_screen = nullptr;
  std::fflush(stdout);
}

[[noreturn]] void OnTerminate() {
  GiveTerminalBack();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

TerminalConsole::TermType TerminalConsole::CheckTermType() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return TermType::kUnset;
  if (std::strcmp(term, "dumb") == 0) return TermType::kDumb;
  int err = 0;
  if (setupterm(term, STDOUT_FILENO, &err) != OK) return TermType::kUnknown;
  const char* cup = tigetstr("cup");
  bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return addressable ? TermType::kAddressable : TermType::kNoCursor;
}

TerminalConsole::TerminalConsole() : FdConsole(STDIN_FILENO) {
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  struct termios tio;
  if (::tcgetattr(STDIN_FILENO, &tio) == 0)
    decoder().SetEditingCharacters(tio.c_cc[VERASE], tio.c_cc[VKILL],
                                   tio.c_cc[VWERASE]);

  SCREEN* scr = newterm(nullptr, stdout, stdin);
  curses_screen_ = scr;
  if (scr == nullptr) {
    CatchSignals();
    return;
  }
  set_term(scr);
  g_live_screen = scr;
  static const bool at_exit_registered = std::atexit(GiveTerminalBack) == 0;
  (void)at_exit_registered;
  g_previous_terminate = std::set_terminate(OnTerminate);
  cbreak();  // Ctrl-C stays a signal
  noecho();
  nonl();
  // Flow control off: Ctrl-S would freeze the output, and a program ended
  // while frozen would hang giving the terminal back. The mode curses keeps
  // for the program takes this in; endwin gives back the shell's, flow
  // control and all.
  struct termios flow;
  if (::tcgetattr(STDOUT_FILENO, &flow) == 0) {
    flow.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    ::tcsetattr(STDOUT_FILENO, TCSADRAIN, &flow);
    def_prog_mode();
  }
  intrflush(stdscr, FALSE);
  // Keys are read here, not by curses; without this, input waiting in a
  // pipe or typed fast would make curses cut screen updates short.
  typeahead(-1);
  curs_set(1);

  // The keypad is left in its normal mode (no smkx): its digits stay
  // digits, and the cursor keys' normal-mode forms are among the fixed
  // ones the decoder falls back on.
  keys_.Load([](const char* name) -> const char* {
    const char* s = tigetstr(name);
    return s == reinterpret_cast<const char*>(-1) ? nullptr : s;
  });
  decoder().SetTable(&keys_);
  const char* smcup = tigetstr("smcup");
  alt_screen_ = smcup != nullptr &&
                smcup != reinterpret_cast<const char*>(-1) && *smcup != '\0';

  const char* no_color = std::getenv("NO_COLOR");
  bool want_color = no_color == nullptr || *no_color == '\0';
  if (want_color && has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
      color_mode_ = 16;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(1 + fg + 16 * bg),
                    static_cast<short>(kCurses[fg & 7] + (fg & 8)),
                    kCurses[bg]);
    } else if (COLORS >= 8) {
      color_mode_ = 8;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (1 + fg + 8 * bg < COLOR_PAIRS)
            init_pair(static_cast<short>(1 + fg + 8 * bg), kCurses[fg],
                      kCurses[bg]);
    }
  }

  if (::isatty(STDIN_FILENO) != 1) TellLeftOut();
  CatchSignals();
  HandleResize();
}

TerminalConsole::~TerminalConsole() {
  IgnoreSignals();
  if (curses_screen_ != nullptr) {
    std::set_terminate(g_previous_terminate);
    g_live_screen = nullptr;
    endwin();
    if (!alt_screen_) {
      // Nothing brings the shell's screen back: leave it blank, cursor at
      // the top, rather than with the last conversation screen on it.
      const char* clear = tigetstr("clear");
      if (clear != nullptr && clear != reinterpret_cast<const char*>(-1))
        putp(clear);
      std::fflush(stdout);
    }
    delscreen(static_cast<SCREEN*>(curses_screen_));
    curses_screen_ = nullptr;
  }
  std::fflush(stdout);
  EndInputLine();
  for (int i = 0; i < told_count_; ++i)
    std::fprintf(stderr, "quorvin: %s\n", told_[i]);
  if (untold_ > 0)
    std::fprintf(stderr, "quorvin: %d more lines left characters out\n",
                 untold_);
}

void TerminalConsole::SayLeftOut(const char* text, size_t n) {
  if (told_count_ == kToldLines) {
    ++untold_;
    return;
  }
  char* line = told_[told_count_++];
  n = n < sizeof told_[0] - 1 ? n : sizeof told_[0] - 1;
  std::memcpy(line, text, n);
  line[n] = '\0';
}

void TerminalConsole::Bell() {
  if (curses_screen_ != nullptr) beep();
}

void TerminalConsole::BeforeWait(bool resized) {
  if (resized) HandleResize();
  Present(false);
}

void TerminalConsole::Repaint() {
  if (curses_screen_ == nullptr) return;
  clearok(curscr, TRUE);
  Present(true);
}

void TerminalConsole::HandleResize() {
  if (curses_screen_ == nullptr) return;
  struct winsize ws;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 &&
      ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
  clearok(curscr, TRUE);
  Present(true);
}

void TerminalConsole::PresentSizeNotice() {
  // A blank either side of the text, and the notice at the bottom, over
  // the desktop rather than the status line.
  SizeNotice notice;
  WrapSizeNotice(COLS, LINES, COLS - 2, LINES, &notice);
  wattrset(stdscr, A_REVERSE);
  for (int i = 0; i < notice.count; ++i) {
    int row = LINES - notice.count + i;
    wmove(stdscr, row, 0);
    for (int c = 0; c < COLS; ++c) waddch(stdscr, ' ');
    mvwaddnstr(stdscr, row, COLS > 1 ? 1 : 0, notice.part[i].data(),
               static_cast<int>(notice.part[i].size()));
  }
  wattrset(stdscr, A_NORMAL);
}

void TerminalConsole::Present(bool force) {
  if (curses_screen_ == nullptr) return;
  const CellScreen& model = screen();
  if (!force && model.version() == presented_) return;
  presented_ = model.version();

  const int rows = LINES < CellScreen::kRows ? LINES : CellScreen::kRows;
  const int cols = COLS < CellScreen::kCols ? COLS : CellScreen::kCols;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const Cell& cell = model.at(r, c);
      // A blank that curses erases (where the terminal fills erased cells
      // with the background) takes the default foreground on the terminal,
      // one that it writes takes its own: which of the two a cell gets
      // would hang on what stood there before, and the same model would
      // not give the same terminal (the help, closed, would leave its
      // trace). A protected cell is one curses never erases; no terminal
      // the program meets shows the protection.
      attr_t attr = A_PROTECT;
      short pair = 0;
      uint8_t ch = cell.ch;
      if (color_mode_ == 16) {
        pair = static_cast<short>(1 + cell.fg + 16 * cell.bg);
      } else if (color_mode_ == 8) {
        int p = 1 + (cell.fg & 7) + 8 * cell.bg;
        pair = static_cast<short>(p < COLOR_PAIRS ? p : 0);
        if (cell.fg & 8) attr |= A_BOLD;
      } else {
        // Without colours: the red of the Input window and the status
        // line's mood in reverse video, the blue of the Output window and
        // the version in reverse and bold; text in its own background's
        // colour stays invisible.
        if (cell.bg == 4) {
          attr |= A_REVERSE;
        } else if (cell.bg != 0) {
          attr |= A_REVERSE | A_BOLD;
        } else if (cell.fg & 8) {
          attr |= A_BOLD;
        }
        if ((cell.fg & 7) == cell.bg) ch = ' ';
      }
      if (utf8_) {
        wchar_t wch[2] = {static_cast<wchar_t>(Cp437ToUnicode(ch)), 0};
        cchar_t cc;
        setcchar(&cc, wch, attr, pair, nullptr);
        mvwadd_wch(stdscr, r - 1, c - 1, &cc);
      } else {
        chtype glyph = AcsFor(ch);
        if (glyph == 0) glyph = static_cast<unsigned char>(Cp437ToAscii(ch));
        mvwaddch(stdscr, r - 1, c - 1, glyph | attr | COLOR_PAIR(pair));
      }
    }
  }
  // Anything the terminal has beyond the 80x25 screen stays blank.
  for (int r = 0; r < LINES; ++r) {
    if (r < rows && cols < COLS) {
      wmove(stdscr, r, cols);
      wclrtoeol(stdscr);
    } else if (r >= rows) {
      wmove(stdscr, r, 0);
      wclrtoeol(stdscr);
    }
  }
  // 80x24 loses only the bottom row of desktop; anything smaller says so.
  if (LINES < CellScreen::kRows - 1 || COLS < CellScreen::kCols)
    PresentSizeNotice();
  int cr = model.row() - 1;
  int cc = model.col() - 1;
  if (cr < LINES && cc < COLS) wmove(stdscr, cr, cc);
  wrefresh(stdscr);
}

}  // namespace quorvin
