// A line prepared for fitting many pattern rules to it, as the rule scan
// fits every pattern rule: the word STRI2TXT (pattern.h) captures, what
// PlaceOf says of the pattern and the pattern's similarity count against
// the line, found without building their strings from what is worked out
// once per line. STRI2TXT, PlaceOf and PlainCountEqual are the definitions
// every fit is tested against.
#ifndef QUORVIN_ENGINE_PATTERN_FIT_H_
#define QUORVIN_ENGINE_PATTERN_FIT_H_

#include <cstdint>

#include "engine/pattern.h"

namespace quorvin {

// What FitRecord finds of one pattern, in one word: the fit comes back in
// a register, once a rule (a struct of small fields came back through the
// stack, and its reload waited for the stores).
class RecordFit {
 public:
  RecordFit(int length, int start, PatternPlace place, int agreeing)
      : bits_(static_cast<uint64_t>(length) |
              static_cast<uint64_t>(start) << 8 |
              static_cast<uint64_t>(agreeing) << 16 |
              static_cast<uint64_t>(place.starts) << 24 |
              static_cast<uint64_t>(place.at) << 40) {}
  RecordFit() : RecordFit(0, 0, {0, 0}, 0) {}

  // The captured word's length; 0 when the line does not fit.
  int length() const { return static_cast<int>(bits_ & 0xff); }
  // Where the word starts in the line, when it fits.
  int start() const { return static_cast<int>(bits_ >> 8 & 0xff); }
  // Positions below min(line length, pattern length) where the pattern's
  // byte is the line's: the rule's count.
  int agreeing() const { return static_cast<int>(bits_ >> 16 & 0xff); }
  // PlaceOf(pattern), whether the line fits or not.
  PatternPlace place() const {
    return {static_cast<int>(bits_ >> 24 & 0xffff),
            static_cast<int>(bits_ >> 40 & 0xffff)};
  }

 private:
  uint64_t bits_;
};

class LineFit {
 public:
  static constexpr int kMaxLength = 99;
  // The longest pattern FitRecord takes: a rule record's text.
  static constexpr int kMaxPattern = 98;
  // How many bytes from a pattern's start FitRecord may read, whatever its
  // length: as far as the rule scan's count reads past a text.
  static constexpr int kPatternReadAhead = 112;

  // How FitRecord works: the best way the machine has, or one of the
  // others, which tests compare with it (on a machine without wide
  // compares, every form goes one byte at a time).
  enum class Form {
    kBest,
    kOneByteAtATime,      // Fit, PlaceOf and PlainCountEqual
    kMasksCountedSlowly,  // the block compares, bits counted without the
                          // machine's population count
  };
  explicit LineFit(Form form = Form::kBest);

  // Takes line[0] to line[n-1], 0 <= n <= kMaxLength.
  void Load(const uint8_t* line, int n);
  // The word STRI2TXT captures from the line with pattern[0 .. m-1]: its
  // length, 0 when the line does not fit, and where it starts in the line
  // in *start. Reads the pattern only below m, one byte at a time.
  int Fit(const uint8_t* pattern, int m, int* start) const;
  // The same word for a pattern of 0 <= m <= kMaxPattern bytes that is
  // readable for kPatternReadAhead bytes (bytes past m do not matter), and
  // what else the rule scan needs of it. Compares the pattern with the
  // line in blocks where the machine has wide compares.
  RecordFit FitRecord(const uint8_t* pattern, int m) const {
    return fit_record_(*this, pattern, m);
  }
  // The line's bytes as loaded.
  const uint8_t* line() const { return padded_ + kFront; }
  int length() const { return n_; }

 private:
  friend struct LineFitForms;
  using FitForm = RecordFit (*)(const LineFit&, const uint8_t*, int);

  // What the line's bytes are compared with in blocks: the line at
  // kFront, a NUL after it (the one a capture to the line's end appends),
  // zeros around, so that a block of the line at any offset a pattern's
  // tail can have is readable.
  static constexpr int kFront = 16;
  alignas(16) uint8_t padded_[kFront + 2 * kPatternReadAhead + 16] = {};
  FitForm fit_record_;  // FitRecord's form, chosen once
  int n_ = 0;
  int starts_ = 0;  // blanks that some character follows
  // For each place p of the line, the first place from p on that ends a
  // capture (a blank, "?" or NUL), or n_ when none does.
  uint8_t capture_end_[kMaxLength];
};

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_PATTERN_FIT_H_
