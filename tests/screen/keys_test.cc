#include "screen/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/cp437.h"

namespace quorvin {
namespace {

std::vector<Key> Decode(const std::string& bytes, bool flush = true) {
  KeyDecoder d;
  std::vector<Key> keys;
  Key k;
  for (char c : bytes)
    if (d.Feed(static_cast<uint8_t>(c), &k)) keys.push_back(k);
  if (flush && d.Flush(&k)) keys.push_back(k);
  return keys;
}

Key Char(uint8_t c) { return Key{Key::kChar, c}; }
Key Scan(uint8_t c) { return Key{Key::kScan, c}; }
const Key kEnter{Key::kEnter, 13};
const Key kBack{Key::kBackspace, 8};

TEST(KeyDecoderTest, Table) {
  const std::pair<std::string, std::vector<Key>> cases[] = {
      {"hi", {Char('h'), Char('i')}},
      {"\xc3\xa9", {Char(0x82)}},      // é
      {"\xc3\xbc", {Char(0x81)}},      // ü
      {"\xe2\x82\xac", {}},            // € has no code page 437 code
      {"\xe2\x96\x93", {Char(0xB2)}},  // ▓
      {"\xc3", {}},                    // cut short
      {"\x80z", {Char('z')}},          // a stray continuation byte
      {"\xc0\xa9", {}},                // overlong
      {"a\r\nb", {Char('a'), kEnter, Char('b')}},  // one line end
      {"\n\n", {kEnter, kEnter}},
      {"\x7f\x08", {kBack, kBack}},
      {"\x04", {Key{Key::kEndOfInput, 4}}},
      {"\t\x01", {}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {Scan(72), Scan(80), Scan(77), Scan(75)}},
      {"\x1bOA\x1bOP", {Scan(72), Scan(59)}},
      {"\x1b[3~\x1b[15~\x1b[24~", {Scan(83), Scan(63), Scan(134)}},
      {"\x1b[1;5C", {Scan(77)}},
      {"\x1b", {Char(27)}},        // a lone Escape, on flush
      {"\x1bx", {Char('x')}},      // Alt-x
      {"\x1b[99~q", {Char('q')}},  // an unknown sequence
  };
  for (const auto& [bytes, keys] : cases) {
    std::vector<Key> got = Decode(bytes);
    ASSERT_EQ(got.size(), keys.size()) << testing::PrintToString(bytes);
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(got[i], keys[i]) << testing::PrintToString(bytes) << " #" << i;
  }
}

TEST(Cp437Test, EveryByteHasAPrintableGlyph) {
  EXPECT_EQ(Cp437ToUnicode(0x1B), U'\u2190');  // ESC shows as its arrow
  EXPECT_EQ(Cp437ToUnicode(0x07), U'\u2022');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'\u2591');
  EXPECT_EQ(Cp437ToUnicode(0xCD), U'\u2550');
  for (int b = 1; b < 256; ++b) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << b;
    if (b >= 0x80) {
      EXPECT_EQ(UnicodeToCp437(u), b) << b;
    }
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\n'), -1);
}

}  // namespace
}  // namespace quorvin
