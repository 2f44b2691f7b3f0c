// import: reads an export, checks every line of it before anything is
// written, then sets its replies and appends the rules and memories the
// directory does not already hold, in one all-or-nothing rewrite; or, to
// restore a backup, resets the files and imports into them in that one
// rewrite.
#include <fcntl.h>

#include <cerrno>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "kb/output.h"
#include "kb/text.h"
#include "store/config.h"
#include "store/record_codec.h"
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
  bool end = false;  // the export's last line, {"type":"end"}: no record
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
  return InfoOf(s == Section::kRules     ? kTransFile
                : s == Section::kReplies ? kTalkFile
                                         : kBrainFile)
      .text_capacity;
}

bool ParseEntry(const std::string& line, Entry* e, std::string* why) {
  // The parser would end the text at a NUL and take what stood before it;
  // no JSON text holds one unescaped.
  if (line.find('\0') != std::string::npos)
    return *why = "not valid JSON", false;
  // Two values for one key would leave one of them unseen.
  std::set<std::string> keys;
  std::string twice;
  const auto each_key = [&](int depth, Json::parse_event_t event,
                            Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !keys.insert(parsed.get<std::string>()).second && twice.empty())
      twice = parsed.get<std::string>();
    return true;
  };
  Json j = Json::parse(line, each_key, false);
  if (j.is_discarded()) return *why = "not valid JSON", false;
  if (!twice.empty()) return *why = "key \"" + twice + "\" given twice", false;
  if (!j.is_object()) return *why = "not a JSON object", false;
  for (const auto& item : j.items()) {
    const std::string& key = item.key();
    if (key != "type" && key != "n" && key != "kind" && key != "text")
      return *why = "unknown key \"" + key + "\"", false;
  }
  if (!j.contains("type") || !j["type"].is_string())
    return *why = "no \"type\"", false;
  const std::string type = j["type"].get<std::string>();
  if (type == "end") {
    if (j.size() != 1) return *why = "the end line holds no other key", false;
    e->end = true;
    return true;
  }
  if (type == "reply")
    e->section = Section::kReplies;
  else if (type == "rule")
    e->section = Section::kRules;
  else if (type == "memory")
    e->section = Section::kMemories;
  else
    return *why = "type \"" + type + "\" is none of reply, rule, memory, end",
           false;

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
  const std::string utf8 = j["text"].get<std::string>();
  // A byte the console acts on is refused the same way whether the text
  // spells it as its glyph or as the control character itself.
  for (const auto& acted : kActedOn)
    if (utf8.find(static_cast<char>(acted.byte)) != std::string::npos)
      return *why = "text holds byte " + std::to_string(acted.byte) +
                    ", which the console would carry out as " + acted.as,
             false;
  if (!FromExactUtf8(utf8, &e->text, &bad)) return *why = "text " + bad, false;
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

// The longest line an export can hold: a record of 254 characters, each
// written as a six-byte escape, with its keys, and room to spare.
constexpr size_t kMaxLine = 64 * 1024;
// The most lines an export holds, blank ones included: the five replies,
// every rule and memory a persona can hold, the end line.
constexpr int kMaxLines = 5 + 2 * kMaxRecords + 1;

// One line without its line end, of at most kMaxLine bytes: a longer one
// sets *too_long after reading no more than that. False at the end.
bool ReadLine(std::istream& in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  char ch;
  while (in.get(ch)) {
    if (ch == '\n') return true;
    if (line->size() == kMaxLine) {
      *too_long = true;
      return true;
    }
    line->push_back(ch);
  }
  return !line->empty();
}

std::string Past(DataFileIndex file, size_t have, size_t adding) {
  return "importing would take " + NameOf(file) + " past " +
         std::to_string(kMaxRecords) + " records (" + std::to_string(have) +
         " + " + std::to_string(adding) + ")";
}

struct Exported {
  std::vector<Entry> replies, rules, memories;
  bool ended = false;  // the end line was read: the export is whole
};

