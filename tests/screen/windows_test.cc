/*
 * Draws windows into an in-memory 80x25 console and compares its glyphs and colours row by row.
 * FillWindow sets up a table entry and leaves it asking to be opened; WINDOWUPDATE then acts on
 * the open and close requests it finds in the table. The tests therefore fill entries, set request
 * fields by hand where needed, and call WINDOWUPDATE before looking at the screen.
 */
#include "screen/windows.h"

#include <gtest/gtest.h>

#include <string>

#include "../support/glyphs.h"
#include "driver/layout.h"
#include "testing/memory_console.h"

namespace quorvin {
namespace {

using testing::Glyphs;
using testing::Pairs;

std::string Rep(char c, int n) {
  return std::string(static_cast<size_t>(n), c);
}

class WindowsTest : public ::testing::Test {
 protected:
  // The conversation screen's two windows, as the program fills them.
  void SetUp() override {
    FillWindow(win_[kInputEntry], kInputWindow);
    FillWindow(win_[kOutputEntry], kOutputWindow);
  }
  std::string Row(int r) { return con_.screen().RowText(r); }
  // Two characters a cell, foreground then background: "74" is colour 7 on 4.
  std::string Colors(int r) { return con_.screen().RowColors(r); }

  MemoryConsole con_;
  WinTable win_;
};

TEST_F(WindowsTest, DrawbasePaintsColumns1To78) {
  // A background of 4 before the clear marks what DRAWBASE leaves alone: columns 79 and 80 keep
  // "74" while the painted ones turn "70".
  con_.screen().SetBackground(4);
  con_.ClearScreen();
  win_[1].DRAWBASE(con_);
  for (int r = 1; r <= 25; ++r) {
    ASSERT_EQ(Row(r), Glyphs(Rep('#', 78) + "  ")) << r;
    ASSERT_EQ(Colors(r), Pairs("70", 78) + Pairs("74", 2)) << r;
  }
  EXPECT_EQ(con_.screen().fg(), 7);
  EXPECT_EQ(con_.screen().bg(), 0);
}

TEST_F(WindowsTest, TheConversationScreensWindows) {
  win_[1].DRAWBASE(con_);
  WINDOWUPDATE(con_, win_);
  // The title is centred in the 66 inner columns: 66 - 5 leaves 61, split 30 and 31, so the odd
  // one goes to the right.
  const std::string input_top =
      "[" + Rep('=', 30) + "Input" + Rep('=', 31) + "]";
  EXPECT_EQ(Row(3), Glyphs("##" + input_top + "########  "));
  EXPECT_EQ(Row(4), Glyphs("##|" + Rep(' ', 66) + "|.#######  "));
  EXPECT_EQ(Row(5), Glyphs("##{" + Rep('=', 66) + "}.#######  "));
  EXPECT_EQ(Row(6), Glyphs("###" + Rep('.', 68) + "#######  "));
  EXPECT_EQ(Colors(3), Pairs("70", 2) + Pairs("74", 68) + Pairs("70", 10));
  // The shadow lies one column right and one row down. It takes the window's background as its
  // foreground on black, so a "74" window casts "40".
  EXPECT_EQ(Colors(4),
            Pairs("70", 2) + Pairs("74", 68) + "40" + Pairs("70", 9));
  EXPECT_EQ(Colors(6), Pairs("70", 3) + Pairs("40", 68) + Pairs("70", 9));
  EXPECT_EQ(Row(3).substr(33, 5), "Input");

  const std::string output_top =
      "[" + Rep('=', 33) + "Output" + Rep('=', 34) + "]";
  EXPECT_EQ(Row(7), Glyphs(output_top + "###  "));
  EXPECT_EQ(Row(8), Glyphs("|" + Rep(' ', 73) + "|.##  "));
  EXPECT_EQ(Row(9), Row(8));
  EXPECT_EQ(Row(10), Glyphs("{" + Rep('=', 73) + "}.##  "));
  EXPECT_EQ(Row(11), Glyphs("#" + Rep('.', 75) + "##  "));
  EXPECT_EQ(Colors(8), Pairs("71", 75) + "10" + Pairs("70", 4));
  EXPECT_EQ(Colors(11), "70" + Pairs("10", 75) + Pairs("70", 4));
  EXPECT_EQ(Row(7).substr(34, 6), "Output");
  // Drawing leaves the colours of the last window drawn.
  EXPECT_EQ(con_.screen().fg(), 7);
  EXPECT_EQ(con_.screen().bg(), 1);
}

TEST_F(WindowsTest, ClosingAWindowErasesItAndRepairsTheOthers) {
  win_[1].DRAWBASE(con_);
  FillWindow(win_[kMessageEntry], kInitWindow);
  WINDOWUPDATE(con_, win_);
  // Row 8 belongs to the output window too; the title there shows that the message window was
  // drawn over it.
  EXPECT_EQ(Row(8).substr(34, 11), "Init Screen");
  win_[3].CLOSEREQ = 1;
  WINDOWUPDATE(con_, win_);
  EXPECT_EQ(win_[3].CLOSEREQ, 0);
  EXPECT_EQ(win_[3].OPENREQ, 0);
  // Erasing fills with the base pattern, so the output window has to be drawn again to get its
  // rows back.
  EXPECT_EQ(Row(8), Glyphs("|" + Rep(' ', 73) + "|.##  "));
  EXPECT_EQ(Row(11), Glyphs("#" + Rep('.', 75) + "##  "));
  for (int r = 12; r <= 15; ++r) {
    EXPECT_EQ(Row(r), Glyphs(Rep('#', 78) + "  ")) << r;
    EXPECT_EQ(Colors(r), Pairs("70", 80)) << r;
  }
  EXPECT_EQ(con_.screen().fg(), 7);
  EXPECT_EQ(con_.screen().bg(), 1);
}

TEST_F(WindowsTest, CloseWindowCoversTheShadowAndTwoRowsBelow) {
  CLOSEWINDOW(con_, {.left = 30, .right = 52, .top = 8, .bottom = 14});
  for (int r = 1; r <= 25; ++r) {
    std::string expect = Rep(' ', 80);
    // The fill stops one column before right but goes one row past bottom: columns 30 to 51, rows
    // 8 to 15.
    if (r >= 8 && r <= 15)
      expect = Rep(' ', 29) + Glyphs(Rep('#', 22)) + Rep(' ', 29);
    ASSERT_EQ(Row(r), expect) << r;
  }
}

TEST_F(WindowsTest, FlagsOtherThanTheRequestsDoNothing) {
  WinTable win;
  FillWindow(win[4], {{5, 20, 5, 8}, 7, 1, ""});
  // Only the value 1 counts as a request. Foreground 12 surviving shows that no drawing took
  // place.
  win[4].CLOSEREQ = 2;
  win[4].OPENREQ = -1;
  con_.screen().SetForeground(12);
  const CellScreen before = con_.screen();
  WINDOWUPDATE(con_, win);
  for (int r = 1; r <= 25; ++r) ASSERT_EQ(Row(r), before.RowText(r));
  EXPECT_EQ(con_.screen().fg(), 12);
}

TEST_F(WindowsTest, OpenAndCloseTogetherEraseWithoutDrawing) {
  WinTable win;
  FillWindow(win[5], {{10, 20, 2, 4}, 15, 4, ""});
  win[5].CLOSEREQ = 1;
  WINDOWUPDATE(con_, win);
  // The window spans columns 10 to 20 and its shadow would add 21, hence 12 columns erased.
  EXPECT_EQ(Row(2), Rep(' ', 9) + Glyphs(Rep('#', 12)) + Rep(' ', 59));
  // Had the window been drawn, its own colours, 15 on 4, would have been left instead.
  EXPECT_EQ(con_.screen().fg(), 7);
  EXPECT_EQ(con_.screen().bg(), 0);
}

}  // namespace
}  // namespace quorvin
