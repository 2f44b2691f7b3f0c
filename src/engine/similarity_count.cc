#include "engine/similarity_count.h"

#include <algorithm>
#include <cstring>

namespace quorvin {

int BlankPairs(const uint8_t* text, int n) {
  int pairs = 0;
  for (int i = 0; i + 1 < n; ++i)
    pairs += (text[i] == ' ' && text[i + 1] == ' ');
  return pairs;
}

int PlainCountEqual(const uint8_t* a, const uint8_t* b, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) count += (a[i] == b[i]);
  return count;
}

void LineMatcher::Load(const uint8_t* line, int n) {
  n_ = n < 0 ? 0 : (n > kMaxLength ? kMaxLength : n);
  std::memset(bytes_, 0, sizeof bytes_);
  std::memcpy(bytes_, line, static_cast<size_t>(n_));
  blocks_ = (n_ + 15) / 16;
  pairs_ = BlankPairs(bytes_, n_);
  for (int k = 0; k <= kShortLength; ++k) {
    for (int i = 0; i < 16; ++i)
      short_masks_[k][i] = i < std::min(k, n_) ? 1 : 0;
  }
}

}  // namespace quorvin