// Reads and parses every line of the export; kDone, or the status of the
// failure it reported. *shown is how messages about the whole input name
// it.
int ReadExport(Context& c, const std::string& name, Exported* x,
               std::string* shown) {
  *shown = name == "-" ? "standard input" : name;
  std::optional<DescriptorInput> file;
  std::optional<std::istream> file_stream;
  std::istream* in = &c.in;
  if (name != "-") {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return Fail(c, kMisused, WithReason(name, errno, "cannot be read"));
    file.emplace(fd, /*owned=*/true);
    file_stream.emplace(&*file);
    in = &*file_stream;
  }
  std::string line;
  bool too_long = false;
  bool any = false;
  int number = 1;
  for (; ReadLine(*in, &line, &too_long); ++number) {
    const std::string at = name + ":" + std::to_string(number) + ": ";
    // Counted blank or not, so that endless input ends.
    if (number > kMaxLines)
      return Fail(c, kMisused,
                  at + "more than " + std::to_string(kMaxLines) +
                      " lines, which no export holds");
    if (too_long)
      return Fail(c, kMisused,
                  at + "a line longer than " + std::to_string(kMaxLine) +
                      " bytes, which no record's line can be");
    if (line.empty()) continue;
    any = true;
    if (x->ended) return Fail(c, kMisused, at + "a line after the end line");
    Entry e;
    std::string why;
    if (!ParseEntry(line, &e, &why)) return Fail(c, kMisused, at + why);
    if (e.end) {
      x->ended = true;
      continue;
    }
    std::vector<Entry>& into = e.section == Section::kReplies ? x->replies
                               : e.section == Section::kRules ? x->rules
                                                              : x->memories;
    // Refused as soon as it is certain, so that what is held stays bounded.
    if (into.size() >= kMaxRecords)
      return Fail(c, kMisused,
                  at + "more " +
                      (e.section == Section::kRules     ? "rules"
                       : e.section == Section::kReplies ? "replies"
                                                        : "memories") +
                      " than " + std::to_string(kMaxRecords) +
                      ", which no persona holds");
    into.push_back(std::move(e));
  }
  // A read that failed is no end of input: what came before it may be any
  // part of the export.
  if (const int why = InputError(*in); why != 0 || in->bad())
    return Fail(
        c, kMisused,
        WithReason(*shown, why, "read failed") + "; nothing was changed");
  if (!any) return Fail(c, kMisused, *shown + ": empty; nothing was changed");
  return kDone;
}

// What an import changes in the files as they stand: the records it adds,
// in the export's order, and how many lines it leaves out because the files
// already hold them.
struct Additions {
  std::vector<std::pair<int32_t, Str255>> replies;
  std::vector<RULESOBJECT> rules;
  std::vector<Str255> memories;
  size_t held = 0;
};

// A rule or memory counts as held when the files hold one of the same kind
// and text that no earlier line was matched with: an export that holds a
// line twice where the files hold it once adds it once, so an import run
// again adds nothing. A reply counts as held when its text already stands
// at its number, the lines before it set.
Additions Plan(const Exported& x, const std::vector<uint8_t>& brain,
               const std::vector<uint8_t>& trans,
               const std::vector<uint8_t>& tranh,
               const std::vector<uint8_t>& talk) {
  Additions a;
  std::vector<std::string> replies;
  for (Record& r :
       TextRecords(talk, kTalkRecordSize, kAllRecords, Section::kReplies))
    replies.push_back(std::move(r.text));
  for (const Entry& e : x.replies) {
    const size_t n = static_cast<size_t>(e.n);
    if (n < replies.size() && replies[n] == e.text) {
      ++a.held;
      continue;
    }
    // A number past the end is refused when it is written.
    if (n < replies.size()) replies[n] = e.text;
    if (n == replies.size()) replies.push_back(e.text);
    a.replies.emplace_back(e.n, Str255(e.text));
  }

  if (!x.rules.empty()) {
    std::map<std::pair<uint8_t, std::string>, size_t> rules;
    for (Record& r : RuleRecords(trans, tranh))
      ++rules[{r.kind, std::move(r.text)}];
    for (const Entry& e : x.rules) {
      const auto found = rules.find({e.kind, e.text});
      if (found != rules.end() && found->second > 0) {
        --found->second;
        ++a.held;
        continue;
      }
      RULESOBJECT rule;
      rule.TEXT.Assign(e.text);
      rule.KIND = e.kind;
      a.rules.push_back(rule);
    }
  }

  if (!x.memories.empty()) {
    std::map<std::string, size_t> memories;
    for (Record& r :
         TextRecords(brain, kBrainRecordSize, kAllRecords, Section::kMemories))
      ++memories[std::move(r.text)];
    for (const Entry& e : x.memories) {
      const auto found = memories.find(e.text);
      if (found != memories.end() && found->second > 0) {
        --found->second;
        ++a.held;
        continue;
      }
      a.memories.emplace_back(e.text);
    }
  }
  return a;
}

