// list: every record, numbered, one a line, in file order.
#include <ostream>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

// A kind by its name, or by its number for a kind that has none.
bool ParseKind(const std::string& arg, uint8_t* kind) {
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

int List(Context& c, const Args& args) {
  bool sections[3] = {true, true, true};
  bool chose = false;
  bool by_kind = false;
  uint8_t kind = 0;
  bool by_text = false;
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--kind") {
      if (!has_value || !ParseKind(args[++i], &kind))
        return Fail(c, kMisused,
                    "--kind takes a kind name (see --help) or a number "
                    "0-255");
      by_kind = true;
    } else if (a == "--match") {
      if (!has_value) return Fail(c, kMisused, "--match needs a TEXT");
      if (!ArgumentText(c, args[++i], &text)) return kMisused;
      by_text = true;
    } else if (!chose && (a == "replies" || a == "rules" || a == "memories")) {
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
    sections[0] = sections[2] = false;
  }

  Knowledge k;
  LoadKnowledge(c.files, &k);
  const bool usable[3] = {k.talk.usable, k.trans.usable && k.tranh.usable,
                          k.brain.usable};
  const std::string names[3] = {NameOf(kTalkFile), RuleFileNames("and"),
                                NameOf(kBrainFile)};
  const std::vector<Record>* records[3] = {&k.replies, &k.rules, &k.memories};
  int status = kDone;
  for (int s = 0; s < 3; ++s) {
    if (!sections[s]) continue;
    if (!usable[s]) {
      status = Fail(c, kMisused, names[s] + ": missing or unreadable");
      continue;
    }
    for (const Record& r : *records[s]) {
      if (by_kind && r.kind != kind) continue;
      if (by_text && r.text.find(text) == std::string::npos) continue;
      c.out << RecordLine(r) << "\n";
    }
  }
  return status;
}

}  // namespace quorvin::kb
