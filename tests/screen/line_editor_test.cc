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
