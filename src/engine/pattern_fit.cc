#include "engine/pattern_fit.h"

#include <algorithm>
#include <cstring>

#include "engine/similarity_count.h"

namespace quorvin {
namespace {

constexpr double kPatternCheck = 80.0;

bool EndsCapture(uint8_t c) { return c == ' ' || c == '?' || c == 0; }

// For each compared length n, the fewest points that pass the check,
// worked out with the check's own division: a fit then needs none.
struct PassingPoints {
  PassingPoints() {
    for (int n = 1; n <= 256; ++n) {
      int c = 0;
      while (c <= n && SimilarityScore(c, n) < kPatternCheck) ++c;
      least[n] = static_cast<int16_t>(c);
    }
  }
  int16_t least[257] = {};
};

}  // namespace

void LineFit::Load(const uint8_t* line, int n) {
  n_ = std::clamp(n, 0, kMaxLength);
  std::memcpy(line_, line, static_cast<size_t>(n_));
  line_[n_] = 0;  // the NUL a capture to the line's end appends
  starts_ = 0;
  for (int i = 0; i + 1 < n_; ++i) starts_ += line_[i] == ' ';
  int end = n_;
  for (int p = n_ - 1; p >= 0; --p) {
    if (EndsCapture(line_[p])) end = p;
    capture_end_[p] = static_cast<uint8_t>(end);
  }
}

// The steps of STRI2TXT, each reduced to what decides its answer: the
// rebuilt sentence is the pattern up to the placeholder word, the captured
// word and the byte that ended it (which agree with the line by
// construction), then the pattern from three places after the
// placeholder word's start; only its agreement with the line is counted.
int LineFit::Fit(const uint8_t* pattern, int m, int* start) const {
  // The pattern's word starts, and how many come before the last "#1".
  int starts = 0;
  int k = 0;
  for (int i = 0; i < m; ++i) {
    const uint8_t c = pattern[i];
    if (c == '#' && i + 1 < m && pattern[i + 1] == '1') k = starts;
    starts += c == ' ' && i + 1 < m && pattern[i + 1] != ' ';
  }
  if (starts != starts_) return 0;
  // Past the first k blanks: the placeholder word's place, used unchanged
  // in the line.
  int p = 0;
  for (int word = 0; word < k; ++word) {
    while (p < m && pattern[p] != ' ') ++p;
    ++p;
  }
  if (p >= n_) return 0;
  const int q = capture_end_[p];
  if (q == p) return 0;
  // The working line gains a NUL when the capture took its last byte.
  const int n = q == n_ ? n_ + 1 : n_;
  const int rest = std::max(0, m - (p + 3));
  const int compared = std::min(q + 1 + rest, n);
  const int after = compared - (q + 1);  // pattern bytes after the capture
  int count = CountEqual(pattern, line_, p) + (q - p + 1);
  int pairs = BlankPairs(pattern, p);
  if (after > 0) {
    const uint8_t* tail = pattern + p + 3;
    count += CountEqual(tail, line_ + q + 1, after);
    pairs += BlankPairs(tail, after);
    pairs += line_[q] == ' ' && tail[0] == ' ';
  }
  static const PassingPoints passing;
  if (count - pairs < passing.least[compared]) return 0;
  *start = p;
  return q - p;
}

}  // namespace quorvin
