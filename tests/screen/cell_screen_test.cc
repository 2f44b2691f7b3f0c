/*
 * Drives a screen of 25 rows and 80 columns kept in memory and reads it back as cells, row text,
 * cursor position and whole dumps. Rows and columns count from 1. Written characters take the
 * current colours and move the cursor on, wrapping after column 80 and scrolling after row 25.
 * Each case starts on a fresh screen.
 */
#include "screen/cell_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvin {
namespace {

TEST(CellScreenTest, StartsBlankInLightGreyOnBlack) {
  CellScreen s;
  EXPECT_EQ(s.RowText(1), std::string(80, ' '));
  EXPECT_EQ(s.at(25, 80), (Cell{' ', 7, 0}));
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 1);
}

TEST(CellScreenTest, AHundredCharactersAtRow8Column2WrapOnce) {
  CellScreen s;
  s.MoveTo(8, 2);
  // Columns 2 to 80 of row 8 take 79 characters; the other 21 go to row 9 and leave the cursor in
  // column 22.
  s.Write(std::string(100, 'x'));
  EXPECT_EQ(s.RowText(8), " " + std::string(79, 'x'));
  EXPECT_EQ(s.RowText(9), std::string(21, 'x') + std::string(59, ' '));
  EXPECT_EQ(s.row(), 9);
  EXPECT_EQ(s.col(), 22);
}

TEST(CellScreenTest, WritingRow25Column80ScrollsAtOnce) {
  CellScreen s;
  s.MoveTo(1, 1);
  s.Write("top");
  s.MoveTo(2, 1);
  s.Write("second");
  s.SetForeground(4);
  s.SetBackground(1);
  s.MoveTo(25, 80);
  // Filling the last cell scrolls without waiting for another character, so the z is already on
  // row 24.
  s.Put('z');
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.RowText(1).substr(0, 6), "second");
  EXPECT_EQ(s.at(24, 80).ch, 'z');
  EXPECT_EQ(s.RowText(25), std::string(80, ' '));
  EXPECT_EQ(s.at(25, 1), (Cell{' ', 4, 1}));  // the new row takes the colours
}

TEST(CellScreenTest, ControlCharactersMoveTheCursor) {
  struct Case {
    const char* text;
    int row, col;
    // Row 5 as it should read afterwards. For "abc\b\bX" the cursor goes from column 4 back to 2,
    // X replaces b, and the cursor ends in column 3.
    const char* row5;
  };
  const Case cases[] = {
      {"ab\acd", 5, 5, "abcd"}, {"abc\b\bX", 5, 3, "aXc"},
      {"\b\bA", 5, 2, "A"},  // never left of column 1
      {"abc\rX", 5, 2, "Xbc"},  {"ab\nc", 6, 4, "ab"},  // same column, next row
  };
  for (const Case& c : cases) {
    CellScreen s;
    s.MoveTo(5, 1);
    s.Write(c.text);
    EXPECT_EQ(s.row(), c.row) << c.text;
    EXPECT_EQ(s.col(), c.col) << c.text;
    EXPECT_EQ(s.RowText(5).substr(0, std::string(c.row5).size()), c.row5)
        << c.text;
  }
}

TEST(CellScreenTest, ALineFeedOnTheLastRowScrolls) {
  CellScreen s;
  s.MoveTo(1, 1);
  s.Write("gone");
  s.MoveTo(25, 10);
  s.Put(10);
  EXPECT_EQ(s.row(), 25);
  // The line feed moves only the row; the column stays.
  EXPECT_EQ(s.col(), 10);
  EXPECT_EQ(s.RowText(1), std::string(80, ' '));
}

TEST(CellScreenTest, PositionsAreClamped) {
  // Each entry is the row and column asked for, then those expected.
  const int cases[][4] = {
      {0, 0, 1, 1}, {4, 6, 4, 6}, {30, 99, 25, 80}, {-3, 5, 1, 5}};
  for (const auto& c : cases) {
    CellScreen s;
    s.MoveTo(c[0], c[1]);
    EXPECT_EQ(s.row(), c[2]);
    EXPECT_EQ(s.col(), c[3]);
  }
}

TEST(CellScreenTest, ClearUsesTheCurrentColours) {
  CellScreen s;
  s.MoveTo(3, 3);
  s.Write("x");
  s.SetBackground(4);
  s.Clear();
  EXPECT_EQ(s.at(3, 3), (Cell{' ', 7, 4}));
  EXPECT_EQ(s.row(), 1);
}

TEST(CellScreenTest, ChangingColoursLeavesCellsAlone) {
  CellScreen s;
  s.Write("a");
  s.SetForeground(15);
  EXPECT_EQ(s.at(1, 1), (Cell{'a', 7, 0}));
  // Each cell gives two hex digits, foreground first: 7 on 0 is "70", and 15 on 1 is "F1" in the
  // dump below.
  EXPECT_EQ(s.RowColors(1).substr(0, 2), "70");
}

// The dumps that golden screens compare: one line per row, characters as
// UTF-8 (control bytes and NUL included), colours as runs that end at the
// row's end.
TEST(CellScreenTest, DumpsShowEveryRowWhole) {
  CellScreen s;
  s.MoveTo(1, 79);
  s.SetForeground(15);
  s.SetBackground(1);
  // The second byte fills column 80, so the next Put lands on row 2.
  s.Write("\xC9\xB2");  // the last two cells of row 1
  s.SetForeground(7);
  s.SetBackground(0);
  s.Put(0x00);  // row 2, column 1: shown as a blank
  s.Put(0x1B);  // the arrow glyph, never an escape
  const std::string blank_row(80, ' ');
  std::string glyphs = std::string(78, ' ') + "\u2554\u2593\n" + " \u2190" +
                       std::string(78, ' ') + "\n";
  for (int r = 3; r <= 25; ++r) glyphs += blank_row + "\n";
  EXPECT_EQ(s.GlyphDump(), glyphs);
  std::string colors = "70*78 F1*2\n";
  for (int r = 2; r <= 25; ++r) colors += "70*80\n";
  EXPECT_EQ(s.ColorDump(), colors);
}

}  // namespace
}  // namespace quorvin
