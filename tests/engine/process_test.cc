// PROCESS end to end on real data files in a temporary directory.
#include "engine/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "base/stop.h"
#include "engine/memory_lookup.h"
#include "engine/pattern.h"
#include "engine/recall_chain.h"
#include "engine/similarity.h"
#include "store/config.h"
#include "store/posix_file.h"
#include "testing/memory_console.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

// Where these tests have PROCESS show a taught pattern: not where the
// program shows it, so a place fixed inside PROCESS shows up.
constexpr ScreenPos kShowAt = {20, 7};

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : fs_(dir_.path()) {
    OpenDataFiles(fs_, files_);
    CONFIG(fs_, files_);
  }

  // Runs one line; last_ holds the line as PROCESS left it.
  int Say(const std::string& text) {
    last_ = ShortString<99>(text);
    return PROCESS(last_, files_, con_, kShowAt);
  }
  void Teach(const std::string& command) { Say(command); }
  void Remember(const std::string& line) {
    PUTREC(files_.BRAINFILE, LASTREC(files_, 2), ShortString<99>(line));
  }
  std::string Talk(int16_t k) {
    Str255 reply;
    GETREC(files_.TALKFILE, k, reply);
    return reply.str();
  }
  RULESOBJECT Rule(int16_t n) {
    RULESOBJECT rule;
    GETREC(files_, n, rule);
    return rule;
  }

  testing::TempDir dir_;
  PosixFileSystem fs_;
  FILESOBJECT files_;
  MemoryConsole con_;
  ShortString<99> last_;
};

TEST_F(ProcessTest, NothingKnownYieldsZeroAndLeavesTheLine) {
  EXPECT_EQ(Say("hello"), 0);
  EXPECT_EQ(last_.view(), "hello");
  EXPECT_EQ(Say(""), 0);
}

TEST_F(ProcessTest, TeachingAClassRuleYieldsItsCodeAndStoresIt) {
  struct Case {
    const char* command;
    int code;
    uint8_t kind;
  };
  const Case cases[] = {{"#Asad thing", 2, kSadRule},
                        {"#Bvery sad", 3, kVerySadRule},
                        {"#Chappy thing", 4, kHappyRule},
                        {"#Dvery happy", 5, kVeryHappyRule},
                        {"#Fbye bye", 6, kQuitRule}};
  int16_t n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Say(c.command), c.code) << c.command;
    EXPECT_EQ(last_.view(), c.command);  // the line itself is not changed
    RULESOBJECT rule = Rule(n++);
    EXPECT_EQ(rule.TEXT.view(), std::string(c.command).substr(2));
    EXPECT_EQ(rule.KIND, c.kind);
  }
  EXPECT_EQ(LASTREC(files_, 1), 5);
  EXPECT_EQ(dir_.Read("trans32.dat").size(), 5u * 99);
  EXPECT_EQ(dir_.Read("tranh32.dat").size(), 5u);
}

TEST_F(ProcessTest, ATaughtRuleAppliesToTheLineAndItsBeginning) {
  EXPECT_EQ(Say("#Cgood boy"), 4);
  EXPECT_EQ(Say("good boy"), 4);
  EXPECT_EQ(Say("good"), 4);
  EXPECT_EQ(Say("good girl"), 0);  // 6 of 9
}

TEST_F(ProcessTest, ABlankAfterTheCommandLetterBelongsToTheRule) {
  Say("#C good boy");
  EXPECT_EQ(Rule(0).TEXT.view(), " good boy");
  EXPECT_EQ(Say("good boy"), 0);  // 12.5
}

TEST_F(ProcessTest, ScoresAtTheThresholdDoNotApply) {
  Say("#Aabcdefgh");
  EXPECT_EQ(Say("abcdX"), 0);   // 4 of 5: exactly 80
  EXPECT_EQ(Say("abcdeX"), 2);  // 5 of 6: 83.33
}

TEST_F(ProcessTest, LinesThatAreNoCommand) {
  for (const char* line : {"#", "#6", "#a", "#G", "# A"}) {
    EXPECT_EQ(Say(line), 0) << line;
  }
  EXPECT_EQ(LASTREC(files_, 1), 0);
  EXPECT_EQ(Talk(0), "Hello and welcome to Quorvin");
}

TEST_F(ProcessTest, ReplyEditsReplaceACannedReply) {
  EXPECT_EQ(Say("#1Hi there #VER"), -1);
  EXPECT_EQ(Talk(0), "Hi there #VER");
  EXPECT_EQ(Say("#3"), -1);
  EXPECT_EQ(Talk(2), "");
  EXPECT_EQ(Say("#5Wonderful"), -1);
  EXPECT_EQ(Talk(4), "Wonderful");
  EXPECT_EQ(dir_.Read("talk32.dat").size(), 1275u);
}

TEST_F(ProcessTest, AnEmptyClassRuleNeverScores) {
  EXPECT_EQ(Say("#A"), 2);
  EXPECT_EQ(Rule(0).TEXT.length(), 0);
  EXPECT_EQ(Say("anything"), 0);
  EXPECT_EQ(Say(""), 0);
}

struct BestCase {
  std::vector<std::string> lessons;
  std::string line;
  int code;
};

