// A conversation turn allocates nothing on the heap: every operator new
// made while a turn runs is counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../support/temp_dir.h"
#include "driver/dispatch.h"
#include "driver/help.h"
#include "driver/layout.h"
#include "driver/status_line.h"
#include "engine/macro.h"
#include "engine/process.h"
#include "screen/line_editor.h"
#include "screen/recall.h"
#include "screen/windows.h"
#include "store/config.h"
#include "store/posix_file.h"
#include "testing/allocation_count.h"
#include "testing/memory_console.h"

namespace quorvin {
namespace {

class NoAllocationTest : public ::testing::Test {
 protected:
  NoAllocationTest() : fs_(dir_.path()) {
    OpenDataFiles(fs_, files_);
    CONFIG(fs_, files_);
  }
  // Runs PROCESS on text with allocation counting on; returns the count.
  int CountedProcess(const std::string& text) {
    ShortString<99> line(text);
    AllocationCount count;
    PROCESS(line, files_, con_, kPatternAt);
    return count.made();
  }
  testing::TempDir dir_;
  PosixFileSystem fs_;
  FILESOBJECT files_;
  MemoryConsole con_;
};

TEST_F(NoAllocationTest, EveryKindOfLine) {
  for (int i = 0; i < 800; ++i) {  // more than one chunk of rules
    RULESOBJECT rule;
    rule.TEXT = Str255("filler rule " + std::to_string(i));
    rule.KIND = kSadRule;
    PUTREC(files_, LASTREC(files_, 1), rule);
  }
  PUTREC(files_.BRAINFILE, 0, Str255("I saw Bob"));
  // The third pattern rule captures the first one's word again and is
  // answered from the turn's memo.
  const char* lines[] = {"hello",
                         "#Cgood boy",
                         "good",
                         "#Emy name is \"x\"",
                         "#Ewhere is \"x\" now",
                         "#Emy name is \"x\"",
                         "my name is Tom",
                         "my name is Bob",
                         "#3new reply",
                         "",
                         "#"};
  for (const char* line : lines) EXPECT_EQ(CountedProcess(line), 0) << line;
}

TEST_F(NoAllocationTest, ARecallChain) {
  // Each pattern rule's recall changes the line, so that the later links
  // are looked up in the turn's table.
  auto line = [](int j) {
    std::string l = "w" + std::to_string(j) + "?";
    return l + std::string(99 - l.size(), 'x');
  };
  for (int j = 0; j < 5; ++j) {
    RULESOBJECT rule;
    rule.TEXT = Str255("#1?" + std::string(93, 'x'));
    rule.KIND = kPatternRule;
    PUTREC(files_, LASTREC(files_, 1), rule);
    PUTREC(files_.BRAINFILE, LASTREC(files_, 2),
           Str255(line(j + 1) + " w" + std::to_string(j)));
  }
  ShortString<99> typed(line(0));
  AllocationCount count;
  EXPECT_EQ(PROCESS(typed, files_, con_, kPatternAt), 1);
  EXPECT_EQ(count.made(), 0);
  EXPECT_EQ(typed.view(), line(5));
}

TEST_F(NoAllocationTest, ShowingTheReplyAndReadingTheLine) {
  MOODTYPE mood{1.5, 1.0};
  WinTable win;
  FillWindow(win[kInputEntry], kInputWindow);
  FillWindow(win[kOutputEntry], kOutputWindow);
  con_.Type("typed\r");
  int label_end = 0;
  AllocationCount count;
  Str255 shown = MACROPROCESS(Str255("Version #VER"));
  con_.Write(shown.data(), shown.length());
  WriteStatusLine(con_, mood, &label_end);
  Str255 typed;
  ReadLine(con_, &typed);
  WINDOWUPDATE(con_, win);
  EXPECT_EQ(count.made(), 0);
  EXPECT_EQ(typed.view(), "typed");
}

TEST_F(NoAllocationTest, ActingOnEveryActionCode) {
  Globals g;
  OpenDataFiles(fs_, g.FILES);
  g.PERSONA = MOODTYPE{1.0, 1.0};
  g.TOGET = ShortString<99>("a line");
  AllocationCount count;
  for (const Answer& a : kAnswers) {
    g.TODO = a.code;
    Dispatch(g);
  }
  EXPECT_EQ(count.made(), 0);
  EXPECT_EQ(LASTREC(g.FILES, 2), 2);  // kReplyEdited and kNothing filed it
}

TEST_F(NoAllocationTest, EditingRecallingAndTheHelp) {
  auto g = std::make_unique<Globals>();
  FillWindow(g->WIN[kInputEntry], kInputWindow);
  FillWindow(g->WIN[kOutputEntry], kOutputWindow);
  RecallRing ring;
  LineEditor editor;
  // More lines than the ring keeps, then one recalled, edited, and the
  // help opened and closed in the middle of it; then one with the word
  // keys, kills, a yank and a swap, and one from a search given up, taken
  // up again and ended by a key.
  std::string typed;
  for (int i = 0; i < RecallRing::kCapacity + 5; ++i)
    typed += "line " + std::to_string(i) + "\r";
  typed += "\x1b[A\x1b[H\x1b[3~L\x1bOPx\x1b[F\x0b\x17\r";
  typed +=
      "ab cd ef\x1b"
      "b\x1b"
      "b\x1b"
      "d\x1b\x7f\x19\x14\x1b[1;5C\r";
  typed += "x\x12line 10\x7f\x7f\x07\x12\x12ne 9\x1b[D\r";
  con_.Type(typed);
  AllocationCount count;
  for (int i = 0; i <= RecallRing::kCapacity + 7; ++i) {
    con_.screen().MoveTo(4, 6);
    editor.Begin(con_, &ring);
    LineResult r;
    while ((r = editor.Read(con_)) == LineResult::kHelp) ShowHelp(*g, con_);
  }
  EXPECT_EQ(count.made(), 0);
  EXPECT_EQ(ring.Back(2).view(), "Line ");
  EXPECT_EQ(ring.Back(1).view(), "ab c def");
  EXPECT_EQ(editor.line().view(), "line 99");
}

// The counter itself: an allocation it cannot miss.
TEST(AllocationCountTest, CountsWhileAlive) {
  void* before = ::operator new(16);
  AllocationCount count;
  void* during = ::operator new(16);
  EXPECT_EQ(count.made(), 1);
  ::operator delete(during);
  ::operator delete(before);
}

}  // namespace
}  // namespace quorvin
