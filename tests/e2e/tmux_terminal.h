// A real pseudo-terminal, driven and read back through a private tmux
// server: start a command in a pane of a given size, type at it, and read
// the screen as cells with their colours.
#ifndef QUORVIN_TESTS_E2E_TMUX_TERMINAL_H_
#define QUORVIN_TESTS_E2E_TMUX_TERMINAL_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvin::testing {

// Runs a shell command line; returns its standard output.
std::string Shell(const std::string& command, int* status = nullptr);
std::string Quote(const std::string& text);

struct ScreenCell {
  char32_t ch = U' ';
  int fg = -1;  // palette number 0-15 of the text console, -1 the default
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};

class TmuxTerminal {
 public:
  // The server's files live in dir, which is also where commands run.
  explicit TmuxTerminal(std::string dir);
  ~TmuxTerminal();

  // Starts command (a shell command line) in a pane of width x height. The
  // command must keep the pane open (end in a sleep): a session found gone
  // at once is taken as not started, and started again.
  void Start(const std::string& command, int width = 80, int height = 25);
  void Type(const std::string& text);  // literally, no Enter
  void Enter();
  void Keys(const std::string& tmux_keys);  // tmux key names, e.g. "C-c"
  void Resize(int width, int height);
  // Ends the session and what runs in it, so that Start can begin anew.
  void Stop();

  // The screen now: rows of cells, each row as wide as the pane.
  std::vector<std::vector<ScreenCell>> Capture();
  // The screen as tmux keeps it, colours and all (capture-pane -e): two
  // are equal only when every cell is.
  std::string Styled();
  // Row r (1-based) as UTF-8 text, trailing blanks included.
  std::string Row(int r);
  // Every row, each followed by a newline: the screen in a failure message.
  std::string Text();
  // Cursor position, 1-based.
  void Cursor(int* row, int* col);
  int PanePid();      // the process the pane started
  bool HasSession();  // Start's session is there (ended or not)
  bool BellRang();    // since the pane started

  // Polls until pred holds; false after timeout.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool WaitForText(
      int row, const std::string& text,
      std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  std::string Tmux(const std::string& args, int* status = nullptr);
  std::string dir_;
  std::string socket_;
};

// UTF-8 of the code page 437 text, as the terminal shows it.
std::string Shown(const std::string& cp437);

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_E2E_TMUX_TERMINAL_H_
