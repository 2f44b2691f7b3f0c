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
  // Row k is the 16 bytes of window that start min(k, n_) before its zeros.
  static_assert(kShortLength == 16);
  static constexpr uint8_t kWindow[32] = {1, 1, 1, 1, 1, 1, 1, 1,
                                          1, 1, 1, 1, 1, 1, 1, 1};
  for (int k = 0; k <= kShortLength; ++k)
    std::memcpy(short_masks_[k], kWindow + 16 - std::min(k, n_), 16);
}

}  // namespace quorvin
