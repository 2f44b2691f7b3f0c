// RecallRing: the lines typed in this run, newest last, for the line
// editor's Up, Down and search. A fixed ring of the last kCapacity lines:
// adding never allocates, and the oldest line makes room for the newest. It
// lives only in memory; nothing of it is ever written anywhere.
//
// Each line is kept twice: as it was typed, and as it was last left after
// an edit while recalled. A recalled line that is edited and then left for
// another keeps the edit, and the line that Enter takes goes back to what it
// was typed as, as a shell's history does.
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
  // The k-th line back from the newest, as last left: 0 is the newest,
  // size() - 1 the oldest kept. k must be below size().
  const Str255& Back(int k) const;
  // The k-th line back becomes text, or again what it was typed as.
  void Edit(int k, const Str255& text);
  void Revert(int k);

 private:
  int Slot(int k) const;

  Str255 typed_[kCapacity];
  Str255 edited_[kCapacity];
  int next_ = 0;  // where the next line goes
  int size_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_RECALL_H_
