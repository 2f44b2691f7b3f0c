// import: reads an export, checks every line of it before anything is
// written, then sets its replies and appends its rules and memories in
// order, each file in one write under its lock.
#include <cerrno>
#include <fstream>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "kb/text.h"
#include "store/rewrite.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

using Json = nlohmann::ordered_json;

struct Entry {
  Section section;
  int32_t n;
  uint8_t kind;
  std::string text;  // code page 437
};

// Bytes the console carries out rather than shows (bell, backspace, line
// feed, carriage return): a text holding one would break the screen where it
// is shown. Nothing the program stores holds them.
constexpr struct {
  uint8_t byte;
  const char* as;
} kActedOn[] = {{7, "a bell"},
                {8, "a backspace"},
                {10, "a line feed"},
                {13, "a carriage return"}};

// The most characters a text keeps: a rule's record holds 98 (a 99th would be
// lost), a reply's or memory's 254.
int MaxChars(Section s) {
  return s == Section::kRules ? kTransRecordSize - 1 : kBrainRecordSize - 1;
}

bool ParseEntry(const std::string& line, Entry* e, std::string* why) {
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded()) return *why = "not valid JSON", false;
  if (!j.is_object()) return *why = "not a JSON object", false;
  for (const auto& item : j.items()) {
    const std::string& key = item.key();
    if (key != "type" && key != "n" && key != "kind" && key != "text")
      return *why = "unknown key \"" + key + "\"", false;
  }
  if (!j.contains("type") || !j["type"].is_string())
    return *why = "no \"type\"", false;
  const std::string type = j["type"].get<std::string>();
  if (type == "reply")
    e->section = Section::kReplies;
  else if (type == "rule")
    e->section = Section::kRules;
  else if (type == "memory")
    e->section = Section::kMemories;
  else
    return *why = "type \"" + type + "\" is none of reply, rule, memory", false;

  if (!j.contains("n") || !j["n"].is_number_integer() ||
      j["n"].get<int64_t>() < 0 || j["n"].get<int64_t>() >= kMaxRecords)
    return *why = "\"n\" must be a record number, 0 to " +
                  std::to_string(kMaxRecords - 1),
           false;
  e->n = static_cast<int32_t>(j["n"].get<int64_t>());
  if (e->section == Section::kReplies && e->n > 4)
    return *why = "there are replies 0 to 4 only", false;

  e->kind = 0;
  if (e->section != Section::kRules) {
    if (j.contains("kind")) return *why = "only a rule has a \"kind\"", false;
  } else if (!j.contains("kind")) {
    return *why = "a rule needs a \"kind\"", false;
  } else if (j["kind"].is_string()) {
    const RuleKindInfo* k = KindByName(j["kind"].get<std::string>());
    if (k == nullptr)
      return *why = "unknown kind \"" + j["kind"].get<std::string>() + "\"",
             false;
    e->kind = k->kind;
  } else if (j["kind"].is_number_integer() && j["kind"].get<int64_t>() >= 0 &&
             j["kind"].get<int64_t>() <= 255) {
    e->kind = static_cast<uint8_t>(j["kind"].get<int64_t>());
  } else {
    return *why = "\"kind\" must be a kind name or a number 0 to 255", false;
  }

  if (!j.contains("text") || !j["text"].is_string())
    return *why = "no \"text\"", false;
  std::string bad;
  if (!FromExactUtf8(j["text"].get<std::string>(), &e->text, &bad))
    return *why = "text " + bad, false;
  for (const auto& acted : kActedOn)
    if (e->text.find(static_cast<char>(acted.byte)) != std::string::npos)
      return *why = "text holds byte " + std::to_string(acted.byte) +
                    ", which the console would carry out as " + acted.as,
             false;
  if (static_cast<int>(e->text.size()) > MaxChars(e->section))
    return *why = "text of " + std::to_string(e->text.size()) +
                  " characters; a " + type + " keeps " +
                  std::to_string(MaxChars(e->section)),
           false;
  return true;
}

void PushRecord(std::vector<uint8_t>& bytes, int record_size,
                const std::string& text) {
  std::vector<uint8_t> rec(static_cast<size_t>(record_size));
  EncodeRecord(reinterpret_cast<const uint8_t*>(text.data()),
               static_cast<int>(text.size()), record_size, rec.data());
  bytes.insert(bytes.end(), rec.begin(), rec.end());
}

std::string Past(const char* name, size_t have, size_t adding) {
  return std::string("importing would take ") + name + " past " +
         std::to_string(kMaxRecords) + " records (" + std::to_string(have) +
         " + " + std::to_string(adding) + ")";
}

}  // namespace

