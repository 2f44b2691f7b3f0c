#include "base/short_string.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace quorvin {
namespace {

TEST(ShortStringTest, AssigningKeepsTheFirstNBytes) {
  ShortString<5> s("abcdefgh");
  EXPECT_EQ(s.length(), 5);
  EXPECT_EQ(s.view(), "abcde");
  ShortString<99> line(Str255(std::string(200, 'x')));
  EXPECT_EQ(line.length(), 99);
}

// A conversion that can cut must be written out; one that cannot stays
// implicit.
static_assert(!std::is_convertible_v<std::string_view, Str255>);
static_assert(!std::is_convertible_v<const char*, ShortString<99>>);
static_assert(!std::is_convertible_v<Str255, ShortString<99>>);
static_assert(std::is_convertible_v<ShortString<99>, Str255>);
static_assert(std::is_constructible_v<ShortString<99>, Str255>);

TEST(ShortStringTest, AnEmptyTextWithoutStorageIsEmpty) {
  // UBSan reports the copy from a null pointer, which an empty view has.
  Str255 s("before");
  s.Assign(std::string_view());
  EXPECT_TRUE(s.empty());
  s.Append(std::string_view());
  EXPECT_TRUE(s.empty());
}

TEST(ShortStringTest, AppendingStopsWhenFull) {
  Str255 s;
  for (int i = 0; i < 300; ++i) s.Append('a');
  EXPECT_EQ(s.length(), 255);
  ShortString<3> t("ab");
  t.Append("cdef");
  EXPECT_EQ(t.view(), "abc");
}

TEST(ShortStringTest, PositionsPastTheEndHoldNoCharacter) {
  Str255 s("a ");
  s.mutable_data()[2] = ' ';  // a blank in the buffer, past the length
  EXPECT_TRUE(s.CharIs(1, 'a'));
  EXPECT_TRUE(s.CharIs(2, ' '));
  EXPECT_FALSE(s.CharIs(3, ' '));
  EXPECT_FALSE(s.CharIs(3, 0));
  EXPECT_FALSE(s.CharIs(0, 'a'));
}

TEST(ShortStringTest, SubClipsToTheString) {
  Str255 s("hello");
  EXPECT_EQ(s.Sub(2, 4).view(), "ell");
  EXPECT_EQ(s.Sub(3, 99).view(), "llo");
  EXPECT_EQ(s.Sub(6, 9).view(), "");
  EXPECT_EQ(s.Sub(0, 1).view(), "h");
}

TEST(ShortStringTest, BytesAreComparedExactly) {
  EXPECT_FALSE(Str255("Bob") == Str255("bob"));
  EXPECT_FALSE(Str255("Bob") == Str255("Bob "));
  Str255 high;
  high.Append(0x82);
  EXPECT_EQ(high.at(1), 0x82);
}

}  // namespace
}  // namespace quorvin
