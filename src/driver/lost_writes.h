// What a run could not keep: for each data file, why its first write failed
// and how many of its records were lost, and whether the conversation's own
// output could not be written. Said on the status line's notice while the
// run goes on, and once more, file by file, when it ends.
#ifndef QUORVIN_DRIVER_LOST_WRITES_H_
#define QUORVIN_DRIVER_LOST_WRITES_H_

#include <cstdint>

#include "base/short_string.h"
#include "store/files.h"

namespace quorvin {

struct LostWrites {
  // brain32.dat, trans32.dat, tranh32.dat, talk32.dat.
  struct File {
    int error = 0;            // the first failure's reason; 0 for none
    bool not_set_up = false;  // the first run could not create it whole
    int records = 0;          // lines, rules or replies that were lost
  };
  File files[4];
  int output_error = 0;  // why the conversation's output failed, or 0

  bool any() const;
};

// The files in the order of LostWrites::files.
void FilesInNoticeOrder(FILESOBJECT& files, DataFile* (&out)[4]);

// Writes tried so far on each file, taken before a step.
struct WriteMark {
  uint32_t tried[4] = {};
};
WriteMark MarkWrites(FILESOBJECT& files);

// What one step (a turn, or the first run's set-up) lost since mark, added
// to lost. The files are taken in the order they are written: in a turn
// talk32.dat (a reply edit), tranh32.dat and trans32.dat (a rule), then
// brain32.dat (the line filed); in the set-up brain32.dat, talk32.dat,
// tranh32.dat, trans32.dat. *notice becomes the first failure's text, followed
// by " +N" when N more files failed in the same step (empty when every write
// went through); failures[0..*count) hold every failure's text, in order. False
// when the step wrote nothing at all.
bool NoteStep(FILESOBJECT& files, const WriteMark& mark, bool set_up,
              LostWrites& lost, Str255* notice, Str255 (&failures)[4],
              int* count);

// One line per file that lost something, in the set-up's order, and one
// for the output, for the end of the run: "brain32.dat: Permission denied; 2
// lines not kept", "talk32.dat: Permission denied; not set up", "standard
// output: No space left on device". Returns how many it filled.
int LostLines(const LostWrites& lost, FILESOBJECT& files, Str255 (&lines)[5]);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_LOST_WRITES_H_
