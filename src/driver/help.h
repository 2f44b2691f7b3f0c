// The help F1 gives at the prompt: the commands, the keys and how to leave.
#ifndef QUORVIN_DRIVER_HELP_H_
#define QUORVIN_DRIVER_HELP_H_

#include <string_view>

#include "driver/globals.h"
#include "screen/console.h"

namespace quorvin {

// The help's lines, as the window shows them; line mode leaves out the
// last, which tells how to close the window. The keys are said as the line
// editor's table says them (LineEditor::kKeys), in its order.
constexpr int kHelpLineCount = 19;
const std::string_view* HelpLines();

// Shows the help. On the full screen: a framed window in WIN entry 4 over
// the Input and Output windows until any key (Ctrl-D and the end of input
// included), then the screen exactly as it was before, cells, colours and
// cursor, restored from a copy taken before the window opened. In line
// mode: the lines beside the conversation (standard error). Nothing is
// filed. False when a terminating signal arrived while the window was up.
bool ShowHelp(Globals& g, Console& con);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_HELP_H_
