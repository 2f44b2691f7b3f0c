// The model of a shell's line editor that the line editor's differential
// test trusts, checked against the real one: bash's `read -e` in a tmux
// pane, with the system's inputrc and none of the user's, each line read
// put in the history as the program's recall keeps it. Slow (every line
// waits for bash to take the terminal) and tied to the bash installed, so
// it is disabled; after a change to the model or the editor's keys run
//   quorvin_e2e_tests --gtest_also_run_disabled_tests
//   --gtest_filter='ReadlineBashTest.*'
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../screen/readline_model.h"
#include "../support/temp_dir.h"
#include "base/cp437.h"
#include "tmux_terminal.h"

namespace quorvin {
namespace {

using namespace std::chrono_literals;
using testing::Quote;
using testing::Shell;
using testing::Tok;
using testing::Token;

constexpr char kHarness[] = R"(HISTSIZE=100
n=0
while IFS= read -r -e -p "$n> " line; do
  printf '%s\n' "$line" >> "$1"
  [ -n "$line" ] && history -s -- "$line"
  n=$((n+1))
done
echo '<EOF>' >> "$1"
)";

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

// UTF-8 back to code page 437.
std::string Cp437(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len > 1) cp = c & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    int code = UnicodeToCp437(cp);
    out.push_back(code < 0 ? '?' : static_cast<char>(code));
  }
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(Cp437(line));
  return lines;
}

TEST(ReadlineBashTest, DISABLED_TheModelAgreesWithBashReadE) {
  testing::TempDir dir;
  { std::ofstream(dir.File("harness.sh")) << kHarness; }
  const std::string bash = Shell("bash -c 'echo -n $BASH_VERSION'");
  testing::TmuxTerminal term(dir.path());
  // QUORVIN_BASH_SEQUENCES and QUORVIN_BASH_SEED try more or other keys.
  const char* count = std::getenv("QUORVIN_BASH_SEQUENCES");
  const char* seed = std::getenv("QUORVIN_BASH_SEED");
  std::mt19937 rng(seed != nullptr ? std::atoi(seed) : 20261226);
  const int kSequences = count != nullptr ? std::atoi(count) : 60;
  int agreed = 0;
  for (int s = 0; s < kSequences; ++s) {
    const std::vector<Token> keys =
        s == 0 ? testing::LongKeys() : testing::RandomKeys(rng, 6, 255);
    const std::string out = dir.File("out" + std::to_string(s));
    term.Start("env -u INPUTRC HOME=" + Quote(dir.path()) +
               " bash harness.sh " + Quote(out) + "; exec sleep 60");
    const std::string tty =
        Shell("readlink /proc/" + std::to_string(term.PanePid()) +
              "/fd/0 | tr -d '\\n'");
    auto raw = [&] {
      int status = 0;
      Shell("stty -F " + tty + " -a | grep -q -- -icanon", &status);
      return status == 0;
    };
    // One line at a time, each once bash's editor has the terminal: keys
    // typed between two reads would be edited by the terminal itself. And
    // one key at a time, as typed: readline takes text that arrives with
    // the next key in one read as one command with it, which keeps a kill
    // going across the text (a timing of its own that no model follows).
    bool line_start = true;
    int enters = 0;
    for (const Token& t : keys) {
      if (line_start) {
        ASSERT_TRUE(term.WaitFor(raw, 10s)) << term.Text();
        line_start = false;
      }
      term.Keys("-H " + Hex(testing::Bytes({t})));
      std::this_thread::sleep_for(15ms);
      if (t.tok != Tok::kEnter) continue;
      ++enters;
      line_start = true;
      term.WaitFor(
          [&] {
            auto got = Lines(out);
            return static_cast<int>(got.size()) >= enters ||
                   (!got.empty() && got.back() == "<EOF>");
          },
          10s);
      if (!Lines(out).empty() && Lines(out).back() == "<EOF>") break;
    }
    ASSERT_TRUE(term.WaitFor(
        [&] {
          auto got = Lines(out);
          return !got.empty() && got.back() == "<EOF>";
        },
        10s))
        << term.Text();
    const std::vector<std::string> want = testing::ModelLines(keys);
    const std::vector<std::string> got = Lines(out);
    if (got == want) {
      ++agreed;
    } else {
      ADD_FAILURE() << "#" << s << ": " << testing::Describe(keys);
      EXPECT_EQ(got, want);
    }
    term.Stop();
  }
  std::printf("bash %s (its own readline): %d of %d key sequences agreed\n",
              bash.c_str(), agreed, kSequences);
  EXPECT_EQ(agreed, kSequences);
}

}  // namespace
}  // namespace quorvin
