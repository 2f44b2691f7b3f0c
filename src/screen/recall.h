// RecallRing: the lines typed in this run, newest last, for the line
// editor's Up and Down. A fixed ring of the last kCapacity lines: adding
// never allocates, and the oldest line makes room for the newest. It lives
// only in memory; nothing of it is ever written anywhere.
#ifndef QUORVIN_SCREEN_RECALL_H_
#define QUORVIN_SCREEN_RECALL_H_

#include "base/short_string.h"

namespace quorvin {

class RecallRing {
 public:
  static constexpr int kCapacity = 100;

  // Keeps line as the newest; an empty line is not kept.
  void Add(const Str255& line);
  int size() const { return size_; }
  // The k-th line back from the newest: 0 is the newest, size() - 1 the
  // oldest kept. k must be below size().
  const Str255& Back(int k) const;

 private:
  Str255 lines_[kCapacity];
  int next_ = 0;  // where the next line goes
  int size_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_RECALL_H_
