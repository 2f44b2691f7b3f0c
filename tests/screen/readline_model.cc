/*
 * Works out in plain strings, with no screen, which lines a sequence of key tokens gives, so that
 * the real editor can be compared with it. Run hands each token to SearchKey while a search is on
 * and otherwise to Dispatch; a key that ends a search goes through both. Editing, recall and
 * search share buf_ and point_, while the history, the kill ring and the last search text outlive
 * a line. The functions after the class turn the same tokens into terminal bytes or readable text
 * and build long and random sequences.
 */
#include "readline_model.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/cp437.h"

namespace quorvin::testing {
namespace {

// Letters and digits by their Unicode meaning, as readline's words go in a
// UTF-8 locale (iswalnum).
bool Alnum(uint8_t c) {
  // The buffers hold one code page 437 byte per character, and taking it as uint8_t keeps bytes
  // above 0x7f from going negative. Byte 0x82 becomes é, a letter, so "c\x82t" is one word.
  char32_t u = Cp437ToUnicode(c);
  if (u < 0x80)
    return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
  // The letters of code page 437 beyond ASCII.
  static const std::u32string kLetters =
      U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜáíóúñÑªºαßΓπΣσµτΦΘΩδφεⁿ";
  return kLetters.find(u) != std::u32string::npos;
}

// Bounds the words of Ctrl-W, where the Alt keys use Alnum: at the end of "don't a-b" Ctrl-W takes
// "a-b", but Alt-Backspace only "b".
bool Whitespace(char c) { return c == ' ' || c == '\t'; }

struct Entry {
  std::string line;      // as last left
  std::string original;  // as added
};

class Readline {
 public:
  std::vector<std::string> Run(const std::vector<Token>& keys) {
    std::vector<std::string> lines;
    NewLine();
    for (size_t i = 0; i < keys.size(); ++i) {
      const Token& t = keys[i];
      if (isearch_) {
        if (!SearchKey(t)) continue;
        // The search ended and the key is read again, as a command.
      }
      // Ctrl-D ends the input only on an empty line; elsewhere Dispatch deletes with it. Keys
      // after this one are ignored. If the keys run out first, the line still being typed is not
      // reported.
      if (t.tok == Tok::kCtrlD && buf_.empty()) {
        lines.push_back("<EOF>");
        return lines;
      }
      // A kill raises the counter, so finding it unchanged after Dispatch means the command was no
      // kill, and the chain ends at 0. For "ab cd" with Ctrl-W, Left, Ctrl-W the counter goes 1,
      // 0, 1 and the kills stay apart. With Ctrl-G in place of Left, aborted_ skips the reset and
      // the second kill joins the first.
      const int lk = last_command_was_kill_;
      pending_ = false;
      aborted_ = false;
      if (t.tok == Tok::kText) {
        // Each character is a command of its own.
        for (char c : t.text) {
          const int lk1 = last_command_was_kill_;
          Insert(std::string(1, c));
          if (lk1 == last_command_was_kill_) last_command_was_kill_ = 0;
        }
        continue;
      }
      bool accepted = Dispatch(t.tok);
      if (!aborted_ && !pending_ && lk == last_command_was_kill_)
        last_command_was_kill_ = 0;
      if (accepted) {
        // Teardown: the history line taken goes back to what it was.
        if (offset_ < static_cast<int>(history_.size()))
          history_[offset_].line = history_[offset_].original;
        lines.push_back(buf_);
        if (!buf_.empty()) AddHistory(buf_);
        NewLine();
      }
    }
    return lines;
  }

 private:
  // Leaves kill_ring_ and last_isearch_ alone, so both carry over to the next line. It has to run
  // after AddHistory, because offset_ must equal the new history size to stand for the line being
  // typed.
  void NewLine() {
    buf_.clear();
    point_ = 0;
    offset_ = static_cast<int>(history_.size());
    saved_ = false;
    saved_line_.clear();
  }
  void AddHistory(const std::string& line) {
    history_.push_back({line, line});
    if (history_.size() > 100) history_.erase(history_.begin());
  }

