// The main program: start-up, the knowledge reset or the conversation loop,
// and the closing sequence.
#ifndef QUORVIN_DRIVER_CONVERSATION_H_
#define QUORVIN_DRIVER_CONVERSATION_H_

#include <string_view>

#include "base/version.h"
#include "driver/globals.h"
#include "screen/console.h"
#include "store/record_file.h"

namespace quorvin {

// The closing banner's two lines.
constexpr std::string_view kBannerCredit =
    "Quorvin " QUORVIN_VERSION_STRING
    " - a talking persona by the Quorvin authors";
constexpr std::string_view kBannerAddress =
    "News and newer versions: https://quorvin.example.org/";

// Runs the whole program on g (fresh, all zero) with the data files in fs.
// first_arg is the first command-line argument, or empty for none: exactly
// "-c" runs the knowledge reset. A conversation in a directory with none of
// the four data files creates them first, as the reset does. Returns the exit
// status: 0 after the closing sequence (the quit code, or the end of input)
// when every write went through; 1 after a reset that could not recreate
// every file (ResetFailures says which), after a conversation that lost a
// write or that ended with a problem still standing (g.problems: a data
// file not usable, fewer than five replies), or at once when a reply could not
// be shown (the console's output failed: what was filed stays filed); g.lost
// and LostLines say what was lost. 128 + the signal's number when a terminating
// signal cut the run short, at the prompt or during a turn (whose answer is
// then dropped and nothing filed).
//
// A turn whose writes fail (full disk, read-only or missing file, a file at
// its record limit) goes on as if they had worked, but says so at the
// status line's notice place until a later turn writes without failing:
// the first failure, and "+N" when N more files failed with it; in line
// mode every failure is told through ShowNotice. A first run that cannot
// set the files up says so the same way on the first screen. What stands
// in the way for the whole run (g.problems, looked at before every turn)
// has the notice's place whenever the last turn's writes went through, and
// each problem is told through ShowNotice once, when it is found.
//
// At the prompt the line is edited and recalled as LineEditor does, with
// the lines of this run; F1 shows the help (ShowHelp) and goes on with the
// line being typed.
int RunQuorvin(Globals& g, Console& con, FileSystem& fs,
               std::string_view first_arg);

// After RunQuorvin with "-c": one line per file the reset could not
// recreate, in the order it recreates them ("talk32.dat: No space left on
// device"). Returns how many lines it filled.
int ResetFailures(Globals& g, Str255 (&lines)[kFileCount]);

// After RunQuorvin: the lines the run ends with, for standard error once
// the terminal is given back. What the reset could not recreate (with
// "-c"), what the conversation could not keep (LostLines), then each of
// g.problems still standing that those do not name already. Returns how
// many it filled.
constexpr int kMaxEndLines = kFileCount + kMaxLostLines + Problems::kMax;
int EndReport(Globals& g, std::string_view first_arg,
              Str255 (&lines)[kMaxEndLines]);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_CONVERSATION_H_
