// LineConsole: the console in line mode, for when standard output is not a
// terminal or the terminal cannot place the cursor. Nothing of the cell
// model is shown and Delay does not wait; the lines given to ShowLine are
// written as UTF-8 text, one line each, and keys are the bytes read from
// the input descriptor, decoded as a terminal's would be.
//
// When the input is a terminal, the prompt "> " is written to the prompt
// descriptor (standard error, so that standard output holds only the
// conversation) before each line is read, and a bell for a refused
// character goes there too. The terminal itself edits and echoes the line,
// unless the console edits it: then, while the console lives, the terminal
// is in a raw mode (no echo, no line buffering, no flow control; Ctrl-C
// still a signal) and the line is drawn after the prompt as the line editor
// changes it, scrolled sideways when it is wider than the terminal. The
// terminal's modes are given back by the destructor, or at exit when that
// is skipped, and while the program is stopped (Ctrl-Z): once continued it
// takes the raw mode again and draws the prompt and the line anew. A run
// that ends at the prompt (Ctrl-C) ends the prompt's line. Where the terminal
// edits the line, or on a pipe, the keys that would move in it or recall
// another do nothing, as before.
//
// When the input is not a terminal, each line that lost characters (see
// LeftOut) is said on the prompt descriptor as it ends: "quorvin: line 2:
// left out U+20AC, which code page 437 cannot hold". A terminal rings its
// bell instead, as the key is typed.
#ifndef QUORVIN_SCREEN_FD_LINE_CONSOLE_H_
#define QUORVIN_SCREEN_FD_LINE_CONSOLE_H_

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "screen/fd/fd_console.h"

namespace quorvin {

// Who edits a line typed at a terminal: the terminal's own cooked mode (for
// a terminal that cannot move its cursor), or the console, when the input
// and the prompt descriptor are both terminals that can.
enum class LineEditing { kTerminal, kConsole };

class LineConsole : public FdConsole {
 public:
  // Reads keys from in_fd and writes lines to out_fd; prompts on prompt_fd
  // when in_fd is a terminal. kConsole edits the line itself when in_fd and
  // prompt_fd are both terminals, and is kTerminal otherwise.
  LineConsole(int in_fd, int out_fd, int prompt_fd,
              LineEditing editing = LineEditing::kTerminal);
  ~LineConsole() override;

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
  bool line_mode() const override { return true; }
  // Draws the line when the console edits it, after the prompt given or
  // "> "; nothing otherwise.
  void ShowEdit(const uint8_t* line, int n, int cursor, const uint8_t* prompt,
                int prompt_n) override;
  // On the prompt descriptor, below the line being typed.
  void ShowAside(const uint8_t* text, int n) override;
  // The first failed write to out_fd. A write to a pipe that nobody reads
  // still raises SIGPIPE, which ends the program as it always does.
  int output_error() const override { return output_error_; }
  bool edits() const { return edits_; }

 protected:
  WaitResult WaitKey(int timeout_ms, Key* key) override;
  void BeforeWait(bool resized) override;
  void Repaint() override;
  // On the prompt descriptor, as it is found.
  void SayLeftOut(const char* text, size_t n) override;
  // One write of some of bytes[0 .. n-1] to fd, as write(2) answers it.
  virtual ssize_t WriteSome(int fd, const char* bytes, size_t n);

 private:
  // The prompt and the line as ShowEdit last gave them, at the cursor.
  void DrawEdit();
  void WriteAll(int fd, const char* bytes, size_t n);
  // prefix, the n characters of text in UTF-8 and a line feed, to fd.
  void WriteLine(int fd, std::string_view prefix, const uint8_t* text, int n);

  int out_fd_;
  int prompt_fd_;
  bool interactive_;
  bool edits_ = false;  // the terminal is in raw mode, the line ours
  int output_error_ = 0;
  int scrolled_ = 0;  // characters of the line left of the terminal
  int drawn_ = 0;     // cells drawn on the prompt's line last time
  uint8_t edit_prompt_[256];
  int edit_prompt_n_ = 0;
  uint8_t edit_line_[256];
  int edit_n_ = 0;
  int edit_cursor_ = 0;
  bool at_line_start_ = true;
  bool prompt_open_ = false;  // a prompt is out and no line end came since
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_FD_LINE_CONSOLE_H_
