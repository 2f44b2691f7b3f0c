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

  // What a fit takes from the pattern alone, the same for every line: a
  // pattern fitted to line after line is looked at once.
  struct Shape {
    int starts = 0;        // its word starts
    int at = 0;            // where its last "#1" word starts
    int pairs_before = 0;  // blank pairs before at
  };
  static Shape ShapeOf(const uint8_t* pattern, int m);

  // Takes line[0] to line[n-1], 0 <= n <= kMaxLength.
  void Load(const uint8_t* line, int n);
  // The word STRI2TXT captures from the line with pattern[0 .. m-1]: its
  // length, 0 when the line does not fit, and where it starts in the line
  // in *start. Reads the pattern only below m.
  int Fit(const uint8_t* pattern, int m, int* start) const {
    return Fit(pattern, m, ShapeOf(pattern, m), start);
  }
  // The same with the pattern's ShapeOf.
  int Fit(const uint8_t* pattern, int m, const Shape& shape, int* start) const;
  // The line's bytes as loaded.
  const uint8_t* line() const { return line_; }

 private:
  // The line, a NUL after it and zeros to a whole number of blocks.
  alignas(16) uint8_t line_[112];
  int n_ = 0;
  int starts_ = 0;  // blanks that some character follows
  // Bit p set where place p of the line ends a capture (a blank, "?" or
  // NUL), and at n_: the first from p on is where a capture from p ends.
  uint64_t ends_[2] = {};
};

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_PATTERN_FIT_H_
