/*
 * Keeps a grid of coloured cells that output bytes change through Put, to which both Write forms
 * lead. Put, Clear, MoveTo and Restore each raise the version, while LineFeed and ScrollUp leave
 * that to Put. Rows and columns are 1-based outside and 0-based in the array. The dump methods
 * only read the grid.
 */
#include "screen/cell_screen.h"

#include <algorithm>

#include "base/cp437.h"

namespace quorvin {

CellScreen::CellScreen() = default;

void CellScreen::Clear() {
  for (auto& line : cells_)
    for (Cell& c : line) c = Cell{' ', fg_, bg_};
  row_ = 1;
  col_ = 1;
  ++version_;
}

void CellScreen::MoveTo(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
  ++version_;
}

void CellScreen::ScrollUp() {
  // Going from the top down, each row is read before the next pass overwrites it. The freed last
  // row takes the current colours, not those of the row that left.
  for (int r = 0; r + 1 < kRows; ++r)
    std::copy(cells_[r + 1], cells_[r + 1] + kCols, cells_[r]);
  for (Cell& c : cells_[kRows - 1]) c = Cell{' ', fg_, bg_};
}

// The cursor keeps its column; below the last row the screen moves instead.
void CellScreen::LineFeed() {
  if (row_ == kRows)
    ScrollUp();
  else
    ++row_;
}

void CellScreen::Put(uint8_t byte) {
  // Raised before the switch, so control bytes that return early count too, even byte 7, which
  // alters nothing.
  ++version_;
  switch (byte) {
    case 7:
      return;
    case 8:
      if (col_ > 1) --col_;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      col_ = 1;
      return;
    default:
      break;
  }
  cells_[row_ - 1][col_ - 1] = Cell{byte, fg_, bg_};
  if (col_ < kCols) {
    ++col_;
  } else {
    // The wrap happens with the write itself: a byte put at row 25, column 80 is already in row 24
    // when Put returns.
    col_ = 1;
    LineFeed();
  }
}

void CellScreen::Write(const uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i) Put(bytes[i]);
}

void CellScreen::Write(std::string_view text) {
  Write(reinterpret_cast<const uint8_t*>(text.data()),
        static_cast<int>(text.size()));
}

// The row is not clamped here as in MoveTo, so it must be 1 to 25.
std::string CellScreen::RowText(int row) const {
  std::string out;
  for (const Cell& c : cells_[row - 1]) out.push_back(static_cast<char>(c.ch));
  return out;
}

std::string CellScreen::RowColors(int row) const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const Cell& c : cells_[row - 1]) {
    out.push_back(kHex[c.fg]);
    out.push_back(kHex[c.bg]);
  }
  return out;
}

std::string CellScreen::GlyphDump() const {
  std::string out;
  for (const auto& line : cells_) {
    for (const Cell& c : line) AppendUtf8(Cp437ToUnicode(c.ch), &out);
    out.push_back('\n');
  }
  return out;
}

std::string CellScreen::ColorDump() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& line : cells_) {
    // Each pass emits one run and jumps past it; runs end with the row. A row all in 7 on 0 gives
    // "70*80".
    for (int c = 0; c < kCols;) {
      int run = 1;
      while (c + run < kCols && line[c + run].fg == line[c].fg &&
             line[c + run].bg == line[c].bg)
        ++run;
      if (c > 0) out.push_back(' ');
      out.push_back(kHex[line[c].fg]);
      out.push_back(kHex[line[c].bg]);
      out.push_back('*');
      out += std::to_string(run);
      c += run;
    }
    out.push_back('\n');
  }
  return out;
}

void CellScreen::Restore(const CellScreen& copy) {
  // The assignment also copies the older version number. With 12 now and 5 in the copy, the result
  // is 13, so a backend that presented 12 sees a change.
  const uint64_t version = version_;
  *this = copy;
  version_ = version + 1;
}

}  // namespace quorvin
