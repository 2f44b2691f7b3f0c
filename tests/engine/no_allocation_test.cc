// A conversation turn allocates nothing on the heap: every operator new
// made while a turn runs is counted here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "../support/temp_dir.h"
#include "driver/layout.h"
#include "driver/status_line.h"
#include "engine/macro.h"
#include "engine/process.h"
#include "screen/line_editor.h"
#include "screen/memory_console.h"
#include "screen/windows.h"
#include "store/config.h"
#include "store/posix_file.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    g_allocations = 0;
    g_counting = true;
    PROCESS(line, files_, con_, kPatternAt);
    g_counting = false;
    return g_allocations;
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
  const char* lines[] = {
      "hello",          "#Cgood boy",  "good", "#Emy name is \"x\"",
      "my name is Bob", "#3new reply", "",     "#"};
  for (const char* line : lines) EXPECT_EQ(CountedProcess(line), 0) << line;
}

TEST_F(NoAllocationTest, ShowingTheReplyAndReadingTheLine) {
  MOODTYPE mood{1.5, 1.0};
  WinTable win;
  FillWindow(win[kInputEntry], kInputWindow);
  FillWindow(win[kOutputEntry], kOutputWindow);
  con_.Type("typed\r");
  int label_end = 0;
  g_allocations = 0;
  g_counting = true;
  Str255 shown = MACROPROCESS(Str255("Version #VER"));
  con_.Write(shown.data(), shown.length());
  WriteStatusLine(con_, mood, &label_end);
  Str255 typed;
  ReadLine(con_, &typed);
  WINDOWUPDATE(con_, win);
  g_counting = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(typed.view(), "typed");
}

}  // namespace
}  // namespace quorvin
