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
  EXPECT_EQ(s.col(), 10);
  EXPECT_EQ(s.RowText(1), std::string(80, ' '));
}

TEST(CellScreenTest, PositionsAreClamped) {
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
  EXPECT_EQ(s.RowColors(1).substr(0, 2), "70");
}

}  // namespace
}  // namespace quorvin
