// LineConsole: the console in line mode, for when standard output is not a
// terminal or the terminal cannot place the cursor. Nothing of the cell
// model is shown and Delay does not wait; the lines given to ShowLine are
// written as UTF-8 text, one line each, and keys are the bytes read from
// the input descriptor, decoded as a terminal's would be.
//
// When the input is a terminal, the terminal itself edits and echoes the
// line; the prompt "> " is written to the prompt descriptor (standard
// error, so that standard output holds only the conversation) before each
// line is read, and a bell for a refused character goes there too.
#ifndef QUORVIN_SCREEN_FD_LINE_CONSOLE_H_
#define QUORVIN_SCREEN_FD_LINE_CONSOLE_H_

#include <cstdint>

#include "screen/fd/fd_console.h"

namespace quorvin {

class LineConsole : public FdConsole {
 public:
  // Reads keys from in_fd and writes lines to out_fd; prompts on prompt_fd
  // when in_fd is a terminal.
  LineConsole(int in_fd, int out_fd, int prompt_fd);

  // Code page 437 shown as Unicode, the control bytes among them as their
  // glyphs, so none reaches the output raw; byte 7 is left out, as the
  // console's write ignores it. A write that fails (the reader went away)
  // is dropped.
  void ShowLine(const uint8_t* text, int n) override;
  using Console::ShowLine;
  // On the prompt descriptor (standard error) as "quorvin: <text>", whether
  // or not the input is a terminal: a script must hear of lost writes too.
  void ShowNotice(const uint8_t* text, int n) override;
  void Delay(int ms) override;
  void Bell() override;

 protected:
  WaitResult WaitKey(int timeout_ms, Key* key) override;

 private:
  void WriteAll(int fd, const char* bytes, size_t n);

  int out_fd_;
  int prompt_fd_;
  bool interactive_;
  bool at_line_start_ = true;
  bool prompt_open_ = false;  // a prompt is out and no line end came since
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_FD_LINE_CONSOLE_H_