// Everything that could refuse, checked against the files as they are
// before the first write.
int Validate(Context& c, const Exported& x) {
  Knowledge k;
  LoadKnowledge(c.files, &k);
  if (!x.replies.empty() && !k.talk.usable)
    return Fail(c, kMisused, k.talk.why);
  if (!x.rules.empty())
    for (const FileBytes* f : {&k.trans, &k.tranh})
      if (!f->usable) return Fail(c, kMisused, f->why);
  if (!x.memories.empty() && !k.brain.usable)
    return Fail(c, kMisused, k.brain.why);
  const size_t texts = k.trans.bytes.size() / kTransRecordSize;
  // A kind past the last text is what a rule stopped between its halves
  // leaves; an append writes over it, and so does an import. A text without
  // its kind is damage.
  if (!x.rules.empty() && texts > k.tranh.bytes.size())
    return Fail(c, kRefused,
                "the rule files are out of step; run "
                "quorvin-kb check --repair first");
  // The limit holds for what would be added; what is held adds nothing.
  const Additions a =
      Plan(x, k.brain.bytes, k.trans.bytes, k.tranh.bytes, k.talk.bytes);
  if (texts + a.rules.size() > kMaxRecords)
    return Fail(
        c, kRefused,
        Past(kTransFile, texts, a.rules.size()) + "; nothing was written");
  const size_t brain = k.brain.bytes.size() / kBrainRecordSize;
  if (brain + a.memories.size() > kMaxRecords)
    return Fail(
        c, kRefused,
        Past(kBrainFile, brain, a.memories.size()) + "; nothing was written");
  const size_t talk = k.talk.bytes.size() / kTalkRecordSize;
  for (const auto& [n, text] : a.replies)
    if (static_cast<size_t>(n) > talk)
      return Fail(c, kRefused,
                  NameOf(kTalkFile) + " holds " + std::to_string(talk) +
                      " replies, so reply " + std::to_string(n) +
                      " cannot be set");
  return kDone;
}

// The files as the reset leaves them: no rules, no memories, the five
// default replies laid out as the reset writes them.
// Adds to the bytes a rewrite read what they do not hold yet; *a is what
// was added. False, with *refusal set, when the files changed since they
// were checked so that it no longer fits.
bool AddTo(FilesContent& f, const Exported& x, Additions* a,
           std::string* refusal) {
  *a = Plan(x, f.bytes[kBrainFile], f.bytes[kTransFile], f.bytes[kTranhFile],
            f.bytes[kTalkFile]);
  if (!a->replies.empty()) {
    int32_t past = 0;
    if (PutRecordsIn(f.bytes[kTalkFile], kTalkRecordSize, a->replies, &past) !=
        BulkResult::kWritten) {
      *refusal = NameOf(kTalkFile) + " changed; reply " + std::to_string(past) +
                 " cannot be set";
      return false;
    }
  }
  if (!a->rules.empty()) {
    size_t had = 0;
    switch (AppendRulesTo(f.bytes[kTransFile], f.bytes[kTranhFile], a->rules,
                          &had)) {
      case BulkResult::kWritten:
        break;
      case BulkResult::kOutOfStep:
        *refusal = "the rule files went out of step; rules not imported";
        return false;
      default:
        *refusal = Past(kTransFile, had, a->rules.size()) +
                   ", another copy appended meanwhile";
        return false;
    }
  }
  if (!a->memories.empty()) {
    size_t had = 0;
    if (AppendRecordsTo(f.bytes[kBrainFile], kBrainRecordSize, a->memories,
                        &had) != BulkResult::kWritten) {
      *refusal = Past(kBrainFile, had, a->memories.size()) +
                 ", another copy appended meanwhile";
      return false;
    }
  }
  return true;
}

