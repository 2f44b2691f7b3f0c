/*
 * Converts strings one character at a time between code page 437 bytes and UTF-8. Shown and
 * ExactUtf8 look up single bytes and have no failure path. FromExactUtf8 takes code points from
 * NextChar, which validates the UTF-8 itself, then looks each up in the reverse table, and the
 * first failure ends the walk.
 */
#include "kb/text.h"

#include <cstdint>
#include <cstdio>

#include "base/cp437.h"

namespace quorvin::kb {
namespace {

constexpr char32_t kVisibleBlank = U'\u2423';

// Decodes one character at *i and moves past it; -1 for bad UTF-8.
int32_t NextChar(std::string_view s, size_t* i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(*i);
  int extra = b < 0x80         ? 0
              : (b >> 5) == 6  ? 1
              : (b >> 4) == 14 ? 2
              : (b >> 3) == 30 ? 3
                               : -1;
  // Tests the length before any continuation byte is read, so a sequence cut off by the end of the
  // string is refused.
  if (extra < 0 || *i + static_cast<size_t>(extra) >= s.size()) return -1;
  // The mask keeps the lead byte's payload bits: C3 A9 has extra 1, so C3 & 1F is 3, and 3 << 6 |
  // 29 gives E9.
  int32_t c = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    uint8_t cont = byte(*i + k);
    if ((cont & 0xC0) != 0x80) return -1;
    c = (c << 6) | (cont & 0x3F);
  }
  static constexpr int32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, such as C0 80 for 0, as well as surrogates. *i has not moved yet.
  if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return -1;
  *i += static_cast<size_t>(extra) + 1;
  return c;
}

}  // namespace

std::string Shown(std::string_view cp437) {
  size_t lead = 0;
  while (lead < cp437.size() && cp437[lead] == ' ') ++lead;
  // In a text of blanks only, lead has reached the end, so trail stays there and every blank is
  // marked.
  size_t trail = cp437.size();
  while (trail > lead && cp437[trail - 1] == ' ') --trail;
  std::string out;
  for (size_t i = 0; i < cp437.size(); ++i) {
    if (i < lead || i >= trail)
      AppendUtf8(kVisibleBlank, &out);
    else
      AppendUtf8(Cp437ToUnicode(static_cast<uint8_t>(cp437[i])), &out);
  }
  return out;
}

std::string ExactUtf8(std::string_view cp437) {
  std::string out;
  for (char b : cp437)
    AppendUtf8(Cp437ToUnicodeExact(static_cast<uint8_t>(b)), &out);
  return out;
}

bool FromExactUtf8(std::string_view utf8, std::string* cp437,
                   std::string* why) {
  // After a failure *cp437 keeps the characters converted before the bad one.
  cp437->clear();
  for (size_t i = 0; i < utf8.size();) {
    int32_t c = NextChar(utf8, &i);
    if (c < 0) {
      *why = "not valid UTF-8";
      return false;
    }
    int b = UnicodeToCp437Exact(static_cast<char32_t>(c));
    if (b < 0) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
      *why = std::string("holds ") + name +
             ", which code page 437 has no byte for";
      return false;
    }
    cp437->push_back(static_cast<char>(b));
  }
  return true;
}

}  // namespace quorvin::kb
