// export and import on real files: the format, the round trip through a
// reset, and imports that must write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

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
  // Both are in record order, so an index here is the record number in the file.
  std::vector<std::string> replies, memories;
  // The kind comes first, from tranh32.dat, and the text with the same number from trans32.dat.
  std::vector<std::pair<uint8_t, std::string>> rules;
  // Compares contents, order and number of records, so one comparison of two snapshots finds a
  // lost, doubled or moved record. Bytes behind a text in its record are not part of it; tests
  // that care about those compare AllBytes.
  bool operator==(const Seen&) const = default;
};

// Takes the characters of the record that starts at at: a length byte, then the text. The length
// is held to size - 1, the room left beside that byte, so a rule with length byte 99 gives 98
// characters and never runs into the next record. The whole record must lie inside b; the callers'
// loops see to that.
std::string Chars(const std::vector<uint8_t>& b, size_t at, int size) {
  int n = std::min<int>(b[at], size - 1);
  return std::string(b.begin() + at + 1, b.begin() + at + 1 + n);
}

// Builds a snapshot from the raw bytes, without the store or the tool, so that a mistake shared by
// export and import can't hide itself.
Seen Read(const testing::TempDir& dir) {
  Seen s;
  auto talk = dir.Read("talk32.dat"), brain = dir.Read("brain32.dat"),
       trans = dir.Read("trans32.dat"), tranh = dir.Read("tranh32.dat");
  // Only whole records count. A file of 775 bytes gives records at 0, 255 and 510, and the 10
  // bytes left over are passed by.
  for (size_t at = 0; at + 255 <= talk.size(); at += 255)
    s.replies.push_back(Chars(talk, at, 255));
  for (size_t at = 0; at + 255 <= brain.size(); at += 255)
    s.memories.push_back(Chars(brain, at, 255));
  // A rule needs both halves, so the loop ends with the shorter file: one text beside two kinds
  // gives one rule.
  for (size_t n = 0; (n + 1) * 99 <= trans.size() && n < tranh.size(); ++n)
    s.rules.emplace_back(tranh[n], Chars(trans, n * 99, 99));
  return s;
}

// Replies come first, then rules, memories and the end line, each group numbered from 0. A kind
// with a name is written as that name, while 7, which has none, is written as a number, so that an
// import can restore the same byte.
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
{"type":"end"}
)");
}