// Sets the replies and appends the rules and memories not yet held as one
// rewrite: all of it lands or none. What is held is decided on the bytes
// read under the locks, where another copy may have appended since the
// check. With replace, the files are first made what the reset makes, in
// the same rewrite; every one of them must be there to be rewritten, since
// a rewrite that failed to make a file could not tell that name from one
// it may remove.
int Apply(Context& c, const Exported& x, bool replace, Additions* added) {
  unsigned needs = 0xF;
  if (!replace) {
    needs = 0;
    if (!x.replies.empty()) needs |= 1u << kTalkFile;
    if (!x.rules.empty()) needs |= 1u << kTransFile | 1u << kTranhFile;
    if (!x.memories.empty()) needs |= 1u << kBrainFile;
  }
  std::string refusal;
  RewriteResult result;
  const bool done = Rewrite(
      c, needs,
      [&](FilesContent& f) {
        if (replace) FreshContent(&f);
        return AddTo(f, x, added, &refusal);
      },
      &result);
  if (!done) return kRefused;
  if (!refusal.empty())
    return Fail(c, kRefused, refusal + "; nothing was written");
  if (result == RewriteResult::kStopped) return kRefused;
  return kDone;
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int Import(Context& c, const Args& args) {
  if (args.operands.size() != 1)
    return Fail(c, kMisused, "import needs one FILE (- for standard input)");
  const bool replace = args.Has("replace");
  const bool may_be_cut = args.Has("no-end-line");
  if (int status = Ready(c); status != kDone) return status;
  Exported x;
  std::string shown;
  if (int status = ReadExport(c, args.operands[0], &x, &shown); status != kDone)
    return status;
  // An export cut at a line boundary reads as a whole one but for its end
  // line: replacing a persona by it would lose what was cut.
  if (!x.ended && !may_be_cut) {
    if (replace)
      return Fail(c, kMisused,
                  shown +
                      " has no end line: it may be cut short; nothing was "
                      "changed (--no-end-line replaces from it all the same)");
    Fail(c, kDone, shown + " has no end line: it may be cut short");
  }
  if (replace) {
    // Nothing of what the files hold matters, only that they are there.
    for (const DataFileInfo& info : kDataFiles)
      if (const DataFile& f = c.files.*info.field; !f.usable())
        return Fail(c, kMisused, Unreadable(f));
  } else if (int status = Validate(c, x); status != kDone) {
    return status;
  }
  Additions a;
  if (int status = Apply(c, x, replace, &a); status != kDone) return status;
  if (replace) {
    // Everything the export holds is what the files hold now.
    c.out << "replaced everything: imported "
          << Count(x.replies.size(), "reply", "replies") << ", "
          << Count(x.rules.size(), "rule", "rules") << ", "
          << Count(x.memories.size(), "memory", "memories") << "\n";
    return kDone;
  }
  c.out << "imported " << Count(a.replies.size(), "reply", "replies") << ", "
        << Count(a.rules.size(), "rule", "rules") << ", "
        << Count(a.memories.size(), "memory", "memories") << " (skipped "
        << a.held << " already held)\n";
  return kDone;
}

}  // namespace quorvin::kb
