// export: everything, as JSON Lines, in file order: the replies, then the
// rules, then the memories.
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "kb/text.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

// Keys in the order the format shows them: type, n, kind, text.
using Json = nlohmann::ordered_json;

Json Line(const Record& r) {
  static constexpr const char* kTypes[] = {"reply", "rule", "memory"};
  Json j;
  j["type"] = kTypes[static_cast<int>(r.section)];
  j["n"] = r.n;
  if (r.section == Section::kRules) {
    // A kind the table does not name keeps its number, so nothing is lost.
    if (const RuleKindInfo* k = KindByByte(r.kind))
      j["kind"] = k->name;
    else
      j["kind"] = r.kind;
  }
  j["text"] = ExactUtf8(r.text);
  return j;
}

}  // namespace

int Export(Context& c, const Args& args) {
  const std::vector<std::string>& ops = args.operands;
  if (ops.size() > 1) return Fail(c, kMisused, "export takes at most a FILE");
  if (int status = Ready(c); status != kDone) return status;
  Knowledge k;
  LoadKnowledge(c.files, &k);
  // In the order of the export's sections: replies, rules, memories.
  for (DataFileIndex i : {kTalkFile, kTransFile, kTranhFile, kBrainFile})
    if (!k.of(i).usable) return Fail(c, kMisused, k.of(i).why);

  std::ofstream file;
  std::ostream* out = &c.out;
  const bool to_file = !ops.empty() && ops[0] != "-";
  if (to_file) {
    errno = 0;
    file.open(ops[0], std::ios::binary | std::ios::trunc);
    if (!file)
      return Fail(c, kRefused, WithReason(ops[0], errno, "cannot be written"));
    out = &file;
  }
  // The file's stream gives no reason of its own; the failed write it made
  // last left it in errno, and nothing but JSON building runs after it.
  errno = 0;
  for (const auto* list : {&k.replies, &k.rules, &k.memories})
    for (const Record& r : *list) *out << Line(r).dump() << "\n";
  // The last line says the export is whole: one cut at a line boundary
  // lacks it, and an import that would replace a persona by it refuses.
  *out << R"({"type":"end"})"
       << "\n";
  // Standard output is checked, as for every command, once the tool ends.
  if (to_file && !file.flush())
    return Fail(c, kRefused, WithReason(ops[0], errno, "write failed"));
  // Halves of rules that the program never reads are not exported; check
  // says which.
  const size_t texts = k.trans.bytes.size() / kTransRecordSize;
  if (texts != k.tranh.bytes.size())
    Fail(c, kDone,
         "the rule files are out of step; rules with only one "
         "half were left out (see quorvin-kb check)");
  return kDone;
}

}  // namespace quorvin::kb
