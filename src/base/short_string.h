// ShortString<N>: a length byte followed by up to N bytes, never on the heap.
//
// The rules every module relies on:
//  - assigning a longer text keeps its first N bytes;
//  - appending stops once the string is full (N bytes, and never more than
//    255);
//  - positions are 1-based, and a position past the length holds no
//    character at all: CharIs() is false for every byte there, blank and NUL
//    included;
//  - bytes are code page 437 codes, compared exactly.
#ifndef QUORVIN_BASE_SHORT_STRING_H_
#define QUORVIN_BASE_SHORT_STRING_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvin {

template <int N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 bytes");

 public:
  static constexpr int kCapacity = N;

  constexpr ShortString() : length_(0), chars_{} {}
  // A text longer than N keeps its first N bytes. Explicit, so that a cut
  // is never made where nobody wrote the conversion down.
  explicit ShortString(std::string_view text) : ShortString() { Assign(text); }
  explicit ShortString(const char* text)
      : ShortString(std::string_view(text)) {}

  // Converting from a string of another capacity keeps the first N bytes;
  // explicit when that can cut.
  template <int M>
  explicit(M > N) ShortString(const ShortString<M>& other) : ShortString() {
    Assign(other.data(), other.length());
  }
  template <int M>
  ShortString& operator=(const ShortString<M>& other) {
    Assign(other.data(), other.length());
    return *this;
  }

  int length() const { return length_; }
  bool empty() const { return length_ == 0; }

  // The bytes at positions 1..length(), as a contiguous array.
  const uint8_t* data() const { return chars_; }
  uint8_t* mutable_data() { return chars_; }

  // Byte at 1-based position pos; the caller guarantees 1 <= pos <= length().
  uint8_t at(int pos) const { return chars_[pos - 1]; }

  // True when position pos holds a character and it is c.
  bool CharIs(int pos, uint8_t c) const {
    return pos >= 1 && pos <= length_ && chars_[pos - 1] == c;
  }

  void Clear() { length_ = 0; }

  void Assign(const uint8_t* bytes, int n) {
    if (n < 0) n = 0;
    if (n > N) n = N;
    // An empty text may come without storage (a default string_view).
    if (n > 0) std::memmove(chars_, bytes, static_cast<size_t>(n));
    length_ = static_cast<uint8_t>(n);
  }
  void Assign(std::string_view text) {
    Assign(reinterpret_cast<const uint8_t*>(text.data()),
           static_cast<int>(text.size() > 255 ? 255 : text.size()));
  }

  void Append(uint8_t c) {
    if (length_ < N) chars_[length_++] = c;
  }
  void Append(const uint8_t* bytes, int n) {
    for (int i = 0; i < n && length_ < N; ++i) chars_[length_++] = bytes[i];
  }
  template <int M>
  void Append(const ShortString<M>& other) {
    Append(other.data(), other.length());
  }
  void Append(std::string_view text) {
    Append(reinterpret_cast<const uint8_t*>(text.data()),
           static_cast<int>(text.size() > 255 ? 255 : text.size()));
  }

  // Positions from..to (1-based, inclusive), clipped to the string.
  ShortString<255> Sub(int from, int to) const;

  // Sets the length directly, clamped to 0..N; bytes beyond the old length
  // keep whatever the buffer held.
  void SetLength(int n) {
    if (n < 0) n = 0;
    if (n > N) n = N;
    length_ = static_cast<uint8_t>(n);
  }

  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(chars_), length_);
  }
  std::string str() const { return std::string(view()); }

  template <int M>
  bool operator==(const ShortString<M>& other) const {
    return view() == other.view();
  }
  bool operator==(std::string_view text) const { return view() == text; }

 private:
  uint8_t length_;
  uint8_t chars_[N];
};

template <int N>
ShortString<255> ShortString<N>::Sub(int from, int to) const {
  ShortString<255> out;
  if (from < 1) from = 1;
  if (to > length_) to = length_;
  if (to >= from) out.Assign(chars_ + from - 1, to - from + 1);
  return out;
}

using Str255 = ShortString<255>;

}  // namespace quorvin

#endif  // QUORVIN_BASE_SHORT_STRING_H_