  void Insert(const std::string& text) {
    buf_.insert(static_cast<size_t>(point_), text);
    point_ += static_cast<int>(text.size());
  }
  void Ding() {}

  // --- the kill ring
  void CopyToKillRing(const std::string& text, bool append) {
    // Within a chain the text joins the newest slot on the side it was cut from. "one two" with
    // two Alt-Backspaces cuts "two", then "one ", and putting the second in front gives "one two"
    // again. Outside a chain it gets a slot of its own, the oldest going once there are ten.
    if (last_command_was_kill_ == 0 || kill_ring_.empty()) {
      if (kill_ring_.size() == 10) kill_ring_.erase(kill_ring_.begin());
      kill_ring_.push_back(text);
    } else {
      std::string& slot = kill_ring_.back();
      slot = append ? slot + text : text + slot;
    }
  }
  // The order of the arguments carries the direction: from < to is a forward kill and is appended,
  // the reverse is put in front. point_ is not adjusted here, so each caller must leave it inside
  // the shortened buffer.
  void KillText(int from, int to) {
    if (from == to) {
      ++last_command_was_kill_;
      return;
    }
    const int a = std::min(from, to), b = std::max(from, to);
    std::string text = buf_.substr(a, b - a);
    buf_.erase(a, b - a);
    CopyToKillRing(text, from < to);
    ++last_command_was_kill_;
  }

  // --- words
  int ForwardWord(int p) const {
    // Skips what is not a word, then the word, and returns the index just past it. In "a-b" it
    // goes from 0 to 1 and from 1 to 3; with no word ahead it returns the end.
    const int end = static_cast<int>(buf_.size());
    if (p >= end) return end;
    if (!Alnum(buf_[p])) {
      ++p;
      while (p < end && !Alnum(buf_[p])) ++p;
    }
    if (p >= end) return end;
    ++p;
    while (p < end && Alnum(buf_[p])) ++p;
    return p;
  }
  int BackwardWord(int p) const {
    if (p == 0) return 0;
    if (!Alnum(buf_[p - 1])) {
      --p;
      while (p > 0 && !Alnum(buf_[p - 1])) --p;
    }
    while (p > 0 && Alnum(buf_[p - 1])) --p;
    return p;
  }

  // --- the history
  int Length() const { return static_cast<int>(history_.size()); }
  // Keeps the typed line when the first step into the history leaves it. Later steps find saved_
  // set and must not overwrite it with a recalled entry.
  void MaybeSaveLine() {
    if (!saved_) {
      saved_ = true;
      saved_line_ = buf_;
    }
  }
  // Stores an edit in the entry being left, so that coming back to it shows the edit. At offset_
  // == Length() there is no entry, and saved_line_ does this work.
  void MaybeReplaceLine() {
    if (offset_ < Length()) history_[offset_].line = buf_;
  }
  void MaybeUnsaveLine() {
    if (saved_) {
      buf_ = saved_line_;
      saved_ = false;
      point_ = static_cast<int>(buf_.size());
    } else {
      Ding();
    }
  }
  void ReplaceFromHistory(int at) {
    buf_ = history_[at].line;
    point_ = static_cast<int>(buf_.size());
  }
  // Steps back up to count entries and stops at the oldest. With 100 entries, the 101st Up finds
  // offset_ at 0, so found stays -1 and the line and cursor remain as they are.
  void GetPreviousHistory(int count) {
    if (count == 0 || history_.empty()) return;
    const bool had_saved = saved_;
    MaybeSaveLine();
    MaybeReplaceLine();
    int found = -1;
    while (count > 0 && offset_ > 0) {
      --offset_;
      found = offset_;
      --count;
    }
    if (found < 0) {
      if (!had_saved) saved_ = false;
      Ding();
    } else {
      ReplaceFromHistory(found);
    }
  }
  void GetNextHistory(int count) {
    if (count == 0 || history_.empty()) return;
    MaybeReplaceLine();
    int found = -1;
    while (count > 0) {
      if (offset_ == Length()) break;
      ++offset_;
      // Stepping past the newest entry leaves found at -1 for a single step, which brings back the
      // typed line. A Down pressed when already there breaks out above and finds nothing saved, so
      // the line stays.
      if (offset_ == Length()) break;
      found = offset_;
      --count;
    }
    if (found < 0) {
      MaybeUnsaveLine();
    } else {
      ReplaceFromHistory(found);
    }
  }

