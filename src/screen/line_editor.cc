/*
 * Edits one line of input in place on the cell screen, with recall of earlier lines, a kill buffer
 * and an incremental backward search. Begin fixes where the echo starts and how long the line may
 * grow; Read then loops, drawing, waiting for a key and handing it to SearchKey during a search or
 * to Act otherwise. Act finds the key in kKeys and calls the bound method, which changes line_ and
 * cursor_ and returns whether to go on. Begin has to come before Read, but after a help result
 * Read can be called again and goes on with the same line.
 */
#include "screen/line_editor.h"

#include <algorithm>
#include <cstring>

namespace quorvin {
namespace {

// The cell the k-th character (0-based) of an echo that began at row, col
// occupies, as the wrapping write puts it.
void EchoCell(int row, int col, int k, int* out_row, int* out_col) {
  // Counts cells from 0 across the whole screen, then splits the count again. With 80 columns, row
  // 2, column 79 and k = 3 give 80 + 78 + 3 = 161, which is row 3, column 2.
  int index = (row - 1) * CellScreen::kCols + (col - 1) + k;
  *out_row = index / CellScreen::kCols + 1;
  *out_col = index % CellScreen::kCols + 1;
}

// Letters and digits: ASCII's, and the code page's accented, Greek and
// other letters (those Unicode counts as letters), as a shell's editor in a
// UTF-8 locale tells words apart.
bool IsWordChar(uint8_t c) {
  // Above ASCII the accepted codes are listed as ranges of the code page, since its letters are
  // not contiguous.
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  }
  return c <= 0x9A || c == 0x9F || (c >= 0xA0 && c <= 0xA7) ||
         (c >= 0xE0 && c <= 0xEB) || c == 0xED || c == 0xEE || c == 0xFC;
}

constexpr std::string_view kSearchPrompt = "(reverse-i-search)`";
// The longer of the two prompts: DrawSearch sizes its buffer by it, so it must stay so if either
// text changes.
constexpr std::string_view kFailedPrompt = "(failed reverse-i-search)`";
constexpr std::string_view kSearchPromptEnd = "': ";

// Keys whose code is whatever byte the terminal has for them.
bool KindOnly(Key::Kind kind) {
  // The table holds code 0 for these kinds while the decoder sends a real byte, such as 8 for
  // Backspace, so comparing codes would never match.
  return kind == Key::kEnter || kind == Key::kBackspace ||
         kind == Key::kEndOfInput || kind == Key::kKillLine ||
         kind == Key::kEraseWord;
}

constexpr Key Scan(uint8_t code) { return Key{Key::kScan, code}; }
constexpr Key Control(uint8_t code) { return Key{Key::kControl, code}; }
constexpr Key Alt(uint8_t code) { return Key{Key::kAlt, code}; }
constexpr Key Kind(Key::Kind kind) { return Key{kind, 0}; }

}  // namespace

using E = LineEditor;