TEST_F(ProcessTest, TheBestScoringRuleDecides) {
  const BestCase cases[] = {
      {{"#Chello", "#Fbye"}, "hello", 4},
      {{"#Fbye", "#Chello"}, "hello", 4},
      {{"#Chello", "#Fbye"}, "bye", 6},
      {{"#Fbye", "#Chello"}, "bye", 6},
      {{"#Cgood", "#Agood"}, "good", 4},  // equal later score does not raise
      {{"#Chello there", "#Ahello thera"}, "hello there", 4},
      {{"#Ahello thera", "#Chello there"}, "hello there", 4},
      // A command line goes through the scan with its "#" and letter.
      {{"#F#Cgo"}, "#Cgo", 6},
  };
  for (const BestCase& c : cases) {
    CONFIG(fs_, files_);
    for (const auto& l : c.lessons) Teach(l);
    EXPECT_EQ(Say(c.line), c.code) << c.line << " after " << c.lessons[0];
  }
}

TEST_F(ProcessTest, TeachingAQuitRuleEndsAtOnce) { EXPECT_EQ(Say("#Fbye"), 6); }

TEST_F(ProcessTest, RecallReplacesTheLineWithTheLatestMatch) {
  Teach("#Emy name is \"Sam\"");
  Remember("Bob is my friend");
  Remember("I saw Bob");
  EXPECT_EQ(Say("my name is Bob"), 1);
  EXPECT_EQ(last_.view(), "I saw Bob");
  EXPECT_EQ(Say("my name is Bobby"), 0);
  EXPECT_EQ(last_.view(), "my name is Bobby");
}

TEST_F(ProcessTest, TeachingAPatternShowsItAndAnswersWithTheSample) {
  con_.screen().SetForeground(7);
  con_.screen().SetBackground(1);
  EXPECT_EQ(Say("#Emy name is \"Bob\""), 1);
  EXPECT_EQ(last_.view(), "my name is \"Bob\"");
  RULESOBJECT rule = Rule(0);
  EXPECT_EQ(rule.TEXT.view(), "my name is #1");
  EXPECT_EQ(rule.KIND, kPatternRule);
  EXPECT_EQ(con_.screen().RowText(kShowAt.row).substr(kShowAt.col - 2, 15),
            " my name is #1 ");
  EXPECT_EQ(con_.screen().RowColors(kShowAt.row).substr(2 * kShowAt.col - 2, 2),
            "71");
}

TEST_F(ProcessTest, ASecondPatternOverwritesOnlyItsOwnLength) {
  Say("#E" + std::string(27, 'a') + " \"x\"");  // 30-character pattern
  Say("#E" + std::string(17, 'b') + " \"y\"");  // 20 characters
  EXPECT_EQ(con_.screen().RowText(kShowAt.row).substr(kShowAt.col - 1, 30),
            std::string(17, 'b') + " #1" + std::string(7, 'a') + " #1");
}

TEST_F(ProcessTest, AClassRuleAfterARecallStillSetsTheCode) {
  Teach("#Emy name is \"x\"");
  Teach("#AI saw Bob");
  Remember("I saw Bob");
  // Rule 1 is compared with the recalled line and scores 100.
  EXPECT_EQ(Say("my name is Bob"), 2);
  EXPECT_EQ(last_.view(), "I saw Bob");
}

TEST_F(ProcessTest, APatternRuleTakesPartInTheBestScore) {
  Teach("#Ahello wor");          // 9 of 11: 81.8, applies
  Teach("#Ehello world \"x\"");  // "hello world #1" scores 100
  Teach("#Chello worl");         // 90.9, below the pattern: no effect
  EXPECT_EQ(Say("hello world"), 2);
}

TEST_F(ProcessTest, ARuleWithoutItsKindNeverApplies) {
  Teach("#Chello");
  auto trans = dir_.Read("trans32.dat");
  dir_.Write("trans32.dat",
             testing::Concat({trans, testing::Record("bye", 99)}));
  EXPECT_EQ(Say("bye"), 0);
  EXPECT_EQ(Say("hello"), 4);
}

TEST_F(ProcessTest, EveryTurnRereadsTheRuleFileInChunks) {
  MemoryFileSystem mem;
  FILESOBJECT files;
  OpenDataFiles(mem, files);
  CONFIG(mem, files);
  for (int i = 0; i < 2000; ++i) {
    RULESOBJECT rule;
    rule.TEXT = Str255("rule " + std::to_string(i));
    rule.KIND = kSadRule;
    PUTREC(files, LASTREC(files, 1), rule);
  }
  ShortString<99> line("rule 1999");
  const int before = mem.File("trans32.dat").reads;
  EXPECT_EQ(PROCESS(line, files, con_, kShowAt), 2);
  const int during = mem.File("trans32.dat").reads - before;
  EXPECT_GE(during, 1);
  EXPECT_LE(during, 5);  // 2000 records in a few large reads
  PROCESS(line, files, con_, kShowAt);
  EXPECT_EQ(mem.File("trans32.dat").reads - before, 2 * during);
}

TEST_F(ProcessTest, AMissingRuleFileStoresNothingButKeepsTheCode) {
  MemoryFileSystem mem;
  FILESOBJECT files;
  OpenDataFiles(mem, files);
  ShortString<99> line("#Chello");
  EXPECT_EQ(PROCESS(line, files, con_, kShowAt), 4);
  EXPECT_FALSE(mem.Exists("trans32.dat"));
}

TEST_F(ProcessTest, ANinetyNineCharacterLineAgainstANinetyNineCharacterRule) {
  RULESOBJECT rule;
  rule.TEXT = Str255(std::string(99, 'k'));
  rule.KIND = kSadRule;
  PUTREC(files_, 0, rule);
  // The 99th character is not on disk and matches nothing: 98 of 99.
  EXPECT_EQ(Say(std::string(99, 'k')), 2);
  EXPECT_EQ(Say(std::string(98, 'k') + "z"), 2);
}

