// The locks of the real programs: first runs started together, a first run
// killed beside another, every lock wait ended by a signal, the one lock
// order as strace sees it, the system calls of a class-rule turn, and a
// last sync that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "program_fixture.h"
#include "tmux_terminal.h"

namespace quorvin {
namespace {

using testing::HaveCommand;
using testing::kProgram;
using testing::Quote;
using testing::Shell;
using testing::TempDir;

const std::string kTool = QUORVIN_KB_BINARY;
const char* const kFiles[] = {"brain32.dat", "trans32.dat", "tranh32.dat",
                              "talk32.dat"};
// ptrace keeps the leak check from running; leaks are checked untraced.
const std::string kUntraced = "ASAN_OPTIONS=detect_leaks=0 ";

std::string Text(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

// The texts of brain32.dat's whole records.
std::set<std::string> Memories(const TempDir& dir) {
  const std::vector<uint8_t> b = dir.Read("brain32.dat");
  std::set<std::string> out;
  for (size_t i = 0; i + 255 <= b.size(); i += 255)
    out.emplace(b.begin() + i + 1,
                b.begin() + i + 1 + std::min<int>(b[i], 254));
  return out;
}

std::map<std::string, std::vector<uint8_t>> Snapshot(const TempDir& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const char* f : kFiles)
    if (dir.Exists(f)) out[f] = dir.Read(f);
  return out;
}

bool StraceWorks() {
  if (!HaveCommand("strace")) return false;
  int status = -1;
  Shell("strace -o /dev/null true >/dev/null 2>&1", &status);
  return status == 0;
}

// n first runs started at once in a new directory, each typing its own
// lines in line mode: every run ends well and every line is kept.
TEST(LocksTest, FirstRunsStartedTogetherAllSucceedAndKeepEveryLine) {
  for (int n : {2, 4, 8}) {
    for (int round = 0; round < 5; ++round) {
      TempDir dir;
      std::string script = "cd " + Quote(dir.path()) + " && for i in";
      for (int i = 0; i < n; ++i) script += " " + std::to_string(i);
      script += "; do (printf \"run $i one\\nrun $i two\\n\" | " + kProgram +
                " >/dev/null 2>err$i; echo $? > rc$i) & done; wait";
      Shell(script);
      std::set<std::string> memories = Memories(dir);
      for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        SCOPED_TRACE(std::to_string(n) + " runs, round " +
                     std::to_string(round) + ", run " + id);
        EXPECT_EQ(Text(dir.Read("rc" + id)), "0\n");
        EXPECT_EQ(Text(dir.Read("err" + id)), "");
        EXPECT_EQ(memories.count("run " + id + " one"), 1u);
        EXPECT_EQ(memories.count("run " + id + " two"), 1u);
      }
      EXPECT_EQ(
          Shell(Quote(kTool) + " -C " + Quote(dir.path()) + " check 2>&1"),
          "no problems\n");
    }
  }
}

// A first run killed at a random moment while another starts beside it:
// the other keeps its lines, and the persona is whole.
TEST(LocksTest, AFirstRunKilledBesideAnotherLeavesAWholePersona) {
  std::mt19937 random(21);
  for (int round = 0; round < 30; ++round) {
    TempDir dir;
    const int delay_us = static_cast<int>(random() % 40000);
    Shell("cd " + Quote(dir.path()) + " && (printf 'doomed\\n' | " + kProgram +
          " >/dev/null 2>&1 & victim=$!; (printf 'kept one\\nkept two\\n' | " +
          kProgram + " >/dev/null 2>err; echo $? > rc) & survivor=$!; " +
          "sleep " + std::to_string(delay_us / 1e6) +
          "; kill -KILL $victim; wait $survivor) 2>/dev/null");
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    EXPECT_EQ(Text(dir.Read("rc")), "0\n") << Text(dir.Read("err"));
    const std::set<std::string> memories = Memories(dir);
    EXPECT_EQ(memories.count("kept one"), 1u);
    EXPECT_EQ(memories.count("kept two"), 1u);
    EXPECT_EQ(Shell(Quote(kTool) + " -C " + Quote(dir.path()) + " check 2>&1"),
              "no problems\n");
    for (const char* f : kFiles) EXPECT_TRUE(dir.Exists(f)) << f;
  }
}

// A first run killed alone at a random moment: the next program finds no
// persona (and sets one up) or a whole one, never a part of one.
TEST(LocksTest, AFirstRunKilledAloneLeavesNoneOrAWholePersona) {
  std::mt19937 random(2);
  int none = 0, whole = 0;
  for (int round = 0; round < 30; ++round) {
    TempDir dir;
    const int delay_us = static_cast<int>(random() % 30000);
    Shell("cd " + Quote(dir.path()) + " && (printf 'doomed\\n' | " + kProgram +
          " >/dev/null 2>&1 & victim=$!; sleep " +
          std::to_string(delay_us / 1e6) +
          "; kill -KILL $victim; wait $victim) 2>/dev/null");
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    // The tool rolls back what the killed run left before it looks.
    const std::string said =
        Shell(Quote(kTool) + " -C " + Quote(dir.path()) + " check 2>&1");
    int there = 0;
    for (const char* f : kFiles) there += dir.Exists(f) ? 1 : 0;
    EXPECT_TRUE(there == 0 || there == 4) << there << " files\n" << said;
    if (there == 4) {
      EXPECT_EQ(said, "no problems\n");
    }
    (there == 0 ? none : whole) += 1;
    EXPECT_FALSE(dir.Exists("quorvin.journal"));
  }
  // How often each came about, for the record: where the kill lands
  // decides it.
  RecordProperty("none", none);
  RecordProperty("whole", whole);
}

// Every lock wait of a conversation ends at once at SIGINT, SIGTERM or
// SIGHUP, with the signal's status, the files as they were and one line
// for what was not kept.
TEST(LocksTest, ASignalEndsEveryLockWaitAndSaysWhatWasNotKept) {
  if (!HaveCommand("flock")) GTEST_SKIP() << "flock(1) is needed";
  struct WaitCase {
    const char* name;
    const char* held;  // what another program holds exclusive
    const char* typed;
    const char* signal;
    int number;
    const char* line;
    bool hot_journal = false;  // a rewrite killed before, to roll back
  };
  const WaitCase cases[] = {
      {"teaching a rule", "trans32.dat", "#Anew rule", "INT", 2,
       "quorvin: trans32.dat: interrupted while waiting for its lock; the "
       "rule was not kept\n"},
      {"editing a reply", "talk32.dat", "#1hi", "TERM", 15,
       "quorvin: talk32.dat: interrupted while waiting for its lock; the "
       "reply was not kept\n"},
      {"filing a line", "brain32.dat", "nothing known", "HUP", 1,
       "quorvin: brain32.dat: interrupted while waiting for its lock; the "
       "line was not kept\n"},
      {"the rule scan", "trans32.dat", "nothing known", "TERM", 15,
       "quorvin: trans32.dat: interrupted while waiting for its lock; the "
       "line was not answered\n"},
      {"opening the directory", ".", "nothing known", "INT", 2,
       "quorvin: .: interrupted while waiting for its lock; nothing was "
       "read\n"},
      // The start-up's recovery waits for every file's lock.
      {"rolling a journal back", "brain32.dat", "nothing known", "TERM", 15,
       "quorvin: brain32.dat: interrupted while waiting for its lock; "
       "nothing was read\n",
       true},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Shell("cd " + Quote(dir.path()) + " && printf 'first\\n#Cfine\\n' | " +
          kProgram + " >/dev/null 2>&1");
    if (c.hot_journal) {
      if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
      // Killed at its first cut, after the journal: the journal is
      // whole, the files as they were.
      Shell(
          "cd " + Quote(dir.path()) + " && " + kUntraced +
          "strace -f -o /dev/null -e inject=ftruncate:signal=SIGKILL:when=1 " +
          Quote(kTool) + " forget --match first >/dev/null 2>&1");
      ASSERT_TRUE(dir.Exists("quorvin.journal"));
    }
    const auto before = Snapshot(dir);
    const std::string out = Shell(
        // -o: the lock stays with flock(1), and goes when it is killed.
        "cd " + Quote(dir.path()) + " && { flock -o -x " + c.held +
        " sleep 60 >/dev/null 2>&1 & holder=$!; sleep 0.3; printf '" + c.typed +
        "\\n' | " + kProgram +
        " >/dev/null 2>err & program=$!; sleep 0.8; kill -" + c.signal +
        " $program; started=$(date +%s); wait $program; echo $?; "
        "echo $(( $(date +%s) - started )); kill $holder; } 2>/dev/null");
    std::istringstream said(out);
    int status = -1, seconds = -1;
    said >> status >> seconds;
    EXPECT_EQ(status, 128 + c.number);
    // Ended without waiting for the holder, who keeps the lock a minute.
    EXPECT_LT(seconds, 30);
    // Past half a second the wait is said, before its end.
    EXPECT_EQ(Text(dir.Read("err")), "quorvin: " + std::string(c.held) +
                                         ": waiting for its lock\n" + c.line);
    EXPECT_EQ(Snapshot(dir), before);
    EXPECT_EQ(dir.Exists("quorvin.journal"), c.hot_journal);
  }
}

// A lock held past half a second is said once while it is waited for, by
// the conversation and the tool alike, and the step then goes on; a lock
// held for a rewrite's moment says nothing.
TEST(LocksTest, AWaitPastAMomentIsSaidAndTheStepThenGoesOn) {
  if (!HaveCommand("flock")) GTEST_SKIP() << "flock(1) is needed";
  struct HoldCase {
    const char* name;
    const char* held;
    const char* hold_seconds;
    const char* command;  // run in the persona's directory
    const char* said;     // standard error
  };
  const std::string line = "printf 'a new line\\n' | " + kProgram;
  const std::string forget = Quote(kTool) + " forget --match first";
  const HoldCase cases[] = {
      {"the rule scan", "trans32.dat", "1.2", line.c_str(),
       "quorvin: trans32.dat: waiting for its lock\n"},
      {"filing the line", "brain32.dat", "1.2", line.c_str(),
       "quorvin: brain32.dat: waiting for its lock\n"},
      {"the tool's rewrite", "brain32.dat", "1.2", forget.c_str(),
       "quorvin-kb: brain32.dat: waiting for its lock\n"},
      {"a moment's hold", "trans32.dat", "0.1", line.c_str(), ""},
      {"a moment's hold for the tool", "brain32.dat", "0.1", forget.c_str(),
       ""},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Shell("cd " + Quote(dir.path()) + " && printf 'first\\n' | " + kProgram +
          " >/dev/null 2>&1");
    int status = -1;
    // The command starts once the holder has the lock.
    Shell("cd " + Quote(dir.path()) + " && { flock -x " + c.held + " sleep " +
              c.hold_seconds + " & while flock -n " + c.held +
              " true; do sleep 0.01; done; " + c.command +
              " >/dev/null 2>err; status=$?; wait; exit $status; }",
          &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Text(dir.Read("err")), c.said);
    const std::set<std::string> kept = Memories(dir);
    if (std::string(c.command) == line) {
      EXPECT_EQ(kept, (std::set<std::string>{"first", "a new line"}));
    } else {
      EXPECT_EQ(kept, std::set<std::string>{});
    }
  }
}

// One trace of flock calls: for each process, the file each call named and
// what it asked.
struct Flock {
  std::string pid, file, op;
};
std::vector<Flock> Flocks(const std::string& log) {
  std::vector<Flock> out;
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    const size_t call = l.find("flock(");
    if (call == std::string::npos) continue;
    const size_t open = l.find('<', call), close = l.find('>', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string path = l.substr(open + 1, close - open - 1);
    path = path.substr(path.rfind('/') + 1);
    Flock f{l.substr(0, l.find(' ')), path, l.substr(close + 3)};
    f.op = f.op.substr(0, f.op.find(')'));
    if (l.find("= 0") == std::string::npos) continue;
    out.push_back(f);
  }
  return out;
}

// The one lock order, as strace shows the real programs keep it: the
// directory, trans32.dat, brain32.dat, talk32.dat; tranh32.dat never locked
// on its own; and a rewrite holding every file's lock at once.
TEST(LocksTest, EveryProgramTakesItsLocksInTheOneOrder) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const std::string log = dir.File("log");
  const std::string traced =
      kUntraced + "strace -f -y -o " + Quote(log) + " -a1 -e trace=flock ";
  const std::string cd = "cd " + Quote(dir.path()) + " && ";
  const std::string steps[] = {
      // A first run, a turn of each kind, a recall and a reply edit.
      cd +
          "printf '#Asad day\\nsad day\\n#Emy name is \"x\"\\nmy name is "
          "bo\\n#1hello\\nfiled line\\n' | " +
          traced + kProgram + " >/dev/null 2>&1",
      cd + traced + Quote(kTool) + " forget --match 'filed' >/dev/null 2>&1",
      cd + "printf '{\"type\":\"memory\",\"n\":0,\"text\":\"m\"}\\n' | " +
          traced + Quote(kTool) + " import - >/dev/null 2>&1",
      cd + traced + kProgram + " -c </dev/null >/dev/null 2>&1",
  };
  const std::map<std::string, int> rank = {
      {dir.path().substr(dir.path().rfind('/') + 1), 0},
      {"trans32.dat", 1},
      {"brain32.dat", 2},
      {"talk32.dat", 3}};
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    Shell(step);
    const std::vector<Flock> flocks = Flocks(Shell("cat " + Quote(log)));
    ASSERT_FALSE(flocks.empty());
    std::map<std::string, std::set<std::string>> held;  // by process
    bool all_files_at_once = false;
    for (const Flock& f : flocks) {
      EXPECT_NE(f.file, "tranh32.dat") << "tranh32.dat has no lock of its own";
      std::set<std::string>& h = held[f.pid];
      if (f.op.find("LOCK_UN") != std::string::npos) {
        h.erase(f.file);
        continue;
      }
      ASSERT_TRUE(rank.count(f.file)) << f.file;
      if (h.count(f.file)) continue;  // a conversion of one held
      for (const std::string& other : h)
        EXPECT_LT(rank.at(other), rank.at(f.file))
            << f.file << " taken while " << other << " was held";
      h.insert(f.file);
      if (h.count("trans32.dat") && h.count("brain32.dat") &&
          h.count("talk32.dat"))
        all_files_at_once = true;
    }
    // Every step but the conversation rewrites, under every file's lock.
    if (step.find(" forget ") != std::string::npos ||
        step.find(" import ") != std::string::npos ||
        step.find(" -c ") != std::string::npos) {
      EXPECT_TRUE(all_files_at_once);
    }
  }
}

