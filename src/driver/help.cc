#include "driver/help.h"

#include <cstring>
#include <iterator>

#include "driver/layout.h"
#include "screen/line_editor.h"
#include "screen/primitives.h"
#include "screen/windows.h"

namespace quorvin {

namespace {

constexpr std::string_view kCommandLines[] = {
    "Type a line and press Enter: Quorvin answers it. A line that begins",
    "with # teaches it:",
    "  #1text to #5text  new greeting, sad, very sad, happy, very happy reply",
    "  #Atext  #Btext    a sad, a very sad line (the mood falls)",
    "  #Ctext  #Dtext    a happy, a very happy line (the mood rises)",
    "  #Ftext            a line that ends the conversation",
    "  #Esentence        a pattern: its one part in double quotes stands for",
    "                    any word. After #Emy name is \"Bob\" the line",
    "                    my name is Alice recalls the last line with Alice.",
    "",
};
constexpr std::string_view kClosingLines[] = {
    "To leave: #Fbye (bye as a quit line), Ctrl-D on an empty line, Ctrl-C.",
    "Any key closes this help.",
};
constexpr int kWidth = kHelpWindow.frame.right - kHelpWindow.frame.left - 3;

static_assert(kHelpLineCount ==
                  kHelpWindow.frame.bottom - kHelpWindow.frame.top - 1,
              "the help fills the window's inside");

struct HelpText {
  char text[kHelpLineCount][kWidth + 1];
  std::string_view lines[kHelpLineCount];
};

// The keys as one text, "Keys: " and each group with what it does, wrapped
// at blanks to the window's width with the lines after the first indented.
// In place: the lines are views of the text beside them.
void BuildHelp(HelpText& h) {
  int n = 0;
  for (std::string_view line : kCommandLines) h.lines[n++] = line;
  const int keys_end =
      kHelpLineCount - static_cast<int>(std::size(kClosingLines));
  char word[kWidth + 1];
  int word_len = 0;
  int len = 0;  // of the key line being filled, h.text[n]
  auto flush_word = [&] {
    if (word_len == 0) return;
    if (len > 0 && len + 1 + word_len > kWidth && n + 1 < keys_end) {
      h.lines[n] = std::string_view(h.text[n], static_cast<size_t>(len));
      ++n;
      std::memcpy(h.text[n], "  ", 2);
      len = 2;
    } else if (len > 0 && h.text[n][len - 1] != ' ') {
      h.text[n][len++] = ' ';
    }
    const int room = kWidth - len;
    const int take = word_len < room ? word_len : room;
    std::memcpy(h.text[n] + len, word, static_cast<size_t>(take));
    len += take;
    word_len = 0;
  };
  auto add = [&](std::string_view text) {
    for (char c : text) {
      if (c == ' ') {
        flush_word();
      } else if (word_len < kWidth) {
        word[word_len++] = c;
      }
    }
    flush_word();
  };
  add("Keys:");
  bool first = true;
  for (const LineEditor::KeyGroup& g : LineEditor::kKeys) {
    if (!g.in_help) continue;
    if (!first) {
      // The separator goes on the word before it.
      if (len < kWidth) h.text[n][len++] = ';';
    }
    first = false;
    add(g.keys);
    add(g.does);
  }
  if (len < kWidth) h.text[n][len++] = '.';
  h.lines[n] = std::string_view(h.text[n], static_cast<size_t>(len));
  ++n;
  while (n < keys_end) h.lines[n++] = std::string_view();
  for (std::string_view line : kClosingLines) h.lines[n++] = line;
}

}  // namespace

const std::string_view* HelpLines() {
  static HelpText help;
  static const bool built = (BuildHelp(help), true);
  (void)built;
  return help.lines;
}

bool ShowHelp(Globals& g, Console& con) {
  const std::string_view* lines = HelpLines();
  if (con.line_mode()) {
    for (int i = 0; i + 1 < kHelpLineCount; ++i)
      con.ShowAside(reinterpret_cast<const uint8_t*>(lines[i].data()),
                    static_cast<int>(lines[i].size()));
    return true;
  }
  // Erasing the window leaves the desktop where the reply, the typed line
  // and the status line's neighbours were: the copy brings them back.
  const CellScreen before = con.screen();
  WINOBJECT& w = g.WIN[kHelpEntry];
  FillWindow(w, kHelpWindow);
  WINDOWUPDATE(con, g.WIN);
  for (int i = 0; i < kHelpLineCount; ++i) {
    QBLOCATE(con, static_cast<int16_t>(kHelpTextAt.row + i), kHelpTextAt.col);
    con.Write(lines[i]);
  }
  // Ctrl-L draws the help again and leaves it up.
  Key key;
  WaitResult r;
  do {
    r = con.NextKey(-1, &key);
  } while (r == WaitResult::kKey && key.kind == Key::kRepaint);
  const bool interrupted = r == WaitResult::kInterrupted;
  w.CLOSEREQ = 1;
  WINDOWUPDATE(con, g.WIN);
  con.screen().Restore(before);
  return !interrupted;
}

}  // namespace quorvin