  // --- commands; true for accept-line
  bool Dispatch(Tok t) {
    const int end = static_cast<int>(buf_.size());
    switch (t) {
      case Tok::kLeft:
      case Tok::kCtrlB:
        if (point_ > 0) --point_;
        break;
      case Tok::kRight:
      case Tok::kCtrlF:
        if (point_ < end) ++point_;
        break;
      case Tok::kHome:
      case Tok::kCtrlA:
        point_ = 0;
        break;
      case Tok::kEnd:
      case Tok::kCtrlE:
        point_ = end;
        break;
      case Tok::kBackspace:
        if (point_ > 0) buf_.erase(static_cast<size_t>(--point_), 1);
        break;
      case Tok::kDelete:
      case Tok::kCtrlD:
        if (point_ < end) buf_.erase(static_cast<size_t>(point_), 1);
        break;
      case Tok::kAltB:
      case Tok::kCtrlLeft:
        point_ = BackwardWord(point_);
        break;
      case Tok::kAltF:
      case Tok::kCtrlRight:
        point_ = ForwardWord(point_);
        break;
      case Tok::kAltD: {
        const int orig = point_;
        const int to = ForwardWord(point_);
        if (to != orig) KillText(orig, to);
        point_ = orig;
        break;
      }
      case Tok::kAltBackspace: {
        const int orig = point_;
        point_ = BackwardWord(point_);
        if (point_ != orig) KillText(orig, point_);
        break;
      }
      case Tok::kCtrlW:
        if (point_ == 0) {
          Ding();
        } else {
          const int orig = point_;
          while (point_ > 0 && Whitespace(buf_[point_ - 1])) --point_;
          while (point_ > 0 && !Whitespace(buf_[point_ - 1])) --point_;
          KillText(orig, point_);
        }
        break;
      case Tok::kCtrlU:
        if (point_ == 0) {
          Ding();
        } else {
          // Runs from the cursor back to 0, so in a chain the text goes in front. "ab cd" with the
          // cursor before "d": Ctrl-K cuts "d", Ctrl-U cuts "ab c", and Ctrl-Y gives back "ab cd".
          KillText(point_, 0);
          point_ = 0;
        }
        break;
      case Tok::kCtrlK: {
        const int orig = point_;
        if (orig != end) KillText(orig, end);
        point_ = orig;
        break;
      }
      case Tok::kCtrlY:
        if (kill_ring_.empty()) {
          aborted_ = true;
        } else {
          Insert(kill_ring_.back());
        }
        break;
      case Tok::kCtrlT:
        if (point_ == 0 || end < 2) {
          Ding();
        } else {
          // At the end there is no character under the cursor, so it steps back to swap the last
          // two: "abc" at 3 becomes "acb", and the cursor returns to 3.
          if (point_ == end) --point_;
          std::swap(buf_[point_ - 1], buf_[point_]);
          ++point_;
        }
        break;
      case Tok::kUp:
      case Tok::kCtrlP:
        GetPreviousHistory(1);
        break;
      case Tok::kDown:
      case Tok::kCtrlN:
        GetNextHistory(1);
        break;
      case Tok::kCtrlR:
        SearchInit();
        break;
      case Tok::kCtrlG:
        aborted_ = true;
        break;
      case Tok::kCtrlL:  // clear-screen: the line stays
        break;
      case Tok::kEnter:
        return true;
      case Tok::kText:
        break;
    }
    return false;
  }

