#include "screen/line_editor.h"

#include <algorithm>

namespace quorvin {
namespace {

// The cell the k-th character (0-based) of an echo that began at row, col
// occupies, as the wrapping write puts it.
void EchoCell(int row, int col, int k, int* out_row, int* out_col) {
  int index = (row - 1) * CellScreen::kCols + (col - 1) + k;
  *out_row = index / CellScreen::kCols + 1;
  *out_col = index % CellScreen::kCols + 1;
}

// Takes the last character off the line and blanks its echo.
void EraseLast(CellScreen& screen, int row, int col, Str255* line) {
  line->SetLength(line->length() - 1);
  int r, c;
  EchoCell(row, col, line->length(), &r, &c);
  screen.MoveTo(r, c);
  screen.Put(' ');
  screen.MoveTo(r, c);
}

}  // namespace

LineResult ReadLine(Console& con, Str255* line) {
  CellScreen& screen = con.screen();
  const int row = screen.row();
  const int col = screen.col();
  // Cells from the start to the one before row 25, column 80.
  const int room =
      (CellScreen::kRows - row) * CellScreen::kCols + (CellScreen::kCols - col);
  const int limit = std::min(255, room);
  line->Clear();
  for (;;) {
    Key key;
    switch (con.NextKey(-1, &key)) {
      case WaitResult::kKey:
        break;
      case WaitResult::kInterrupted:
        return LineResult::kInterrupted;
      case WaitResult::kEnd:
        return line->empty() ? LineResult::kEnd : LineResult::kLine;
      case WaitResult::kTimeout:
        continue;
    }
    switch (key.kind) {
      case Key::kEnter:
        return LineResult::kLine;
      case Key::kEndOfInput:
        if (line->empty()) return LineResult::kEnd;
        break;
      case Key::kBackspace:
        if (!line->empty()) EraseLast(screen, row, col, line);
        break;
      case Key::kKillLine:
        while (!line->empty()) EraseLast(screen, row, col, line);
        break;
      case Key::kEraseWord:
        // The blanks before the cursor, then the word before them.
        while (!line->empty() && line->at(line->length()) == ' ')
          EraseLast(screen, row, col, line);
        while (!line->empty() && line->at(line->length()) != ' ')
          EraseLast(screen, row, col, line);
        break;
      case Key::kChar:
        if (key.code >= 0x20 && line->length() < limit) {
          line->Append(key.code);
          screen.Put(key.code);
        }
        break;
      case Key::kUnmappable:
        con.Bell();
        break;
      case Key::kScan:
      case Key::kRepaint:
        break;
    }
  }
}

}  // namespace quorvin