// A class-rule turn's system calls after the line is read, before the
// reply is written, the follow of a replaced talk32.dat included: at most 6
// in a settled directory (the lock, one look at the directory that serves
// the rule scan and the reply, the two rule reads, the unlock, the reply's
// read), 7 with the reply's write; at most 9 in one just changed (each name
// looked at, the stamp not asked again before it could be settled).
TEST(LocksTest, AClassRuleTurnMakesAtMostSevenSystemCalls) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct BudgetCase {
    const char* what;
    const char* wait;  // between the first run and the traced one
    int budget;
  };
  // The directory's stamp is trusted only once its last change is some
  // seconds old; until then each pass looks at the names themselves.
  const BudgetCase cases[] = {
      {"settled", "sleep 3.5", 6},
      {"just changed", "true", 9},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Shell("cd " + Quote(dir.path()) + " && printf '#Ai am sad\\n' | " +
          kProgram + " >/dev/null 2>&1");
    Shell(c.wait);
    const std::string log = dir.File(
        "../" + dir.path().substr(dir.path().rfind('/') + 1) + ".trace");
    Shell("cd " + Quote(dir.path()) + " && printf 'i am sad\\ni am sad\\n' | " +
          kUntraced + "strace -o " + Quote(log) + " " + kProgram +
          " >/dev/null 2>&1");
    std::istringstream lines(Shell("cat " + Quote(log)));
    Shell("rm -f " + Quote(log));
    std::vector<int> turns;
    bool in_turn = false;
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind("read(0,", 0) == 0) {
        in_turn = true;
        turns.push_back(0);
        continue;
      }
      if (!in_turn) continue;
      if (l.rfind("write(1,", 0) == 0) {
        // The next turn of the same read begins after this reply.
        turns.push_back(0);
        continue;
      }
      if (l.rfind("poll(", 0) == 0) break;
      ++turns.back();
    }
    // Two turns, and the count after the last reply is not a turn.
    ASSERT_GE(turns.size(), 3u);
    for (size_t t = 0; t + 1 < turns.size() && t < 2; ++t)
      EXPECT_LE(turns[t], c.budget) << "turn " << t;
  }
}