// What lies after a 99-character rule's 98 stored characters (the next
// rule's length byte, here 99, which is 'c') is not its 99th character: the
// sad rule ties with the happy one before it and so does not apply.
TEST_F(ProcessTest, TheByteAfterARulesTextIsNotPartOfIt) {
  const struct {
    std::string text;
    uint8_t kind;
  } rules[] = {
      {std::string(98, 'k'), kHappyRule},
      {std::string(98, 'k') + "z", kSadRule},
      {std::string(99, 'q'), kHappyRule},
  };
  for (int16_t n = 0; n < 3; ++n) {
    RULESOBJECT rule;
    rule.TEXT = Str255(rules[n].text);
    rule.KIND = rules[n].kind;
    PUTREC(files_, n, rule);
  }
  EXPECT_EQ(Say(std::string(98, 'k') + "c"), kHappyCode);
  EXPECT_EQ(Say(std::string(98, 'k')), kHappyCode);
}

// A rule is never half visible: when one of its two halves could not be
// written, the scan applies neither, and the rules taught after it work.
TEST_F(ProcessTest, ARuleWithARefusedHalfNeverApplies) {
  for (const char* refused : {"tranh32.dat", "trans32.dat"}) {
    MemoryFileSystem mem;
    FILESOBJECT files;
    OpenDataFiles(mem, files);
    CONFIG(mem, files);
    auto say = [&](const char* text) {
      ShortString<99> line(text);
      return PROCESS(line, files, con_, kShowAt);
    };
    mem.File(refused).refuse_writes = true;
    EXPECT_EQ(say("#Ahello there"), kSadCode) << refused;  // as taught
    EXPECT_EQ(say("hello there"), kNothing) << refused;
    mem.File(refused).refuse_writes = false;
    EXPECT_EQ(say("#Cfine day"), kHappyCode) << refused;
    EXPECT_EQ(say("fine day"), kHappyCode) << refused;
    EXPECT_EQ(say("hello there"), kNothing) << refused;
  }
}

TEST_F(ProcessTest, ARecallBetweenTwoPatternRulesMakesTheSecondWordFresh) {
  // Rule 0 recalls "Bob likes Tom?", and rule 1 captures "Tom" from that:
  // the last record holding Tom before a blank is record 0, not record 1.
  Teach("#Emy name is \"x\"");
  Teach("#EBob likes \"x\"?");
  Remember("Tom is here");
  Remember("Bob likes Tom?");
  EXPECT_EQ(Say("my name is Bob"), 1);
  EXPECT_EQ(last_.view(), "Tom is here");
}

TEST_F(ProcessTest, TheSamePatternIsFittedAgainAfterARecall) {
  // Both rules are "#1 is here now". Rule 0 captures Bob and recalls record
  // 1; rule 1 then captures Tom from the recalled line, and Tom's latest
  // record is 2.
  Teach("#E\"x\" is here now");
  Teach("#E\"x\" is here now");
  Remember("nothing");
  Remember("Tom is here Bob");
  Remember("Tom was here");
  EXPECT_EQ(Say("Bob is here now"), 1);
  EXPECT_EQ(last_.view(), "Tom was here");
}

