#include "driver/conversation.h"

#include <cerrno>
#include <vector>

#include "base/stop.h"
#include "base/version.h"
#include "driver/dispatch.h"
#include "driver/help.h"
#include "driver/layout.h"
#include "driver/screens.h"
#include "driver/status_line.h"
#include "engine/macro.h"
#include "engine/process.h"
#include "engine/recall_chain.h"
#include "screen/line_editor.h"
#include "screen/primitives.h"
#include "screen/recall.h"
#include "store/config.h"
#include "store/journal.h"
#include "store/locks.h"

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
  NoteInterrupted(g.FILES, g.lost);
  CloseDataFiles(g.FILES);
  return 128 + StopRequested(con);
}

// A stop that ended a wait before the conversation began.
int InterruptedAtStart(Globals& g, Console& con, const char* name,
                       const char* what) {
  NoteInterrupted(name, what, g.lost);
  CloseDataFiles(g.FILES);
  return 128 + StopRequested(con);
}

// Tells of one step's failures: every one in line mode, on the screen the
// first (and how many more) at the notice's place from the next prompt on.
void SayFailures(Console& con, const Str255 (&failures)[kFileCount],
                 int count) {
  for (int i = 0; i < count; ++i)
    con.ShowNotice(failures[i].data(), failures[i].length());
}

// The conversation's output could not be written: the run ends here, with
// what was filed kept.
int OutputLost(Globals& g, Console& con) {
  g.lost.output_error = con.output_error();
  CloseDataFiles(g.FILES);
  return 1;
}

// Finds what stands in the conversation's way now; line mode hears of each
// problem when it is first found, when say is true.
void FindProblems(Globals& g, Console& con, bool say) {
  Problems now;
  AddFileProblems(g.FILES, &now);
  if (say) {
    for (int i = 0; i < now.count; ++i)
      if (!g.problems.Has(now.lines[i]))
        con.ShowNotice(now.lines[i].data(), now.lines[i].length());
  }
  g.problems = now;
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
  if (con.output_error() != 0) return OutputLost(g, con);
  CloseDataFiles(g.FILES);
  return g.lost.any() || !g.problems.empty() ? 1 : 0;
}

// The errno of a reset that could make no file because its directory
// refused the journal (a write-protected directory), or 0.
int DirectoryFailure(const FileSystem& fs, const RewriteOutcome& out) {
  (void)fs;
  if (out.result != RewriteResult::kFailed || out.failures.size() != 1)
    return 0;
  const FileFailure& f = out.failures.front();
  if (std::string_view(f.name) != kJournalName) return 0;
  return f.error == EACCES || f.error == EROFS || f.error == EPERM ? f.error
                                                                   : 0;
}

}  // namespace

