// list: what each record looks like, the filters, and that no stored byte
// reaches the terminal as a control.
#include <gtest/gtest.h>

#include "kb_fixture.h"

namespace quorvin {
namespace {

using testing::KbResult;
using testing::KbTest;

class ListTest : public KbTest {
 protected:
  void SetUp() override {
    Reset();
    WriteRules({{"good boy", 131},
                {" good", 131},
                {"my name is #1", 128},
                {"bye ", 133},
                {"down", 129},
                {"odd", 7}});
    WriteMemories({"Bob is my friend", "I saw Bob", "  "});
  }
};

TEST_F(ListTest, EverythingNumberedInFileOrder) {
  KbResult r = Kb({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "reply 0 (greeting): Hello and welcome to Quorvin\n"
            "reply 1 (sad): Oh, sorry ...\n"
            "reply 2 (very-sad): Please don't shout on me\n"
            "reply 3 (happy): Yapi!\n"
            "reply 4 (very-happy): I feel great!\n"
            "rule 0 (happy): #Cgood boy\n"
            "rule 1 (happy): #C\u2423good\n"
            "rule 2 (pattern): my name is #1\n"
            "rule 3 (quit): #Fbye\u2423\n"
            "rule 4 (sad): #Adown\n"
            "rule 5 (kind 7): odd\n"
            "memory 0: Bob is my friend\n"
            "memory 1: I saw Bob\n"
            "memory 2: \u2423\u2423\n");
}

TEST_F(ListTest, SectionsKindsAndMatches) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status = 0;  // 1 when a --match finds nothing, as grep
  } cases[] = {
      {{"replies", "--match", "sorry"}, "reply 1 (sad): Oh, sorry ...\n"},
      {{"rules", "--kind", "happy"},
       "rule 0 (happy): #Cgood boy\nrule 1 (happy): #C\u2423good\n"},
      {{"--kind", "quit"}, "rule 3 (quit): #Fbye\u2423\n"},
      {{"--kind", "7"}, "rule 5 (kind 7): odd\n"},
      {{"--kind", "very-sad"}, ""},
      {{"rules", "--match", " good"}, "rule 1 (happy): #C\u2423good\n"},
      {{"--match", "Bob"}, "memory 0: Bob is my friend\nmemory 1: I saw Bob\n"},
      {{"memories", "--match", "bob"}, "", 1},
      {{"--kind", "happy", "--match", "boy"}, "rule 0 (happy): #Cgood boy\n"},
  };
  for (const auto& c : cases) {
    KbResult r = Kb([&] {
      std::vector<std::string> a = {"list"};
      a.insert(a.end(), c.args.begin(), c.args.end());
      return a;
    }());
    EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.back();
  }
}

// --match looks at the text list shows after the label, and nowhere else:
// a class rule as its teaching command, a pattern as its pattern; never the
// record's number or its kind's name.
TEST_F(ListTest, MatchLooksAtTheTextAfterTheLabel) {
  WriteMemories({"Bob is my friend", "my PIN is 4711", "rule 0"});
  const struct {
    const char* match;
    std::string out;  // empty: nothing matches, status 1
  } cases[] = {
      {"#C", "rule 0 (happy): #Cgood boy\nrule 1 (happy): #C\u2423good\n"},
      {"#Cgood", "rule 0 (happy): #Cgood boy\n"},
      {"#C good", "rule 1 (happy): #C\u2423good\n"},
      {"#Fbye ", "rule 3 (quit): #Fbye\u2423\n"},
      {"#A", "rule 4 (sad): #Adown\n"},
      {"#1", "rule 2 (pattern): my name is #1\n"},
      // A pattern is shown as its pattern, without #E; an unknown kind as
      // its text alone.
      {"#E", ""},
      {"#odd", ""},
      {"4711", "memory 1: my PIN is 4711\n"},
      {"rule 0", "memory 2: rule 0\n"},
      {"happy", ""},
      {"memory", ""},
      {"(", ""},
      {": ", ""},
      {"Yapi", "reply 3 (happy): Yapi!\n"},
      {"greeting", ""},
  };
  for (const auto& c : cases) {
    KbResult r = Kb({"list", "--match", c.match});
    EXPECT_EQ(r.out, c.out) << c.match;
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << c.match;
    EXPECT_EQ(r.err, "") << c.match;
  }
}

TEST_F(ListTest, NoStoredByteActsOnTheTerminal) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  WriteMemories({all.substr(0, 254), all.substr(254), "\x1b[2J\x1b]0;x\a",
                 "\r\n\b\t\x7f"});
  WriteRules({{all.substr(0, 98), 131},
              {all.substr(98, 98), 7},
              {all.substr(196), 128}});
  std::vector<uint8_t> talk = dir_.Read("talk32.dat");
  for (int i = 1; i < 255; ++i) talk[i] = static_cast<uint8_t>(i);
  talk[0] = 254;
  dir_.Write("talk32.dat", talk);

  KbResult r = Kb({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  int lines = 0;
  for (size_t i = 0; i < r.out.size(); ++i) {
    const unsigned char b = r.out[i];
    if (b == '\n') ++lines;
    EXPECT_TRUE(b >= 0x20 || b == '\n') << "byte " << int(b);
    EXPECT_NE(b, 0x7F);
    // Nor a control of the second set, U+0080 to U+009F in UTF-8.
    if (b == 0xC2 && i + 1 < r.out.size()) {
      EXPECT_GE(static_cast<unsigned char>(r.out[i + 1]), 0xA0)
          << "a C1 control at byte " << i;
    }
  }
  EXPECT_EQ(lines, 5 + 3 + 4);  // one line a record
}

}  // namespace
}  // namespace quorvin
