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

}  // namespace

void LineEditor::Begin(Console& con, RecallRing* recall) {
  CellScreen& screen = con.screen();
  recall_ = recall;
  row_ = screen.row();
  col_ = screen.col();
  fg_ = screen.fg();
  bg_ = screen.bg();
  // Cells from the start to the one before row 25, column 80.
  const int room = (CellScreen::kRows - row_) * CellScreen::kCols +
                   (CellScreen::kCols - col_);
  limit_ = std::min(255, room);
  line_.Clear();
  typed_.Clear();
  cursor_ = 0;
  drawn_ = 0;
  back_ = -1;
}

void LineEditor::Draw(Console& con) {
  CellScreen& screen = con.screen();
  screen.SetForeground(fg_);
  screen.SetBackground(bg_);
  screen.MoveTo(row_, col_);
  screen.Write(line_.data(), line_.length());
  // Blank what a longer line left.
  for (int k = line_.length(); k < drawn_; ++k) screen.Put(' ');
  drawn_ = line_.length();
  int r, c;
  EchoCell(row_, col_, cursor_, &r, &c);
  screen.MoveTo(r, c);
  con.ShowEdit(line_.data(), line_.length(), cursor_);
}

void LineEditor::Insert(uint8_t c) {
  if (line_.length() >= limit_) return;
  uint8_t* chars = line_.mutable_data();
  const int n = line_.length();
  for (int i = n; i > cursor_; --i) chars[i] = chars[i - 1];
  chars[cursor_] = c;
  line_.SetLength(n + 1);
  ++cursor_;
}

void LineEditor::Erase(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, line_.length());
  if (from >= to) return;
  uint8_t* chars = line_.mutable_data();
  const int n = line_.length();
  for (int i = to; i < n; ++i) chars[from + i - to] = chars[i];
  line_.SetLength(n - (to - from));
  if (cursor_ >= to) {
    cursor_ -= to - from;
  } else if (cursor_ > from) {
    cursor_ = from;
  }
}

void LineEditor::Load(const Str255& text) {
  line_.Assign(text.data(), std::min(text.length(), limit_));
  cursor_ = line_.length();
}

void LineEditor::Recall(int step) {
  if (recall_ == nullptr) return;
  const int to = back_ + step;
  if (to < -1 || to >= recall_->size()) return;
  if (back_ == -1) typed_ = line_;
  back_ = to;
  Load(back_ == -1 ? typed_ : recall_->Back(back_));
}

LineResult LineEditor::Read(Console& con) {
  for (;;) {
    Draw(con);
    Key key;
    switch (con.NextKey(-1, &key)) {
      case WaitResult::kKey:
        break;
      case WaitResult::kInterrupted:
        return LineResult::kInterrupted;
      case WaitResult::kEnd:
        if (line_.empty() || !con.takes_unended_line()) return LineResult::kEnd;
        if (recall_ != nullptr) recall_->Add(line_);
        return LineResult::kLine;
      case WaitResult::kTimeout:
        continue;
    }
    switch (key.kind) {
      case Key::kEnter:
        if (recall_ != nullptr) recall_->Add(line_);
        return LineResult::kLine;
      case Key::kEndOfInput:
        if (line_.empty()) return LineResult::kEnd;
        Erase(cursor_, cursor_ + 1);
        break;
      case Key::kBackspace:
        Erase(cursor_ - 1, cursor_);
        break;
      case Key::kKillLine:
        Erase(0, cursor_);
        break;
      case Key::kEraseWord: {
        // The blanks before the cursor, then the word before them.
        int from = cursor_;
        while (from > 0 && line_.at(from) == ' ') --from;
        while (from > 0 && line_.at(from) != ' ') --from;
        Erase(from, cursor_);
        break;
      }
      case Key::kChar:
        if (key.code >= 0x20) Insert(key.code);
        break;
      case Key::kControl:
        switch (key.code) {
          case ctrl::kA:
            cursor_ = 0;
            break;
          case ctrl::kE:
            cursor_ = line_.length();
            break;
          case ctrl::kB:
            if (cursor_ > 0) --cursor_;
            break;
          case ctrl::kF:
            if (cursor_ < line_.length()) ++cursor_;
            break;
          case ctrl::kK:
            Erase(cursor_, line_.length());
            break;
          case ctrl::kP:
            Recall(1);
            break;
          case ctrl::kN:
            Recall(-1);
            break;
          default:
            break;
        }
        break;
      case Key::kScan:
        switch (key.code) {
          case scan::kLeft:
            if (cursor_ > 0) --cursor_;
            break;
          case scan::kRight:
            if (cursor_ < line_.length()) ++cursor_;
            break;
          case scan::kHome:
            cursor_ = 0;
            break;
          case scan::kEnd:
            cursor_ = line_.length();
            break;
          case scan::kDelete:
            Erase(cursor_, cursor_ + 1);
            break;
          case scan::kUp:
            Recall(1);
            break;
          case scan::kDown:
            Recall(-1);
            break;
          case scan::kF1:
            return LineResult::kHelp;
          default:
            break;
        }
        break;
      case Key::kUnmappable:
        con.Bell();
        break;
      case Key::kRepaint:
        break;
    }
  }
}

LineResult ReadLine(Console& con, Str255* line) {
  LineEditor editor;
  editor.Begin(con, nullptr);
  LineResult r;
  do {
    r = editor.Read(con);
  } while (r == LineResult::kHelp);
  *line = editor.line();
  return r;
}

}  // namespace quorvin
