// Whole screens of one run, compared with the goldens under goldens/: the
// characters as a Unicode terminal shows them, then the colour pairs, then
// the cursor. A change anywhere on the screen shows as a diff of the file.
//
// The files write the version as @VERSION@, so that a new version needs no
// new goldens as long as it is as wide as the old one. QUORVIN_UPDATE_GOLDENS=1
// rewrites the files from the program instead of comparing; read the diff
// before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "driver/conversation.h"
#include "driver/layout.h"
#include "testing/memory_console.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using Cause = MemoryConsole::Cause;

std::string Dump(const CellScreen& s) {
  return s.GlyphDump() + "\n" + s.ColorDump() + "\ncursor " +
         std::to_string(s.row()) + "," + std::to_string(s.col()) + " colours " +
         std::to_string(s.fg()) + " on " + std::to_string(s.bg()) + "\n";
}

std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reports each line that differs as it stands, the box characters shown as
// characters rather than escaped bytes.
void ExpectSameLines(const std::string& got, const std::string& want,
                     const std::string& name) {
  const std::vector<std::string> g = Lines(got), w = Lines(want);
  for (size_t i = 0; i < std::max(g.size(), w.size()); ++i) {
    const std::string gl = i < g.size() ? g[i] : "(none)";
    const std::string wl = i < w.size() ? w[i] : "(none)";
    if (gl != wl)
      ADD_FAILURE() << name << ", line " << i + 1 << "\n  golden: " << wl
                    << "\n  shown:  " << gl;
  }
  EXPECT_EQ(got.size(), want.size()) << name;
}

// Compares the screen with the golden file name, or rewrites the file.
void ExpectGolden(const CellScreen& s, const std::string& name) {
  const std::string path = std::string(QUORVIN_GOLDEN_DIR) + "/" + name;
  const std::string version(VERSIONCONST);
  const char* update = std::getenv("QUORVIN_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary)
        << Replaced(Dump(s), version, "@VERSION@");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  ExpectSameLines(Dump(s), Replaced(golden.str(), "@VERSION@", version), name);
}

class GoldenScreensTest : public ::testing::Test {
 protected:
  // A directory as `quorvin -c` leaves it, then one run on typed.
  void Run(const std::string& typed) {
    Globals reset;
    MemoryConsole quiet;
    ASSERT_EQ(RunQuorvin(reset, quiet, fs_, "-c"), 0);
    con_.KeepSnapshots(true);
    con_.Type(typed);
    ASSERT_EQ(RunQuorvin(g_, con_, fs_, ""), 0);
  }
  // The first delay after the last line read: the shutdown screen's.
  const CellScreen* Shutdown() const {
    const CellScreen* found = nullptr;
    bool after_read = false;
    for (const MemoryConsole::Snapshot& s : con_.snapshots()) {
      if (s.cause == Cause::kLineRead) {
        after_read = true;
        found = nullptr;
      } else if (after_read && found == nullptr) {
        found = &s.screen;
      }
    }
    return found;
  }

  MemoryFileSystem fs_;
  Globals g_;
  MemoryConsole con_;
};

TEST_F(GoldenScreensTest, AConversationFromStartUpToTheBanner) {
  Run("#Emy name is \"Bob\"\r");
  ASSERT_EQ(con_.SnapshotCount(Cause::kLineRead), 2);
  ExpectGolden(con_.SnapshotAt(Cause::kDelay, 0), "start_up.screen");
  ExpectGolden(con_.SnapshotAt(Cause::kLineRead, 0), "first_turn.screen");
  ExpectGolden(con_.SnapshotAt(Cause::kLineRead, 1), "after_pattern.screen");
  const CellScreen* shutdown = Shutdown();
  ASSERT_NE(shutdown, nullptr);
  ExpectGolden(*shutdown, "shutdown.screen");
  ExpectGolden(con_.screen(), "banner.screen");
}

// F1 at the second prompt, with a reply shown and a line half typed: the
// help window over both windows, and after any key the screen exactly as
// it was before, cells, colours and cursor.
TEST_F(GoldenScreensTest, TheHelpWindowAndTheScreenItLeaves) {
  con_.KeepKeySnapshots(true);
  // Waits: h e l l o Enter (0-5), a b (6, 7), F1 (8), the key that closes
  // the help (9), then the line goes on (10).
  Run("hello\rab\x1bOPzc\r#Fbye\r");
  const CellScreen& before_f1 = con_.SnapshotAt(Cause::kKeyWait, 8);
  const CellScreen& help = con_.SnapshotAt(Cause::kKeyWait, 9);
  const CellScreen& after = con_.SnapshotAt(Cause::kKeyWait, 10);
  ExpectGolden(help, "help_open.screen");
  ExpectGolden(after, "help_closed.screen");
  EXPECT_EQ(Dump(after), Dump(before_f1));
  EXPECT_EQ(after.RowText(kEchoAt.row).substr(kEchoAt.col - 1, 3), "ab ");
}

}  // namespace
}  // namespace quorvin