int RunQuorvin(Globals& g, Console& con, FileSystem& fs,
               std::string_view first_arg) {
  FillWindow(g.WIN[kInputEntry], kInputWindow);
  FillWindow(g.WIN[kOutputEntry], kOutputWindow);
  con.ClearScreen();
  g.PERSONA.HAPPINESS = 1.0;
  g.PERSONA.SADNESS = 1.0;
  // A rewrite that died half way is undone before a byte is read, the
  // greeting included; a first run killed half way is a first run again.
  // Both under the directory's shared lock, so that a first run or a reset
  // still making the files is waited for.
  std::vector<FileFailure> unrecovered, dropped;
  bool recovered;
  g.lost.directory = fs.DirectoryName();
  {
    DirectoryLock dir(fs, LockMode::kShared);
    if (dir.error() == kInterrupted)
      return InterruptedAtStart(g, con, fs.DirectoryName(), "nothing was read");
    g.lost.unlockable = dir.error();
    recovered = RecoverJournal(fs, &unrecovered, &dropped);
    if (!recovered && !unrecovered.empty() &&
        unrecovered.front().error == kInterrupted)
      return InterruptedAtStart(g, con, unrecovered.front().name,
                                "nothing was read");
    OpenDataFiles(fs, g.FILES);
  }
  if (!recovered) {
    // Half rewritten and not to be mended by this user, or someone else's
    // journal beside the files: nothing of them is read, and nothing is
    // added to them.
    g.lost.journal = unrecovered.empty() ? FileFailure{kJournalName, EAGAIN}
                                         : unrecovered.front();
    for (const DataFileInfo& info : kDataFiles) {
      DataFile& f = g.FILES.*info.field;
      f.file.reset();
      f.open_status = Status::Error(kJournalHeld);
    }
  }

  INIT(g, con);
  if (StopRequested(con) != 0) return Interrupted(g, con);

  if (first_arg == "-c") {
    const RewriteOutcome out =
        ResetFiles(fs, g.FILES, /*first_run=*/false, &g.reset_cut);
    if (out.result == RewriteResult::kStopped)
      return InterruptedAtStart(g, con, fs.DirectoryName(),
                                "nothing was reset");
    g.lost.unsynced = out.unsynced;
    g.reset_directory_error = DirectoryFailure(fs, out);
    int status = Closing(g, con);
    Str255 failures[kFileCount];
    if (status == 0 && ResetFailures(g, failures) > 0) status = 1;
    return status;
  }

  Str255 notice;
  bool notice_fresh = false;  // it tells of the last step's failures
  Str255 failures[kFileCount];
  int failed = 0;
  // A directory never used before is set up, or every line typed in it
  // would be lost without a word; one that cannot be says so at once.
  // Not beside a journal that holds the directory: nothing is written.
  const bool first_run = recovered && FirstRun(fs);
  if (first_run) {
    ForgetWrites(g.FILES);
    // Made only if no other program set the files up first; if one did,
    // the files are opened on what it made.
    const RewriteOutcome out = ResetFiles(fs, g.FILES, /*first_run=*/true);
    if (out.result == RewriteResult::kStopped)
      return InterruptedAtStart(g, con, fs.DirectoryName(),
                                "nothing was set up");
    g.lost.unsynced = out.unsynced;
    NoteStep(g.FILES, true, g.lost, &notice, failures, &failed);
    SayFailures(con, failures, failed);
    notice_fresh = !notice.empty();
  }
  // Files opened as they were found: one that is not usable is a problem
  // for the whole run. A set-up that failed, or a rewrite that could not be
  // undone, has said so already.
  const bool watch_files = recovered && !first_run;
  // Only a problem found at the start is looked at again at each turn: a
  // run that starts whole spends nothing a turn on it.
  auto finish = [&] {
    if (watch_files && !g.problems.empty()) FindProblems(g, con, false);
    return Closing(g, con);
  };

  GETREC(g.FILES.TALKFILE, kGreetingReply, g.TOSAY);
  // Address space only: a turn never maps memory, and only one with a
  // recall chain touches it. Without it chains are slower, not wrong.
  ReserveRecallChain();
  int label_end = 0;
  bool notice_shown = false;
  RecallRing recall;
  LineEditor editor;
  // Said at once, and kept on the notice for the whole run: the one reason
  // nothing of the persona is read or kept.
  Str255 journal_notice;
  if (!recovered) {
    journal_notice =
        Str255(NotObeyed(g.lost.journal)
                   ? FailureLine(g.lost.journal)
                   : FailureLine(g.lost.journal) + ": a rewrite was cut short");
    notice = journal_notice;
    con.ShowNotice(notice.data(), notice.length());
  }
  // Entries of a rolled-back journal whose file was replaced meanwhile.
  for (const FileFailure& d : dropped) {
    if (g.lost.dropped_count < kFileCount)
      g.lost.dropped[g.lost.dropped_count++] = d;
    notice = Str255(FailureLine(d));
    notice_fresh = true;
    con.ShowNotice(notice.data(), notice.length());
  }
  if (watch_files) FindProblems(g, con, true);
  for (bool first_turn = true;; first_turn = false) {
    if (watch_files && !first_turn && !g.problems.empty())
      FindProblems(g, con, true);
    COLOR(con, kReplyColors);
    QBLOCATE(con, kReplyAt);
    Str255 shown = MACROPROCESS(g.TOSAY);
    con.Write(shown.data(), shown.length());
    con.ShowLine(shown.data(), shown.length());
    if (con.output_error() != 0) return OutputLost(g, con);
    WriteStatusLine(con, g.PERSONA, &label_end);
    // A write that just failed has the place for the next turn; then what
    // stands for the whole run comes back.
    const Str255 noticed =
        notice_fresh || g.problems.empty()
            ? notice
            : NoticeOf(g.problems.lines, g.problems.count, kNoticeWidth);
    if (!noticed.empty() || notice_shown) {
      WriteNotice(con, noticed);
      notice_shown = !noticed.empty();
    }

    COLOR(con, kEchoColors);
    QBLOCATE(con, kEchoAt);
    editor.Begin(con, &recall);
    LineResult read;
    for (;;) {
      read = editor.Read(con);
      if (read != LineResult::kHelp) break;
      if (!ShowHelp(g, con)) return Interrupted(g, con);
    }
    switch (read) {
      case LineResult::kLine:
      case LineResult::kHelp:
        break;
      case LineResult::kEnd:
        return finish();
      case LineResult::kInterrupted:
        return Interrupted(g, con);
    }
    g.TOGET = editor.line();  // the first 99 characters

    WINDOWUPDATE(con, g.WIN);
    ForgetWrites(g.FILES);
    g.TODO = PROCESS(g.TOGET, g.FILES, con, kPatternAt);
    // A signal during a long turn: the turn's answer is dropped, nothing is
    // filed, and the program ends as it would at the prompt.
    if (StopRequested(con) != 0) return Interrupted(g, con);
    const bool go_on = Dispatch(g);
    // A signal that ended the wait for the line's or the reply's lock.
    if (StopRequested(con) != 0) return Interrupted(g, con);
    Str255 turn_notice;
    if (NoteStep(g.FILES, false, g.lost, &turn_notice, failures, &failed))
      notice = recovered ? turn_notice : journal_notice;
    notice_fresh = !turn_notice.empty();
    SayFailures(con, failures, failed);
    if (!go_on) return finish();
  }
}

