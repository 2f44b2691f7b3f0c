#include "driver/conversation.h"

#include "base/stop.h"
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

// The signal that asked the program to end: the console's, or one that
// arrived while a turn was working and no console wait has seen yet.
int StopRequested(const Console& con) {
  return con.signal() != 0 ? con.signal() : StopSignal();
}

int Interrupted(Globals& g, Console& con) {
  CloseDataFiles(g.FILES);
  return 128 + StopRequested(con);
}

// The four files, in the order a notice looks at them.
void Files(Globals& g, DataFile* (&out)[4]) {
  out[0] = &g.FILES.BRAINFILE;
  out[1] = &g.FILES.TRANSFILE;
  out[2] = &g.FILES.TRANHFILE;
  out[3] = &g.FILES.TALKFILE;
}

// Why this turn's writes failed, as the notice shows it: the first file
// that was written this turn and failed. Empty when every write went
// through; *wrote says whether the turn wrote at all.
Str255 TurnFailure(Globals& g, const uint32_t (&tried)[4], bool* wrote) {
  DataFile* files[4];
  Files(g, files);
  *wrote = false;
  for (int i = 0; i < 4; ++i) {
    if (files[i]->writes_tried == tried[i]) continue;
    *wrote = true;
    if (files[i]->write_error != 0)
      return FailureText(*files[i], files[i]->write_error);
  }
  return Str255();
}

int Closing(Globals& g, Console& con) {
  SHUTDOWN(g, con);
  if (StopRequested(con) != 0) return Interrupted(g, con);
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
  if (StopRequested(con) != 0) return Interrupted(g, con);

  if (first_arg == "-c") {
    CONFIG(fs, g.FILES);
    int status = Closing(g, con);
    Str255 failures[4];
    if (status == 0 && ResetFailures(g, failures) > 0) status = 1;
    return status;
  }

  // A directory never used before is set up, or every line typed in it
  // would be lost without a word.
  if (FirstRun(fs)) CONFIG(fs, g.FILES);

  GETREC(g.FILES.TALKFILE, kGreetingReply, g.TOSAY);
  int label_end = 0;
  Str255 notice;
  bool notice_shown = false;
  for (;;) {
    COLOR(con, kReplyColors);
    QBLOCATE(con, kReplyAt);
    Str255 shown = MACROPROCESS(g.TOSAY);
    con.Write(shown.data(), shown.length());
    con.ShowLine(shown.data(), shown.length());
    WriteStatusLine(con, g.PERSONA, &label_end);
    if (!notice.empty() || notice_shown) {
      WriteNotice(con, notice);
      notice_shown = !notice.empty();
    }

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
    DataFile* files[4];
    Files(g, files);
    uint32_t tried[4];
    for (int i = 0; i < 4; ++i) tried[i] = files[i]->writes_tried;
    g.TODO = PROCESS(g.TOGET, g.FILES, con, kPatternAt);
    // A signal during a long turn: the turn's answer is dropped, nothing is
    // filed, and the program ends as it would at the prompt.
    if (StopRequested(con) != 0) return Interrupted(g, con);
    if (!Dispatch(g)) return Closing(g, con);
    bool wrote = false;
    Str255 failure = TurnFailure(g, tried, &wrote);
    if (wrote) notice = failure;
    if (wrote && !failure.empty())
      con.ShowNotice(failure.data(), failure.length());
  }
}

int ResetFailures(Globals& g, Str255 (&lines)[4]) {
  // The order the reset recreates them in.
  DataFile* const order[4] = {&g.FILES.BRAINFILE, &g.FILES.TALKFILE,
                              &g.FILES.TRANHFILE, &g.FILES.TRANSFILE};
  int n = 0;
  for (DataFile* f : order) {
    if (f->write_error != 0) lines[n++] = FailureText(*f, f->write_error);
  }
  return n;
}

}  // namespace quorvin
