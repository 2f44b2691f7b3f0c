/*
 * Turns the outcomes left on the data files into what the run says about lost data. NoteStep adds
 * each step's outcomes to the run's LostWrites and makes the notice, and LostLines later turns
 * that total into the closing lines. The outcomes are read here but not cleared, so ForgetWrites
 * has to come before each step, or an old failure would be counted twice. A lock wait ended by a
 * signal gets its own line from NoteInterrupted.
 */
#include "driver/lost_writes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "driver/layout.h"
#include "driver/problems.h"

namespace quorvin {
namespace {

// What a lost record of each file is called, one and many, by DataFileIndex.
const char* const kUnit[][2] = {{"line", "lines"},
                                {"rule", "rules"},
                                {"rule", "rules"},
                                {"reply", "replies"}};
// Rows are found by DataFileIndex: the check catches a missing row, but not two rows in the wrong
// order.
static_assert(std::size(kUnit) == std::size(kDataFiles),
              "one unit for each data file");

}  // namespace

bool LostWrites::any() const {
  for (const File& f : files)
    if (!f.error.ok()) return true;
  // Neither unlockable nor the interrupted line counts as a loss here.
  return output_error != 0 || journal.error != 0 || unsynced != 0 ||
         dropped_count > 0;
}

bool NoteInterrupted(const FILESOBJECT& files, LostWrites& lost) {
  for (DataFileIndex i : kNoticeOrder) {
    const DataFile& f = FileOf(files, i);
    if (f.last_write && f.last_write->code() == kInterrupted) {
      char what[64];
      std::snprintf(what, sizeof what, "the %s was not kept", kUnit[i][0]);
      NoteInterrupted(f.name, what, lost);
      return true;
    }
  }
  // Reached only when no write was interrupted, so a lost record is named before an unanswered
  // line.
  for (DataFileIndex i : kLockOrder) {
    const DataFile& f = FileOf(files, i);
    if (f.pass_refusal.code() == kInterrupted) {
      NoteInterrupted(f.name, "the line was not answered", lost);
      return true;
    }
  }
  return false;
}

void NoteInterrupted(const char* name, const char* what, LostWrites& lost) {
  lost.interrupted = FailureText(name, Status::Error(kInterrupted));
  lost.interrupted.Append(std::string_view("; "));
  lost.interrupted.Append(std::string_view(what));
}

bool NoteStep(const FILESOBJECT& files, bool set_up, LostWrites& lost,
              Str255* notice, Str255 (&failures)[kFileCount], int* count) {
  bool wrote = false;
  *count = 0;
  // The set-up recreates every file, whether or not it writes a record, and
  // the reset leaves an outcome on each.
  for (DataFileIndex i : set_up ? kResetOrder : kNoticeOrder) {
    const DataFile& f = FileOf(files, i);
    if (!f.last_write) continue;
    wrote = true;
    if (f.last_write->ok()) continue;
    LostWrites::File& l = lost.files[i];
    // The first reason stays while the count grows: two lines lost, one for permission and the
    // next for space, end as the permission failure with 2 lines not kept.
    if (l.error.ok()) l.error = *f.last_write;
    if (set_up) {
      l.not_set_up = true;
    } else {
      ++l.records;
    }
    failures[(*count)++] = FailureText(f, *f.last_write);
  }
  // A pass that could not take its lock read nothing: said as a write's
  // failure is, though nothing typed was lost by it.
  for (DataFileIndex i : kLockOrder) {
    const DataFile& f = FileOf(files, i);
    const int why = f.pass_refusal.code();
    // An interrupted wait is left to NoteInterrupted. A file can fail both its write and its pass,
    // so the bound on count keeps this second loop inside failures.
    if (why == 0 || why == kInterrupted || why == EAGAIN ||
        *count >= kFileCount)
      continue;
    // A refusal counts as a write, so that the result is not false while the notice has text.
    wrote = true;
    failures[(*count)++] = FailureText(f, f.pass_refusal);
  }
  *notice = NoticeOf(failures, *count, kNoticeWidth);
  return wrote;
}

int LostLines(const LostWrites& lost, const FILESOBJECT& files,
              Str255 (&lines)[kMaxLostLines]) {
  int n = 0;
  for (DataFileIndex i : kResetOrder) {
    const LostWrites::File& l = lost.files[i];
    if (l.error.ok()) continue;
    Str255 line = FailureText(FileOf(files, i), l.error);
    // Taken when the interruption was the file's first failure; a file that failed earlier for
    // another reason goes on to the counted wording.
    if (l.error.code() == kInterrupted) {
      char what[64];
      std::snprintf(what, sizeof what, "; the %s was not kept", kUnit[i][0]);
      line.Append(std::string_view(what));
      lines[n++] = line;
      continue;
    }
    char what[64];
    if (l.not_set_up && l.records > 0) {
      std::snprintf(what, sizeof what, "; not set up, %d %s not kept",
                    l.records, kUnit[i][l.records == 1 ? 0 : 1]);
    } else if (l.not_set_up) {
      std::snprintf(what, sizeof what, "; not set up");
    } else {
      std::snprintf(what, sizeof what, "; %d %s not kept", l.records,
                    kUnit[i][l.records == 1 ? 0 : 1]);
    }
    line.Append(std::string_view(what));
    lines[n++] = line;
  }
  if (lost.output_error != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "standard output: %s",
                  std::strerror(lost.output_error));
    lines[n++] = Str255(text);
  }
  if (lost.unsynced != 0) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: %s: the change is made but may not survive a power cut",
                  lost.directory, std::strerror(lost.unsynced));
    lines[n++] = Str255(text);
  }
  if (lost.journal.error != 0) {
    lines[n++] = Str255(NotObeyed(lost.journal)
                            ? NotObeyedLine(lost.journal)
                            : FailureLine(lost.journal) +
                                  ": a rewrite was cut short; nothing was "
                                  "read");
  }
  // The four files, the output, the directory and the journal can take 7 lines, and these up to
  // kFileCount more, which is the room kMaxLostLines gives.
  for (int i = 0; i < lost.dropped_count; ++i)
    lines[n++] = Str255(FailureLine(lost.dropped[i]));
  return n;
}

}  // namespace quorvin
