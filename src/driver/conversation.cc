#include "driver/conversation.h"

#include "base/version.h"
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
  COLOR(con, 7, 0);
  con.ClearScreen();
  con.Write(kBannerCredit);
  con.Write("\r\n");
  con.Write(kBannerAddress);
  con.Write("\r\n");
  CloseDataFiles(g.FILES);
  return 0;
}

void Dispatch(Globals& g) {
  FILESOBJECT& f = g.FILES;
  MOODTYPE& mood = g.PERSONA;
  switch (g.TODO) {
    case 1:
      if (!mood.DEPRESS()) g.TOSAY = g.TOGET;
      break;
    case 2:
      mood.SADNESS = mood.SADNESS * 1.1;
      GETREC(f.TALKFILE, 1, g.TOSAY);
      break;
    case 3:
      if (mood.MOOD() > 20) {
        mood.SADNESS = mood.SADNESS * 2.0;
        GETREC(f.TALKFILE, 2, g.TOSAY);
      }
      break;
    case 4:
      mood.HAPPINESS = mood.HAPPINESS * 1.1;
      GETREC(f.TALKFILE, 3, g.TOSAY);
      break;
    case 5:
      mood.HAPPINESS = mood.HAPPINESS * 1.5;
      GETREC(f.TALKFILE, 4, g.TOSAY);
      break;
    default:
      // Not answered: remembered, for recalls to draw on.
      PUTREC(f.BRAINFILE, LASTREC(f, 2), g.TOGET);
      GETREC(f.TALKFILE, 0, g.TOSAY);
      break;
  }
}

}  // namespace

int RunQuorvin(Globals& g, Console& con, FileSystem& fs,
               std::string_view first_arg) {
  FillWindow(g.WIN[1], 3, 70, 3, 5, 7, 4, "Input");
  FillWindow(g.WIN[2], 1, 75, 7, 10, 7, 1, "Output");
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

  GETREC(g.FILES.TALKFILE, 0, g.TOSAY);
  int label_end = 0;
  for (;;) {
    COLOR(con, 7, 1);
    QBLOCATE(con, 8, 2);
    Str255 shown = MACROPROCESS(g.TOSAY);
    con.Write(shown.data(), shown.length());
    WriteStatusLine(con, g.PERSONA, &label_end);

    COLOR(con, 7, 4);
    QBLOCATE(con, 4, 6);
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
    g.TODO = PROCESS(g.TOGET, g.FILES, con);
    if (g.TODO == 6) return Closing(g, con);
    Dispatch(g);
  }
}

}  // namespace quorvin