// A directory sync that fails after the journal's removal: the change is
// made, and said not to be done.
TEST(LocksTest, AFailedLastSyncIsNoSuccess) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct SyncCase {
    const char* name;
    std::string command;  // run in the directory
    bool set_up;          // the persona is there first
    std::string line;
  };
  const SyncCase cases[] = {
      {"forget", Quote(kTool) + " -C . forget --match filed", true,
       "quorvin-kb: .: Input/output error: the change is made but may not "
       "survive a power cut\n"},
      {"reset", kProgram + " -c", true,
       "quorvin: .: Input/output error: the change is made but may not "
       "survive a power cut\n"},
      {"first run", kProgram, false,
       "quorvin: .: Input/output error: the change is made but may not "
       "survive a power cut\n"},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string cd = "cd " + Quote(dir.path()) + " && ";
    auto prepare = [&] {
      Shell(cd + "rm -f *.dat");
      if (c.set_up)
        Shell(cd + "printf 'filed line\\n' | " + kProgram + " >/dev/null 2>&1");
    };
    // Which fsync is the last: the one after the journal is gone.
    prepare();
    Shell(cd + kUntraced + "strace -f -o " + Quote(dir.File("log")) +
          " -e trace=fsync " + c.command + " </dev/null >/dev/null 2>&1");
    int syncs = 0;
    std::istringstream lines(Text(dir.Read("log")));
    for (std::string l; std::getline(lines, l);)
      syncs += l.find("fsync(") != std::string::npos ? 1 : 0;
    ASSERT_GT(syncs, 0);
    prepare();
    int status = -1;
    Shell(cd + kUntraced +
              "strace -f -o /dev/null -e inject=fsync:error=EIO:when=" +
              std::to_string(syncs) + " " + c.command +
              " </dev/null >/dev/null 2>err; exit $?",
          &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Text(dir.Read("err")), c.line);
    EXPECT_FALSE(dir.Exists("quorvin.journal"));
  }
}

}  // namespace
}  // namespace quorvin