TEST_F(ProcessTest, ALineAppendedByAnotherProcessIsSeenByTheNextTurn) {
  Teach("#Emy name is \"x\"");
  Remember("Bob was here");
  EXPECT_EQ(Say("my name is Bob"), 1);
  EXPECT_EQ(last_.view(), "Bob was here");
  const pid_t child = ::fork();
  if (child == 0) {
    PosixFileSystem fs(dir_.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255("I saw Bob"));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(Say("my name is Bob"), 1);
  EXPECT_EQ(last_.view(), "I saw Bob");
}

// The rule scan as its steps read, rule by rule, each captured word looked
// up with a FINDIT of its own: what PROCESS must answer for a line that is
// no command.
int16_t PlainScan(ShortString<99>& line, FILESOBJECT& files) {
  int16_t code = 0;
  double best = 0.0;
  const int16_t rules = LASTREC(files, 1);
  for (int16_t n = 0; n < rules; ++n) {
    RULESOBJECT rule;
    GETREC(files, n, rule);
    const double score =
        CHECKSIM(Str255(line), Str255(rule.TEXT).Sub(1, line.length()));
    if (score > best) {
      best = score;
      if (best > GOODSIM && IsClassRule(rule.KIND)) code = ClassCode(rule.KIND);
    }
    if (rule.KIND != kPatternRule) continue;
    Str255 captured;
    STRI2TXT(Str255(rule.TEXT), Str255(line), captured);
    const int16_t found =
        captured.empty() ? -1 : FINDIT(captured, 0, files.BRAINFILE);
    if (found < 0) continue;
    GETREC(files.BRAINFILE, found, line);
    code = kReplyReady;
  }
  return code;
}

struct ScanCase {
  const char* what;
  std::vector<std::pair<std::string, uint8_t>> rules;
  std::vector<std::string> brain;  // empty strings are filler lines
  std::string line;
  int code;  // what both scans answer
};

std::string Names(int from, int count) {
  std::string s;
  for (int k = from; k < from + count; ++k)
    s += (s.empty() ? "" : " ") + std::string(1, static_cast<char>('A' + k));
  return s;
}

// A pattern that takes word k (0-based) of an n-word line of one letter
// each.
std::string TakeWord(int k, int n) {
  std::string words = Names(0, n);
  words.replace(2 * k, 1, "#1");
  return words;
}

std::vector<std::string> Lines(int n,
                               std::vector<std::pair<int, std::string>> at) {
  std::vector<std::string> lines(n);
  for (int i = 0; i < n; ++i) lines[i] = "filler line " + std::to_string(i);
  for (auto& [k, text] : at) lines[k] = text;
  return lines;
}

// A recall chain: the line "c0000?xxx..." (99 characters) fits every
// pattern rule "#1?xxx...", which captures its first word; the latest
// record that holds word j is record j, whose first 99 characters are the
// line of word j + 1. Each link changes the line.
std::string ChainWord(int j) {
  char w[16];
  std::snprintf(w, sizeof w, "c%04d", j);
  return w;
}
std::string ChainLine(int j) {
  std::string line = ChainWord(j) + "?";
  return line + std::string(99 - line.size(), 'x');
}
std::string ChainPattern() { return "#1?" + std::string(93, 'x'); }
// Record j of the chain; prefix comes before the word it holds.
std::string ChainRecord(int j, const std::string& prefix = "") {
  return ChainLine(j + 1) + " " + prefix + ChainWord(j) + " tail";
}

std::vector<ScanCase> ScanCases() {
  const uint8_t P = kPatternRule;
  std::vector<ScanCase> cases;
  // Backward chunks of 1400 records: 1143..1399, 115..1142, 0..114.
  cases.push_back({"words found and absent, at chunk edges",
                   {{"my friends #1 Bo Cy Di Ed", P},
                    {"my friends Al #1 Cy Di Ed", P},
                    {"my friends Al Bo #1 Di Ed", P},
                    {"my friends Al Bo Cy #1 Ed", P},
                    {"my friends Al Bo Cy Di #1", P}},
                   Lines(1400, {{1142, "x Cy y"},
                                {1143, "Di"},
                                {114, "Ed z"},
                                {115, "w Ed"},
                                {0, "Cy"}}),
                   "my friends Al Bo Cy Di Ed",
                   1});
  cases.push_back({"the first found word is not the first rule's",
                   {{"my friends #1 Bo Cy Di Ed", P},
                    {"my friends Al Bo #1 Di Ed", P},
                    {"my friends Al #1 Cy Di Ed", P}},
                   Lines(600, {{599, "Bo here"}, {1, "Cy there"}}),
                   "my friends Al Bo Cy Di Ed",
                   1});
  cases.push_back({"a recall changes the line between fitting rules",
                   {{"my name is #1", P},
                    {"#1 likes Tom", P},
                    {"my name is #1", P},
                    {"Bob likes #1", P}},
                   Lines(300, {{10, "Bob likes Tom"},
                               {20, "Tom was here"},
                               {5, "Bob is nice"},
                               {290, "Tom"}}),
                   "my name is Bob",
                   1});
  cases.push_back({"a class rule after a change sees the new line",
                   {{"my name is #1", P},
                    {"Bob likes Tom", kSadRule},
                    {"my name is Bob", kHappyRule}},
                   Lines(10, {{3, "Bob likes Tom"}}),
                   "my name is Bob",
                   2});
  cases.push_back({"a recall gives back the same line",
                   {{"my name is #1", P},
                    {"my name is Bob", kHappyRule},
                    {"my name is #1", P},
                    {"my #1 is Bob", P}},
                   Lines(400, {{200, "my name is Bob"}}),
                   "my name is Bob",
                   1});
  cases.push_back({"the same line, then a class rule, then nothing",
                   {{"my name is #1", P},
                    {"my name is Bob", kHappyRule},
                    {"where is #1", P}},
                   Lines(400, {{200, "my name is Bob"}}),
                   "my name is Bob",
                   4});
  cases.push_back(
      {"the same line, then a word that changes it",
       {{"my name is #1", P},
        {"my #1 is Bob", P},
        {"my name is Bob", kHappyRule}},
       Lines(400, {{200, "my name is Bob"}, {350, "I saw my name"}}),
       "my name is Bob",
       1});
  cases.push_back({"a word only in record 0",
                   {{"where is #1 now", P}, {"where is #1", P}},
                   Lines(700, {{0, "I met Zed"}}),
                   "where is Zed now",
                   1});
  cases.push_back({"a word only as the tail of a longer word",
                   {{"where is #1 now", P}, {"I am #1", P}},
                   Lines(300, {{150, "JimBob is here"},
                               {250, "Bobby is here"},
                               {260, "I saw Bob."}}),
                   "where is Bob now",
                   1});
  cases.push_back({"one-letter words whose tails are everywhere",
                   {{TakeWord(0, 5), P}, {TakeWord(4, 5), P}},
                   Lines(300, {{100, "xA yE"}}),
                   Names(0, 5),
                   1});
  // The first rule's word and the second's both end in record 500; the
  // first rule's word is also in an older record, which is not its answer.
  cases.push_back({"the latest record holds two captured words",
                   {{"my friends #1 Bo", P}, {"my friends Al #1", P}},
                   Lines(600, {{500, "Bo met Al"}, {100, "Al was here"}}),
                   "my friends Al Bo",
                   1});
  {
    // Fourteen words that end as every run of the memory does.
    std::string line;
    for (int k = 0; k < 14; ++k)
      line +=
          (k ? " " : "") + std::string(1, static_cast<char>('A' + k)) + "water";
    ScanCase c{"near misses: words ending as every run", {}, {}, line, 1};
    for (int k = 0; k < 14; ++k) {
      std::string pattern = line;
      pattern.replace(7 * k, 6, "#1");
      c.rules.push_back({pattern, P});
    }
    std::string water;
    while (water.size() < 250) water += "water ";
    for (int i = 0; i < 400; ++i)
      c.brain.push_back(water.substr(0, 200 + i % 54));
    c.brain[7] = water.substr(0, 60) + "Kwater " + water.substr(0, 30);
    c.brain[3] = "xJwater";
    cases.push_back(c);
  }
  {
    // Many distinct patterns of two words, some fitting the line (one or
    // two bytes off in the first word), some not, none capturing a word
    // the memory holds but the last.
    ScanCase c{"many distinct two-word patterns", {}, {}, "hello Zed", 1};
    for (int k = 0; k < 3000; ++k) {
      std::string first = "hello";
      first[static_cast<size_t>(k % 5)] = static_cast<char>('a' + k / 5 % 26);
      if (k % 3 == 0)
        first[static_cast<size_t>((k / 3) % 5)] =
            static_cast<char>('A' + k / 130 % 26);
      c.rules.push_back({first + " #1", P});
    }
    c.rules.push_back({"where is #1", P});
    c.brain = Lines(300, {{250, "I met Zed"}});
    cases.push_back(c);
  }
  {
    // Patterns that are all another and none fitting, for which the scan
    // fits without looking for a pattern seen before over long spans, and
    // among them three that fit, each met again in other spans: the word
    // "Bo", first captured at rule 1200, is the earliest found.
    ScanCase c{"fitting patterns among many that are all another",
               {},
               {},
               "Al Bo Cy",
               1};
    for (int k = 0; k < 2000; ++k) {
      std::string pattern = "x" + std::to_string(k) + " #1";
      if (k == 10 || k == 700 || k == 1500) pattern = "#1 Bo Cy";
      if (k == 1200 || k == 1900) pattern = "Al #1 Cy";
      if (k == 1300 || k == 1310 || k == 1600) pattern = "Al Bo #1";
      c.rules.push_back({pattern, P});
    }
    c.brain = Lines(300, {{100, "Bo is here"}, {200, "Cy was there"}});
    cases.push_back(c);
  }
  {
    // Many rules, each pattern text told apart from the others by a byte
    // or two, capturing the words of a 99-character line at its start, in
    // its middle and at its end, some of them longer than the line; each
    // word is captured by hundreds of rules, and the latest record of one
    // holds another too.
    std::string line = "Al Bo Cy Di Ed";
    while (line.size() < 95) line += " xy";
    line += " End";
    ScanCase c{
        "many rules capturing the same and different words", {}, {}, line, 1};
    const int ends[] = {0, 3, 6, 9, 12, 96};  // words' starts in the line
    for (int k = 0; k < 2400; ++k) {
      const int w = k % 6;
      const size_t at = static_cast<size_t>(ends[w]);
      const size_t end = std::min(line.find(' ', at), line.size());
      std::string pattern = line.substr(0, at) + "#1" + line.substr(end);
      // A byte of the fixed part changed, somewhere different each time.
      size_t change = static_cast<size_t>(k / 6) % pattern.size();
      if (change >= at && change < at + 2) change = at + 2;
      if (change < pattern.size() && pattern[change] != ' ')
        pattern[change] = static_cast<char>('a' + k / 60 % 26);
      if (k % 7 == 0) pattern += " and more than the line holds";
      c.rules.push_back({pattern.substr(0, 98), P});
    }
    c.brain = Lines(800, {{700, "Di and End"}, {100, "x Cy"}, {650, "Al"}});
    cases.push_back(c);
  }
  {
    // A pattern fitted in the first chunk of rules, whose place in the
    // buffer the second chunk's reads fill with a text of the same length
    // and first bytes that fits: the second chunk's rules are fitted anew,
    // not told by what the first chunk left there.
    ScanCase c{
        "a pattern's bytes read over by the next chunk", {}, {}, "bbbbb", 1};
    c.rules.push_back({"filler one", kSadRule});
    c.rules.push_back({"bbbbbbbb " + std::string(89, 'b'), P});
    while (c.rules.size() < 661) c.rules.push_back({"filler two", kSadRule});
    // 98 b's and a length byte of 98, which is "b": all b's in the buffer.
    for (int k = 0; k < 10; ++k) c.rules.push_back({std::string(98, 'b'), P});
    c.brain = Lines(20, {{12, "bbbbb"}});
    cases.push_back(c);
  }
  // Forty-nine one-letter words: the most words a line gives whose
  // patterns still fit the 98 characters a rule keeps. The latest of them
  // is in the first record.
  {
    ScanCase c{
        "the most distinct words one line gives", {}, {}, Names(0, 49), 1};
    for (int k = 48; k >= 0; --k) c.rules.push_back({TakeWord(k, 49), P});
    std::vector<std::pair<int, std::string>> at;
    for (int k = 0; k < 49; k += 3) at.push_back({5 * k, "x " + Names(k, 1)});
    c.brain = Lines(300, at);
    cases.push_back(c);
  }
  {
    // Longer than a chunk of rules, and past the table's first growth.
    ScanCase c{"a chain of 700 links", {}, {}, ChainLine(0), 1};
    for (int j = 0; j < 700; ++j) {
      c.rules.push_back({ChainPattern(), P});
      c.brain.push_back(ChainRecord(j));
    }
    for (int i = 0; i < 300; ++i) c.brain.push_back("");
    cases.push_back(c);
  }
  {
    // The word as the tail of a longer one, followed by a full stop or a
    // question mark (not found) further on, and a happy rule that fits the
    // line the chain ends with.
    ScanCase c{
        "a chain through tails, then a class rule", {}, {}, ChainLine(0), 4};
    for (int j = 0; j < 12; ++j) {
      c.rules.push_back({ChainPattern(), P});
      c.brain.push_back(ChainRecord(j, j % 2 ? "Jim" : ""));
    }
    c.brain.push_back("x " + ChainWord(11) + ". " + ChainWord(5) + "?");
    c.rules.push_back({ChainLine(12), kHappyRule});
    cases.push_back(c);
  }
  {
    // A link that gives back the very line: the later rules capture the
    // same word from it and recall it again.
    ScanCase c{"a chain that comes back to its line", {}, {}, ChainLine(0), 1};
    for (int j = 0; j < 8; ++j) {
      c.rules.push_back({ChainPattern(), P});
      c.brain.push_back(ChainRecord(j));
    }
    // Word 4's latest record starts with its own line.
    c.brain.push_back(ChainLine(4) + " " + ChainWord(4));
    c.rules.push_back({"my name is #1", P});
    cases.push_back(c);
  }
  {
    // Lines of a 7- and a 10-byte word: at each link the 10-byte word
    // recalls the very line, and the 7-byte one the next link's.
    ScanCase c{"a chain of two-word lines", {}, {}, "", 1};
    auto word = [](int j, int length) {
      std::string w = std::to_string(j);
      return std::string(length - w.size(), 'q') + w;
    };
    // The line fills 99 characters, so that the words after it in a
    // record are not part of it.
    const std::string pad(80, 'x');
    auto line = [&](int j) {
      return word(j, 7) + " " + word(j, 10) + " " + pad;
    };
    c.line = line(0);
    for (int j = 0; j < 9; ++j) {
      c.rules.push_back({std::string(7, 'q') + " #1 " + pad, P});
      c.rules.push_back({"#1 " + std::string(10, 'q') + " " + pad, P});
      // Record 2j answers the 10-byte word of line j, and its line is
      // j's again; record 2j + 1 answers the 7-byte one with line j + 1.
      c.brain.push_back(line(j) + " " + word(j, 10));
      c.brain.push_back(line(j + 1) + " " + word(j, 7) + " " + word(j + 5, 10));
    }
    cases.push_back(c);
  }
  {
    ScanCase c{"the most distinct words, none found", {}, {}, Names(0, 49), 0};
    for (int k = 0; k < 49; ++k) c.rules.push_back({TakeWord(k, 49), P});
    for (int i = 0; i < 300; ++i) c.brain.push_back(std::to_string(i) + " 0");
    cases.push_back(c);
  }
  return cases;
}

TEST(ScanDifferentialTest, AgreesWithARuleByRuleScan) {
  for (const ScanCase& c : ScanCases()) {
    MemoryFileSystem fast_fs, plain_fs;
    FILESOBJECT fast, plain;
    for (auto* pair : {&fast_fs, &plain_fs}) {
      FILESOBJECT& files = pair == &fast_fs ? fast : plain;
      OpenDataFiles(*pair, files);
      CONFIG(*pair, files);
      for (const auto& [text, kind] : c.rules) {
        RULESOBJECT rule;
        rule.TEXT = Str255(text);
        rule.KIND = kind;
        PUTREC(files, LASTREC(files, 1), rule);
      }
      for (const std::string& l : c.brain)
        PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255(l));
    }
    ShortString<99> fast_line(c.line), plain_line(c.line);
    MemoryConsole con;
    const int16_t got = PROCESS(fast_line, fast, con, kShowAt);
    const int16_t want = PlainScan(plain_line, plain);
    EXPECT_EQ(want, c.code) << c.what;
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(fast_line.view(), plain_line.view()) << c.what;
  }
}

