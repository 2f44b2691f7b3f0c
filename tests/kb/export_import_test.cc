// export and import on real files: the format, the round trip through a
// reset, and imports that must write nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/cp437.h"
#include "kb_fixture.h"
#include "store/files.h"

namespace quorvin {
namespace {

using testing::KbResult;
using testing::KbTest;
using testing::Record;
using testing::RuleBytes;

// What the program reads of the files: replies, rules (kind and the
// characters the record holds), memories.
struct Seen {
  std::vector<std::string> replies, memories;
  std::vector<std::pair<uint8_t, std::string>> rules;
  bool operator==(const Seen&) const = default;
};

std::string Chars(const std::vector<uint8_t>& b, size_t at, int size) {
  int n = std::min<int>(b[at], size - 1);
  return std::string(b.begin() + at + 1, b.begin() + at + 1 + n);
}

Seen Read(const testing::TempDir& dir) {
  Seen s;
  auto talk = dir.Read("talk32.dat"), brain = dir.Read("brain32.dat"),
       trans = dir.Read("trans32.dat"), tranh = dir.Read("tranh32.dat");
  for (size_t at = 0; at + 255 <= talk.size(); at += 255)
    s.replies.push_back(Chars(talk, at, 255));
  for (size_t at = 0; at + 255 <= brain.size(); at += 255)
    s.memories.push_back(Chars(brain, at, 255));
  for (size_t n = 0; (n + 1) * 99 <= trans.size() && n < tranh.size(); ++n)
    s.rules.emplace_back(tranh[n], Chars(trans, n * 99, 99));
  return s;
}

TEST_F(KbTest, ExportWritesOneObjectALineInFileOrder) {
  Reset();
  WriteRules({{"good boy", 131}, {"my name is #1", 128}, {"odd", 7}});
  WriteMemories({"Bob is my friend"});
  KbResult r = Kb({"export"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"type":"reply","n":0,"text":"Hello and welcome to Quorvin"}
{"type":"reply","n":1,"text":"Oh, sorry ..."}
{"type":"reply","n":2,"text":"Please don't shout on me"}
{"type":"reply","n":3,"text":"Yapi!"}
{"type":"reply","n":4,"text":"I feel great!"}
{"type":"rule","n":0,"kind":"happy","text":"good boy"}
{"type":"rule","n":1,"kind":"pattern","text":"my name is #1"}
{"type":"rule","n":2,"kind":7,"text":"odd"}
{"type":"memory","n":0,"text":"Bob is my friend"}
)");
}

TEST_F(KbTest, EveryByteOfATextSurvivesTheExportEncoding) {
  Reset();
  std::string all;
  for (int b = 0; b < 254; ++b) all.push_back(static_cast<char>(b));
  WriteMemories({all, "\xFE\xFF"});
  KbResult r = Kb({"export"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> memories;
  while (std::getline(lines, line)) {
    auto j = nlohmann::json::parse(line);
    if (j["type"] != "memory") continue;
    // Decoded by hand, character by character, through the exact table.
    std::string utf8 = j["text"].get<std::string>();
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
      unsigned char c = utf8[i];
      int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      char32_t u = extra == 0 ? c : c & (0x3F >> extra);
      for (int k = 1; k <= extra; ++k) u = u << 6 | (utf8[i + k] & 0x3F);
      i += extra + 1;
      int b = UnicodeToCp437Exact(u);
      ASSERT_GE(b, 0) << "U+" << std::hex << static_cast<unsigned>(u);
      bytes.push_back(static_cast<char>(b));
    }
    memories.push_back(bytes);
  }
  EXPECT_EQ(memories, (std::vector<std::string>{all, "\xFE\xFF"}));
}

TEST_F(KbTest, ExportResetImportGivesTheSameRecords) {
  Reset();
  // Every byte value a text may hold: all but the four the console acts on.
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != 7 && b != 8 && b != 10 && b != 13) bytes.push_back(char(b));
  std::vector<RuleBytes> rules = {
      {"my name is #1", 128}, {"sad", 129}, {"very sad", 130}, {" good ", 131},
      {"great", 132},         {"bye", 133}, {"never", 0},      {"odd", 200}};
  for (size_t at = 0; at < bytes.size(); at += 98)
    rules.push_back({bytes.substr(at, 98), 131});
  WriteRules(rules);
  {
    // A 99-character rule, taught through the store as the program does:
    // its 99th character is not kept.
    PosixFileSystem fs(dir_.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    RULESOBJECT rule;
    rule.TEXT.Assign(std::string(98, 'x') + "y");
    rule.KIND = kQuitRule;
    PUTREC(files, LASTREC(files, 1), rule);
    PUTREC(files.TALKFILE, 3, Str255(bytes.substr(0, 200)));
  }
  WriteMemories({bytes, "", "  ", "Bob is my friend"});
  const Seen before = Read(dir_);
  ASSERT_EQ(before.rules.back(),
            std::make_pair(kQuitRule, std::string(98, 'x')));

  KbResult exported = Kb({"export", dir_.File("backup.jsonl")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  Reset();
  ASSERT_NE(Read(dir_), before);
  KbResult imported = Kb({"import", dir_.File("backup.jsonl")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Read(dir_), before);
}

TEST_F(KbTest, ImportFromStandardInputAppendsAfterWhatIsThere) {
  Reset();
  WriteRules({{"bye", 133}});
  WriteMemories({"old"});
  KbResult r = Kb({"import", "-"},
                  R"({"type":"memory","n":0,"text":"new"}
{"type":"rule","n":0,"kind":"happy","text":"good"}
{"type":"reply","n":3,"text":"Hooray"}
)");
  ASSERT_EQ(r.status, 0) << r.err;
  Seen s = Read(dir_);
  EXPECT_EQ(s.memories, (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(s.rules, (std::vector<std::pair<uint8_t, std::string>>{
                         {133, "bye"}, {131, "good"}}));
  EXPECT_EQ(s.replies[3], "Hooray");
  EXPECT_EQ(s.replies[0], "Hello and welcome to Quorvin");
}

TEST_F(KbTest, ABadLineIsNamedAndNothingIsWritten) {
  const struct {
    std::string line;
    std::string why;
  } cases[] = {
      {R"({"type":"rule","n":0)", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {"{\"type\":\"memory\",\"n\":0,\"text\":\"\xC3\"}", "not valid JSON"},
      {R"({"type":"thought","n":0,"text":"x"})",
       "type \"thought\" is none of reply, rule, memory"},
      {R"({"type":"memory","n":0,"text":"x","when":1})",
       "unknown key \"when\""},
      {R"({"type":"memory","n":-1,"text":"x"})",
       "\"n\" must be a record number, 0 to 32766"},
      {R"({"type":"reply","n":5,"text":"x"})", "there are replies 0 to 4 only"},
      {R"({"type":"rule","n":0,"text":"x"})", "a rule needs a \"kind\""},
      {R"({"type":"rule","n":0,"kind":"angry","text":"x"})",
       "unknown kind \"angry\""},
      {R"({"type":"rule","n":0,"kind":256,"text":"x"})",
       "\"kind\" must be a kind name or a number 0 to 255"},
      {R"({"type":"memory","n":0,"kind":"happy","text":"x"})",
       "only a rule has a \"kind\""},
      {R"({"type":"memory","n":0,"text":7})", "no \"text\""},
      {R"({"type":"memory","n":0,"text":"ring \u2022"})",
       "text holds byte 7, which the console would carry out as a bell"},
      {R"({"type":"memory","n":0,"text":"\u25D8"})",
       "text holds byte 8, which the console would carry out as a backspace"},
      {R"({"type":"rule","n":0,"kind":"sad","text":"\u25D9"})",
       "text holds byte 10, which the console would carry out as a line "
       "feed"},
      {R"({"type":"reply","n":0,"text":"\u266A"})",
       "text holds byte 13, which the console would carry out as a "
       "carriage return"},
      {R"({"type":"memory","n":0,"text":"5 \u20AC"})",
       "text holds U+20AC, which code page 437 has no byte for"},
      {R"({"type":"memory","n":0,"text":"\t"})",
       "text holds U+0009, which code page 437 has no byte for"},
      // Every spelling of a byte the console acts on is refused alike.
      {R"({"type":"memory","n":0,"text":"ring \u0007"})",
       "text holds byte 7, which the console would carry out as a bell"},
      {R"({"type":"memory","n":0,"text":"a\nb"})",
       "text holds byte 10, which the console would carry out as a line "
       "feed"},
      // Strict: one value a key, and nothing after the object.
      {R"({"type":"memory","n":0,"text":"x","text":"y"})",
       "key \"text\" given twice"},
      {R"({"type":"memory","n":0,"n":1,"text":"x"})", "key \"n\" given twice"},
      {std::string(R"({"type":"memory","n":0,"text":"x"})") + '\0',
       "not valid JSON"},
      {std::string(R"({"type":"memory","n":0,"text":"x"})") + '\0' + "junk",
       "not valid JSON"},
      {R"({"type":"memory","n":0,"text":"x"} junk)", "not valid JSON"},
      {R"({"type":"rule","n":0,"kind":"sad","text":")" + std::string(99, 'a') +
           "\"}",
       "text of 99 characters; a rule keeps 98"},
      {R"({"type":"memory","n":0,"text":")" + std::string(255, 'a') + "\"}",
       "text of 255 characters; a memory keeps 254"},
  };
  Reset();
  WriteRules({{"bye", 133}});
  WriteMemories({"old"});
  const auto before = AllBytes();
  for (const auto& c : cases) {
    dir_.Write("in.jsonl", {});
    std::string text =
        "{\"type\":\"memory\",\"n\":0,\"text\":\"fine\"}\n" + c.line + "\n";
    dir_.Write("in.jsonl", std::vector<uint8_t>(text.begin(), text.end()));
    KbResult r = Kb({"import", dir_.File("in.jsonl")});
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err,
              "quorvin-kb: " + dir_.File("in.jsonl") + ":2: " + c.why + "\n")
        << c.line;
    EXPECT_EQ(AllBytes(), before) << c.line;
  }
}

// Whatever the input, what import holds stays bounded: a line is refused
// once it is longer than any record's line can be, and the records once
// there are more than a persona holds.
TEST_F(KbTest, AnImportReadsNoMoreThanItCanUse) {
  std::string many;
  for (int i = 0; i <= 32767; ++i)
    many += R"({"type":"memory","n":0,"text":"m"})" "\n";
  const struct {
    const char* name;
    std::string input;
    std::string why;
  } cases[] = {
      {"a line without end", std::string(200000, 'x'),
       ":1: a line longer than 65536 bytes, which no record's line can be"},
      {"NUL bytes", std::string(100000, '\0'),
       ":1: a line longer than 65536 bytes, which no record's line can be"},
      {"one memory past the limit", many,
       ":32768: more memories than 32767, which no persona holds"},
  };
  Reset();
  const auto before = AllBytes();
  for (const auto& c : cases) {
    KbResult r = Kb({"import", "-"}, c.input);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "quorvin-kb: -" + c.why + "\n") << c.name;
    EXPECT_EQ(AllBytes(), before) << c.name;
  }
}

TEST_F(KbTest, AnImportThatWouldPassTheRecordLimitWritesNothing) {
  const struct {
    const char* file;
    int record_size;
    std::string line;
  } cases[] = {
      {"brain32.dat", 255, R"({"type":"memory","n":0,"text":"one more"})"},
      {"trans32.dat", 99, R"({"type":"rule","n":0,"kind":"sad","text":"x"})"},
  };
  for (const auto& c : cases) {
    Reset();
    dir_.Write(c.file, std::vector<uint8_t>(size_t{32767} * c.record_size));
    if (c.record_size == 99)
      dir_.Write("tranh32.dat", std::vector<uint8_t>(32767, 131));
    const auto before = AllBytes();
    KbResult r =
        Kb({"import", "-"}, R"({"type":"reply","n":1,"text":"changed"})"
                            "\n" +
                                c.line + "\n");
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, "quorvin-kb: importing would take " + std::string(c.file) +
                         " past 32767 records (32767 + 1); nothing was "
                         "written\n");
    EXPECT_EQ(AllBytes(), before) << c.file;
  }
}

TEST_F(KbTest, ImportWritesOverAKindLeftWithoutItsText) {
  Reset();
  WriteRules({{"bye", 133}});
  // A rule's kind written, its text not: the conversation was stopped
  // between the two halves.
  dir_.Write("tranh32.dat", {133, 129});
  KbResult r = Kb({"import", "-"},
                  R"({"type":"rule","n":0,"kind":"happy","text":"good"})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(dir_).rules, (std::vector<std::pair<uint8_t, std::string>>{
                                  {133, "bye"}, {131, "good"}}));
  EXPECT_EQ(dir_.Read("tranh32.dat"), (std::vector<uint8_t>{133, 131}));
  EXPECT_EQ(Kb({"check"}).out, "no problems\n");
}

TEST_F(KbTest, ImportRefusesRuleFilesOutOfStep) {
  Reset();
  WriteRules({{"bye", 133}});
  dir_.Write("tranh32.dat", {});
  const auto before = AllBytes();
  KbResult r =
      Kb({"import", "-"}, R"({"type":"rule","n":0,"kind":"sad","text":"x"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out of step"), std::string::npos) << r.err;
  EXPECT_EQ(AllBytes(), before);
}

}  // namespace
}  // namespace quorvin
