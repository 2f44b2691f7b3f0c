#include "screen/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_console.h"

namespace quorvin {
namespace {

TEST(LineEditorTest, EchoesAndEditsUntilEnter) {
  MemoryConsole con;
  con.screen().MoveTo(4, 6);
  con.Type("hi\b!\rnext");
  Str255 line;
  EXPECT_EQ(ReadLine(con, &line), LineResult::kLine);
  EXPECT_EQ(line.view(), "h!");
  EXPECT_EQ(con.screen().RowText(4).substr(5, 3), "h! ");
  EXPECT_EQ(con.screen().col(), 8);
}

TEST(LineEditorTest, BackspaceWorksAcrossTheWrap) {
  MemoryConsole con;
  con.screen().MoveTo(4, 79);
  con.Type("abc\b\bX\r");
  Str255 line;
  ReadLine(con, &line);
  EXPECT_EQ(line.view(), "aX");
  EXPECT_EQ(con.screen().at(4, 79).ch, 'a');
  EXPECT_EQ(con.screen().at(4, 80).ch, 'X');
  EXPECT_EQ(con.screen().at(5, 1).ch, ' ');
}

TEST(LineEditorTest, KillAndWordEraseTakeBackTheirEcho) {
  const struct {
    const char* typed;
    const char* line;
  } cases[] = {
      {"abc def\x15xy\r", "xy"},
      {"\x15\x17ok\r", "ok"},  // on an empty line, nothing
      {"one two\x17\r", "one "},
      {"one two  \x17\r", "one "},  // the blanks, then the word
      {"one two\x17\x17\r", ""},
      {"   \x17\r", ""},
  };
  for (const auto& c : cases) {
    MemoryConsole con;
    con.screen().MoveTo(4, 77);  // the echo wraps at column 80
    con.Type(c.typed);
    Str255 line;
    ASSERT_EQ(ReadLine(con, &line), LineResult::kLine) << c.typed;
    EXPECT_EQ(line.view(), c.line) << c.typed;
    // The echo shows exactly the line, and the cursor follows it.
    std::string echo = con.screen().RowText(4).substr(76, 4) +
                       con.screen().RowText(5).substr(0, 10);
    std::string want = std::string(c.line) + std::string(14, ' ');
    EXPECT_EQ(echo, want.substr(0, 14)) << c.typed;
    int at = 76 + line.length();
    EXPECT_EQ(con.screen().row(), 4 + at / 80) << c.typed;
    EXPECT_EQ(con.screen().col(), at % 80 + 1) << c.typed;
  }
}

TEST(LineEditorTest, ACharacterWithoutACodeRingsTheBell) {
  MemoryConsole con;
  con.Type("5\xe2\x82\xac or \xe2\x82\xac\r");
  Str255 line;
  ReadLine(con, &line);
  EXPECT_EQ(line.view(), "5 or ");
  EXPECT_EQ(con.bells(), 2);
}

TEST(LineEditorTest, KeysWithoutACharacterDoNothing) {
  MemoryConsole con;
  // Page Up, Insert, Tab, F2, an unknown sequence, Ctrl-S, an Alt chord.
  con.Type("a\x1b[5~\x1b[2~\t\x1bOQb\x1b[99~\x13\x1bq\r");
  Str255 line;
  ReadLine(con, &line);
  EXPECT_EQ(line.view(), "ab");
}

TEST(LineEditorTest, TypedUtf8IsStoredAsCodePage437) {
  MemoryConsole con;
  con.Type("caf\xc3\xa9 \xe2\x82\xac\r");
  Str255 line;
  ReadLine(con, &line);
  EXPECT_EQ(line.view(), "caf\x82 ");
  EXPECT_EQ(con.screen().at(1, 4).ch, 0x82);
}

TEST(LineEditorTest, HowInputEnds) {
  struct Case {
    const char* typed;
    LineResult result;
    const char* line;
  };
  const Case cases[] = {
      {"", LineResult::kEnd, ""},
      {"\x04", LineResult::kEnd, ""},
      {"ab\x04\r", LineResult::kLine, "ab"},  // Ctrl-D ends only an empty line
      {"last", LineResult::kLine, "last"},    // a final line without its end
      {"\r", LineResult::kLine, ""},
  };
  for (const Case& c : cases) {
    MemoryConsole con;
    con.Type(c.typed);
    Str255 line("stale");
    EXPECT_EQ(ReadLine(con, &line), c.result) << c.typed;
    EXPECT_EQ(line.view(), c.line) << c.typed;
  }
}

TEST(LineEditorTest, StopsAcceptingAt255AndNeverScrolls) {
  MemoryConsole con;
  con.screen().MoveTo(4, 6);
  con.Type(std::string(300, 'x') + "\r");
  Str255 line;
  ReadLine(con, &line);
  EXPECT_EQ(line.length(), 255);

  MemoryConsole low;
  low.screen().MoveTo(25, 70);
  low.Type(std::string(20, 'y') + "\r");
  ReadLine(low, &line);
  EXPECT_EQ(line.length(), 10);
  EXPECT_EQ(low.screen().at(25, 79).ch, 'y');
  EXPECT_EQ(low.screen().at(25, 80).ch, ' ');
}

TEST(LineEditorTest, ASignalEndsTheRead) {
  MemoryConsole con;
  con.Type("abc\r");
  con.SignalAfter(1, 15);
  Str255 line;
  EXPECT_EQ(ReadLine(con, &line), LineResult::kInterrupted);
  EXPECT_EQ(con.signal(), 15);
}

// The editing keys as a terminal sends them.
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H",
                  kEnd = "\x1b[F", kDel = "\x1b[3~", kUp = "\x1b[A",
                  kDown = "\x1b[B", kF1 = "\x1bOP";

TEST(LineEditorTest, EditsAtTheCursor) {
  struct Case {
    std::string typed;  // before the Enter
    std::string line;
    int cursor;  // where the cursor stood when Enter came
  };
  const Case cases[] = {
      {"helo" + kLeft + "l", "hello", 4},
      {"ab" + kLeft + kLeft + kLeft + "x", "xab", 1},  // stops at the start
      {"ab" + kRight + kRight + "c", "abc", 3},        // and at the end
      {"world" + kHome + "hello ", "hello world", 6},
      {"bc\x01"
       "a\x05"
       "d",
       "abcd", 4},  // Ctrl-A, Ctrl-E
      {"abc" + kHome + kEnd + "!", "abc!", 4},
      {"abc\x02\x02\x06X", "abXc", 3},  // Ctrl-B, Ctrl-F
      {"abc" + kHome + kDel, "bc", 0},
      {"abc" + kDel, "abc", 3},           // nothing under it
      {"abc" + kLeft + "\x04", "ab", 2},  // Ctrl-D at the cursor
      {"abc\x04", "abc", 3},              // at the end: nothing
      {"abc" + kLeft + "\b", "ac", 1},    // Backspace before it
      {"abc" + kHome + "\b", "abc", 0},
      {"hello world" + kLeft + kLeft + "\x0b", "hello wor", 9},  // Ctrl-K
      {"hello world" + kHome + "\x0b", "", 0},
      {"hello world" + kLeft + kLeft + kLeft + "\x15", "rld", 0},  // Ctrl-U
      {"one two three" + kLeft + kLeft + kLeft + kLeft + kLeft + "\x17",
       "one three", 4},  // Ctrl-W: the blank, then the word before it
      {"one two  " + kHome + "\x17", "one two  ", 0},
      {"one two" + kLeft + kLeft + "\x17", "one wo", 4},
  };
  for (const Case& c : cases) {
    MemoryConsole con;
    con.screen().MoveTo(4, 6);
    con.Type(c.typed + "\r");
    LineEditor editor;
    editor.Begin(con, nullptr);
    ASSERT_EQ(editor.Read(con), LineResult::kLine) << c.typed;
    EXPECT_EQ(editor.line().view(), c.line) << c.typed;
    EXPECT_EQ(editor.cursor(), c.cursor) << c.typed;
    // The echo shows exactly the line, and the terminal's cursor stands at
    // the edit point.
    EXPECT_EQ(con.screen().RowText(4).substr(5, 20),
              (c.line + std::string(20, ' ')).substr(0, 20))
        << c.typed;
    EXPECT_EQ(con.screen().row(), 4) << c.typed;
    EXPECT_EQ(con.screen().col(), 6 + c.cursor) << c.typed;
  }
}

TEST(LineEditorTest, ALongLineIsRedrawnAcrossTheWrap) {
  MemoryConsole con;
  con.screen().MoveTo(4, 77);
  // "abcdefgh" from row 4, column 77; then "X" inserted at the start and
  // "ef" taken off from the middle.
  con.Type("abcdefgh" + kHome + "X" + kEnd + kLeft + kLeft + "\b\b\r");
  LineEditor editor;
  editor.Begin(con, nullptr);
  ASSERT_EQ(editor.Read(con), LineResult::kLine);
  EXPECT_EQ(editor.line().view(), "Xabcdgh");
  EXPECT_EQ(con.screen().RowText(4).substr(76, 4), "Xabc");
  EXPECT_EQ(con.screen().RowText(5).substr(0, 6), "dgh   ");
  EXPECT_EQ(con.screen().row(), 5);  // the cursor before "g"
  EXPECT_EQ(con.screen().col(), 2);
}

TEST(LineEditorTest, InsertingStopsAtTheLimitAndNeverScrolls) {
  MemoryConsole low;
  low.screen().MoveTo(25, 70);
  low.Type(std::string(9, 'y') + kHome + "ab\r");
  LineEditor editor;
  editor.Begin(low, nullptr);
  ASSERT_EQ(editor.Read(low), LineResult::kLine);
  EXPECT_EQ(editor.line().view(), "a" + std::string(9, 'y'));
  EXPECT_EQ(low.screen().at(25, 79).ch, 'y');
  EXPECT_EQ(low.screen().at(25, 80).ch, ' ');
  EXPECT_EQ(low.screen().at(1, 1).ch, ' ');  // nothing scrolled
}

TEST(LineEditorTest, TheEchoKeepsItsColours) {
  MemoryConsole con;
  con.screen().SetForeground(7);
  con.screen().SetBackground(4);
  con.screen().MoveTo(4, 6);
  con.Type("ab" + kHome + "c\r");
  LineEditor editor;
  editor.Begin(con, nullptr);
  editor.Read(con);
  for (int col = 6; col <= 8; ++col) {
    EXPECT_EQ(con.screen().at(4, col).fg, 7) << col;
    EXPECT_EQ(con.screen().at(4, col).bg, 4) << col;
  }
}

TEST(LineEditorTest, RecallStepsThroughTheLinesOfTheRun) {
  struct Case {
    std::vector<std::string> before;  // lines typed earlier, oldest first
    std::string typed;
    std::string line;
  };
  const Case cases[] = {
      {{}, kUp + "x", "x"},          // nothing to recall
      {{"one", "two"}, kUp, "two"},  // the newest first
      {{"one", "two"}, kUp + kUp, "one"},
      {{"one", "two"}, kUp + kUp + kUp, "one"},  // stops at the oldest
      {{"one", "two"}, kUp + kUp + kDown, "two"},
      {{"one", "two"}, "new" + kUp + kDown, "new"},  // back to what was typed
      {{"one", "two"}, "new" + kUp + kUp + kDown + kDown + kDown, "new"},
      {{"one", "two"}, kDown, ""},  // below the newest: nothing
      {{"one"}, kUp + kHome + "I said ", "I said one"},  // edited
      {{"one"},
       "\x10"
       "\x0e"
       "\x10",
       "one"},                                 // Ctrl-P, Ctrl-N
      {{"one", "", "two"}, kUp + kUp, "one"},  // empty lines are not kept
      {{"same", "same"}, kUp + kUp, "same"},
  };
  for (const Case& c : cases) {
    MemoryConsole con;
    std::string typed;
    for (const std::string& b : c.before) typed += b + "\r";
    con.Type(typed + c.typed + "\r");
    RecallRing ring;
    LineEditor editor;
    // Each line on a blank row, as the window redraw leaves it.
    auto blank_row = [&con] {
      con.screen().MoveTo(4, 1);
      con.Write(std::string(80, ' '));
      con.screen().MoveTo(4, 6);
    };
    for (size_t i = 0; i < c.before.size(); ++i) {
      blank_row();
      editor.Begin(con, &ring);
      ASSERT_EQ(editor.Read(con), LineResult::kLine);
    }
    blank_row();
    editor.Begin(con, &ring);
    ASSERT_EQ(editor.Read(con), LineResult::kLine) << c.typed;
    EXPECT_EQ(editor.line().view(), c.line) << c.typed;
    EXPECT_EQ(con.screen().RowText(4).substr(5, 12),
              (c.line + std::string(12, ' ')).substr(0, 12))
        << c.typed;
  }
}

TEST(LineEditorTest, ARecalledLineIsCutToWhatTheEchoHasRoomFor) {
  MemoryConsole con;
  con.Type(std::string(30, 'z') + "\r" + kUp + "\r");
  RecallRing ring;
  LineEditor editor;
  editor.Begin(con, &ring);
  ASSERT_EQ(editor.Read(con), LineResult::kLine);
  con.screen().MoveTo(25, 70);  // room for 10
  editor.Begin(con, &ring);
  ASSERT_EQ(editor.Read(con), LineResult::kLine);
  EXPECT_EQ(editor.line().view(), std::string(10, 'z'));
  EXPECT_EQ(con.screen().at(25, 80).ch, ' ');
}

TEST(LineEditorTest, F1LeavesTheLineAsItIs) {
  MemoryConsole con;
  con.screen().MoveTo(4, 6);
  con.Type("abc" + kLeft + kF1 + "X\r");
  LineEditor editor;
  editor.Begin(con, nullptr);
  ASSERT_EQ(editor.Read(con), LineResult::kHelp);
  EXPECT_EQ(editor.line().view(), "abc");
  EXPECT_EQ(editor.cursor(), 2);
  // Something drew over the echo meanwhile: the next read shows it again.
  con.screen().MoveTo(4, 6);
  con.Write("#####");
  ASSERT_EQ(editor.Read(con), LineResult::kLine);
  EXPECT_EQ(editor.line().view(), "abXc");
  EXPECT_EQ(con.screen().RowText(4).substr(5, 5), "abXc#");
}

const std::string kCtrlLeft = "\x1b[1;5D", kCtrlRight = "\x1b[1;5C",
                  kAltB =
                      "\x1b"
                      "b",
                  kAltF =
                      "\x1b"
                      "f",
                  kAltD =
                      "\x1b"
                      "d",
                  kAltBack = "\x1b\x7f";

TEST(LineEditorTest, WordKeysKillsYankAndTranspose) {
  struct Case {
    std::string typed;  // before the Enter
    std::string line;
    int cursor;
  };
  const Case cases[] = {
      // A word is a run of letters and digits, accented ones included.
      {"one two" + kAltB + "X", "one Xtwo", 5},
      {"one two" + kAltB + kAltB + kAltB + "X", "Xone two", 1},
      {"a-b c\xc3\xa9t" + kHome + kAltF + kAltF + kAltF + "!", "a-b c\x82t!",
       8},
      {"one  two" + kHome + kCtrlRight + "X", "oneX  two", 4},
      {"one  two" + kCtrlLeft + kCtrlLeft + "X", "Xone  two", 1},
      {"ab..cd" + kLeft + kLeft + kLeft + kAltF + "X", "ab..cdX", 7},
      // Alt-D kills to the word's end, Alt-Backspace to its start.
      {"one two" + kHome + kAltD, " two", 0},
      {"one two" + kHome + kAltD + kAltD, "", 0},
      {"one two" + kAltBack, "one ", 4},
      {"one two" + kAltBack + kAltBack, "", 0},
      // Ctrl-Y yanks the last kill; kills in a row join in the line's order.
      {"one two" + kAltBack + kAltBack + "\x19", "one two", 7},
      {"a b c" + kHome + kAltD + kAltD + "\x05\x19", " ca b", 5},
      {"ab cd\x17\x17\x19\x19", "ab cdab cd", 10},
      {"ab cd" + kLeft + "\x0b\x15\x19", "ab cd", 5},
      // Something between two kills keeps them apart.
      {"ab cd\x17" + kLeft + "\x17\x19", "ab ", 2},
      {"\x19x", "x", 1},  // nothing killed yet
      // Ctrl-T swaps around the cursor, at the end the last two.
      {"abc" + kLeft + "\x14", "acb", 3},
      {"abc\x14", "acb", 3},
      {"abc" + kHome + "\x14", "abc", 0},
      {"a\x14", "a", 1},
  };
  for (const Case& c : cases) {
    MemoryConsole con;
    con.screen().MoveTo(4, 6);
    con.Type(c.typed + "\r");
    LineEditor editor;
    editor.Begin(con, nullptr);
    ASSERT_EQ(editor.Read(con), LineResult::kLine) << c.typed;
    EXPECT_EQ(editor.line().view(), c.line) << c.typed;
    EXPECT_EQ(editor.cursor(), c.cursor) << c.typed;
    EXPECT_EQ(con.screen().RowText(4).substr(5, 20),
              (c.line + std::string(20, ' ')).substr(0, 20))
        << c.typed;
  }
}

TEST(LineEditorTest, TheKillIsKeptFromLineToLine) {
  MemoryConsole con;
  con.Type("keep this" + kAltBack + "\r\x19\r");
  LineEditor editor;
  editor.Begin(con, nullptr);
  ASSERT_EQ(editor.Read(con), LineResult::kLine);
  EXPECT_EQ(editor.line().view(), "keep ");
  editor.Begin(con, nullptr);
  ASSERT_EQ(editor.Read(con), LineResult::kLine);
  EXPECT_EQ(editor.line().view(), "this");
}

// Screens from a pattern of cells in colours other than the echo's, so that
// any cell the search leaves behind shows.
void Pattern(MemoryConsole& con) {
  for (int r = 1; r <= 24; ++r) {
    con.screen().SetForeground(r % 15 + 1);
    con.screen().SetBackground(r % 7);
    con.screen().MoveTo(r, 1);
    for (int c = 1; c <= 80; ++c) con.screen().Put('a' + (r + c) % 26);
  }
  con.screen().SetForeground(7);
  con.screen().SetBackground(4);
  con.screen().MoveTo(4, 70);
}

TEST(LineEditorTest, TheSearchIsDrawnAtTheEchoAndItsCellsComeBack) {
  const std::string lines = "hello world\rsay\r";
  const struct {
    std::string search;  // keys after the line "draft"
    std::string line;    // what Enter takes
  } cases[] = {
      {"\x12wor\x07", "draft"},                            // given up
      {"\x12wor\x1b[C", "hello world"},                    // ended by a key
      {"\x12" + std::string(100, 'q') + "\x07", "draft"},  // long, failed
      {"\x12wor\x1bOP", "hello world"},                    // F1 ends it too
  };
  for (const auto& c : cases) {
    MemoryConsole searched, plain;
    Pattern(searched);
    Pattern(plain);
    searched.Type(lines + "draft" + c.search + "\r");
    plain.Type(lines + c.line + "\r");
    for (MemoryConsole* con : {&searched, &plain}) {
      RecallRing ring;
      LineEditor editor;
      for (int i = 0; i < 3; ++i) {
        con->screen().MoveTo(4, 70);
        editor.Begin(*con, &ring);
        LineResult r;
        do {
          r = editor.Read(*con);
        } while (r == LineResult::kHelp);
        ASSERT_EQ(r, LineResult::kLine);
      }
      EXPECT_EQ(editor.line().view(), c.line);
    }
    for (int r = 1; r <= 25; ++r) {
      EXPECT_EQ(searched.screen().RowText(r), plain.screen().RowText(r))
          << c.search << " row " << r;
      EXPECT_EQ(searched.screen().RowColors(r), plain.screen().RowColors(r))
          << c.search << " row " << r;
    }
  }
}

TEST(LineEditorTest, TheSearchShowsItsTextAndTheLineFound) {
  MemoryConsole con;
  con.KeepKeySnapshots(true);
  con.Type(
      "hello world\rdraft\x12wo"
      "x\x7f\x07\r");
  RecallRing ring;
  LineEditor editor;
  for (int i = 0; i < 2; ++i) {
    con.screen().SetForeground(7);
    con.screen().SetBackground(4);
    con.screen().MoveTo(4, 1);
    con.Write(std::string(80, ' '));
    con.screen().MoveTo(4, 6);
    editor.Begin(con, &ring);
    ASSERT_EQ(editor.Read(con), LineResult::kLine);
  }
  EXPECT_EQ(con.bells(), 2);  // the failed look, and the one after it
  // The key waits of the second line: after "draft", Ctrl-R, "w", "o",
  // "x", DEL and Ctrl-G.
  const int n = con.SnapshotCount(MemoryConsole::Cause::kKeyWait);
  auto shown = [&](int back) {
    const CellScreen& s =
        con.SnapshotAt(MemoryConsole::Cause::kKeyWait, n - 1 - back);
    std::string row = s.RowText(4).substr(5);
    return row.substr(0, row.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(shown(0), "draft");
  EXPECT_EQ(shown(1), "(failed reverse-i-search)`wo': hello world");
  EXPECT_EQ(shown(2), "(failed reverse-i-search)`wox': hello world");
  EXPECT_EQ(shown(3), "(reverse-i-search)`wo': hello world");
  EXPECT_EQ(shown(5), "(reverse-i-search)`': draft");
  const CellScreen& found =
      con.SnapshotAt(MemoryConsole::Cause::kKeyWait, n - 4);
  EXPECT_EQ(found.col(), 6 + 24 + 6);  // the cursor on the match
  // In the echo's colours, light grey on red.
  std::string echo_colours;
  for (int i = 0; i < 35; ++i) echo_colours += "74";
  EXPECT_EQ(found.RowColors(4).substr(2 * 5, 2 * 35), echo_colours);
}

TEST(RecallRingTest, KeepsTheLastHundred) {
  const struct {
    int added;  // lines "1", "2", ... added in that order
    int size;
    const char* newest;
    const char* oldest;
  } cases[] = {
      {1, 1, "1", "1"},       {99, 99, "99", "1"},      {100, 100, "100", "1"},
      {101, 100, "101", "2"}, {250, 100, "250", "151"},
  };
  for (const auto& c : cases) {
    RecallRing ring;
    for (int i = 1; i <= c.added; ++i) ring.Add(Str255(std::to_string(i)));
    ring.Add(Str255());  // never kept
    ASSERT_EQ(ring.size(), c.size) << c.added;
    EXPECT_EQ(ring.Back(0).view(), c.newest) << c.added;
    EXPECT_EQ(ring.Back(ring.size() - 1).view(), c.oldest) << c.added;
  }
}

}  // namespace
}  // namespace quorvin