// The rule scan on in-memory files, for tests that act in the middle of it.
class ProcessPassTest : public ::testing::Test {
 protected:
  ProcessPassTest() {
    OpenDataFiles(mem_, files_);
    CONFIG(mem_, files_);
  }
  void AddRule(const std::string& text, uint8_t kind) {
    RULESOBJECT rule;
    rule.TEXT = Str255(text);
    rule.KIND = kind;
    PUTREC(files_, LASTREC(files_, 1), rule);
  }
  void AddLine(const std::string& text) {
    PUTREC(files_.BRAINFILE, LASTREC(files_, 2), Str255(text));
  }
  MemoryFileState& State(const char* name) { return mem_.File(name); }

  MemoryFileSystem mem_;
  FILESOBJECT files_;
  MemoryConsole con_;
};

TEST_F(ProcessPassTest, AMemoryChangedDuringTheScanIsSearchedAgain) {
  AddRule("my name is #1", kPatternRule);
  for (int i = 0; i < 2000; ++i)
    AddRule("filler " + std::to_string(i), kSadRule);
  AddRule("my name is #1", kPatternRule);  // in the second chunk of rules
  AddLine("nothing yet");
  // Another process files a line while the second chunk is read; the
  // scan's second search of Bob must not take the first one's answer.
  MemoryFileState& trans = State("trans32.dat");
  trans.on_read = [&](int read) {
    if (read == trans.reads && read == 2) {
      auto rec = testing::Record("I saw Bob", 255);
      auto bytes = State("brain32.dat").bytes;
      bytes.insert(bytes.end(), rec.begin(), rec.end());
      mem_.Put("brain32.dat", bytes);
    }
  };
  trans.reads = 0;
  ShortString<99> line("my name is Bob");
  EXPECT_EQ(PROCESS(line, files_, con_, kShowAt), 1);
  EXPECT_EQ(line.view(), "I saw Bob");
}

