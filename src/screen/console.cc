#include "screen/console.h"

namespace quorvin {

WaitResult Console::NextKey(int timeout_ms, Key* key) {
  if (taken_) {
    *key = *taken_;
    taken_.reset();
    return WaitResult::kKey;
  }
  return WaitKey(timeout_ms, key);
}

bool Console::KeyPressed() {
  if (pending_scan_ >= 0 || taken_) return true;
  Key key;
  while (WaitKey(0, &key) == WaitResult::kKey) {
    // A character with no code is no key to read.
    if (key.kind == Key::kUnmappable) continue;
    taken_ = key;
    return true;
  }
  return false;
}

namespace {

// The scan code of Alt with a letter (or Backspace) on a PC keyboard; 0 for
// the chords it has none for.
uint8_t AltScan(uint8_t c) {
  static constexpr char kRows[] =
      "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (c == 127) return 14;
  for (size_t i = 0; i + 1 < sizeof kRows; ++i)
    if (kRows[i] != 0 && static_cast<uint8_t>(kRows[i]) == c)
      return static_cast<uint8_t>(16 + i);
  return 0;
}

}  // namespace

uint8_t Console::ReadKey() {
  if (pending_scan_ >= 0) {
    uint8_t code = static_cast<uint8_t>(pending_scan_);
    pending_scan_ = -1;
    return code;
  }
  Key key;
  do {
    if (NextKey(-1, &key) != WaitResult::kKey) return 0;
  } while (key.kind == Key::kUnmappable ||
           (key.kind == Key::kAlt && AltScan(key.code) == 0));
  switch (key.kind) {
    case Key::kScan:
      pending_scan_ = key.code;
      return 0;
    case Key::kAlt:
      // A PC keyboard gives Alt with a letter as a key without a character.
      pending_scan_ = AltScan(key.code);
      return 0;
    case Key::kEnter:
      return 13;
    case Key::kBackspace:
      return 8;
    case Key::kEndOfInput:
      return 4;
    case Key::kKillLine:
    case Key::kEraseWord:
    case Key::kRepaint:
    case Key::kControl:
    case Key::kChar:
    case Key::kUnmappable:
      break;
  }
  return key.code;
}

}  // namespace quorvin