// The one list of the keys: Read looks a key up here, and the help and the
// manual's keys section say the same groups in the same words.
const LineEditor::KeyGroup LineEditor::kKeys[15] = {
    {"Left, Right (Ctrl-B, Ctrl-F)",
     "move a character",
     true,
     {{Scan(scan::kLeft), &E::BackwardChar},
      {Scan(scan::kRight), &E::ForwardChar},
      {Control(ctrl::kB), &E::BackwardChar},
      {Control(ctrl::kF), &E::ForwardChar}}},
    {"Alt-B, Alt-F (Ctrl-Left, Ctrl-Right)",
     "a word",
     true,
     {{Alt('b'), &E::BackwardWord},
      {Alt('f'), &E::ForwardWord},
      {Scan(scan::kCtrlLeft), &E::BackwardWord},
      {Scan(scan::kCtrlRight), &E::ForwardWord}}},
    {"Home, End (Ctrl-A, Ctrl-E)",
     "to an end",
     true,
     {{Scan(scan::kHome), &E::BeginningOfLine},
      {Scan(scan::kEnd), &E::EndOfLine},
      {Control(ctrl::kA), &E::BeginningOfLine},
      {Control(ctrl::kE), &E::EndOfLine}}},
    {"Backspace, Delete (Ctrl-D)",
     "erase a character",
     true,
     {{Kind(Key::kBackspace), &E::Rubout},
      {Scan(scan::kDelete), &E::DeleteChar},
      {Kind(Key::kEndOfInput), &E::DeleteOrEnd}}},
    {"Alt-Backspace, Alt-D",
     "kill a word",
     true,
     {{Alt(127), &E::BackwardKillWord}, {Alt('d'), &E::KillWord}}},
    {"Ctrl-W",
     "back to a blank",
     true,
     {{Kind(Key::kEraseWord), &E::UnixWordRubout}}},
    {"Ctrl-U, Ctrl-K",
     "to an end",
     true,
     {{Kind(Key::kKillLine), &E::UnixLineDiscard},
      {Control(ctrl::kK), &E::KillLine}}},
    {"Ctrl-Y", "yanks the kill back", true, {{Control(ctrl::kY), &E::Yank}}},
    {"Ctrl-T",
     "swaps two characters",
     true,
     {{Control(ctrl::kT), &E::TransposeChars}}},
    {"Up, Down (Ctrl-P, Ctrl-N)",
     "bring back the lines typed before",
     true,
     {{Scan(scan::kUp), &E::PreviousHistory},
      {Scan(scan::kDown), &E::NextHistory},
      {Control(ctrl::kP), &E::PreviousHistory},
      {Control(ctrl::kN), &E::NextHistory}}},
    {"Ctrl-R", "searches them", true, {{Control(ctrl::kR), &E::ReverseSearch}}},
    {"Ctrl-G", "gives up a search", true, {{Control(ctrl::kG), &E::Abort}}},
    {"Ctrl-L", "draws the screen again", true, {}},
    {"Enter",
     "hands the line over",
     false,
     {{Kind(Key::kEnter), &E::AcceptLine}}},
    {"F1", "shows the help", false, {{Scan(scan::kF1), &E::Help}}},
};

// Starts a line at the screen's present position and colours. kill_ and last_search_ are not
// cleared, so an editor used for several lines can yank or search again with what an earlier line
// left. recall may be null, which turns history off.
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
  // Leaves a cell for the cursor after a full line. Starting at row 25, column 70 there is room
  // for 10 characters, in columns 70 to 79, and the cursor then rests at column 80. 255 is the
  // most a Str255 holds.
  limit_ = std::min(255, room);
  line_.Clear();
  typed_.Clear();
  cursor_ = 0;
  drawn_ = 0;
  back_ = -1;
  killing_ = false;
  searching_ = false;
}

// ---------------------------------------------------------------------------
// Drawing

void LineEditor::Draw(Console& con) {
  // Redraws the whole line from its start each time. drawn_ remembers how many cells the last
  // drawing used, so that a line grown shorter is followed by blanks over its old tail.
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
  con.ShowEdit(line_.data(), line_.length(), cursor_, nullptr, 0);
}

