// What one line read from a file or a pipe lost: the characters its keys
// left out (those code page 437 has no code for, control characters that
// mean nothing in a line, bytes that are not UTF-8), gathered while the line
// is read and said in one line of text once it ends, one text a kind:
// "line 2: left out U+1F600 and U+20AC, which code page 437 cannot hold".
#ifndef QUORVIN_SCREEN_LEFT_OUT_H_
#define QUORVIN_SCREEN_LEFT_OUT_H_

#include <cstddef>
#include <cstdint>

namespace quorvin {

class LeftOut {
 public:
  // Notes one character left out; why is a left_out code (screen/keys.h),
  // ch the character or, for left_out::kNotUtf8, the byte. Each is named
  // once however often the line holds it.
  void Add(uint8_t why, char32_t ch);
  bool empty() const;
  void Clear();
  // The line's text, without a line end, into out (size bytes, always
  // terminated); returns its length. line is the line's number from 1.
  size_t Describe(int line, char* out, size_t size) const;

  // Named in full for each kind; the others are counted.
  static constexpr int kNamed = 4;

 private:
  static constexpr int kKept = 32;  // distinct ones told apart, a kind
  struct Kind {
    char32_t seen[kKept];
    int count = 0;          // distinct ones in seen
    bool overflow = false;  // more distinct ones than seen holds
  };
  Kind kinds_[3];  // by left_out code
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_LEFT_OUT_H_