TEST_F(ProcessPassTest, EachWordIsSearchedOncePerTurn) {
  for (int i = 0; i < 50; ++i) AddRule("my name is #1", kPatternRule);
  for (int i = 0; i < 3000; ++i)
    AddLine("nothing about anyone " + std::to_string(i));
  MemoryFileState& brain = State("brain32.dat");
  brain.reads = 0;
  ShortString<99> line("my name is Bob");
  EXPECT_EQ(PROCESS(line, files_, con_, kShowAt), 0);
  // One pass over the 3000 records, in chunks, for the fifty rules.
  EXPECT_EQ(brain.bytes_read, 3000u * 255);
  EXPECT_LE(brain.reads, 12);

  // Found among the last lines: the recalled line fits the rules again and
  // captures the same word, so fifty recalls cost one read of one chunk.
  AddLine("my name is Bob");
  brain.reads = 0;
  brain.bytes_read = 0;
  EXPECT_EQ(PROCESS(line, files_, con_, kShowAt), 1);
  EXPECT_EQ(line.view(), "my name is Bob");
  EXPECT_EQ(brain.reads, 1);
  EXPECT_EQ(brain.bytes_read, 257u * 255);
}

TEST_F(ProcessPassTest, EveryWordOfALongLineIsSearchedOnce) {
  // Forty one-letter words, and a pattern rule capturing each, twice over:
  // all forty searched together in one pass, whatever order they come in.
  std::string words;
  for (char c = 'a'; c <= 'z'; ++c) words += std::string(1, c) + " ";
  for (char c = 'A'; c < 'A' + 14; ++c) words += std::string(1, c) + " ";
  words.pop_back();
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < 40; ++k) {
      std::string pattern = words;
      pattern.replace(2 * k, 1, "#1");
      AddRule(pattern, kPatternRule);
    }
  }
  for (int i = 0; i < 500; ++i) AddLine(std::to_string(i) + " 0 1 2");
  MemoryFileState& brain = State("brain32.dat");
  brain.bytes_read = 0;
  ShortString<99> line(words);
  EXPECT_EQ(PROCESS(line, files_, con_, kShowAt), 0);
  EXPECT_EQ(brain.bytes_read, 500u * 255);
}