void LineEditor::DrawSearch(Console& con) {
  // Room for the longer prompt, a full search text and the closing part, so the copies below need
  // no check.
  uint8_t prompt[kFailedPrompt.size() + 255 + kSearchPromptEnd.size()];
  int n = 0;
  auto put = [&](const uint8_t* text, int len) {
    std::memcpy(prompt + n, text, static_cast<size_t>(len));
    n += len;
  };
  auto put_view = [&](std::string_view text) {
    put(reinterpret_cast<const uint8_t*>(text.data()),
        static_cast<int>(text.size()));
  };
  put_view(failed_ ? kFailedPrompt : kSearchPrompt);
  put(search_.data(), search_.length());
  put_view(kSearchPromptEnd);

  // The echo's room: it never reaches row 25, column 80.
  const int room = (CellScreen::kRows - row_) * CellScreen::kCols +
                   (CellScreen::kCols - col_);
  CellScreen& screen = con.screen();
  screen.SetForeground(fg_);
  screen.SetBackground(bg_);
  screen.MoveTo(row_, col_);
  // The screen shows the prompt first and as much of the line as still fits; ShowEdit below is
  // given both uncut.
  const int shown_prompt = std::min(n, room);
  screen.Write(prompt, shown_prompt);
  const int shown_line = std::min(line_.length(), room - shown_prompt);
  screen.Write(line_.data(), shown_line);
  for (int k = shown_prompt + shown_line; k < drawn_; ++k) screen.Put(' ');
  drawn_ = shown_prompt + shown_line;
  int r, c;
  // The match can lie beyond the part of the line that fits, so the cursor is held within the
  // echo's room.
  EchoCell(row_, col_, std::min(shown_prompt + cursor_, room - 1), &r, &c);
  screen.MoveTo(r, c);
  con.ShowEdit(line_.data(), line_.length(), cursor_, prompt, n);
}

// ---------------------------------------------------------------------------
// The line

void LineEditor::Insert(const uint8_t* text, int n) {
  // Text that does not fit is dropped from its end: with limit_ 10 and 8 characters in the line,
  // inserting 5 keeps the first 2. text must not point into line_, whose bytes are moved before it
  // is copied.
  n = std::min(n, limit_ - line_.length());
  if (n <= 0) return;
  uint8_t* chars = line_.mutable_data();
  const int len = line_.length();
  std::memmove(chars + cursor_ + n, chars + cursor_,
               static_cast<size_t>(len - cursor_));
  std::memcpy(chars + cursor_, text, static_cast<size_t>(n));
  line_.SetLength(len + n);
  cursor_ += n;
}

void LineEditor::Delete(int from, int to) {
  // Needs 0 <= from <= to <= length. cursor_ is left alone, so a caller that removes text before
  // the cursor has to move it itself.
  uint8_t* chars = line_.mutable_data();
  const int len = line_.length();
  std::memmove(chars + from, chars + to, static_cast<size_t>(len - to));
  line_.SetLength(len - (to - from));
}

// A kill straight after a kill joins it: what lay after the cursor goes at
// the end of the kill, what lay before it at the start.
void LineEditor::Kill(int from, int to) {
  // from is the cursor and to the other end, so their order tells the direction. Two backward word
  // kills at the end of "one two" take "two", then "one ", which goes in front and makes kill_
  // "one two" again. The text is copied before Delete overwrites it.
  const int a = std::min(from, to), b = std::max(from, to);
  Str255 text;
  text.Assign(line_.data() + a, b - a);
  Delete(a, b);
  if (!killing_) {
    kill_ = text;
  } else if (from < to) {
    kill_.Append(text.data(), text.length());
  } else {
    text.Append(kill_.data(), kill_.length());
    kill_ = text;
  }
  // Act copies this to killing_ after the key, so the next kill knows that it follows one
  // directly.
  killed_ = true;
}

void LineEditor::Load(const Str255& text) {
  // A recalled line may have been typed where there was more room than here, so it is cut to
  // limit_.
  line_.Assign(text.data(), std::min(text.length(), limit_));
  cursor_ = line_.length();
}

int LineEditor::WordEnd(int p) const {
  const uint8_t* c = line_.data();
  const int n = line_.length();
  // Skips anything that is not a word, then the word itself: in "ab, cd" from 2 it passes ", " and
  // stops at 6. WordStart mirrors this, and from 4 in the same text goes back to 0.
  if (p >= n) return n;
  if (!IsWordChar(c[p])) {
    ++p;
    while (p < n && !IsWordChar(c[p])) ++p;
  }
  if (p >= n) return n;
  ++p;
  while (p < n && IsWordChar(c[p])) ++p;
  return p;
}

int LineEditor::WordStart(int p) const {
  const uint8_t* c = line_.data();
  if (p == 0) return 0;
  if (!IsWordChar(c[p - 1])) {
    --p;
    while (p > 0 && !IsWordChar(c[p - 1])) --p;
  }
  while (p > 0 && IsWordChar(c[p - 1])) --p;
  return p;
}

