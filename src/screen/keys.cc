#include "screen/keys.h"

#include "screen/cp437.h"

namespace quorvin {
namespace {

bool ScanKey(uint8_t code, Key* key) {
  *key = Key{Key::kScan, code};
  return true;
}

// The cursor keys both CSI and SS3 sequences end with; 0 for none.
uint8_t CursorScan(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    default:
      return 0;
  }
}

// The keys of "ESC [ n ~"; 0 for none.
uint8_t TildeScan(int n) {
  if (n >= 11 && n <= 15) return static_cast<uint8_t>(scan::kF1 + n - 11);
  if (n >= 17 && n <= 21) return static_cast<uint8_t>(scan::kF1 + 5 + n - 17);
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 23:
      return scan::kF11;
    case 24:
      return scan::kF12;
    default:
      return 0;
  }
}

}  // namespace

bool KeyDecoder::Feed(uint8_t b, Key* key) {
  switch (state_) {
    case kEscape:
      if (b == '[') {
        state_ = kCsi;
        param_ = 0;
        return false;
      }
      if (b == 'O') {
        state_ = kSs3;
        return false;
      }
      // Escape followed by anything else (an Alt chord): the byte counts
      // as typed on its own.
      state_ = kGround;
      break;
    case kCsi:
      if (b >= '0' && b <= '9') {
        if (param_ < 1000) param_ = param_ * 10 + (b - '0');
        return false;
      }
      if (b == ';' || (b >= 0x20 && b < 0x40)) {
        // Modifier parameters and intermediates are not told apart.
        return false;
      }
      state_ = kGround;
      return FinishCsi(b, key);
    case kSs3:
      state_ = kGround;
      if (b >= 'P' && b <= 'S')
        return ScanKey(static_cast<uint8_t>(scan::kF1 + (b - 'P')), key);
      if (b == 'M') {  // Enter on the keypad
        *key = Key{Key::kEnter, 13};
        return true;
      }
      if (uint8_t code = CursorScan(b)) return ScanKey(code, key);
      return false;
    case kUtf8:
      if ((b & 0xC0) == 0x80) {
        cp_ = (cp_ << 6) | (b & 0x3F);
        if (--utf8_left_ > 0) return false;
        state_ = kGround;
        if (cp_ < utf8_min_) return false;  // overlong form
        int code = UnicodeToCp437(cp_);
        if (code < 0) return false;
        *key = Key{Key::kChar, static_cast<uint8_t>(code)};
        return true;
      }
      // A broken sequence: drop it and decode this byte on its own.
      state_ = kGround;
      break;
    case kGround:
      break;
  }

  bool after_cr = after_cr_;
  after_cr_ = false;
  if (b == 27) {
    state_ = kEscape;
    return false;
  }
  if (b == '\r') {
    after_cr_ = true;
    *key = Key{Key::kEnter, 13};
    return true;
  }
  if (b == '\n') {
    if (after_cr) return false;
    *key = Key{Key::kEnter, 13};
    return true;
  }
  if (b == 8 || b == 127) {
    *key = Key{Key::kBackspace, 8};
    return true;
  }
  if (b == 4) {
    *key = Key{Key::kEndOfInput, 4};
    return true;
  }
  if (b < 0x20) return false;  // other control characters do nothing
  if (b < 0x80) {
    *key = Key{Key::kChar, b};
    return true;
  }
  if ((b & 0xE0) == 0xC0) {
    cp_ = b & 0x1F;
    utf8_left_ = 1;
    utf8_min_ = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    cp_ = b & 0x0F;
    utf8_left_ = 2;
    utf8_min_ = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    cp_ = b & 0x07;
    utf8_left_ = 3;
    utf8_min_ = 0x10000;
  } else {
    return false;  // a stray continuation or invalid byte
  }
  state_ = kUtf8;
  return false;
}

bool KeyDecoder::FinishCsi(uint8_t final_byte, Key* key) {
  uint8_t code = final_byte == '~' ? TildeScan(param_) : CursorScan(final_byte);
  // A sequence of no key we know gives nothing.
  return code != 0 && ScanKey(code, key);
}

bool KeyDecoder::Flush(Key* key) {
  State was = state_;
  state_ = kGround;
  if (was == kEscape) {
    *key = Key{Key::kChar, 27};
    return true;
  }
  return false;
}

}  // namespace quorvin
