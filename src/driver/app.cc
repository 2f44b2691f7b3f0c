#include "driver/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/conversation.h"
#include "driver/lock_wait.h"
#include "screen/fd/line_console.h"
#include "screen/fd/socket_console.h"
#include "screen/terminal/terminal_console.h"
#include "store/locks.h"
#include "store/posix_file.h"
#include "store/rewrite.h"

namespace quorvin {
namespace {

// A standard descriptor the program was started without would be taken by
// the first file or pipe it opens: the signal pipe read as the keyboard, a
// data file written to as the screen. Each closed one is opened on
// /dev/null first, so a closed standard input is simply the end of input.
void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor, which is this one.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

// Said once the terminal is given back, so that it stays readable: what the
// reset could not recreate, or what the conversation could not keep.
void ReportFailures(Globals& g, std::string_view first_arg) {
  // What the reset cut past a record limit is gone for good: said first.
  if (first_arg == "-c") {
    for (DataFileIndex i : kResetOrder)
      if (g.reset_cut[i] != 0)
        std::fprintf(stderr, "quorvin: %s\n",
                     CutLine({i, g.reset_cut[i]}).c_str());
  }
  Str255 lines[kMaxEndLines];
  const int n = EndReport(g, first_arg, lines);
  for (int i = 0; i < n; ++i)
    std::fprintf(stderr, "quorvin: %.*s\n", lines[i].length(),
                 reinterpret_cast<const char*>(lines[i].data()));
}

// Said whatever the status: what a signal kept from being kept, and that
// the directory could not be locked.
void ReportNotes(const Globals& g, int status) {
  if (g.lost.unlockable != 0)
    std::fprintf(stderr, "quorvin: %s\n",
                 UnlockableLine(g.lost.directory, g.lost.unlockable).c_str());
  if (status >= 128 && !g.lost.interrupted.empty())
    std::fprintf(stderr, "quorvin: %.*s\n", g.lost.interrupted.length(),
                 reinterpret_cast<const char*>(g.lost.interrupted.data()));
}

// One connection of a socket-activated service: standard input and output
// are the client's socket, standard error the log. A connection the client
// (or its silence) ended says why in one line; a lost data file write
// still makes it a failure.
int Serve(std::string_view first_arg) {
  SocketConsole con(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                    IdleSecondsFromEnvironment());
  PosixFileSystem fs(".");
  LockWaitNotice waits(con);
  Globals g;
  int status = RunQuorvin(g, con, fs, first_arg);
  ReportNotes(g, status);
  if (status >= 128) return status;
  const ConnectionEnd end = con.end();
  // The connection's end is told below, the output it cost included.
  if (end != ConnectionEnd::kNone) g.lost.output_error = 0;
  ReportFailures(g, first_arg);
  if (end == ConnectionEnd::kNone) return status;
  char text[256];
  EndText(end, con.idle_seconds(), con.output_error(), text, sizeof text);
  std::fprintf(stderr, "quorvin: %s\n", text);
  return g.lost.any() ? 1 : EndStatus(end);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  EnsureStandardDescriptors();
  std::setlocale(LC_ALL, "");
  std::string_view first_arg = argc > 1 ? argv[1] : "";
  // A network client at the other end, whatever standard output is.
  if (IsSocket(STDIN_FILENO)) return Serve(first_arg);
  using TermType = TerminalConsole::TermType;
  const TermType type = TerminalConsole::CheckTermType();
  const bool out_terminal = ::isatty(STDOUT_FILENO) == 1;
  if (!out_terminal || type != TermType::kAddressable) {
    // Nothing to draw the screens on: the same conversation as text lines.
    // A type terminfo does not know is most often a typo or a missing
    // entry, which the user at the terminal would want to hear of.
    if (type == TermType::kUnknown && out_terminal &&
        ::isatty(STDIN_FILENO) == 1) {
      std::fprintf(stderr,
                   "quorvin: terminal type '%s' is unknown here; talking in "
                   "lines\n",
                   std::getenv("TERM"));
    }
    // A terminal that can move its cursor gets the line edited as on the
    // full screen; any other is left to edit it itself.
    LineConsole con(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                    type == TermType::kAddressable ? LineEditing::kConsole
                                                   : LineEditing::kTerminal);
    PosixFileSystem fs(".");
    LockWaitNotice waits(con);
    Globals g;
    int status = RunQuorvin(g, con, fs, first_arg);
    ReportNotes(g, status);
    if (status < 128) ReportFailures(g, first_arg);
    return status;
  }
  int status;
  Globals g;
  // Outlives the terminal: the end report names its directory.
  PosixFileSystem fs(".");
  {
    // The terminal first: without it nothing runs, and no data file has
    // been opened yet.
    TerminalConsole con;
    if (!con.ready()) {
      const char* term = std::getenv("TERM");
      std::fprintf(stderr, "quorvin: cannot start the terminal '%s'\n",
                   term != nullptr ? term : "");
      return 1;
    }
    LockWaitNotice waits(con);
    status = RunQuorvin(g, con, fs, first_arg);
  }
  if (status == 0 || status == 1) {
    // The terminal's own screen comes back when curses ends; the banner is
    // written there too, so that it stays after the program.
    std::printf("%.*s\n%.*s\n", static_cast<int>(kBannerCredit.size()),
                kBannerCredit.data(), static_cast<int>(kBannerAddress.size()),
                kBannerAddress.data());
    std::fflush(stdout);
  }
  ReportNotes(g, status);
  if (status < 128) ReportFailures(g, first_arg);
  return status;
}

}  // namespace quorvin