// ---------------------------------------------------------------------------
// The keys

LineEditor::Step LineEditor::BackwardChar() {
  if (cursor_ > 0) --cursor_;
  return Step::kGoOn;
}

LineEditor::Step LineEditor::ForwardChar() {
  if (cursor_ < line_.length()) ++cursor_;
  return Step::kGoOn;
}

LineEditor::Step LineEditor::BackwardWord() {
  cursor_ = WordStart(cursor_);
  return Step::kGoOn;
}

LineEditor::Step LineEditor::ForwardWord() {
  cursor_ = WordEnd(cursor_);
  return Step::kGoOn;
}

LineEditor::Step LineEditor::BeginningOfLine() {
  cursor_ = 0;
  return Step::kGoOn;
}

LineEditor::Step LineEditor::EndOfLine() {
  cursor_ = line_.length();
  return Step::kGoOn;
}

LineEditor::Step LineEditor::Rubout() {
  if (cursor_ > 0) {
    Delete(cursor_ - 1, cursor_);
    --cursor_;
  }
  return Step::kGoOn;
}

LineEditor::Step LineEditor::DeleteChar() {
  if (cursor_ < line_.length()) Delete(cursor_, cursor_ + 1);
  return Step::kGoOn;
}

LineEditor::Step LineEditor::DeleteOrEnd() {
  // Ends the input on an empty line only; at the end of a line with text, DeleteChar finds nothing
  // to erase.
  if (line_.empty()) return Step::kEnd;
  return DeleteChar();
}

LineEditor::Step LineEditor::BackwardKillWord() {
  const int start = WordStart(cursor_);
  // With nothing to kill, Kill is not called, as it would replace the kill buffer with empty text.
  if (start != cursor_) {
    Kill(cursor_, start);
    cursor_ = start;
  }
  return Step::kGoOn;
}

LineEditor::Step LineEditor::KillWord() {
  const int end = WordEnd(cursor_);
  if (end != cursor_) Kill(cursor_, end);
  return Step::kGoOn;
}

LineEditor::Step LineEditor::UnixWordRubout() {
  if (cursor_ == 0) return Step::kGoOn;
  // The blanks before the cursor, then the word before them.
  const uint8_t* c = line_.data();
  // Words here are bounded by blanks, not by IsWordChar: at the end of "a foo-bar" this kills
  // "foo-bar", where BackwardKillWord takes "bar".
  int from = cursor_;
  while (from > 0 && c[from - 1] == ' ') --from;
  while (from > 0 && c[from - 1] != ' ') --from;
  Kill(cursor_, from);
  cursor_ = from;
  return Step::kGoOn;
}

LineEditor::Step LineEditor::UnixLineDiscard() {
  if (cursor_ == 0) return Step::kGoOn;
  Kill(cursor_, 0);
  cursor_ = 0;
  return Step::kGoOn;
}

LineEditor::Step LineEditor::KillLine() {
  if (cursor_ != line_.length()) Kill(cursor_, line_.length());
  return Step::kGoOn;
}

LineEditor::Step LineEditor::Yank() {
  if (kill_.empty()) {
    // Nothing was ever killed: given up, as Ctrl-G is.
    keep_kill_ = true;
    bell_ = true;
    return Step::kGoOn;
  }
  Insert(kill_.data(), kill_.length());
  return Step::kGoOn;
}

LineEditor::Step LineEditor::TransposeChars() {
  if (cursor_ == 0 || line_.length() < 2) return Step::kGoOn;
  // At the end there is no character under the cursor, so the last two are swapped: "abc" with the
  // cursor at 3 becomes "acb". With the cursor at 1 it becomes "bac", and the cursor moves on to
  // 2.
  if (cursor_ == line_.length()) --cursor_;
  uint8_t* c = line_.mutable_data();
  std::swap(c[cursor_ - 1], c[cursor_]);
  ++cursor_;
  return Step::kGoOn;
}

