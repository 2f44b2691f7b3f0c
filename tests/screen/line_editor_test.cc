#include "screen/line_editor.h"

#include <gtest/gtest.h>

#include <string>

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
  con.Type("a\x1b[D\x1b[A\tb\x01\r");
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

}  // namespace
}  // namespace quorvin
