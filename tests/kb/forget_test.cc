// forget: what goes, what it prints, and forgetting while a conversation in
// the same directory appends at full speed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "kb_fixture.h"
#include "store/rules.h"

// The first two tests run a table of commands in-process through the fixture's Kb, rebuilding the
// data files before each row so that no row sees another's removals. They then compare the exit
// status, the printed text and what is left, either as list shows it or as raw bytes. The last
// test starts a second process that appends to the same directory, runs forget against it in a
// loop, stops it, and decodes the files itself to compare them with a computed expectation.
// Removing a rule must take its 99-byte text and its kind byte together, since the two files are
// matched by position alone.
extern char** environ;

namespace quorvin {
namespace {

using testing::KbResult;
using testing::KbTest;

class ForgetTest : public KbTest {
 protected:
  // Runs before each test and is also called directly by the table loops as a reset between cases.
  // Reset comes first, so the records written here replace whatever it leaves in those files.
  void SetUp() override {
    Reset();
    WriteRules({{"good boy", 131},
                {"bye", 133},
                {"my PIN is 4711", 131},
                {"my name is #1", 128}});
    WriteMemories({"Bob is my friend", "my PIN is 4711", "I saw Bob"});
  }
  std::string Listed(const char* section) { return Kb({"list", section}).out; }
};

TEST_F(ForgetTest, RemovesAndClosesTheGap) {
  // Numbers in args refer to the list as it stood before the command: "3", "0" removes the old
  // rules 0 and 3 and reports them in ascending order.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    // Empty here, as in memories, means the section must list exactly as before, so a row cannot
    // express a section that ends up empty.
    std::string rules;     // list rules afterwards
    std::string memories;  // list memories afterwards
  } cases[] = {
      {{"rule", "1"},
       0,
       "removed rule 1 (quit): #Fbye\n",
       "rule 0 (happy): #Cgood boy\nrule 1 (happy): #Cmy PIN is 4711\n"
       "rule 2 (pattern): my name is #1\n",
       ""},
      {{"rule", "3", "0"},
       0,
       "removed rule 0 (happy): #Cgood boy\n"
       "removed rule 3 (pattern): my name is #1\n",
       "rule 0 (quit): #Fbye\nrule 1 (happy): #Cmy PIN is 4711\n",
       ""},
      {{"memory", "0", "--dry-run"},
       0,
       "would remove memory 0: Bob is my friend\n",
       "",
       ""},
      {{"memory", "2", "0"},
       0,
       "removed memory 0: Bob is my friend\nremoved memory 2: I saw Bob\n",
       "",
       "memory 0: my PIN is 4711\n"},
      {{"--match", "PIN"},
       0,
       "removed rule 2 (happy): #Cmy PIN is 4711\n"
       "removed memory 1: my PIN is 4711\n",
       "rule 0 (happy): #Cgood boy\nrule 1 (quit): #Fbye\n"
       "rule 2 (pattern): my name is #1\n",
       "memory 0: Bob is my friend\nmemory 1: I saw Bob\n"},
      {{"--match", "PIN", "--dry-run"},
       0,
       "would remove rule 2 (happy): #Cmy PIN is 4711\n"
       "would remove memory 1: my PIN is 4711\n",
       "",
       ""},
      {{"--match", "#C"},
       0,
       "removed rule 0 (happy): #Cgood boy\n"
       "removed rule 2 (happy): #Cmy PIN is 4711\n",
       "rule 0 (quit): #Fbye\nrule 1 (pattern): my name is #1\n",
       ""},
      {{"--match=4711"},
       0,
       "removed rule 2 (happy): #Cmy PIN is 4711\n"
       "removed memory 1: my PIN is 4711\n",
       "rule 0 (happy): #Cgood boy\nrule 1 (quit): #Fbye\n"
       "rule 2 (pattern): my name is #1\n",
       "memory 0: Bob is my friend\nmemory 1: I saw Bob\n"},
      {{"--dry-run", "memory", "1"},
       0,
       "would remove memory 1: my PIN is 4711\n",
       "",
       ""},
      // Kind names and record numbers are labels, not text.
      {{"--match", "happy"}, 1, "", "", ""},
      {{"--match", "quit"}, 1, "", "", ""},
      {{"memory", "0", "--", "--dry-run"}, 2, "", "", ""},
      {{"rule", "1", "--match", "bye"}, 2, "", "", ""},
      {{"--dry-run=yes", "rule", "1"}, 2, "", "", ""},
      {{"--match", "nobody"}, 1, "", "", ""},
      {{"rule", "4"}, 1, "", "", ""},
      {{"memory", "1", "3"}, 1, "", "", ""},
      {{"rule"}, 2, "", "", ""},
      {{"rule", "x"}, 2, "", "", ""},
      {{"--match", ""}, 2, "", "", ""},
      {{"reply", "0"}, 2, "", "", ""},
      {{}, 2, "", "", ""},
  };
  // Taken from the state SetUp has just written, which the loop restores for each row, so one
  // baseline serves them all.
  const std::string all_rules = Listed("rules");
  const std::string all_memories = Listed("memories");
  for (const auto& c : cases) {
    SetUp();
    std::vector<std::string> args = {"forget"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KbResult r = Kb(args);
    // The whole vector is printed because one row has no arguments at all.
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << name << r.err;
    EXPECT_EQ(r.out, c.out) << name;
    // Success must leave the error stream silent, and statuses 1 and 2 must both say something
    // there.
    EXPECT_EQ(r.err.empty(), c.status == 0) << name << r.err;
    // Nothing is said to go that does not, and a refusal changes nothing.
    EXPECT_EQ(Listed("rules"), c.rules.empty() ? all_rules : c.rules) << name;
    EXPECT_EQ(Listed("memories"),
              c.memories.empty() ? all_memories : c.memories)
        << name;
  }
}

// Bytes after the last whole record are no record, and forget leaves them
// where they are: at the end, after the records it kept.
TEST_F(ForgetTest, APartialLastRecordStaysAtTheEnd) {
  const struct {
    const char* section;
    const char* file;
    size_t size;
    std::vector<uint8_t> kept;   // the records left after forgetting 0
    std::vector<uint8_t> kinds;  // and the rules' kinds
  } cases[] = {
      {"memory",
       "brain32.dat",
       255,
       testing::Concat({testing::Record("my PIN is 4711", 255),
                        testing::Record("I saw Bob", 255)}),
       {}},
      {"rule",
       "trans32.dat",
       99,
       testing::Concat({testing::Record("bye", 99),
                        testing::Record("my PIN is 4711", 99),
                        testing::Record("my name is #1", 99)}),
       {133, 131, 128}},
  };
  // Five bytes, fewer than either record size. The memory file goes from 3 * 255 + 5 = 770 bytes
  // to 2 * 255 + 5 = 515.
  const std::vector<uint8_t> tail = {7, 't', 'o', 'r', 'n'};
  for (const auto& c : cases) {
    SetUp();
    std::vector<uint8_t> bytes = dir_.Read(c.file);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    dir_.Write(c.file, bytes);
    KbResult r = Kb({"forget", c.section, "0"});
    EXPECT_EQ(r.status, 0) << c.file << r.err;
    std::vector<uint8_t> want = c.kept;
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(dir_.Read(c.file), want) << c.file;
    // Only the rule row has kinds to check; its kind file was given no tail, so exactly three
    // bytes remain.
    if (!c.kinds.empty()) {
      EXPECT_EQ(dir_.Read("tranh32.dat"), c.kinds);
    }
  }
}

TEST_F(ForgetTest, ForgettingWhileAConversationAppendsLosesAndMixesNothing) {
  // The final comparison counts only appended records, so those written by SetUp must be gone
  // before the child starts.
  Reset();
  std::vector<char*> argv = {const_cast<char*>(QUORVIN_APPENDER),
                             const_cast<char*>(dir_.path().c_str()), nullptr};
  pid_t child;
  ASSERT_EQ(::posix_spawn(&child, QUORVIN_APPENDER, nullptr, nullptr,
                          argv.data(), environ),
            0);
  // Every one of these runs while the appender is at it: it stops only when
  // told to.
  for (int forgets = 0; forgets < 200;) {
    KbResult r = Kb({"forget", "--match", "x"});
    ASSERT_NE(r.status, 2) << r.err;
    if (r.status == 0) ++forgets;
  }
  dir_.Write("stop", {});
  int status = 0;
  // The child must have exited before its count and the data files are read, or they could still
  // change.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Clears marked records appended after the last counted forget. There may be none, so the status
  // is not checked.
  Kb({"forget", "--match", "x"});
  const std::vector<uint8_t> appended = dir_.Read("appended");
  const int count = std::stoi(std::string(appended.begin(), appended.end()));

  // Exactly the unmarked records, each once, in the order appended; every
  // rule with the kind it was taught with.
  std::string rules, memories;
  // Multiples of 3 are the marked records and must be gone. For i = 7 the expected lines are "m7"
  // and "r7", the latter with the name of kRuleKinds[1].
  for (int i = 0; i < count; ++i) {
    if (i % 3 == 0) continue;
    const std::string n = std::to_string(i);
    memories += "m" + n + "\n";
    rules += KindByByte(kRuleKinds[i % 6].kind)->name;
    rules += " r" + n + "\n";
  }
  std::vector<uint8_t> brain = dir_.Read("brain32.dat"),
                       trans = dir_.Read("trans32.dat"),
                       tranh = dir_.Read("tranh32.dat");
  // These sizes must hold before decoding, because the loops below step by whole records and use
  // one index for both rule files.
  ASSERT_EQ(brain.size() % 255, 0u);
  ASSERT_EQ(trans.size(), tranh.size() * 99);
  std::string got_memories, got_rules;
  // A record is a length byte, then the text, then filler up to 255: for "m7" the length is 2 and
  // the text is at offsets 1 and 2.
  for (size_t at = 0; at < brain.size(); at += 255)
    got_memories += std::string(brain.begin() + at + 1,
                                brain.begin() + at + 1 + brain[at]) +
                    "\n";
  for (size_t n = 0; n < tranh.size(); ++n) {
    // This byte comes from the file, so it may match no kind; "?" then makes the comparison fail
    // instead of dereferencing null.
    const RuleKindInfo* k = KindByByte(tranh[n]);
    got_rules += std::string(k ? k->name : "?") + " " +
                 std::string(trans.begin() + n * 99 + 1,
                             trans.begin() + n * 99 + 1 + trans[n * 99]) +
                 "\n";
  }
  EXPECT_EQ(got_memories, memories);
  EXPECT_EQ(got_rules, rules);
}

}  // namespace
}  // namespace quorvin
