// The line editor against a model of a shell's line editor: random keys,
// the same lines, in the full screen and in line mode on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "readline_model.h"
#include "screen/fd/line_console.h"
#include "screen/line_editor.h"
#include "testing/memory_console.h"

namespace quorvin {
namespace {

using testing::Bytes;
using testing::Describe;
using testing::ModelLines;
using testing::RandomKeys;
using testing::Tok;
using testing::Token;

// Reads lines as the conversation does: each from the echo's place, the
// recall and the editor (its kill and last search) kept from line to line.
std::vector<std::string> EditorLines(Console& con) {
  std::vector<std::string> lines;
  RecallRing recall;
  LineEditor editor;
  for (;;) {
    con.screen().MoveTo(4, 6);
    editor.Begin(con, &recall);
    LineResult r = editor.Read(con);
    if (r == LineResult::kLine) {
      lines.emplace_back(editor.line().view());
    } else {
      if (r == LineResult::kEnd) lines.emplace_back("<EOF>");
      return lines;
    }
  }
}

std::vector<std::string> OnTheFullScreen(const std::vector<Token>& keys) {
  MemoryConsole con;
  con.Type(Bytes(keys));
  return EditorLines(con);
}

// A pseudo-terminal whose line the console edits; what the console draws
// is read off as it comes, so that no write of it ever waits.
std::vector<std::string> InLineMode(const std::vector<Token>& keys) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buf[4096];
    while (!done) {
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
    }
  });
  std::vector<std::string> lines;
  {
    LineConsole con(slave, out[1], slave, LineEditing::kConsole);
    EXPECT_TRUE(con.edits());
    const std::string bytes = Bytes(keys);
    // The last key is Ctrl-D on an empty line, so no read waits for more.
    EXPECT_EQ(::write(master, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    lines = EditorLines(con);
  }
  done = true;
  drain.join();
  ::close(out[0]);
  ::close(out[1]);
  ::close(slave);
  ::close(master);
  return lines;
}

// Cases the random ones found, kept: each is a rule of the model.
TEST(ReadlineDiffTest, KnownCases) {
  using T = Tok;
  const std::vector<std::vector<Token>> cases = {
      // Kills straight after one another join, in the line's order.
      {{T::kText, "one two three"},
       {T::kAltBackspace, ""},
       {T::kAltBackspace, ""},
       {T::kCtrlA, ""},
       {T::kCtrlY, ""},
       {T::kEnter, ""}},
      {{T::kText, "a b c"},
       {T::kCtrlA, ""},
       {T::kAltD, ""},
       {T::kCtrlK, ""},
       {T::kCtrlY, ""},
       {T::kCtrlY, ""},
       {T::kEnter, ""}},
      // A move between kills starts a kill of its own.
      {{T::kText, "ab cd"},
       {T::kCtrlW, ""},
       {T::kLeft, ""},
       {T::kCtrlW, ""},
       {T::kCtrlY, ""},
       {T::kEnter, ""}},
      // Ctrl-G between kills does not.
      {{T::kText, "ab cd"},
       {T::kCtrlW, ""},
       {T::kCtrlG, ""},
       {T::kCtrlW, ""},
       {T::kCtrlY, ""},
       {T::kEnter, ""}},
      // The kill lives from line to line.
      {{T::kText, "keep"},
       {T::kCtrlU, ""},
       {T::kText, "x"},
       {T::kEnter, ""},
       {T::kCtrlY, ""},
       {T::kEnter, ""}},
      // A search: found, further back, given up, taken.
      {{T::kText, "one"},
       {T::kEnter, ""},
       {T::kText, "two"},
       {T::kEnter, ""},
       {T::kCtrlR, ""},
       {T::kText, "o"},
       {T::kCtrlR, ""},
       {T::kEnter, ""},
       {T::kCtrlR, ""},
       {T::kText, "tw"},
       {T::kCtrlG, ""},
       {T::kText, "!"},
       {T::kEnter, ""}},
      // Ctrl-R on an empty text takes the last search's; another key ends
      // the search and acts.
      {{T::kText, "alpha"},
       {T::kEnter, ""},
       {T::kText, "beta"},
       {T::kEnter, ""},
       {T::kCtrlR, ""},
       {T::kText, "al"},
       {T::kCtrlE, ""},
       {T::kText, "!"},
       {T::kEnter, ""},
       {T::kCtrlR, ""},
       {T::kCtrlR, ""},
       {T::kLeft, ""},
       {T::kText, "?"},
       {T::kEnter, ""}},
      // A recalled line edited and left keeps its edit; the one taken goes
      // back to what it was.
      {{T::kText, "first"},
       {T::kEnter, ""},
       {T::kUp, ""},
       {T::kText, "X"},
       {T::kDown, ""},
       {T::kUp, ""},
       {T::kEnter, ""},
       {T::kUp, ""},
       {T::kUp, ""},
       {T::kEnter, ""}},
      // Ctrl-L ends a search and keeps kills apart, as a key of its own.
      {{T::kText, "say it"},
       {T::kEnter, ""},
       {T::kCtrlR, ""},
       {T::kText, "ay"},
       {T::kCtrlL, ""},
       {T::kText, "!"},
       {T::kCtrlW, ""},
       {T::kCtrlL, ""},
       {T::kCtrlW, ""},
       {T::kCtrlY, ""},
       {T::kEnter, ""}},
      // Transposing at the end, and words across marks.
      {{T::kText, "don't a-b"},
       {T::kCtrlT, ""},
       {T::kAltB, ""},
       {T::kAltB, ""},
       {T::kCtrlT, ""},
       {T::kCtrlRight, ""},
       {T::kAltD, ""},
       {T::kEnter, ""}},
  };
  for (std::vector<Token> keys : cases) {
    keys.push_back({Tok::kCtrlD, ""});
    const std::vector<std::string> want = ModelLines(keys);
    EXPECT_EQ(OnTheFullScreen(keys), want) << Describe(keys);
    EXPECT_EQ(InLineMode(keys), want) << Describe(keys);
  }
}

// Past the 100 lines the recall keeps, and at the 255 characters a line
// holds.
TEST(ReadlineDiffTest, TheRecallsHundredLinesAndLongLines) {
  const std::vector<Token> keys = testing::LongKeys();
  const std::vector<std::string> want = ModelLines(keys);
  ASSERT_EQ(want[104], "line 4");
  ASSERT_EQ(want[107].size(), 252u);
  EXPECT_EQ(OnTheFullScreen(keys), want);
  EXPECT_EQ(InLineMode(keys), want);
}

TEST(ReadlineDiffTest, RandomKeysGiveTheModelsLines) {
  std::mt19937 rng(20261226);
  for (int i = 0; i < 300; ++i) {
    const std::vector<Token> keys = RandomKeys(rng, 6, 255);
    const std::vector<std::string> want = ModelLines(keys);
    ASSERT_EQ(OnTheFullScreen(keys), want)
        << "#" << i << ": " << Describe(keys);
    if (i % 5 == 0) {
      ASSERT_EQ(InLineMode(keys), want) << "#" << i << ": " << Describe(keys);
    }
  }
}

}  // namespace
}  // namespace quorvin
