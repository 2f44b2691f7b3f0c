/*
 * Checks the fill, colour, cursor and key-poll calls by running them against an in-memory console
 * and reading back its cells, colours and key codes.
 */
#include "screen/primitives.h"

#include <gtest/gtest.h>

#include "testing/memory_console.h"

namespace quorvin {
namespace {

TEST(QbStringTest, RunLengths) {
  // A negative count gives an empty string, and 300 stops at the 255 characters a Str255 holds.
  const std::pair<int16_t, int> cases[] = {
      {0, 0}, {-5, 0}, {1, 1}, {255, 255}, {300, 255}};
  for (const auto& [n, length] : cases) {
    Str255 s = QBSTRING(n, 0xB2);
    EXPECT_EQ(s.length(), length) << n;
    for (int i = 1; i <= s.length(); ++i) ASSERT_EQ(s.at(i), 0xB2);
  }
}

TEST(PrimitivesTest, ColorTakesTheBackgroundModuloEight) {
  MemoryConsole con;
  // 9 modulo 8 leaves background 1; the foreground passes unchanged, even at 15.
  COLOR(con, 7, 9);
  EXPECT_EQ(con.screen().fg(), 7);
  EXPECT_EQ(con.screen().bg(), 1);
  COLOR(con, 15, 4);
  con.Write("x");
  EXPECT_EQ(con.screen().at(1, 1), (Cell{'x', 15, 4}));
}

TEST(PrimitivesTest, LocateTakesTheRowFirst) {
  MemoryConsole con;
  QBLOCATE(con, 4, 6);
  con.Write("A");
  EXPECT_EQ(con.screen().at(4, 6).ch, 'A');
}

TEST(InkeyTest, NeverWaitsAndSplitsKeysWithoutACharacter) {
  MemoryConsole none;
  EXPECT_EQ(INKEY(none), 0);

  MemoryConsole con;
  con.Type("a\x1b[Ab");
  EXPECT_EQ(INKEY(con), 'a');
  // One cursor key takes two calls, so a 0 alone does not prove that no key waits.
  EXPECT_EQ(INKEY(con), 0);   // the cursor key's first half
  EXPECT_EQ(INKEY(con), 72);  // its scan code
  EXPECT_TRUE(con.KeyPressed());
  EXPECT_EQ(INKEY(con), 'b');
  EXPECT_EQ(INKEY(con), 0);

  // A character without a code is no key; an editing key is its byte.
  MemoryConsole odd;
  odd.Type("\xe2\x82\xac\x15");
  EXPECT_TRUE(odd.KeyPressed());
  EXPECT_EQ(INKEY(odd), 0x15);
  MemoryConsole only;
  only.Type("\xe2\x82\xac");
  EXPECT_FALSE(only.KeyPressed());
}

}  // namespace
}  // namespace quorvin
