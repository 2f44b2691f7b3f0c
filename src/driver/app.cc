#include "driver/app.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/conversation.h"
#include "screen/line_console.h"
#include "screen/terminal_console.h"
#include "store/posix_file.h"

namespace quorvin {

int RunProgram(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::string_view first_arg = argc > 1 ? argv[1] : "";
  if (!TerminalConsole::CheckTerminal().empty()) {
    // Nothing to draw the screens on: the same conversation as text lines.
    LineConsole con(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
    PosixFileSystem fs(".");
    Globals g;
    return RunQuorvin(g, con, fs, first_arg);
  }
  int status;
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
    PosixFileSystem fs(".");
    Globals g;
    status = RunQuorvin(g, con, fs, first_arg);
  }
  if (status == 0) {
    // The terminal's own screen comes back when curses ends; the banner is
    // written there too, so that it stays after the program.
    std::printf("%.*s\n%.*s\n", static_cast<int>(kBannerCredit.size()),
                kBannerCredit.data(), static_cast<int>(kBannerAddress.size()),
                kBannerAddress.data());
    std::fflush(stdout);
  }
  return status;
}

}  // namespace quorvin