// Covers the characters the import refuses too, since a file may hold them and an export must
// still show them. That is why the text is decoded here and not sent back through import.
TEST_F(KbTest, EveryByteOfATextSurvivesTheExportEncoding) {
  Reset();
  std::string all;
  // A memory holds 254 characters, so one record can't take all 256 values. This one takes 0 to
  // 253, and the second memory the two that remain, 0xFE and 0xFF.
  for (int b = 0; b < 254; ++b) all.push_back(static_cast<char>(b));
  WriteMemories({all, "\xFE\xFF"});
  KbResult r = Kb({"export"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> memories;
  while (std::getline(lines, line)) {
    auto j = nlohmann::json::parse(line);
    // The replies and the end line pass through the same loop but hold nothing this test looks at.
    if (j["type"] != "memory") continue;
    // Decoded by hand, character by character, through the exact table.
    std::string utf8 = j["text"].get<std::string>();
    // Turns UTF-8 back into code page 437 bytes. The JSON parser has already refused malformed
    // UTF-8, so each lead byte is followed by as many bytes as it announces and the reads at i + k
    // stay inside the string.
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
      unsigned char c = utf8[i];
      // The lead byte tells how many bytes follow: none below 0x80, one below 0xE0, two below
      // 0xF0, otherwise three.
      int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      // Strips the length marker from the lead byte, then takes six bits from each byte that
      // follows. For E2 80 A2, extra is 2 and the mask 0x0F: 0x2 becomes 0x80, then 0x2022.
      char32_t u = extra == 0 ? c : c & (0x3F >> extra);
      for (int k = 1; k <= extra; ++k) u = u << 6 | (utf8[i + k] & 0x3F);
      i += extra + 1;
      // A negative result means the character has no byte in the table. The test must stop there,
      // or the cast would turn it into some ordinary byte.
      int b = UnicodeToCp437Exact(u);
      ASSERT_GE(b, 0) << "U+" << std::hex << static_cast<unsigned>(u);
      bytes.push_back(static_cast<char>(b));
    }
    memories.push_back(bytes);
  }
  EXPECT_EQ(memories, (std::vector<std::string>{all, "\xFE\xFF"}));
}

// Fills all three kinds of record with awkward content, then exports, resets and imports. Seen is
// compared and not the raw bytes, because the claim here is about what the program reads.
TEST_F(KbTest, ExportResetImportGivesTheSameRecords) {
  Reset();
  // Every byte value a text may hold: all but the four the console acts on.
  std::string bytes;
  // Leaves 252 of the 256 values. The four left out would make the import refuse the whole file.
  for (int b = 0; b < 256; ++b)
    if (b != 7 && b != 8 && b != 10 && b != 13) bytes.push_back(char(b));
  // Includes texts with blanks at both ends, which must not be trimmed, and the kinds 0 and 200,
  // which never apply but must be kept.
  std::vector<RuleBytes> rules = {
      {"my name is #1", 128}, {"sad", 129}, {"very sad", 130}, {" good ", 131},
      {"great", 132},         {"bye", 133}, {"never", 0},      {"odd", 200}};
  // Spreads the 252 bytes over rules of at most 98 characters, the most a rule keeps: pieces of
  // 98, 98 and 56.
  for (size_t at = 0; at < bytes.size(); at += 98)
    rules.push_back({bytes.substr(at, 98), 131});
  // Must come before the block below, which adds its rule behind these.
  WriteRules(rules);
  {
    // A 99-character rule, taught through the store as the program does:
    // its 99th character is not kept.
    PosixFileSystem fs(dir_.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    RULESOBJECT rule;
    // The y is the 99th character and so the one expected to be lost. Being different from the
    // rest, it would show if it were kept.
    rule.TEXT.Assign(std::string(98, 'x') + "y");
    rule.KIND = kQuitRule;
    PUTREC(files, LASTREC(files, 1), rule);
    // Changes a reply as well. Without this the replies would equal the defaults, and the reset
    // alone would restore them.
    PUTREC(files.TALKFILE, 3, Str255(bytes.substr(0, 200)));
  }
  WriteMemories({bytes, "", "  ", "Bob is my friend"});
  const Seen before = Read(dir_);
  // Makes sure the long rule came out cut to 98 characters, and last, before the round trip is
  // judged by this snapshot.
  ASSERT_EQ(before.rules.back(),
            std::make_pair(kQuitRule, std::string(98, 'x')));

  KbResult exported = Kb({"export", dir_.File("backup.jsonl")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  Reset();
  // If the reset left the records in place, the comparison at the end would pass without the
  // import having done anything.
  ASSERT_NE(Read(dir_), before);
  KbResult imported = Kb({"import", dir_.File("backup.jsonl")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Read(dir_), before);
}

// Memories and rules are added at the end whatever their "n" says: both lines say 0, yet record 0
// keeps its old text. For a reply "n" chooses the record to write over, since the number of
// replies is fixed.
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
  // A reply the input does not mention keeps its text.
  EXPECT_EQ(s.replies[0], "Hello and welcome to Quorvin");
}

// Each case puts one bad line behind a good one. Exit status 2, the line number and the reason are
// checked, and that the good line was not written either.
TEST_F(KbTest, ABadLineIsNamedAndNothingIsWritten) {
  const struct {
    // A std::string and not a C string, because two cases carry a NUL byte that would otherwise
    // end the line early and hide what follows.
    std::string line;
    // Only the reason; the file name and ":2: " are put before it in the comparison.
    std::string why;
  } cases[] = {
      {R"({"type":"rule","n":0)", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {"{\"type\":\"memory\",\"n\":0,\"text\":\"\xC3\"}", "not valid JSON"},
      {R"({"type":"thought","n":0,"text":"x"})",
       "type \"thought\" is none of reply, rule, memory, end"},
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
  // Done once for all cases: since none may change a byte, the snapshot below stays valid for
  // each, and a case that did write would fail this one and those after it.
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
    many += R"({"type":"memory","n":0,"text":"m"})"
            "\n";
  const struct {
    const char* name;
    std::string input;
    // Begins with the colon and line number, as the input is standard input and its name in
    // messages is just "-".
    std::string why;
  } cases[] = {
      {"a line without end", std::string(200000, 'x'),
       ":1: a line longer than 65536 bytes, which no record's line can be"},
      {"NUL bytes", std::string(100000, '\0'),
       ":1: a line longer than 65536 bytes, which no record's line can be"},
      {"one memory past the limit", many,
       ":32768: more memories than 32767, which no persona holds"},
  };
  // No case may write, so one reset and one snapshot serve all three.
  Reset();
  const auto before = AllBytes();
  for (const auto& c : cases) {
    KbResult r = Kb({"import", "-"}, c.input);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "quorvin-kb: -" + c.why + "\n") << c.name;
    EXPECT_EQ(AllBytes(), before) << c.name;
  }
}

// The input is valid, but there is no room for it. That is status 1, where a line that can't be
// used gives 2.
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
    // Full to the last record: 32767 records of zero bytes, each an empty text by its length byte.
    dir_.Write(c.file, std::vector<uint8_t>(size_t{32767} * c.record_size));
    // The rule files must have the same number of records, or the import would stop at files out
    // of step and never reach the limit.
    if (c.record_size == 99)
      dir_.Write("tranh32.dat", std::vector<uint8_t>(32767, 131));
    const auto before = AllBytes();
    // The reply comes first and would fit by itself. That it stays unwritten shows the room is
    // checked before anything is written, not file by file along the way.
    KbResult r =
        Kb({"import", "-"}, R"({"type":"reply","n":1,"text":"changed"})"
                            "\n" +
                                c.line + "\n" + R"({"type":"end"})");
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, "quorvin-kb: importing would take " + std::string(c.file) +
                         " past 32767 records (32767 + 1); nothing was "
                         "written\n");
    EXPECT_EQ(AllBytes(), before) << c.file;
  }
}

// One text and two kinds: the rule added must become number 1 in both files. If the kind were
// simply appended, it would land at 2, and the new text would be read with the stale kind 129.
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
  // Still two bytes: the stale 129 was replaced by 131, not followed by it.
  EXPECT_EQ(dir_.Read("tranh32.dat"), (std::vector<uint8_t>{133, 131}));
  EXPECT_EQ(Kb({"check"}).out, "no problems\n");
}

// The opposite of the test before: here a text has no kind. Writing a new kind at the end would
// give it to the old text, so the import refuses and leaves both files alone.
TEST_F(KbTest, ImportRefusesRuleFilesOutOfStep) {
  Reset();
  WriteRules({{"bye", 133}});
  // Leaves one text and no kinds.
  dir_.Write("tranh32.dat", {});
  const auto before = AllBytes();
  KbResult r =
      Kb({"import", "-"}, R"({"type":"rule","n":0,"kind":"sad","text":"x"})");
  EXPECT_EQ(r.status, 1);
  // Looks only for the phrase that tells this refusal from others, so the rest of the message may
  // change without breaking the test.
  EXPECT_NE(r.err.find("out of step"), std::string::npos) << r.err;
  EXPECT_EQ(AllBytes(), before);
}

// JSON Lines of memories, of rules (kind name or byte, text) and of replies
// (number, text), in that order; then, for a whole export, its end line.
std::string Lines(const std::vector<std::string>& memories,
                  const std::vector<std::pair<std::string, std::string>>& rules,
                  const std::vector<std::pair<int, std::string>>& replies,
                  bool whole = true) {
  // The texts must be valid UTF-8, because dump throws on anything else. Memories and rules all
  // get "n" 0, which is enough since an import does not place them by it, while a reply carries
  // its real number.
  std::string out;
  for (const std::string& m : memories)
    out +=
        nlohmann::json{{"type", "memory"}, {"n", 0}, {"text", m}}.dump() + "\n";
  for (const auto& [kind, text] : rules) {
    // A kind byte that never applies is given as its number.
    const bool number = kind.find_first_not_of("0123456789") == kind.npos;
    // A kind made of digits only, such as "200", becomes the JSON number 200, and a name stays a
    // string. An empty kind would count as a number and make stoi throw, so none may be passed.
    const nlohmann::json k =
        number ? nlohmann::json(std::stoi(kind)) : nlohmann::json(kind);
    out +=
        nlohmann::json{{"type", "rule"}, {"n", 0}, {"kind", k}, {"text", text}}
            .dump() +
        "\n";
  }
  for (const auto& [n, text] : replies)
    out += nlohmann::json{{"type", "reply"}, {"n", n}, {"text", text}}.dump() +
           "\n";
  // Left out to imitate an export cut short, or to let a test put further lines behind the
  // records.
  if (whole)
    out += R"({"type":"end"})"
           "\n";
  return out;
}

using Rules = std::vector<std::pair<uint8_t, std::string>>;
using Memories = std::vector<std::string>;

// A record the directory already holds is left out, each one matched with
// one line at most; run again, the import finds everything held and changes
// no byte.
TEST_F(KbTest, ImportLeavesOutWhatIsHeldAndTwiceIsOnce) {
  // The replies a reset leaves, in order of their number.
  const std::vector<std::string> defaults = {
      "Hello and welcome to Quorvin", "Oh, sorry ...",
      "Please don't shout on me", "Yapi!", "I feel great!"};
  const struct {
    const char* name;
    std::vector<RuleBytes> rules;
    Memories memories;
    // Always ends with an end line here, which the count of lines below relies on.
    std::string input;
    // Counts what was written and what was skipped. With one x held and three in the input, one
    // line is matched to the held record and two are added. A reply is compared with what stands
    // at its number by then, so a second line putting "Boo" at 1 is skipped after the first has
    // written it.
    std::string said;  // after "imported "
    Rules rules_after;
    // Held records keep their places and new ones follow in input order: m1, m2 with input m3, m2,
    // m1, m1 becomes m1, m2, m3, m1.
    Memories memories_after;
    std::vector<std::string> replies_after;
  } cases[] = {
      {"a persona's own export",
       {{"good boy", 131}, {"bye", 133}},
       {"Bob", "Bob", "PIN 4711"},
       Lines({"Bob", "Bob", "PIN 4711"},
             {{"happy", "good boy"}, {"quit", "bye"}},
             {{0, defaults[0]},
              {1, defaults[1]},
              {2, defaults[2]},
              {3, defaults[3]},
              {4, defaults[4]}}),
       "0 replies, 0 rules, 0 memories (skipped 10 already held)",
       {{131, "good boy"}, {133, "bye"}},
       {"Bob", "Bob", "PIN 4711"},
       defaults},
      {"a line twice in the file, once in the directory",
       {},
       {"x"},
       Lines({"x", "x", "x"}, {}, {}),
       "0 replies, 0 rules, 2 memories (skipped 1 already held)",
       {},
       {"x", "x", "x"},
       defaults},
      {"duplicates of the file kept in an empty directory",
       {},
       {},
       Lines({"y", "y"}, {{"sad", "no"}, {"sad", "no"}}, {}),
       "0 replies, 2 rules, 2 memories (skipped 0 already held)",
       {{129, "no"}, {129, "no"}},
       {"y", "y"},
       defaults},
      {"partial overlap, added in the file's order",
       {{"a", 131}, {"b", 129}},
       {"m1", "m2"},
       Lines({"m3", "m2", "m1", "m1"},
             {{"sad", "b"}, {"happy", "c"}, {"happy", "a"}, {"happy", "a"}},
             {}),
       "0 replies, 2 rules, 2 memories (skipped 4 already held)",
       {{131, "a"}, {129, "b"}, {131, "c"}, {131, "a"}},
       {"m1", "m2", "m3", "m1"},
       defaults},
      {"the same text of another kind is not held",
       {{"good", 131}},
       {},
       Lines({}, {{"sad", "good"}, {"happy", "good"}, {"200", "good"}}, {}),
       "0 replies, 2 rules, 0 memories (skipped 1 already held)",
       {{131, "good"}, {129, "good"}, {200, "good"}},
       {},
       defaults},
      {"a text differing in a trailing blank or its case is not held",
       {},
       {"x", "", "Bob"},
       Lines({"x ", "", "", "bob", "Bob"}, {}, {}),
       "0 replies, 0 rules, 3 memories (skipped 2 already held)",
       {},
       {"x", "", "Bob", "x ", "", "bob"},
       defaults},
      {"a reply is held where its text already stands",
       {},
       {},
       Lines({}, {}, {{3, "Yapi!"}, {1, "Boo"}, {0, "Yapi!"}, {1, "Boo"}}),
       "2 replies, 0 rules, 0 memories (skipped 2 already held)",
       {},
       {},
       {"Yapi!", "Boo", defaults[2], defaults[3], defaults[4]}},
  };
  for (const auto& c : cases) {
    Reset();
    WriteRules(c.rules);
    WriteMemories(c.memories);
    KbResult first = Kb({"import", "-"}, c.input);
    EXPECT_EQ(first.status, 0) << c.name << ": " << first.err;
    EXPECT_EQ(first.out, "imported " + c.said + "\n") << c.name;
    const Seen seen = Read(dir_);
    EXPECT_EQ(seen.rules, c.rules_after) << c.name;
    EXPECT_EQ(seen.memories, c.memories_after) << c.name;
    EXPECT_EQ(seen.replies, c.replies_after) << c.name;

    const auto once = AllBytes();
    // Every line but the end line.
    const size_t lines =
        static_cast<size_t>(std::count(c.input.begin(), c.input.end(), '\n')) -
        1;
    // After the first run each line has a record of its own to match, so the second must skip them
    // all. The end line is not a record and is not counted.
    KbResult second = Kb({"import", "-"}, c.input);
    EXPECT_EQ(second.status, 0) << c.name << ": " << second.err;
    EXPECT_EQ(second.out, "imported 0 replies, 0 rules, 0 memories (skipped " +
                              std::to_string(lines) + " already held)\n")
        << c.name;
    EXPECT_EQ(AllBytes(), once) << c.name;
  }
}

// The record limit holds for what an import would add, not for the lines
// it leaves out.
TEST_F(KbTest, TheRecordLimitCountsWhatAnImportAdds) {
  // Cases come in pairs for each file: one where every line is held and a full file is no
  // obstacle, and one with a single new record, which is already too many.
  const struct {
    const char* file;
    int record_size;
    std::string input;
    int status;
    std::string out, err;
  } cases[] = {
      {"brain32.dat", 255, Lines({"", ""}, {}, {}), 0,
       "imported 0 replies, 0 rules, 0 memories (skipped 2 already held)\n",
       ""},
      {"brain32.dat", 255, Lines({"", "new", ""}, {}, {}), 1, "",
       "quorvin-kb: importing would take brain32.dat past 32767 records "
       "(32767 + 1); nothing was written\n"},
      {"trans32.dat", 99, Lines({}, {{"happy", ""}, {"happy", ""}}, {}), 0,
       "imported 0 replies, 0 rules, 0 memories (skipped 2 already held)\n",
       ""},
      {"trans32.dat", 99,
       Lines({}, {{"happy", ""}, {"sad", ""}, {"happy", ""}}, {}), 1, "",
       "quorvin-kb: importing would take trans32.dat past 32767 records "
       "(32767 + 1); nothing was written\n"},
  };
  for (const auto& c : cases) {
    Reset();
    // Full of empty records: the length byte 0.
    dir_.Write(c.file, std::vector<uint8_t>(size_t{32767} * c.record_size));
    // All rules are empty texts of kind 131. Lines with "happy" and an empty text therefore match,
    // while "sad" with the same text does not and needs room.
    if (c.record_size == 99)
      dir_.Write("tranh32.dat", std::vector<uint8_t>(32767, 131));
    const auto before = AllBytes();
    KbResult r = Kb({"import", "-"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.file << " " << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    // Holds for both outcomes: with everything held there is nothing to write, and past the limit
    // nothing may be written.
    EXPECT_EQ(AllBytes(), before) << c.input;
  }
}

// Every file's bytes in a directory, in the order AllBytes gives them.
std::vector<std::vector<uint8_t>> BytesOf(const testing::TempDir& dir) {
  // The order of the names must stay that of AllBytes, since the two results are compared
  // directly.
  std::vector<std::vector<uint8_t>> all;
  for (const char* n :
       {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
    all.push_back(dir.Read(n));
  return all;
}

// What `quorvin -c` and then an import of input leave, in a directory of
// their own.
std::vector<std::vector<uint8_t>> ResetAndImport(const std::string& input) {
  // A directory apart from the fixture's, so building the expected result does not touch the
  // persona under test. It is gone when the function returns, hence the bytes are read out before
  // that.
  testing::TempDir fresh;
  PosixFileSystem fs(fresh.path());
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);
  // Closed before the tool opens the same files by itself.
  CloseDataFiles(files);
  KbResult r = testing::RunKbIn(fresh, {"import", "-"}, input);
  // A failure here is charged to the calling test, which goes on and compares with what was left.
  EXPECT_EQ(r.status, 0) << r.err;
  return BytesOf(fresh);
}

// The expected bytes are not spelled out but made by a reset and a plain import of the same input.
// The old persona must leave no trace, whether in its records or its damage.
TEST_F(KbTest, ImportReplaceLeavesWhatAResetAndAnImportLeave) {
  // Holds a memory twice and one that the old persona holds as well. A replace skips neither, so
  // it must report all 4 memories as imported.
  const std::string other = Lines(
      {"Ann is my friend", "Ann is my friend", "", "my PIN is 1234"},
      {{"happy", "well done"},
       {"pattern", "my name is #1"},
       {"very-sad", "odd"}},
      {{0, "Hi there"}, {1, "Sorry"}, {2, "Quiet"}, {3, "Yay"}, {4, "Great"}});
  const struct {
    const char* name;
    std::string input;
    std::string out;
  } cases[] = {
      {"another persona's export over a persona", other,
       "replaced everything: imported 5 replies, 3 rules, 4 memories\n"},
      {"an export without replies", Lines({"only"}, {{"quit", "bye"}}, {}),
       "replaced everything: imported 0 replies, 1 rule, 1 memory\n"},
      {"an export with some replies", Lines({}, {}, {{3, "Yay"}, {1, "Yapi!"}}),
       "replaced everything: imported 2 replies, 0 rules, 0 memories\n"},
      {"an export of nothing but its end line: the reset alone",
       R"({"type":"end"})",
       "replaced everything: imported 0 replies, 0 rules, 0 memories\n"},
  };
  for (const auto& c : cases) {
    Reset();
    // Rebuilt for each case, as the import before has replaced everything.
    WriteRules({{"good boy", 131}, {"bye", 133}, {"x", 128}});
    WriteMemories({"Bob is my friend", "Ann is my friend"});
    // Damage too: a partial memory, a kind without its text, one reply.
    dir_.Write("brain32.dat",
               testing::Concat({dir_.Read("brain32.dat"), {3, 'a', 'b'}}));
    // Four kinds against the three texts written above.
    dir_.Write("tranh32.dat", {131, 133, 128, 129});
    dir_.Write("talk32.dat", Record("changed", 255));
    KbResult r = Kb({"import", "--replace", "-"}, c.input);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    // Compares every byte, so what fills a record behind its text must match too.
    EXPECT_EQ(AllBytes(), ResetAndImport(c.input)) << c.name;
    EXPECT_EQ(Kb({"check"}).out, "no problems\n") << c.name;
  }
}

// A persona the program made, exported, changed since and then replaced by
// its export: the same bytes as before, however much it changed.
TEST_F(KbTest, ExportThenImportReplaceGivesBackTheSameBytes) {
  std::string all;
  // Leaves 252 values, as an import refuses the other four. The substr calls below stop at the end
  // of the string: substr(0, 254) takes all 252 and substr(100, 200) the last 152.
  for (int b = 0; b < 256; ++b)
    if (b != 7 && b != 8 && b != 10 && b != 13) all.push_back(char(b));
  const struct {
    const char* name;
    std::vector<std::pair<uint8_t, std::string>> rules;
    Memories memories;
    std::vector<std::pair<int16_t, std::string>> replies;
  } cases[] = {
      {"a fresh persona", {}, {}, {}},
      {"rules, memories and replies",
       {{131, "good boy"}, {128, "my name is #1"}, {133, "bye"}, {7, "odd"}},
       {"Bob is my friend", "", "Bob is my friend", all.substr(0, 254)},
       {{0, "Hi"}, {4, all.substr(100, 200)}}},
      {"duplicates everywhere",
       {{131, "a"}, {131, "a"}, {129, "a"}},
       {"m", "m", "m"},
       {{1, "Yapi!"}, {3, "Yapi!"}}},
  };
  for (const auto& c : cases) {
    Reset();
    {
      // Taught as a conversation teaches and files.
      PosixFileSystem fs(dir_.path());
      // The records are written by the store and not laid out by the test, since the result is
      // compared byte for byte with what the program itself would have made.
      FILESOBJECT files;
      OpenDataFiles(fs, files);
      for (const auto& [kind, text] : c.rules) {
        RULESOBJECT rule;
        rule.TEXT.Assign(text);
        rule.KIND = kind;
        // Writes a rule's text and kind as one step, so the two files stay in step.
        ASSERT_TRUE(AppendRule(files, rule).ok());
      }
      for (const std::string& m : c.memories)
        ASSERT_TRUE(AppendRecord(files.BRAINFILE, Str255(m)).ok());
      for (const auto& [n, text] : c.replies)
        PUTREC(files.TALKFILE, n, Str255(text));
      // Needed before the snapshot below and before the tool opens the files.
      CloseDataFiles(files);
    }
    const auto persona = AllBytes();
    ASSERT_EQ(Kb({"export", dir_.File("backup.jsonl")}).status, 0);

    // Changed every way since: taught, forgotten, replies set.
    ASSERT_EQ(Kb({"import", "-"},
                 Lines({"later"}, {{"sad", "later"}}, {{2, "later"}}))
                  .status,
              0);
    // Record 0 is one of the persona's own memories here, as the import above adds its memory at
    // the end. A case without memories has nothing of its own to forget.
    if (!c.memories.empty()) {
      ASSERT_EQ(Kb({"forget", "memory", "0"}).status, 0) << c.name;
    }
    // Without a real change, the replace could do nothing and still pass.
    ASSERT_NE(AllBytes(), persona) << c.name;

    // The second time the persona already equals the export. A replace must then neither add its
    // records again nor have spoiled the backup, which lies in the same directory.
    for (int times = 1; times <= 2; ++times) {
      KbResult r = Kb({"import", "--replace", dir_.File("backup.jsonl")});
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(AllBytes(), persona) << c.name << ", time " << times;
    }
  }
}

// A replacing import that cannot go through leaves every file as it was
// and says why: a bad line, or a data file that is not there to rewrite.
TEST_F(KbTest, ARefusedImportReplaceChangesNothing) {
  const std::string good = Lines({"new"}, {{"happy", "new"}}, {{0, "new"}});
  const std::string unended =
      Lines({"new"}, {{"happy", "new"}}, {{0, "new"}}, false);
  const struct {
    const char* name;
    std::string input;
    // Null where the input itself is at fault and the files are left in place.
    const char* aside;  // a data file moved out of the directory
    // Where this is set the file can still be reached by its name, but the name is a link. The
    // replace must refuse that too, and not only a missing file.
    bool linked;        // and a symbolic link to it left in its place
    std::string err;
  } cases[] = {
      {"a bad line after good ones",
       unended + R"({"type":"memory","n":0,"text":"x","text":"y"})"
                 "\n",
       nullptr, false, "-:4: key \"text\" given twice"},
      {"a line too long", unended + std::string(70000, ' '), nullptr, false,
       "-:4: a line longer than 65536 bytes, which no record's line can be"},
      {"a link under brain32.dat", good, "brain32.dat", true,
       "brain32.dat: not a regular file"},
      {"a link under tranh32.dat", good, "tranh32.dat", true,
       "tranh32.dat: not a regular file"},
      {"no talk32.dat", good, "talk32.dat", false,
       "talk32.dat: No such file or directory"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left. The names have to go before the reset: removing a link
    // removes the link itself, whereas writing to the name could follow it to the file moved
    // aside.
    std::filesystem::remove_all(dir_.File("elsewhere"));
    std::filesystem::create_directory(dir_.File("elsewhere"));
    for (const char* n :
         {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
      std::filesystem::remove(dir_.File(n));
    Reset();
    WriteRules({{"good boy", 131}});
    WriteMemories({"Bob is my friend"});
    std::vector<uint8_t> aside;
    if (c.aside != nullptr) {
      const std::string target = dir_.File("elsewhere/") + c.aside;
      // Moves the real file, so its content lives on only under elsewhere.
      std::filesystem::rename(dir_.File(c.aside), target);
      if (c.linked) std::filesystem::create_symlink(target, dir_.File(c.aside));
      // Kept to show later that nothing was written through the link.
      aside = dir_.Read(std::string("elsewhere/") + c.aside);
    }
    const auto before = AllBytes();
    KbResult r = Kb({"import", "--replace", "-"}, c.input);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "quorvin-kb: " + c.err + "\n") << c.name;
    EXPECT_EQ(AllBytes(), before) << c.name;
    // No journal may remain, or a refused import would leave behind work for a later run to find.
    EXPECT_FALSE(dir_.Exists("quorvin.journal")) << c.name;
    if (c.aside != nullptr) {
      EXPECT_EQ(dir_.Read(std::string("elsewhere/") + c.aside), aside)
          << c.name;
      // is_symlink looks at the name itself, while exists below follows it. With a link both must
      // be true, so the link is still there and still leads to a file; without one both must be
      // false, so the import has not made the missing file.
      EXPECT_EQ(std::filesystem::is_symlink(dir_.File(c.aside)), c.linked)
          << c.name;
      EXPECT_EQ(std::filesystem::exists(dir_.File(c.aside)), c.linked)
          << c.name;
    }
  }
}

// An import lands only what a whole export holds: the end line tells a
// whole export from one cut at a line boundary, which a replacing import
// refuses and a plain one takes with a warning; empty input changes
// nothing; endless input ends.
TEST_F(KbTest, AnImportKnowsAWholeExportByItsEndLine) {
  const std::string body = Lines({"new"}, {{"happy", "new"}}, {{0, "new"}},
                                 /*whole=*/false);
  const std::string end = R"({"type":"end"})"
                          "\n";
  const std::string warned =
      "quorvin-kb: standard input has no end line: it may be cut short\n";
  const struct {
    const char* name;
    // Go between "import" and the "-" that names standard input.
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
    // True also for the input of blank lines and an end line, since replacing with no records
    // still resets the persona.
    bool changes;
  } cases[] = {
      {"a whole export", {"--replace"}, body + end, 0, "", true},
      {"a whole export, added", {}, body + end, 0, "", true},
      {"blank lines after the end line",
       {"--replace"},
       body + end + "\n\n",
       0,
       "",
       true},
      {"no end line, replacing",
       {"--replace"},
       body,
       2,
       "quorvin-kb: standard input has no end line: it may be cut short; "
       "nothing was changed (--no-end-line replaces from it all the same)\n",
       false},
      {"no end line, replacing as asked",
       {"--replace", "--no-end-line"},
       body,
       0,
       "",
       true},
      {"no end line, added with a warning", {}, body, 0, warned, true},
      {"no end line, added as asked", {"--no-end-line"}, body, 0, "", true},
      {"nothing at all, replacing",
       {"--replace"},
       "",
       2,
       "quorvin-kb: standard input: empty; nothing was changed\n",
       false},
      {"nothing at all, even so",
       {"--replace", "--no-end-line"},
       "",
       2,
       "quorvin-kb: standard input: empty; nothing was changed\n",
       false},
      {"nothing at all, added",
       {},
       "",
       2,
       "quorvin-kb: standard input: empty; nothing was changed\n",
       false},
      {"blank lines only",
       {"--replace"},
       "\n\n\n",
       2,
       "quorvin-kb: standard input: empty; nothing was changed\n",
       false},
      {"a line after the end line",
       {"--replace"},
       body + end + body,
       2,
       "quorvin-kb: -:5: a line after the end line\n",
       false},
      {"two end lines",
       {},
       body + end + end,
       2,
       "quorvin-kb: -:5: a line after the end line\n",
       false},
      {"an end line with more",
       {"--replace"},
       body + R"({"type":"end","n":3})"
              "\n",
       2,
       "quorvin-kb: -:4: the end line holds no other key\n",
       false},
      // Five replies, every rule and memory a persona holds, the end line.
      {"as many lines as an export holds",
       {"--replace"},
       std::string(65539, '\n') + end,
       0,
       "",
       true},
      {"one line more, blank",
       {"--replace"},
       std::string(65540, '\n') + end,
       2,
       "quorvin-kb: -:65541: more than 65540 lines, which no export holds\n",
       false},
      {"endless blank lines",
       {},
       std::string(200000, '\n'),
       2,
       "quorvin-kb: -:65541: more than 65540 lines, which no export holds\n",
       false},
  };
  for (const auto& c : cases) {
    // Needed for each case here, as some of them are meant to change the files.
    Reset();
    WriteRules({{"good boy", 131}});
    WriteMemories({"Bob is my friend"});
    const auto before = AllBytes();
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-");
    KbResult r = Kb(args, c.input);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(AllBytes() != before, c.changes) << c.name;
    if (c.status != 0) {
      // A refused import must not report any records as imported.
      EXPECT_EQ(r.out, "") << c.name;
    }
  }
}

// An export cut at any line boundary is never taken for the whole one by a
// replacing import; a plain import adds what it holds, warns, and run again
// with the whole export adds the rest.
TEST_F(KbTest, AnExportCutAtAnyLineIsNoWholeOne) {
  Reset();
  WriteRules({{"good boy", 131}, {"my name is #1", 128}});
  WriteMemories({"Bob is my friend", "my PIN is 4711", "I saw Bob"});
  KbResult whole = Kb({"export"});
  ASSERT_EQ(whole.status, 0);
  const auto persona = AllBytes();
  std::vector<size_t> ends;
  // Collects the offset just past each newline, so a prefix up to such an offset is made of whole
  // lines.
  for (size_t at = whole.out.find('\n'); at != std::string::npos;
       at = whole.out.find('\n', at + 1))
    ends.push_back(at + 1);
  // Five replies, two rules, three memories and the end line. Counting them guards the cuts below
  // against an export of another shape.
  ASSERT_EQ(ends.size(), 11u);
  for (size_t k = 1; k + 1 < ends.size(); ++k) {
    // The first k lines, since ends[k - 1] is the offset just past line k.
    const std::string cut = whole.out.substr(0, ends[k - 1]);
    // Changed since the export: what a replace from the cut one would lose.
    Reset();
    const auto reset = AllBytes();
    KbResult r = Kb({"import", "--replace", "-"}, cut);
    EXPECT_EQ(r.status, 2) << k << " lines";
    EXPECT_EQ(AllBytes(), reset) << k << " lines";
    // The same cut input that the replace refused is taken here, with its warning. Seven lines,
    // for example, are the five replies and both rules.
    r = Kb({"import", "-"}, cut);
    EXPECT_EQ(r.status, 0) << k << " lines";
    EXPECT_EQ(r.err,
              "quorvin-kb: standard input has no end line: it may be cut "
              "short\n")
        << k << " lines";
    // Only the records still missing are added: after seven lines, the three memories. They follow
    // in the export's order, which is why the files end up equal to the persona byte for byte.
    r = Kb({"import", "-"}, whole.out);
    EXPECT_EQ(r.status, 0) << k << " lines";
    EXPECT_EQ(r.err, "") << k << " lines";
    EXPECT_EQ(AllBytes(), persona) << k << " lines";
  }
}

// Input that gives way part of the way through.
class FailingInput : public std::streambuf {
 public:
  // The whole text is offered as one buffer, so reads succeed until it is used up. The pointers
  // must come from text_, since the parameter has been moved from.
  FailingInput(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Called once the buffer is used up. It throws where an ordinary end would return eof; istream's
  // read functions turn that into badbit, which is what sets a failed read apart from the end of
  // the input.
  int_type underflow() override {
    throw std::ios_base::failure("the device failed");
  }

 private:
  // The read pointers point into this string, so it must not be changed after construction.
  std::string text_;
};

// A read that fails is no end of input, whether standard input or a file
// gives way: exit 2 naming it, and nothing is changed, however much of a
// whole export came before.
TEST_F(KbTest, AnInputThatCannotBeReadChangesNothing) {
  Reset();
  const auto before = AllBytes();
  // 200 complete lines and no end line, so the failure falls on a line boundary. Taken for the end
  // of input, it would look like a cut export, which a plain import accepts with a warning.
  std::string lines;
  for (int i = 0; i < 200; ++i)
    lines += Lines({"memory " + std::to_string(i)}, {}, {}, false);
  for (const bool replace : {false, true}) {
    // Made anew for each round, because a buffer once read to its end has no text left.
    FailingInput buffer(lines);
    std::istream in(&buffer);
    std::ostringstream out, err;
    // The fixture's Kb takes its input as a string, which can't fail, so the tool is called
    // directly and must be told the directory with -C.
    std::vector<std::string> args = {"-C", dir_.path(), "import"};
    if (replace) args.push_back("--replace");
    args.push_back("-");
    EXPECT_EQ(kb::RunKb(args, in, out, err), 2) << replace;
    EXPECT_EQ(err.str(),
              "quorvin-kb: standard input: read failed; nothing was changed\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(AllBytes(), before);
  }
  // A named input that is a directory opens, then every read fails.
  std::filesystem::create_directory(dir_.File("export.jsonl"));
  // The input file is opened by the tool itself, so this takes another path than the stream above.
  // The message gives the system's reason and the file's name.
  KbResult r = Kb({"import", "--replace", dir_.File("export.jsonl")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvin-kb: " + dir_.File("export.jsonl") +
                       ": Is a directory; nothing was changed\n");
  EXPECT_EQ(AllBytes(), before);
}

}  // namespace
}  // namespace quorvin
