#include "screen/keys.h"

#include <cstring>

#include "base/cp437.h"

namespace quorvin {
namespace {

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

bool KeyTable::Add(const char* bytes, Key key) {
  if (bytes == nullptr || size_ == kMaxEntries) return false;
  size_t n = std::strlen(bytes);
  if (n < 2 || n > KeyString::kMaxBytes || bytes[0] != 27) return false;
  KeyString& e = entries_[size_];
  std::memcpy(e.bytes, bytes, n);
  e.length = static_cast<uint8_t>(n);
  e.key = key;
  ++size_;
  return true;
}

void KeyDecoder::SetEditingCharacters(uint8_t erase, uint8_t kill,
                                      uint8_t werase) {
  auto usable = [](uint8_t c) {
    return c != 0 && (c < 0x20 || c == 0x7F) && c != '\r' && c != '\n' &&
           c != 4 && c != 27 && c != 12;
  };
  erase_ = usable(erase) ? erase : 0x7F;
  kill_ = usable(kill) ? kill : 0x15;
  werase_ = usable(werase) ? werase : 0x17;
}

void KeyDecoder::Push(Key key) {
  if (queue_len_ == kQueue) return;  // cannot happen: one key a byte at most
  queue_[(queue_head_ + queue_len_) % kQueue] = key;
  ++queue_len_;
}

void KeyDecoder::LeftOutControl(uint8_t b) {
  if (tell_left_out_) Push(Key{Key::kUnmappable, left_out::kControl, b});
}

void KeyDecoder::LeftOutBytes(const uint8_t* bytes, int n) {
  if (!tell_left_out_) return;
  for (int i = 0; i < n; ++i)
    Push(Key{Key::kUnmappable, left_out::kNotUtf8, bytes[i]});
}

bool KeyDecoder::Next(Key* key) {
  if (queue_len_ == 0) return false;
  *key = queue_[queue_head_];
  queue_head_ = (queue_head_ + 1) % kQueue;
  --queue_len_;
  return true;
}

int KeyDecoder::Match(bool* longer) const {
  *longer = false;
  bool any = false;
  int exact = static_cast<int>(table_->size());
  for (size_t i = 0; i < table_->size(); ++i) {
    const KeyString& e = (*table_)[i];
    if (e.length < held_ || std::memcmp(e.bytes, held_bytes_, held_) != 0)
      continue;
    any = true;
    if (e.length == held_) {
      // The first of two equal strings wins, as the table's order says.
      if (exact == static_cast<int>(table_->size()))
        exact = static_cast<int>(i);
    } else {
      *longer = true;
    }
  }
  return any ? exact : -1;
}

void KeyDecoder::ReplayHeld() {
  size_t n = held_;
  held_ = 0;
  exact_ = -1;
  for (size_t i = 0; i < n; ++i) Decode(held_bytes_[i]);
}

bool KeyDecoder::Feed(uint8_t b, Key* key) {
  if (held_ > 0) {
    held_bytes_[held_++] = b;
    bool longer;
    int m = Match(&longer);
    if (m < 0) {
      if (exact_ >= 0) {
        // A string a longer one began with, and this byte ends neither.
        Push((*table_)[exact_].key);
        held_ = 0;
        exact_ = -1;
        return Feed(b, key);
      }
      // No key string of this terminal: the fixed forms decide.
      ReplayHeld();
    } else if (m < static_cast<int>(table_->size()) && !longer) {
      Push((*table_)[m].key);
      held_ = 0;
      exact_ = -1;
    } else {
      exact_ = m < static_cast<int>(table_->size()) ? m : -1;
      if (held_ == KeyString::kMaxBytes) ReplayHeld();  // cannot happen
    }
    return Next(key);
  }
  if (b == 27 && table_ != nullptr && table_->size() > 0) {
    // Escape starts a key string afresh: whatever was unfinished is broken.
    state_ = kGround;
    escape_escape_ = false;
    after_cr_ = false;
    held_bytes_[0] = b;
    held_ = 1;
    exact_ = -1;
    return Next(key);
  }
  Decode(b);
  return Next(key);
}

void KeyDecoder::Decode(uint8_t b) {
  switch (state_) {
    case kEscape:
      if (b == '[') {
        state_ = kCsi;
        param_ = 0;
        modifier_ = 0;
        params_ = 0;
        return;
      }
      if (b == 'O') {
        state_ = kSs3;
        escape_escape_ = false;
        return;
      }
      state_ = kGround;
      if (b != 27) escape_escape_ = false;
      if (b == 27) {
        // Escape Escape [ C and D: Alt with Right and Left where a terminal
        // sends Alt as an Escape first, which moves a word as Ctrl does.
        escape_escape_ = true;
        break;
      }
      if (b == 127 || b == 8) {
        Push(Key{Key::kAlt, 127});
      } else if (b >= 0x20 && b < 0x7F) {
        Push(Key{Key::kAlt, static_cast<uint8_t>(
                                b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b)});
      }
      // Alt with any other byte means nothing: the byte is not typed, nor
      // the rest of a character it began (Alt with a letter beyond ASCII).
      alt_rest_ = (b & 0xE0) == 0xC0   ? 1
                  : (b & 0xF0) == 0xE0 ? 2
                  : (b & 0xF8) == 0xF0 ? 3
                                       : 0;
      return;
    case kCsi:
      if (b >= '0' && b <= '9') {
        int& p = params_ == 0 ? param_ : modifier_;
        if (params_ < 2 && p < 1000) p = p * 10 + (b - '0');
        return;
      }
      if (b == ';') {
        ++params_;
        return;
      }
      if (b >= 0x20 && b < 0x40) return;  // intermediates are not told apart
      state_ = kGround;
      FinishCsi(b);
      escape_escape_ = false;
      return;
    case kSs3:
      state_ = kGround;
      if (b >= 'P' && b <= 'S') {
        Push(Key{Key::kScan, static_cast<uint8_t>(scan::kF1 + (b - 'P'))});
      } else if (b == 'M') {  // Enter on the keypad
        Push(Key{Key::kEnter, 13});
      } else if (uint8_t code = CursorScan(b)) {
        Push(Key{Key::kScan, code});
      }
      return;
    case kUtf8:
      if ((b & 0xC0) == 0x80) {
        cp_ = (cp_ << 6) | (b & 0x3F);
        utf8_bytes_[utf8_len_++] = b;
        if (--utf8_left_ > 0) return;
        state_ = kGround;
        // An overlong form, a surrogate or a code beyond Unicode is no
        // character at all.
        const bool surrogate = cp_ >= 0xD800 && cp_ <= 0xDFFF;
        if (cp_ < utf8_min_ ||
            ((surrogate || cp_ > 0x10FFFF) && tell_left_out_)) {
          LeftOutBytes(utf8_bytes_, utf8_len_);
          return;
        }
        int code = UnicodeToCp437(cp_);
        if (code < 0) {
          Push(Key{Key::kUnmappable, left_out::kNoCode, cp_});
        } else {
          Push(Key{Key::kChar, static_cast<uint8_t>(code)});
        }
        return;
      }
      // A broken sequence: drop it and decode this byte on its own.
      state_ = kGround;
      LeftOutBytes(utf8_bytes_, utf8_len_);
      break;
    case kGround:
      break;
  }

  if (alt_rest_ > 0) {
    if ((b & 0xC0) == 0x80) {
      --alt_rest_;
      return;
    }
    alt_rest_ = 0;
  }
  bool after_cr = after_cr_;
  after_cr_ = false;
  if (b == 27) {
    state_ = kEscape;
    return;
  }
  escape_escape_ = false;
  if (b == '\r') {
    after_cr_ = true;
    Push(Key{Key::kEnter, 13});
    return;
  }
  if (b == '\n') {
    if (!after_cr) Push(Key{Key::kEnter, 13});
    return;
  }
  if (b == 8 || b == 127 || b == erase_) {
    Push(Key{Key::kBackspace, 8});
    return;
  }
  if (b == 4) {
    Push(Key{Key::kEndOfInput, 4});
    return;
  }
  if (b == kill_) {
    Push(Key{Key::kKillLine, b});
    return;
  }
  if (b == werase_) {
    Push(Key{Key::kEraseWord, b});
    return;
  }
  if (b == 12) {
    Push(Key{Key::kRepaint, 12});
    return;
  }
  if (IsEditingControl(b)) {
    Push(Key{Key::kControl, b});
    return;
  }
  if (b < 0x20) {  // other control characters do nothing
    LeftOutControl(b);
    return;
  }
  if (b < 0x80) {
    Push(Key{Key::kChar, b});
    return;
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
    LeftOutBytes(&b, 1);  // a stray continuation or invalid byte
    return;
  }
  utf8_bytes_[0] = b;
  utf8_len_ = 1;
  state_ = kUtf8;
}

void KeyDecoder::FinishCsi(uint8_t final_byte) {
  uint8_t code = final_byte == '~' ? TildeScan(param_) : CursorScan(final_byte);
  // Ctrl with Left or Right moves a word: "ESC [ 1 ; 5 D" as xterm sends
  // it, "ESC [ 5 D" as some others do, and Alt with them after an Escape
  // of its own. Other modifiers are not told apart.
  const bool word = (modifier_ == 5 && params_ == 1) ||
                    (param_ == 5 && params_ == 0) || escape_escape_;
  if (word && (final_byte == 'C' || final_byte == 'D'))
    code = final_byte == 'C' ? scan::kCtrlRight : scan::kCtrlLeft;
  // A sequence of no key we know gives nothing.
  if (code != 0) Push(Key{Key::kScan, code});
}

bool KeyDecoder::Flush(Key* key) {
  if (held_ > 0) {
    if (exact_ >= 0) {
      Push((*table_)[exact_].key);
      held_ = 0;
      exact_ = -1;
    } else {
      ReplayHeld();
    }
  }
  if (state_ == kEscape) Push(Key{Key::kChar, 27});
  if (state_ == kUtf8) LeftOutBytes(utf8_bytes_, utf8_len_);  // cut short
  state_ = kGround;
  escape_escape_ = false;
  return Next(key);
}

}  // namespace quorvin
