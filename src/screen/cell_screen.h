// CellScreen: the 80x25 text console as a model of cells, with one cursor and
// one current colour pair. It knows nothing of terminals; a backend presents
// it, and tests read it back.
//
// Writing follows the console's rules: each byte goes into the cell under the
// cursor in the current colours and the cursor moves right; writing into
// column 80 wraps at once to column 1 of the next row, and a wrap or line feed
// below row 25 scrolls the whole screen up at once. Bytes 7, 8, 10 and 13 move
// the cursor instead of being stored.
#ifndef QUORVIN_SCREEN_CELL_SCREEN_H_
#define QUORVIN_SCREEN_CELL_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin {

struct Cell {
  uint8_t ch = ' ';  // code page 437
  uint8_t fg = 7;    // 0-15
  uint8_t bg = 0;    // 0-7
  bool operator==(const Cell&) const = default;
};

class CellScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  // Blank cells in light grey on black, the console's colours at start.
  CellScreen();

  // Every cell becomes a blank in the current colours; cursor to 1,1.
  void Clear();
  void SetForeground(int fg) { fg_ = static_cast<uint8_t>(fg & 15); }
  void SetBackground(int bg) { bg_ = static_cast<uint8_t>(bg & 7); }
  // 1-based; a row or column below 1 is taken as 1, one beyond the screen as
  // the last.
  void MoveTo(int row, int col);
  void Put(uint8_t byte);
  void Write(const uint8_t* bytes, int n);
  void Write(std::string_view text);
  // Takes every cell, the cursor and the colours of a copy made before;
  // the version still grows, so that the change is presented.
  void Restore(const CellScreen& copy);

  const Cell& at(int row, int col) const { return cells_[row - 1][col - 1]; }
  int row() const { return row_; }
  int col() const { return col_; }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  // Grows with every change to a cell or the cursor, so a backend can tell
  // whether there is anything to present.
  uint64_t version() const { return version_; }

  // Row r as its 80 code page 437 bytes, and as one letter per cell's colour
  // pair ("<fg hex><bg digit>" pairs, 160 characters), for golden tests.
  std::string RowText(int row) const;
  std::string RowColors(int row) const;

  // The whole screen as text, one line per row, for golden screens that show
  // as a readable diff: GlyphDump gives each cell's character in UTF-8 (as a
  // Unicode terminal shows it); ColorDump gives each row as runs of one
  // colour pair, "<fg hex><bg digit>*<count>", separated by blanks.
  std::string GlyphDump() const;
  std::string ColorDump() const;

 private:
  void LineFeed();
  void ScrollUp();

  Cell cells_[kRows][kCols];
  int row_ = 1;
  int col_ = 1;
  uint8_t fg_ = 7;
  uint8_t bg_ = 0;
  uint64_t version_ = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_CELL_SCREEN_H_
