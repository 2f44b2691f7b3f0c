// Keys and the decoder that turns the bytes a terminal (or a pipe) sends into
// them: UTF-8 characters become code page 437 codes, escape sequences become
// function and cursor keys with their PC scan codes.
#ifndef QUORVIN_SCREEN_KEYS_H_
#define QUORVIN_SCREEN_KEYS_H_

#include <cstdint>

namespace quorvin {

struct Key {
  enum Kind : uint8_t {
    kChar,        // code: a code page 437 character (27 for a lone Escape)
    kEnter,       // Return or a line end
    kBackspace,   // BS or DEL
    kEndOfInput,  // Ctrl-D
    kScan,        // code: scan code of a key without a character
  };
  Kind kind = kChar;
  uint8_t code = 0;
  bool operator==(const Key&) const = default;
};

// Scan codes as a PC keyboard gives them.
namespace scan {
constexpr uint8_t kF1 = 59;  // F1 to F10 are 59 to 68
constexpr uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77,
                  kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82,
                  kDelete = 83, kF11 = 133, kF12 = 134;
}  // namespace scan

class KeyDecoder {
 public:
  // Feeds one byte; returns true and sets *key when it completes a key.
  bool Feed(uint8_t byte, Key* key);
  // Called when no byte followed within a short while: a lone Escape is then
  // the Escape key, and an unfinished sequence is dropped. True when that
  // gives a key.
  bool Flush(Key* key);
  // True while the decoder holds bytes of an unfinished key.
  bool Pending() const { return state_ != kGround; }

 private:
  enum State { kGround, kEscape, kCsi, kSs3, kUtf8 };
  bool FinishCsi(uint8_t final_byte, Key* key);

  State state_ = kGround;
  int param_ = 0;          // first numeric CSI parameter
  bool after_cr_ = false;  // a LF right after a CR ends no second line
  char32_t cp_ = 0;
  int utf8_left_ = 0;
  char32_t utf8_min_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_KEYS_H_
