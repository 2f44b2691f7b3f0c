// A conversation turn allocates nothing on the heap: every operator new
// made while a turn runs is counted.
#include <gtest/gtest.h>

#include <string>

#include "../support/temp_dir.h"
#include "driver/dispatch.h"
#include "driver/layout.h"
#include "driver/status_line.h"
#include "engine/macro.h"
#include "engine/process.h"
#include "screen/line_editor.h"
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