// A recalled line that was changed keeps the change when it is left.
void LineEditor::MoveInHistory(int back) {
  // back_ is -1 for the line being typed, 0 for the newest recalled line and larger for older
  // ones. The present line is stored under the old back_ before Load overwrites it.
  if (back_ == -1) {
    typed_ = line_;
  } else {
    recall_->Edit(back_, line_);
  }
  back_ = back;
  Load(back_ == -1 ? typed_ : recall_->Back(back_));
}

LineEditor::Step LineEditor::PreviousHistory() {
  if (recall_ == nullptr || recall_->size() == 0) return Step::kGoOn;
  // Already at the oldest line: its changes are stored, but line and cursor stay as they are.
  if (back_ + 1 >= recall_->size()) {
    if (back_ >= 0) recall_->Edit(back_, line_);
    return Step::kGoOn;
  }
  MoveInHistory(back_ + 1);
  return Step::kGoOn;
}

LineEditor::Step LineEditor::NextHistory() {
  if (recall_ == nullptr || recall_->size() == 0 || back_ == -1)
    return Step::kGoOn;
  MoveInHistory(back_ - 1);
  return Step::kGoOn;
}

LineEditor::Step LineEditor::Abort() {
  // Leaves killing_ as it was, so kills on either side of this key still join.
  keep_kill_ = true;
  bell_ = true;
  return Step::kGoOn;
}

LineEditor::Step LineEditor::AcceptLine() {
  if (recall_ != nullptr) {
    // The recalled line taken is kept as it was first typed; the line
    // itself is the newest.
    if (back_ >= 0) recall_->Revert(back_);
    // Comes after Revert because back_ counts from the newest line, and adding one could make it
    // mean another.
    recall_->Add(line_);
  }
  return Step::kLine;
}

LineEditor::Step LineEditor::Help() { return Step::kHelp; }

// ---------------------------------------------------------------------------
// The search

int LineEditor::HistoryLines() const {
  // The line being typed counts as one more, so there is a line to look in even without recall.
  return (recall_ != nullptr ? recall_->size() : 0) + 1;
}

const Str255& LineEditor::HistoryLine(int pos) const {
  // Search positions run from the oldest line, 0, to the typed one, n, opposite to back_. With
  // three recalled lines, position 3 is typed_, 2 is Back(0) and 0 is Back(2).
  const int n = HistoryLines() - 1;
  return pos == n ? typed_ : recall_->Back(n - 1 - pos);
}

LineEditor::Step LineEditor::ReverseSearch() {
  const int n = HistoryLines() - 1;
  // The line is stored first, since the search reads it through HistoryLine and line_ will be
  // overwritten by what is found.
  if (back_ >= 0) {
    recall_->Edit(back_, line_);
  } else {
    typed_ = line_;
  }
  save_line_ = back_ == -1 ? n : n - 1 - back_;
  save_cursor_ = cursor_;
  history_pos_ = save_line_;
  // Equal to save_line_ means that no other line was found yet; EndSearch relies on this to leave
  // the recall where it was.
  last_found_ = save_line_;
  prev_found_ = -1;
  sline_ = save_line_;
  sline_index_ = cursor_;
  search_.Clear();
  failed_ = false;
  searching_ = true;
  killing_before_search_ = killing_;
  keep_kill_ = true;
  return Step::kGoOn;
}