  // --- the incremental search, its context as readline keeps it
  void SearchInit() {
    // The edit has to reach its entry before the entries are copied into lines_, or the search
    // would look at the old text and giving up would bring that back.
    MaybeReplaceLine();
    save_point_ = point_;
    save_line_ = offset_;
    last_found_line_ = save_line_;
    prev_line_found_.reset();
    lines_.clear();
    for (const Entry& e : history_) lines_.push_back(e.line);
    // The typed line takes the index after the last entry, so save_line_, taken from offset_, is a
    // valid index into lines_ whether the search starts on a recalled line or on the typed one.
    lines_.push_back(saved_ ? saved_line_ : buf_);
    history_pos_ = save_line_;
    search_.clear();
    failed_ = false;
    sline_ = buf_;
    sline_index_ = point_;
    isearch_ = true;
    lk_at_search_ = last_command_was_kill_;
  }

  // False while the search goes on.
  bool SearchKey(const Token& t) {
    int op = 0;
    std::string add;
    switch (t.tok) {
      case Tok::kCtrlR:
        op = -1;
        break;
      case Tok::kBackspace:
        op = -3;
        break;
      case Tok::kCtrlG:
        op = -4;
        break;
      case Tok::kCtrlW:
        op = -5;
        break;
      case Tok::kCtrlY:
        op = -6;
        break;
      case Tok::kText:
        op = 1;
        break;
      default:
        // Ends the search, and is read again.
        SearchFini();
        // The Ctrl-R that opened the search reset the counter, and this puts back its earlier
        // value. A kill that ends the search therefore still joins a kill made just before it.
        last_command_was_kill_ = lk_at_search_;
        return true;
    }
    if (op == 1) {
      // Each character of the text is a key of its own.
      for (char c : t.text) {
        // The look starts at the current match, not before it, so a longer text can match in
        // place: "w" found at 6 in "hello world" stays at 6 for "wo".
        search_.push_back(c);
        Look();
      }
      return false;
    }
    switch (op) {
      case -1:
        if (search_.empty()) {
          if (last_isearch_.empty()) return false;
          search_ = last_isearch_;
        } else if (sline_index_ >= 0) {
          // Moves off the current match, which would otherwise be found again. From index 0 this
          // gives -1, which makes Look skip the rest of this line and go to an older one.
          --sline_index_;
        } else if (sline_index_ != static_cast<int>(sline_.size())) {
          ++sline_index_;
        }
        break;
      case -3:
        // Does not return to an earlier match; the look goes on from where the last one stopped.
        // If "hello world" is the oldest line and "wox" has failed there, the index is 0, so the
        // remaining "wo" fails too, although it stood at 6.
        if (!search_.empty()) search_.pop_back();
        break;
      case -4:
        // offset_ has not moved during the search, so restoring the text and the cursor is enough.
        // last_isearch_ keeps its old value, unlike when another key ends the search.
        buf_ = lines_[save_line_];
        point_ = std::min(save_point_, static_cast<int>(buf_.size()));
        isearch_ = false;
        if (lk_at_search_ == last_command_was_kill_) last_command_was_kill_ = 0;
        return false;
      case -5: {
        // The first character after the match. With "wo" found at 6 in "hello world" this is 8,
        // and "rld" is added to make "world". If no letter or digit stands there, the text stays
        // as it is.
        const int wstart = point_ + static_cast<int>(search_.size());
        if (wstart >= static_cast<int>(buf_.size()) || !Alnum(buf_[wstart]))
          break;
        int n = wstart + 1;
        while (n < static_cast<int>(buf_.size()) && Alnum(buf_[n])) ++n;
        search_ += buf_.substr(wstart, n - wstart);
        break;
      }
      case -6: {
        const int wstart = point_ + static_cast<int>(search_.size());
        if (wstart >= static_cast<int>(buf_.size())) break;
        search_ += buf_.substr(wstart);
        break;
      }
    }
    Look();
    return false;
  }

