// A line prepared for fitting many pattern rules to it, as the rule scan
// fits every pattern rule: the word STRI2TXT (pattern.h) captures, found
// without building its strings, from what is worked out once per line.
// STRI2TXT is the definition every fit is tested against.
#ifndef QUORVIN_ENGINE_PATTERN_FIT_H_
#define QUORVIN_ENGINE_PATTERN_FIT_H_

#include <cstdint>

namespace quorvin {

class LineFit {
 public:
  static constexpr int kMaxLength = 99;

  // Takes line[0] to line[n-1], 0 <= n <= kMaxLength.
  void Load(const uint8_t* line, int n);
  // The word STRI2TXT captures from the line with pattern[0 .. m-1]: its
  // length, 0 when the line does not fit, and where it starts in the line
  // in *start. Reads the pattern only below m.
  int Fit(const uint8_t* pattern, int m, int* start) const;
  // The line's bytes as loaded.
  const uint8_t* line() const { return line_; }

 private:
  uint8_t line_[kMaxLength + 1];
  int n_ = 0;
  int starts_ = 0;  // blanks that some character follows
  // For each place p of the line, the first place from p on that ends a
  // capture (a blank, "?" or NUL), or n_ when none does.
  uint8_t capture_end_[kMaxLength];
};

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_PATTERN_FIT_H_