// Looks for the text from where the last look stopped: back through the
// line being looked in, then through the older lines from their ends,
// passing over lines too short for it and copies of the line last found.
void LineEditor::Search() {
  // sline_ and sline_index_ say where to look next and outlive the call, so a longer text is tried
  // first at the present match. With "ls" and "make" recalled and an empty typed line, "m" skips
  // to "make" and tries offsets 3 down to 0; adding "a" matches there again at 0.
  const int slen = search_.length();
  bool found = false;
  failed_ = false;
  for (;;) {
    if (slen == 0) {
      failed_ = true;
      break;
    }
    const Str255& s = HistoryLine(sline_);
    while (sline_index_ >= 0) {
      if (sline_index_ + slen <= s.length() &&
          std::memcmp(s.data() + sline_index_, search_.data(),
                      static_cast<size_t>(slen)) == 0) {
        found = true;
        break;
      }
      --sline_index_;
      if (sline_index_ < 0 || sline_index_ > s.length()) {
        sline_index_ = 0;
        break;
      }
    }
    if (found) break;
    for (;;) {
      --history_pos_;
      if (history_pos_ < 0) {
        failed_ = true;
        break;
      }
      sline_ = history_pos_;
      const Str255& next = HistoryLine(history_pos_);
      if (!(prev_found_ >= 0 && HistoryLine(prev_found_) == next) &&
          slen <= next.length())
        break;
    }
    if (failed_) {
      // sline_ may now be a line that was passed over, shorter than the old offset, so the offset
      // is brought back into range for the next look.
      if (sline_index_ < 0 || sline_index_ > HistoryLine(sline_).length())
        sline_index_ = 0;
      break;
    }
    // The last offset at which the text still fits: 5 for a line of 9 and a text of 4.
    sline_index_ = HistoryLine(sline_).length() - slen;
  }
  if (failed_) {
    // line_ and cursor_ are not touched, so the last match stays on show beside the failed prompt.
    history_pos_ = last_found_;
    return;
  }
  prev_found_ = history_pos_;
  const Str255& text = HistoryLine(history_pos_);
  line_.Assign(text.data(), std::min(text.length(), limit_));
  cursor_ = std::min(sline_index_, line_.length());
  last_found_ = history_pos_;
}

// The search is over and the line found stays: the recall stands at it, as
// if Up had brought it.
void LineEditor::EndSearch(Console& con) {
  // During the search line_ holds the found text. The starting line is put back first, because
  // MoveInHistory stores line_ as the version to keep of the line it leaves.
  Load(HistoryLine(save_line_));
  last_search_ = search_;
  const int n = HistoryLines() - 1;
  if (last_found_ < save_line_) MoveInHistory(n - 1 - last_found_);
  if (sline_index_ < 0)
    sline_index_ = last_found_ == save_line_ ? save_cursor_ : line_.length();
  cursor_ = std::clamp(sline_index_, 0, line_.length());
  LeaveSearch(con);
}

void LineEditor::LeaveSearch(Console& con) {
  searching_ = false;
  // Puts back the cells the prompt covered, and drawn_ with them, so the next Draw blanks exactly
  // what that earlier echo used.
  con.screen().Restore(before_search_);
  drawn_ = drawn_before_search_;
}

bool LineEditor::SearchKey(Console& con, const Key& key) {
  // Returns true when the key ended the search and has still to act on the line, false when the
  // search used it up. Branches that change the text or the starting place fall through to Search
  // below.
  if (key.kind == Key::kControl && key.code == ctrl::kR) {
    if (search_.empty()) {
      if (last_search_.empty()) return false;
      search_ = last_search_;
    } else if (sline_index_ >= 0) {
      // Steps off the present match; otherwise Search would find the same place again.
      --sline_index_;
    } else if (sline_index_ != HistoryLine(sline_).length()) {
      ++sline_index_;
    }
  } else if (key.kind == Key::kBackspace) {
    // The place stays where it is: Search only goes back from there and does not return to newer
    // matches passed earlier.
    if (!search_.empty()) search_.SetLength(search_.length() - 1);
  } else if (key.kind == Key::kControl && key.code == ctrl::kG) {
    Load(HistoryLine(save_line_));
    cursor_ = std::min(save_cursor_, line_.length());
    killing_ = false;
    LeaveSearch(con);
    return false;
  } else if (key.kind == Key::kEraseWord ||
             (key.kind == Key::kControl && key.code == ctrl::kY)) {
    // The rest of the word (or of the line) after what matched, added to
    // the text.
    int from = cursor_ + search_.length();
    // With "make test" found for "ma" at its start, from is 2 and Ctrl-Y makes the text "make
    // test".
    if (from < line_.length() &&
        (key.kind != Key::kEraseWord || IsWordChar(line_.at(from + 1)))) {
      int to = line_.length();
      if (key.kind == Key::kEraseWord) {
        to = from + 1;
        while (to < line_.length() && IsWordChar(line_.at(to + 1))) ++to;
      }
      search_.Append(line_.data() + from, to - from);
    }
  } else if (key.kind == Key::kChar && key.code == 27) {
    // Escape ends the search on the line found, and does nothing more.
    EndSearch(con);
    killing_ = false;
    return false;
  } else if (key.kind == Key::kChar) {
    search_.Append(key.code);
  } else if (key.kind == Key::kUnmappable) {
    con.Bell();
    return false;
  } else {
    // Enter comes here too, so one key both takes the line found and hands it over.
    EndSearch(con);
    killing_ = killing_before_search_;
    return true;
  }
  Search();
  if (failed_) con.Bell();
  return false;
}

