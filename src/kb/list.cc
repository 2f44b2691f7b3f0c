// list: every record, numbered, one a line, in file order.
#include <ostream>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "store/rewrite.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

// A kind by its name, or by its number for a kind that has none.
bool ParseKind(const std::string& arg, uint8_t* kind) {
  // A name is tried first and a number only when no name fits. On false, *kind is left as it was.
  if (const RuleKindInfo* k = KindByName(arg)) {
    *kind = k->kind;
    return true;
  }
  int32_t n;
  if (!RecordNumber(arg, &n) || n > 255) return false;
  *kind = static_cast<uint8_t>(n);
  return true;
}

}  // namespace

// Options and operands are all checked before Ready and LoadKnowledge, so a misused command ends
// before a data file is read. --kind and --match narrow the listing together: a record must pass
// both.
int List(Context& c, const Args& args) {
  bool sections[3] = {true, true, true};
  bool chose = false;
  bool by_kind = false;
  uint8_t kind = 0;
  bool by_text = false;
  std::string text;
  if (const std::string* v = args.Value("kind")) {
    if (!ParseKind(*v, &kind)) {
      std::string kinds;
      for (const RuleKindInfo& k : kRuleKinds)
        kinds += std::string(k.name) + ", ";
      return Fail(c, kMisused,
                  "--kind '" + *v + "': no such kind; kinds: " + kinds +
                      "or a number 0-255");
    }
    by_kind = true;
  }
  if (const std::string* v = args.Value("match")) {
    if (!ArgumentText(c, *v, &text)) return kMisused;
    by_text = true;
  }
  for (const std::string& a : args.operands) {
    // One section at most: once chose is set, a further operand falls through to the error, even a
    // repeat such as "rules rules".
    if (!chose && (a == "replies" || a == "rules" || a == "memories")) {
      chose = true;
      sections[0] = a == "replies";
      sections[1] = a == "rules";
      sections[2] = a == "memories";
    } else {
      return Fail(c, kMisused, "list: unexpected '" + a + "'");
    }
  }
  if (by_kind) {
    if (chose && !sections[1])
      return Fail(c, kMisused, "--kind applies to rules only");
    // Replies and memories carry kind 0 from TextRecord, so without this --kind 0 would list them
    // too.
    sections[0] = sections[2] = false;
  }

  if (int status = Ready(c); status != kDone) return status;
  Knowledge k;
  LoadKnowledge(c.files, &k);
  // Indexed like sections and records: replies, rules, memories. Rules need both of their files,
  // so one that is unusable leaves out the whole section.
  const std::vector<const FileBytes*> files[3] = {
      {&k.talk}, {&k.trans, &k.tranh}, {&k.brain}};
  const std::vector<Record>* records[3] = {&k.replies, &k.rules, &k.memories};
  int status = kDone;
  bool listed = false;
  for (int s = 0; s < 3; ++s) {
    if (!sections[s]) continue;
    bool usable = true;
    for (const FileBytes* f : files[s]) {
      if (f->usable) continue;
      // The loop goes on, so both rule files can give their reason and later sections are still
      // listed; the status stays set to the end.
      status = Fail(c, kMisused, f->why);
      usable = false;
    }
    if (!usable) continue;
    // Fail's result is dropped here, so the notice leaves the status alone.
    for (const FileBytes* f : files[s])
      if (f->past_limit() != 0)
        Fail(c, kDone,
             PastLimitText(f->name, f->past_limit()) +
                 "; not listed (quorvin-kb check --repair cuts them)");
    for (const Record& r : *records[s]) {
      if (by_kind && r.kind != kind) continue;
      if (by_text && MatchedText(r).find(text) == std::string::npos) continue;
      c.out << RecordLine(r) << "\n";
      listed = true;
    }
  }
  // As grep: a search that finds nothing says so in its status.
  if (status == kDone && by_text && !listed) return kRefused;
  return status;
}

}  // namespace quorvin::kb