  // Looks from sline_index_ leftwards through sline_, then through older lines, each from its
  // right end. A find moves buf_, point_ and last_found_line_ together; a failure leaves all three
  // on the last find.
  void Look() {
    const int slen = static_cast<int>(search_.size());
    bool found = false;
    failed_ = false;
    for (;;) {
      if (slen == 0) {
        failed_ = true;
        break;
      }
      while (sline_index_ >= 0) {
        // The length test keeps a match from running past the end of the line; near the end,
        // compare would otherwise see a shorter piece.
        if (sline_index_ + slen <= static_cast<int>(sline_.size()) &&
            sline_.compare(sline_index_, slen, search_) == 0) {
          found = true;
          break;
        }
        --sline_index_;
        if (sline_index_ < 0 ||
            sline_index_ > static_cast<int>(sline_.size())) {
          sline_index_ = 0;
          break;
        }
      }
      if (found) break;
      do {
        --history_pos_;
        if (history_pos_ < 0) {
          failed_ = true;
          break;
        }
        // Lines equal to the last one found are passed over, so repeated entries do not need a
        // Ctrl-R each. Lines shorter than the text are passed over too, which keeps the start
        // index below from going negative.
        sline_ = lines_[history_pos_];
      } while (
          (prev_line_found_ && *prev_line_found_ == lines_[history_pos_]) ||
          slen > static_cast<int>(sline_.size()));
      if (failed_) {
        if (sline_index_ < 0 || sline_index_ > static_cast<int>(sline_.size()))
          sline_index_ = 0;
        break;
      }
      sline_index_ = static_cast<int>(sline_.size()) - slen;
    }
    if (failed_) {
      // The next look walks on from the line still shown, not from before the start of the
      // history.
      history_pos_ = last_found_line_;
      return;
    }
    prev_line_found_ = lines_[history_pos_];
    buf_ = lines_[history_pos_];
    point_ = std::min(sline_index_, static_cast<int>(buf_.size()));
    last_found_line_ = history_pos_;
  }

  void SearchFini() {
    // The starting line must be back in buf_ before the history moves, because GetPreviousHistory
    // saves buf_ as the line being left. With the found line still there, Down would later bring
    // up the wrong text.
    buf_ = lines_[save_line_];
    point_ = std::min(point_, static_cast<int>(buf_.size()));
    last_isearch_ = search_;
    if (last_found_line_ < save_line_)
      GetPreviousHistory(save_line_ - last_found_line_);
    else
      GetNextHistory(last_found_line_ - save_line_);
    if (sline_index_ < 0) {
      sline_index_ = last_found_line_ == save_line_
                         ? save_point_
                         : static_cast<int>(buf_.size());
    }
    // Recalling the entry put the cursor at its end; this moves it to the start of the match.
    point_ = std::clamp(sline_index_, 0, static_cast<int>(buf_.size()));
    isearch_ = false;
    pending_ = true;
  }

  std::vector<Entry> history_;
  std::string buf_;
  int point_ = 0;
  // Index of the entry being edited, from 0 to the history's size, where the size itself means the
  // typed line.
  int offset_ = 0;
  bool saved_ = false;
  std::string saved_line_;
  std::vector<std::string> kill_ring_;
  // Zero when the last command was no kill; otherwise the next kill joins the newest slot.
  int last_command_was_kill_ = 0;
  bool pending_ = false;
  bool aborted_ = false;
  std::string last_isearch_;

