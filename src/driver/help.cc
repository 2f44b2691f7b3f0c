#include "driver/help.h"

#include <iterator>

#include "driver/layout.h"
#include "screen/primitives.h"
#include "screen/windows.h"

namespace quorvin {

const std::string_view kHelpLines[19] = {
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
    "Keys: Left, Right, Home, End (Ctrl-A, Ctrl-E) move in the line;",
    "  Backspace and Delete (Ctrl-D) erase a character, Ctrl-K to the end,",
    "  Ctrl-U to the start, Ctrl-W the word before; Up and Down bring back",
    "  the lines typed before; Ctrl-L draws the screen again.",
    "",
    "To leave: #Fbye teaches bye as a quit line and ends the conversation;",
    "  Ctrl-D on an empty line ends it too, Ctrl-C at once.",
    "",
    "Any key closes this help.",
};

namespace {

static_assert(std::size(kHelpLines) ==
                  kHelpWindow.frame.bottom - kHelpWindow.frame.top - 1,
              "the help fills the window's inside");

}  // namespace

bool ShowHelp(Globals& g, Console& con) {
  if (con.line_mode()) {
    for (size_t i = 0; i + 1 < std::size(kHelpLines); ++i)
      con.ShowAside(reinterpret_cast<const uint8_t*>(kHelpLines[i].data()),
                    static_cast<int>(kHelpLines[i].size()));
    return true;
  }
  // Erasing the window leaves the desktop where the reply, the typed line
  // and the status line's neighbours were: the copy brings them back.
  const CellScreen before = con.screen();
  WINOBJECT& w = g.WIN[kHelpEntry];
  FillWindow(w, kHelpWindow);
  WINDOWUPDATE(con, g.WIN);
  for (size_t i = 0; i < std::size(kHelpLines); ++i) {
    QBLOCATE(con, static_cast<int16_t>(kHelpTextAt.row + i), kHelpTextAt.col);
    con.Write(kHelpLines[i]);
  }
  Key key;
  const bool interrupted = con.NextKey(-1, &key) == WaitResult::kInterrupted;
  w.CLOSEREQ = 1;
  WINDOWUPDATE(con, g.WIN);
  con.screen().Restore(before);
  return !interrupted;
}

}  // namespace quorvin