int Import(Context& c, const Args& args) {
  if (args.operands.size() != 1)
    return Fail(c, kMisused, "import needs one FILE (- for standard input)");
  const std::string& name = args.operands[0];
  std::ifstream file;
  std::istream* in = &c.in;
  if (name != "-") {
    errno = 0;
    file.open(name, std::ios::binary);
    if (!file)
      return Fail(c, kMisused, WithReason(name, errno, "cannot be read"));
    in = &file;
  }

  std::vector<Entry> replies, rules, memories;
  std::string line;
  // A failed read leaves its reason in errno; parsing makes no system call.
  errno = 0;
  for (int number = 1; std::getline(*in, line); ++number) {
    if (line.empty()) continue;
    Entry e;
    std::string why;
    if (!ParseEntry(line, &e, &why))
      return Fail(c, kMisused,
                  name + ":" + std::to_string(number) + ": " + why);
    (e.section == Section::kReplies ? replies
     : e.section == Section::kRules ? rules
                                    : memories)
        .push_back(std::move(e));
  }
  if (in->bad())
    return Fail(c, kMisused,
                WithReason(name == "-" ? "standard input" : name, errno,
                           "read failed"));

  // Everything that could refuse is checked before the first write.
  Knowledge k;
  LoadKnowledge(c.files, &k);
  if (!replies.empty() && !k.talk.usable) return Fail(c, kMisused, k.talk.why);
  if (!rules.empty())
    for (const FileBytes* f : {&k.trans, &k.tranh})
      if (!f->usable) return Fail(c, kMisused, f->why);
  if (!memories.empty() && !k.brain.usable)
    return Fail(c, kMisused, k.brain.why);
  const size_t texts = k.trans.bytes.size() / kTransRecordSize;
  // A kind past the last text is what a rule stopped between its halves
  // leaves; an append writes over it, and so does an import. A text without
  // its kind is damage.
  if (!rules.empty() && texts > k.tranh.bytes.size())
    return Fail(c, kRefused,
                "the rule files are out of step; run "
                "quorvin-kb check --repair first");
  if (texts + rules.size() > kMaxRecords)
    return Fail(
        c, kRefused,
        Past("trans32.dat", texts, rules.size()) + "; nothing was written");
  const size_t brain = k.brain.bytes.size() / kBrainRecordSize;
  if (brain + memories.size() > kMaxRecords)
    return Fail(
        c, kRefused,
        Past("brain32.dat", brain, memories.size()) + "; nothing was written");
  const size_t talk = k.talk.bytes.size() / kTalkRecordSize;
  for (const Entry& e : replies)
    if (static_cast<size_t>(e.n) > talk)
      return Fail(c, kRefused,
                  "talk32.dat holds " + std::to_string(talk) +
                      " replies, so reply " + std::to_string(e.n) +
                      " cannot be set");

  // Each file is checked again under its lock: another copy may have
  // appended since.
  HoldSignals(c);
  std::string why;
  if (!replies.empty()) {
    RewriteResult r = RewriteWhole(c.files.TALKFILE, [&](auto& bytes) {
      for (const Entry& e : replies) {
        size_t at = static_cast<size_t>(e.n) * kTalkRecordSize;
        if (at > bytes.size() - bytes.size() % kTalkRecordSize)
          return why = "talk32.dat changed; reply " + std::to_string(e.n) +
                       " cannot be set",
                 false;
        if (bytes.size() < at + kTalkRecordSize)
          bytes.resize(at + kTalkRecordSize);
        EncodeRecord(reinterpret_cast<const uint8_t*>(e.text.data()),
                     static_cast<int>(e.text.size()), kTalkRecordSize,
                     bytes.data() + at);
      }
      return true;
    });
    if (r != RewriteResult::kWritten)
      return Fail(c, kRefused,
                  why.empty() ? CouldNotRewrite(c.files.TALKFILE) : why);
  }
  if (!rules.empty()) {
    RewriteResult r = RewriteRuleFiles(c.files, [&](auto& t, auto& kinds) {
      // An append lands right after the last whole record.
      t.resize(t.size() - t.size() % kTransRecordSize);
      size_t have = t.size() / kTransRecordSize;
      if (have > kinds.size())
        return why = "the rule files went out of step; rules not imported",
               false;
      kinds.resize(have);
      if (have + rules.size() > kMaxRecords)
        return why = Past("trans32.dat", have, rules.size()) +
                     ", another copy appended meanwhile",
               false;
      for (const Entry& e : rules) {
        PushRecord(t, kTransRecordSize, e.text);
        kinds.push_back(e.kind);
      }
      return true;
    });
    if (r != RewriteResult::kWritten)
      return Fail(c, kRefused,
                  why.empty() ? CouldNotRewrite(FailedRuleFile(c.files)) : why);
  }
  if (!memories.empty()) {
    RewriteResult r = RewriteWhole(c.files.BRAINFILE, [&](auto& b) {
      b.resize(b.size() - b.size() % kBrainRecordSize);
      size_t have = b.size() / kBrainRecordSize;
      if (have + memories.size() > kMaxRecords)
        return why = Past("brain32.dat", have, memories.size()) +
                     ", another copy appended meanwhile",
               false;
      for (const Entry& e : memories) PushRecord(b, kBrainRecordSize, e.text);
      return true;
    });
    if (r != RewriteResult::kWritten)
      return Fail(c, kRefused,
                  why.empty() ? CouldNotRewrite(c.files.BRAINFILE) : why);
  }
  const auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  c.out << "imported " << count(replies.size(), "reply", "replies") << ", "
        << count(rules.size(), "rule", "rules") << ", "
        << count(memories.size(), "memory", "memories") << "\n";
  return kDone;
}

}  // namespace quorvin::kb
