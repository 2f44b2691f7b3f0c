/*
 * Stores both copies of a line at next_ and finds older lines by counting back.
 */
#include "screen/recall.h"

namespace quorvin {

void RecallRing::Add(const Str255& line) {
  if (line.empty()) return;
  typed_[next_] = line;
  edited_[next_] = line;
  next_ = (next_ + 1) % kCapacity;
  if (size_ < kCapacity) ++size_;
}

int RecallRing::Slot(int k) const {
  // Adding 2 * kCapacity keeps the dividend positive: next_ 0 and k 0 give 199 % 100 = 99.
  return (next_ - 1 - k + 2 * kCapacity) % kCapacity;
}

const Str255& RecallRing::Back(int k) const { return edited_[Slot(k)]; }

void RecallRing::Edit(int k, const Str255& text) { edited_[Slot(k)] = text; }

void RecallRing::Revert(int k) { edited_[Slot(k)] = typed_[Slot(k)]; }

}  // namespace quorvin