TEST_F(ProcessPassTest, BrainIsAskedWhetherItChangedOncePerPass) {
  // 2000 pattern rules are four chunks of rules, all fitted before the one
  // pass that searches their word; the pass asks the file once.
  for (int i = 0; i < 2000; ++i) AddRule("my name is #1", kPatternRule);
  for (int i = 0; i < 300; ++i) AddLine("nothing " + std::to_string(i));
  MemoryFileState& brain = State("brain32.dat");
  brain.identity_calls = 0;
  brain.reads = 0;
  ShortString<99> line("my name is Bob");
  EXPECT_EQ(PROCESS(line, files_, con_, kShowAt), 0);
  EXPECT_EQ(brain.reads, 2);  // one pass over 300 records
  EXPECT_EQ(brain.identity_calls, 1);
}

TEST_F(ProcessPassTest, AChainReadsEachFileAFewTimesWhateverItsLength) {
  // Each of 300 links recalls a record near the start of 2000: a pass a
  // link would read the memory 300 times over.
  for (int j = 0; j < 300; ++j) {
    AddRule(ChainPattern(), kPatternRule);
    AddLine(ChainRecord(j));
  }
  for (int i = 0; i < 1700; ++i) AddLine("nothing " + std::to_string(i));
  MemoryFileState& brain = State("brain32.dat");
  MemoryFileState& trans = State("trans32.dat");
  brain.bytes_read = trans.bytes_read = 0;
  ShortString<99> line(ChainLine(0));
  EXPECT_EQ(PROCESS(line, files_, con_, kShowAt), 1);
  EXPECT_EQ(line.view(), ChainLine(300));
  // The pass before the first change, the one after it, and the read the
  // table is built from; the rule texts before the first change and after.
  EXPECT_LE(brain.bytes_read, 3u * 2000 * 255);
  EXPECT_LE(trans.bytes_read, 2u * 300 * 99);
  EXPECT_EQ(brain.shared_holders + trans.shared_holders, 0);
}

