// What a run could not keep: for each data file, why its first write failed
// and how many of its records were lost, and whether the conversation's own
// output could not be written. Said on the status line's notice while the
// run goes on, and once more, file by file, when it ends.
#ifndef QUORVIN_DRIVER_LOST_WRITES_H_
#define QUORVIN_DRIVER_LOST_WRITES_H_

#include "base/short_string.h"
#include "store/files.h"
#include "store/journal.h"
#include "store/status.h"

namespace quorvin {

struct LostWrites {
  // Indexed by DataFileIndex.
  struct File {
    Status error;             // the first failure's reason; ok for none
    bool not_set_up = false;  // the first run could not create it whole
    int records = 0;          // lines, rules or replies that were lost
  };
  File files[kFileCount];
  int output_error = 0;  // why the conversation's output failed, or 0
  // Why a journal found at start was not rolled back (error 0 for none):
  // the file that could not be mended, or the journal that was not obeyed
  // (someone else's, say); nothing of the files was then read or written.
  FileFailure journal{"", 0};
  // Entries of a journal rolled back at start that were not put back, their
  // files replaced since ("brain32.dat: replaced since a rewrite was cut
  // short; its old bytes were not put back"): those files are neither the
  // old state nor the new, so the run is no success.
  FileFailure dropped[kFileCount] = {};
  int dropped_count = 0;
  // Why the directory's last sync after a change failed (the change may
  // not survive a power cut), or 0; and the directory's name.
  int unsynced = 0;
  // Why the directory could not be locked, or 0: a note, not a loss.
  int unlockable = 0;
  const char* directory = ".";
  // The one line for a lock wait a signal ended, what it did not keep
  // ("trans32.dat: interrupted while waiting for its lock; the rule was not
  // kept"); said even though the run ends with the signal's status.
  Str255 interrupted;

  bool any() const;
};

// What one step (a turn, or the first run's set-up) lost, added to lost.
// The step's writes are the files' last_write since the ForgetWrites before
// it: set means the file was written, its value whether that failed. A turn's
// files are taken in kNoticeOrder, the order a turn writes them in; the
// set-up's in kResetOrder. *notice becomes the first failure's text, followed
// by " +N" when N more files failed in the same step, as NoticeOf fits it to
// the notice's width (empty when every write went through);
// failures[0..*count) hold every failure's text, in order. False when the
// step wrote nothing at all.
bool NoteStep(const FILESOBJECT& files, bool set_up, LostWrites& lost,
              Str255* notice, Str255 (&failures)[kFileCount], int* count);

// One line per file that lost something, in kResetOrder, one for the output
// and one for a journal left half done, for the end of the run:
// "brain32.dat: Permission denied; 2 lines not kept", "talk32.dat:
// Permission denied; not set up", "standard output: No space left on
// device", "talk32.dat: Permission denied: a rewrite was cut short; nothing
// was read", or for a journal not obeyed its NotObeyedLine. Returns how
// many it filled. Then one per entry of the journal that was not put back.
constexpr int kMaxLostLines = 7 + kFileCount;

// With a stop requested: fills lost.interrupted for the file of files whose
// lock wait the stop ended during the step (a write's, then a pass's), or
// with the file's name and what for a wait outside a step (what: "nothing
// was read"). True when there was such a wait.
bool NoteInterrupted(const FILESOBJECT& files, LostWrites& lost);
void NoteInterrupted(const char* name, const char* what, LostWrites& lost);
int LostLines(const LostWrites& lost, const FILESOBJECT& files,
              Str255 (&lines)[kMaxLostLines]);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_LOST_WRITES_H_
