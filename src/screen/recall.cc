#include "screen/recall.h"

namespace quorvin {

void RecallRing::Add(const Str255& line) {
  if (line.empty()) return;
  lines_[next_] = line;
  next_ = (next_ + 1) % kCapacity;
  if (size_ < kCapacity) ++size_;
}

const Str255& RecallRing::Back(int k) const {
  return lines_[(next_ - 1 - k + 2 * kCapacity) % kCapacity];
}

}  // namespace quorvin
