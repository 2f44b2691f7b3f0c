#include "engine/similarity_count.h"

#include <algorithm>
#include <cstring>

namespace quorvin {

int PlainBlankPairs(const uint8_t* text, int n) {
  int pairs = 0;
  for (int i = 0; i + 1 < n; ++i)
    pairs += (text[i] == ' ' && text[i + 1] == ' ');
  return pairs;
}

namespace {

// A set top bit in each byte of x that is a blank, and no other bit.
inline uint64_t BlankBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  const uint64_t y = x ^ 0x2020202020202020ull;  // blanks become 0
  return ~(((y & kLow7) + kLow7) | y | kLow7);
}

}  // namespace

int BlankPairs(const uint8_t* text, int n) {
  // Eight bytes at a time: a pair within them, or across into the next
  // eight by way of the last one's bit.
  int pairs = 0;
  uint64_t last = 0;  // the top bit: byte 7 of the eight before was blank
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, text + i, sizeof w);
    const uint64_t b = BlankBytes(w);
    // At most one bit a byte: their sum, in the top byte of a product.
    const uint64_t ones = (b & (b << 8 | last >> 56)) >> 7;
    pairs += static_cast<int>((ones * 0x0101010101010101ull) >> 56);
    last = b;
  }
  bool blank = (last >> 63) != 0;
  for (; i < n; ++i) {
    const bool now = text[i] == ' ';
    pairs += blank && now;
    blank = now;
  }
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
  short_limit_ = std::min(n_, kShortLength);
  pairs_ = BlankPairs(bytes_, n_);
}

}  // namespace quorvin