  bool isearch_ = false;
  std::vector<std::string> lines_;
  std::string search_;
  bool failed_ = false;
  int save_point_ = 0, save_line_ = 0, last_found_line_ = 0, history_pos_ = 0;
  std::optional<std::string> prev_line_found_;
  // The line being looked through, which after a failed look can differ from the one in buf_.
  std::string sline_;
  int sline_index_ = 0;
  int lk_at_search_ = 0;
};

}  // namespace

std::vector<std::string> ModelLines(const std::vector<Token>& keys) {
  return Readline().Run(keys);
}

std::string Bytes(const std::vector<Token>& keys) {
  std::string out;
  for (const Token& t : keys) {
    switch (t.tok) {
      case Tok::kText:
        for (char c : t.text)
          AppendUtf8(Cp437ToUnicode(static_cast<uint8_t>(c)), &out);
        break;
      case Tok::kLeft:
        out += "\x1b[D";
        break;
      case Tok::kRight:
        out += "\x1b[C";
        break;
      case Tok::kHome:
        out += "\x1b[1~";
        break;
      case Tok::kEnd:
        out += "\x1b[4~";
        break;
      case Tok::kBackspace:
        out += "\x7f";
        break;
      case Tok::kDelete:
        out += "\x1b[3~";
        break;
      case Tok::kCtrlA:
        out += "\x01";
        break;
      case Tok::kCtrlB:
        out += "\x02";
        break;
      case Tok::kCtrlD:
        out += "\x04";
        break;
      case Tok::kCtrlE:
        out += "\x05";
        break;
      case Tok::kCtrlF:
        out += "\x06";
        break;
      case Tok::kCtrlK:
        out += "\x0b";
        break;
      case Tok::kCtrlU:
        out += "\x15";
        break;
      case Tok::kCtrlW:
        out += "\x17";
        break;
      case Tok::kUp:
        out += "\x1b[A";
        break;
      case Tok::kDown:
        out += "\x1b[B";
        break;
      case Tok::kCtrlP:
        out += "\x10";
        break;
      case Tok::kCtrlN:
        out += "\x0e";
        break;
      case Tok::kAltB:
        // Split in two because a hex escape takes every hex digit that follows: "\x1bb" would be
        // read as the single escape 1bb. The same holds for "d" and "f".
        out +=
            "\x1b"
            "b";
        break;
      case Tok::kAltF:
        out +=
            "\x1b"
            "f";
        break;
      case Tok::kCtrlLeft:
        out += "\x1b[1;5D";
        break;
      case Tok::kCtrlRight:
        out += "\x1b[1;5C";
        break;
      case Tok::kAltD:
        out +=
            "\x1b"
            "d";
        break;
      case Tok::kAltBackspace:
        out += "\x1b\x7f";
        break;
      case Tok::kCtrlY:
        out += "\x19";
        break;
      case Tok::kCtrlT:
        out += "\x14";
        break;
      case Tok::kCtrlR:
        out += "\x12";
        break;
      case Tok::kCtrlG:
        out += "\x07";
        break;
      case Tok::kCtrlL:
        out += "\x0c";
        break;
      case Tok::kEnter:
        out += "\r";
        break;
    }
  }
  return out;
}

std::string Describe(const std::vector<Token>& keys) {
  // Indexed by the value of Tok, so the names must keep the order of the enumerators. The first is
  // blank because kText is written as its own text in quotes.
  static const char* const kNames[] = {
      "",     "Left", "Right", "Home", "End", "BS",     "Del",     "C-a",
      "C-b",  "C-d",  "C-e",   "C-f",  "C-k", "C-u",    "C-w",     "Up",
      "Down", "C-p",  "C-n",   "M-b",  "M-f", "C-Left", "C-Right", "M-d",
      "M-BS", "C-y",  "C-t",   "C-r",  "C-g", "C-l",    "Enter"};
  std::string out;
  for (const Token& t : keys) {
    if (!out.empty()) out += ' ';
    if (t.tok == Tok::kText) {
      out += '\'' + t.text + '\'';
    } else {
      out += kNames[static_cast<int>(t.tok)];
    }
  }
  return out;
}

std::vector<Token> LongKeys() {
  using T = Tok;
  std::vector<Token> keys;
  for (int i = 0; i < 104; ++i) {
    keys.push_back({T::kText, "line " + std::to_string(i)});
    keys.push_back({T::kEnter, ""});
  }
  // The oldest kept is "line 4": Up stops there, and the search finds no
  // older one.
  for (int i = 0; i < 102; ++i) keys.push_back({T::kUp, ""});
  keys.push_back({T::kEnter, ""});
  keys.push_back({T::kCtrlR, ""});
  keys.push_back({T::kText, "line 3"});
  keys.push_back({T::kEnter, ""});
  keys.push_back({T::kCtrlR, ""});
  keys.push_back({T::kText, "line 1"});
  keys.push_back({T::kCtrlR, ""});
  keys.push_back({T::kCtrlR, ""});
  keys.push_back({T::kEnter, ""});
  // A line of 255: its last word killed and yanked back twice over the
  // blanks, and moved through by words.
  keys.push_back({T::kText, std::string(240, 'w') + " abc defgh"});
  keys.push_back({T::kAltBackspace, ""});
  keys.push_back({T::kCtrlY, ""});
  keys.push_back({T::kAltB, ""});
  keys.push_back({T::kAltB, ""});
  // The cursor is on the "a" at 241 after the blank at 240; the swap joins "a" to the w's and
  // leaves the cursor at 242. Alt-F then goes to 244, Alt-D cuts " defgh" and Ctrl-Y puts it back,
  // so the length is still 250 and "xx" makes it 252.
  keys.push_back({T::kCtrlT, ""});
  keys.push_back({T::kAltF, ""});
  keys.push_back({T::kAltD, ""});
  keys.push_back({T::kCtrlY, ""});
  keys.push_back({T::kText, "xx"});
  keys.push_back({T::kEnter, ""});
  keys.push_back({T::kCtrlD, ""});
  return keys;
}

std::vector<Token> RandomKeys(std::mt19937& rng, int lines, int max_line) {
  // Words with a few blanks and marks among them, so that words, blanks and
  // what is neither all come up; some repeat, for the search to find.
  static const char* const kWords[] = {
      "one", "two",       "three", "ab", "abc", "x1",     "don't",
      "a-b", "\x82t\x82", "  ",    ".",  "zz",  "one two"};
  static const Tok kKeys[] = {
      Tok::kLeft,      Tok::kRight,     Tok::kHome,  Tok::kEnd,
      Tok::kBackspace, Tok::kDelete,    Tok::kCtrlA, Tok::kCtrlB,
      Tok::kCtrlD,     Tok::kCtrlE,     Tok::kCtrlF, Tok::kCtrlK,
      Tok::kCtrlU,     Tok::kCtrlW,     Tok::kUp,    Tok::kDown,
      Tok::kCtrlP,     Tok::kCtrlN,     Tok::kAltB,  Tok::kAltF,
      Tok::kCtrlLeft,  Tok::kCtrlRight, Tok::kAltD,  Tok::kAltBackspace,
      Tok::kCtrlY,     Tok::kCtrlT,     Tok::kCtrlR, Tok::kCtrlG,
      Tok::kCtrlR,     Tok::kCtrlY,     Tok::kCtrlL,
  };
  std::vector<Token> keys;
  std::uniform_int_distribution<int> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> key(0, std::size(kKeys) - 1);
  std::uniform_int_distribution<int> per_line(1, 14);
  std::uniform_int_distribution<int> coin(0, 2);
  for (int l = 0; l < lines; ++l) {
    const int n = per_line(rng);
    for (int i = 0; i < n; ++i) {
      // Each key is tried on a copy and kept only if every line still fits in max_line, since the
      // model itself sets no limit on length. The whole sequence is replayed each time, because a
      // yank or a recall can lengthen a line by far more than one character.
      std::vector<Token> next = keys;
      if (coin(rng) == 0) {
        next.push_back({Tok::kText, kWords[word(rng)]});
      } else {
        next.push_back({kKeys[key(rng)], ""});
      }
      // Ctrl-D mostly on a line with something on it: the end of input
      // stays rare.
      bool fits = true;
      for (const std::string& line : ModelLines(next))
        if (static_cast<int>(line.size()) > max_line) fits = false;
      // The line being typed, too: as Enter would give it.
      std::vector<Token> ended = next;
      ended.push_back({Tok::kEnter, ""});
      for (const std::string& line : ModelLines(ended))
        if (static_cast<int>(line.size()) > max_line) fits = false;
      if (fits) keys = std::move(next);
    }
    keys.push_back({Tok::kEnter, ""});
  }
  // The Enter before it leaves an empty line, so this Ctrl-D ends the input and a reader of these
  // keys does not wait for more.
  keys.push_back({Tok::kCtrlD, ""});
  return keys;
}

}  // namespace quorvin::testing
