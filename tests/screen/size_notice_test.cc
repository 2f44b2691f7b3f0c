/*
 * Checks how the notice about a too small terminal is worded and broken into lines as the room
 * shrinks. Each case gives the terminal's size, the room for text and the exact lines wanted,
 * joined by a bar.
 */
#include "screen/size_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvin {
namespace {

std::string Joined(const SizeNotice& n) {
  std::string out;
  for (int i = 0; i < n.count; ++i) {
    if (i > 0) out += '|';
    out += n.part[i];
  }
  return out;
}

TEST(SizeNoticeTest, WrapsToTheRoomThereIs) {
  const struct {
    int cols, rows, width, lines;
    const char* shown;
  } cases[] = {
      {79, 25, 77, 25, "Quorvin needs an 80x25 terminal (this one is 79x25)"},
      {40, 12, 38, 12, "Quorvin needs an 80x25 terminal (this|one is 40x12)"},
      {20, 5, 18, 5, "Quorvin needs an|80x25 terminal|(this one is 20x5)"},
      // Less than that: a shorter text, and at last a cut one.
      {16, 3, 14, 3, "Quorvin needs|80x25, not|16x3"},
      {12, 3, 10, 3, "80x25|needed"},
      {10, 2, 8, 2, "80x25|needed"},
      {4, 1, 2, 1, "80"},
      {1, 1, 0, 1, "8"},
  };
  for (const auto& c : cases) {
    SizeNotice n;
    WrapSizeNotice(c.cols, c.rows, c.width, c.lines, &n);
    EXPECT_EQ(Joined(n), c.shown) << c.cols << "x" << c.rows;
    // A width of 0 still gets one character, as the 1x1 case shows with "8", so the bound does not
    // drop below 1.
    for (int i = 0; i < n.count; ++i)
      EXPECT_LE(static_cast<int>(n.part[i].size()), c.width < 1 ? 1 : c.width);
  }
}

}  // namespace
}  // namespace quorvin
