#include "driver/conversation.h"

#include "base/version.h"
#include "driver/dispatch.h"
#include "driver/layout.h"
#include "driver/screens.h"
#include "driver/status_line.h"
#include "engine/macro.h"
#include "engine/process.h"
#include "screen/line_editor.h"
#include "screen/primitives.h"
#include "store/config.h"

namespace quorvin {
namespace {

static_assert(kBannerCredit.substr(0, 8) == "Quorvin " &&
                  kBannerCredit.substr(8, VERSIONCONST.size()) == VERSIONCONST,
              "the banner starts with the name and the version");

int Interrupted(Globals& g, Console& con) {
  CloseDataFiles(g.FILES);
  return 128 + con.signal();
}

int Closing(Globals& g, Console& con) {
  SHUTDOWN(g, con);
  if (con.signal() != 0) return Interrupted(g, con);
  COLOR(con, kBannerColors);
  con.ClearScreen();
  con.Write(kBannerCredit);
  con.Write("\r\n");
  con.Write(kBannerAddress);
  con.Write("\r\n");
  con.ShowLine(kBannerCredit);
  con.ShowLine(kBannerAddress);
  CloseDataFiles(g.FILES);
  return 0;
}

}  // namespace

int RunQuorvin(Globals& g, Console& con, FileSystem& fs,
               std::string_view first_arg) {
  FillWindow(g.WIN[kInputEntry], kInputWindow);
  FillWindow(g.WIN[kOutputEntry], kOutputWindow);
  con.ClearScreen();
  g.PERSONA.HAPPINESS = 1.0;
  g.PERSONA.SADNESS = 1.0;
  OpenDataFiles(fs, g.FILES);

  INIT(g, con);
  if (con.signal() != 0) return Interrupted(g, con);

  if (first_arg == "-c") {
    CONFIG(fs, g.FILES);
    return Closing(g, con);
  }

  // A directory never used before is set up, or every line typed in it
  // would be lost without a word.
  if (FirstRun(fs)) CONFIG(fs, g.FILES);

  GETREC(g.FILES.TALKFILE, kGreetingReply, g.TOSAY);
  int label_end = 0;
  for (;;) {
    COLOR(con, kReplyColors);
    QBLOCATE(con, kReplyAt);
    Str255 shown = MACROPROCESS(g.TOSAY);
    con.Write(shown.data(), shown.length());
    con.ShowLine(shown.data(), shown.length());
    WriteStatusLine(con, g.PERSONA, &label_end);

    COLOR(con, kEchoColors);
    QBLOCATE(con, kEchoAt);
    Str255 typed;
    switch (ReadLine(con, &typed)) {
      case LineResult::kLine:
        break;
      case LineResult::kEnd:
        return Closing(g, con);
      case LineResult::kInterrupted:
        return Interrupted(g, con);
    }
    g.TOGET = typed;  // the first 99 characters

    WINDOWUPDATE(con, g.WIN);
    g.TODO = PROCESS(g.TOGET, g.FILES, con, kPatternAt);
    if (!Dispatch(g)) return Closing(g, con);
  }
}

}  // namespace quorvin