// ---------------------------------------------------------------------------
// Reading

LineEditor::Step LineEditor::Act(Console& con, const Key& key) {
  // The bound methods report through these flags, so they are cleared before each key.
  killed_ = false;
  keep_kill_ = false;
  bell_ = false;
  Step step = Step::kGoOn;
  const Binding* found = nullptr;
  for (const KeyGroup& group : kKeys) {
    for (const Binding& b : group.bindings) {
      // Unused places in a group have a null action. The Ctrl-L group has no binding at all and
      // serves only as text.
      if (b.action == nullptr) break;
      if (b.key.kind == key.kind &&
          (KindOnly(key.kind) || b.key.code == key.code)) {
        found = &b;
        break;
      }
    }
    if (found != nullptr) break;
  }
  if (found != nullptr) {
    step = (this->*(found->action))();
    // The cells as they are before the search draws over them.
    if (found->action == &E::ReverseSearch) {
      // ReverseSearch draws nothing, so these are still the cells of the last Draw; DrawSearch
      // runs on the next turn of Read.
      before_search_ = con.screen();
      drawn_before_search_ = drawn_;
    }
  } else if (key.kind == Key::kChar && key.code >= 0x20) {
    Insert(&key.code, 1);
  } else if (key.kind == Key::kUnmappable) {
    con.Bell();
  }
  if (bell_) con.Bell();
  // A key that killed nothing ends the run, and the next kill starts afresh, unless the key asked
  // for the run to be kept.
  if (!keep_kill_) killing_ = killed_;
  return step;
}

LineResult LineEditor::Read(Console& con) {
  for (;;) {
    if (searching_) {
      DrawSearch(con);
    } else {
      Draw(con);
    }
    Key key;
    switch (con.NextKey(-1, &key)) {
      case WaitResult::kKey:
        break;
      case WaitResult::kInterrupted:
        if (searching_) LeaveSearch(con);
        return LineResult::kInterrupted;
      case WaitResult::kEnd:
        // The search ends on the line it shows.
        if (searching_) LeaveSearch(con);
        // Text without a line end becomes a line only where the console accepts that; otherwise it
        // is given up as the end of input.
        if (line_.empty() || !con.takes_unended_line()) return LineResult::kEnd;
        if (recall_ != nullptr) recall_->Add(line_);
        return LineResult::kLine;
      case WaitResult::kTimeout:
        continue;
    }
    // A key that ended the search goes on to Act, now with the found line in line_.
    if (searching_ && !SearchKey(con, key)) continue;
    switch (Act(con, key)) {
      case Step::kGoOn:
        break;
      case Step::kLine:
        return LineResult::kLine;
      case Step::kEnd:
        return LineResult::kEnd;
      case Step::kHelp:
        return LineResult::kHelp;
    }
  }
}

LineResult ReadLine(Console& con, Str255* line) {
  // No recall here, and help requests are passed over by reading on. *line is set whatever the
  // result, so after an end or an interrupt it holds what was typed so far.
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