TEST_F(ProcessPassTest, AChainPastWhatTheTableHoldsIsSearchedInTheFile) {
  // A full memory of distinct bytes has more tails than the table has room
  // for; the chain's words lie in the oldest records, which it then lacks.
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes;
  for (int32_t r = 0; r < kMaxRecords; ++r) {
    std::string text;
    if (r < 6) {
      text = ChainRecord(r);
    } else {
      for (int i = 0; i < 254; ++i) {
        const char b = static_cast<char>(rng());
        text += i % 50 == 49 ? ' ' : (b == ' ' ? 'x' : b);
      }
    }
    auto rec = testing::Record(text, 255);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  mem_.Put("brain32.dat", bytes);
  for (int j = 0; j < 6; ++j) AddRule(ChainPattern(), kPatternRule);
  ShortString<99> line(ChainLine(0)), plain(ChainLine(0));
  // However much room the table has: the records of distinct bytes are
  // more than it is let hold.
  RecallChain::LimitTails(size_t{kMaxRecords} * 100);
  EXPECT_EQ(PROCESS(line, files_, con_, kShowAt), 1);
  RecallChain::LimitTails(0);
  EXPECT_EQ(PlainScan(plain, files_), 1);
  EXPECT_EQ(line.view(), ChainLine(6));
  EXPECT_EQ(line.view(), plain.view());
}

struct RuleReadsCase {
  int texts;  // trans32.dat records
  int kinds;  // tranh32.dat records
  int reads;  // reads of trans32.dat a turn makes: 1323 rules a read
};

TEST_F(ProcessPassTest, EachRuleFileIsReadOncePerTurn) {
  const RuleReadsCase cases[] = {
      {0, 0, 0},       {1, 1, 1},       {1323, 1323, 1}, {1324, 1324, 2},
      {2646, 2646, 2}, {1400, 1323, 1}, {1323, 1400, 2}, {5, 0, 0},
      {0, 5, 1},       {2700, 2700, 3},
  };
  for (const RuleReadsCase& c : cases) {
    std::vector<uint8_t> texts, kinds;
    for (int i = 0; i < c.texts; ++i) {
      auto rec = testing::Record("filler " + std::to_string(i), 99);
      texts.insert(texts.end(), rec.begin(), rec.end());
    }
    kinds.assign(static_cast<size_t>(c.kinds), kSadRule);
    mem_.Put("trans32.dat", texts);
    mem_.Put("tranh32.dat", kinds);
    MemoryFileState& trans = State("trans32.dat");
    MemoryFileState& tranh = State("tranh32.dat");
    trans.reads = tranh.reads = 0;
    trans.bytes_read = 0;
    ShortString<99> line("filler 3");
    const int16_t code = PROCESS(line, files_, con_, kShowAt);
    // "filler 0" is close enough: any whole rule answers.
    EXPECT_EQ(code, std::min(c.texts, c.kinds) > 0 ? kSadCode : kNothing)
        << c.texts << " " << c.kinds;
    EXPECT_EQ(trans.reads, c.reads) << c.texts << " " << c.kinds;
    // Each text that has its kind is read once, and no other.
    EXPECT_EQ(trans.bytes_read, 99u * std::min(c.texts, c.kinds))
        << c.texts << " " << c.kinds;
    EXPECT_EQ(tranh.reads, 1) << c.texts << " " << c.kinds;
  }
}

TEST_F(ProcessPassTest, EveryReadOfAPassIsUnderTheSharedLock) {
  AddRule("my name is #1", kPatternRule);
  for (int i = 0; i < 3000; ++i)
    AddRule("filler " + std::to_string(i), kSadRule);
  // Past a short first read and a long one: three reads of brain32.dat.
  for (int i = 0; i < 1300; ++i) AddLine("nothing " + std::to_string(i));
  MemoryFileState& trans = State("trans32.dat");
  MemoryFileState& tranh = State("tranh32.dat");
  MemoryFileState& brain = State("brain32.dat");
  trans.reads = tranh.reads = brain.reads = 0;
  // trans32.dat's lock guards both rule files.
  int unlocked = 0;
  trans.on_read =
      tranh.on_read = [&](int) { unlocked += trans.shared_holders != 1; };
  brain.on_read = [&](int) { unlocked += brain.shared_holders != 1; };
  ShortString<99> line("my name is Bob");
  PROCESS(line, files_, con_, kShowAt);
  EXPECT_GE(trans.reads, 3);
  EXPECT_EQ(tranh.reads, 1);
  EXPECT_GE(brain.reads, 3);
  EXPECT_EQ(unlocked, 0);
  EXPECT_EQ(trans.shared_holders + brain.shared_holders, 0);
}

TEST_F(ProcessPassTest, AStopEndsAHugeTurnEarly) {
  for (int i = 0; i < kMaxRecords; ++i)
    AddRule(i % 100 == 0 ? "where is #1 now" : "filler " + std::to_string(i),
            i % 100 == 0 ? kPatternRule : kSadRule);
  MemoryFileState& trans = State("trans32.dat");
  trans.reads = 0;
  trans.bytes_read = 0;
  trans.on_read = [&](int read) {
    if (read == 3) RequestStop(2);
  };
  ShortString<99> line("where is Bob now");
  PROCESS(line, files_, con_, kShowAt);
  ClearStop();
  // Three of twenty-five chunks: the stop is seen at the next chunk.
  EXPECT_EQ(trans.reads, 3);
  EXPECT_LE(trans.bytes_read, 3u * 1323 * 99);
  EXPECT_EQ(trans.shared_holders, 0);
}

TEST_F(ProcessPassTest, AStopDuringARecallEndsTheTurn) {
  AddRule("my name is #1", kPatternRule);
  for (int i = 0; i < 4000; ++i)
    AddRule("filler " + std::to_string(i), kSadRule);
  for (int i = 0; i < kMaxRecords; ++i) AddLine("nothing " + std::to_string(i));
  MemoryFileState& brain = State("brain32.dat");
  MemoryFileState& trans = State("trans32.dat");
  brain.reads = trans.reads = 0;
  int trans_reads_at_stop = -1;
  brain.on_read = [&](int read) {
    if (read == 2) {
      RequestStop(15);
      trans_reads_at_stop = trans.reads;
    }
  };
  ShortString<99> line("my name is Bob");
  PROCESS(line, files_, con_, kShowAt);
  ClearStop();
  EXPECT_EQ(brain.reads, 2);
  // The rules are fitted before the pass; nothing is read after the stop.
  EXPECT_EQ(trans_reads_at_stop, 4);
  EXPECT_EQ(trans.reads, trans_reads_at_stop);
}

}  // namespace
}  // namespace quorvin
