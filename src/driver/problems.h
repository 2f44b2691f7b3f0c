// What stands in the way of the conversation for as long as it lasts, not
// for one turn only: a data file that is not there, not a regular file or
// not readable, a reply file short of its five replies. Each problem is one
// line of text. The full screen shows the first at the notice's place, and
// "+N" for the N others; line mode says each on standard error when it is
// first found; and a run that ends with any still standing ends with a line
// for each and status 1, as one that lost writes does.
#ifndef QUORVIN_DRIVER_PROBLEMS_H_
#define QUORVIN_DRIVER_PROBLEMS_H_

#include "base/short_string.h"
#include "store/files.h"

namespace quorvin {

struct Problems {
  static constexpr int kMax = 8;
  Str255 lines[kMax];
  int count = 0;

  // A line beyond kMax is dropped; a line already there is not added again.
  void Add(const Str255& line);
  bool Has(const Str255& line) const;
  bool empty() const { return count == 0; }
  void Clear() { count = 0; }
};

// lines[0], then " +N" for the other count - 1, in at most width
// characters: where they are too few the first line is cut, never the
// count. Empty for no lines.
Str255 NoticeOf(const Str255* lines, int count, int width);

// The data files' problems as they stand now, added to out in kOpenOrder:
// each file that is not open, with the reason its opening gave
// ("trans32.dat: Permission denied"), then a talk32.dat that holds fewer
// than the five replies ("talk32.dat: 3 of the 5 replies").
void AddFileProblems(FILESOBJECT& files, Problems* out);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_PROBLEMS_H_