int EndReport(Globals& g, std::string_view first_arg,
              Str255 (&lines)[kMaxEndLines]) {
  int n = 0;
  if (first_arg == "-c") {
    Str255 reset[kFileCount];
    const int m = ResetFailures(g, reset);
    for (int i = 0; i < m; ++i) lines[n++] = reset[i];
  }
  Str255 lost[kMaxLostLines];
  const int lost_count = LostLines(g.lost, g.FILES, lost);
  for (int i = 0; i < lost_count; ++i) lines[n++] = lost[i];
  for (int i = 0; i < g.problems.count; ++i) {
    // A file whose writes were lost for the same reason is named once.
    const Str255& p = g.problems.lines[i];
    bool named = false;
    for (int j = 0; j < lost_count; ++j) {
      const std::string_view l = lost[j].view();
      named = named || (l.size() > p.view().size() &&
                        l.substr(0, p.view().size()) == p.view() &&
                        l[p.view().size()] == ';');
    }
    if (!named) lines[n++] = p;
  }
  return n;
}

int ResetFailures(Globals& g, Str255 (&lines)[kFileCount]) {
  int n = 0;
  // No file could be made, and the directory is why: said once, of it.
  if (g.reset_directory_error != 0) {
    lines[n++] = Str255(std::string_view(
        FailureText(g.lost.directory, Status::Error(g.reset_directory_error))
            .view()));
    lines[0].Append(std::string_view("; nothing was reset"));
    return n;
  }
  for (DataFileIndex i : kResetOrder) {
    const DataFile& f = FileOf(g.FILES, i);
    if (f.last_write && !f.last_write->ok())
      lines[n++] = FailureText(f, *f.last_write);
  }
  return n;
}

}  // namespace quorvin
