// Console: the text console the program talks through. Output goes straight
// into the cell model, which every console owns; the waits (a key, a delay)
// are what a backend implements, and it presents the model before each.
//
// A console in line mode has no screen to show the cells on (standard output
// is a file or a pipe, or a terminal that cannot place the cursor): what it
// shows is only the text lines given to ShowLine, and it does not wait in
// Delay. A full-screen console shows the cells and ignores ShowLine.
//
// Implementations: TerminalConsole (ncursesw, the program's full screen),
// LineConsole (line mode) and MemoryConsole (scripted keys, no real waiting;
// in the testing library, for tests).
#ifndef QUORVIN_SCREEN_CONSOLE_H_
#define QUORVIN_SCREEN_CONSOLE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "screen/cell_screen.h"
#include "screen/keys.h"

namespace quorvin {

enum class WaitResult {
  kKey,          // a key was read
  kTimeout,      // no key within the time given
  kEnd,          // input has ended for good: no key will ever come
  kInterrupted,  // a terminating signal arrived; see Console::signal()
};

class Console {
 public:
  virtual ~Console() = default;

  CellScreen& screen() { return screen_; }
  const CellScreen& screen() const { return screen_; }

  void ClearScreen() { screen_.Clear(); }
  void SetForeground(int fg) { screen_.SetForeground(fg); }
  void SetBackground(int bg) { screen_.SetBackground(bg); }
  // The console's own order: column first.
  void GotoXY(int col, int row) { screen_.MoveTo(row, col); }
  void Write(std::string_view text) { screen_.Write(text); }
  void Write(const uint8_t* bytes, int n) { screen_.Write(bytes, n); }
  void WriteChar(uint8_t c) { screen_.Put(c); }

  // Waits the given milliseconds, or returns early once a terminating
  // signal has arrived.
  virtual void Delay(int ms) = 0;

  // The next key: one that KeyPressed already took in first. timeout_ms < 0
  // waits for ever.
  WaitResult NextKey(int timeout_ms, Key* key);

  // Key-pressed test and read key: a key without a character reads as 0,
  // and its scan code is what the next ReadKey returns.
  bool KeyPressed();
  uint8_t ReadKey();

  // The signal that asked the program to end, or 0.
  virtual int signal() const { return 0; }

  // Line mode: shows n code page 437 bytes as one line of text. Nothing in
  // full-screen mode, where the same text is written into the cells.
  virtual void ShowLine(const uint8_t* text, int n) {
    (void)text;
    (void)n;
  }
  void ShowLine(std::string_view text) {
    ShowLine(reinterpret_cast<const uint8_t*>(text.data()),
             static_cast<int>(text.size()));
  }

  // Line mode: tells the user of a fault the conversation goes on despite
  // (a write that failed), apart from the conversation's own lines. Nothing
  // in full-screen mode, where the notice is written into the cells.
  virtual void ShowNotice(const uint8_t* text, int n) {
    (void)text;
    (void)n;
  }

  // Tells the user a key was refused (the terminal's bell).
  virtual void Bell() {}

  // True for a console in line mode, which shows no cells.
  virtual bool line_mode() const { return false; }

  // Whether input that ends in the middle of a line still gives that line
  // (a file's last line without its line feed). A network client that goes
  // away mid-line did not send that line.
  virtual bool takes_unended_line() const { return true; }

  // Line mode on a terminal whose line the program edits itself: shows the
  // line being typed (n code page 437 bytes) after the prompt, with the
  // terminal's cursor before its cursor-th byte. The prompt is the
  // console's own when prompt is null, otherwise the prompt_n bytes given
  // (a search's). Nothing elsewhere: the full screen shows the echo in its
  // cells, and a plain read leaves the echo to the terminal.
  virtual void ShowEdit(const uint8_t* line, int n, int cursor,
                        const uint8_t* prompt, int prompt_n) {
    (void)line;
    (void)n;
    (void)cursor;
    (void)prompt;
    (void)prompt_n;
  }

  // Line mode: one line of text beside the conversation (the help), where
  // the prompt goes. The next line read prompts anew.
  virtual void ShowAside(const uint8_t* text, int n) {
    (void)text;
    (void)n;
  }

  // Why the first conversation line that could not be shown was lost (an
  // errno: standard output is full or closed), or 0 while every one was
  // shown.
  virtual int output_error() const { return 0; }

 protected:
  // Waits for one decoded key, as NextKey describes.
  virtual WaitResult WaitKey(int timeout_ms, Key* key) = 0;

 private:
  CellScreen screen_;
  std::optional<Key> taken_;  // read by KeyPressed, not yet consumed
  int pending_scan_ = -1;     // second half of a key without a character
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_CONSOLE_H_
