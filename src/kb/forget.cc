// forget: removes rules or memories and closes the gap, in place, in one
// all-or-nothing rewrite under the files' locks, so that running
// conversations go on from the new contents as if the records had never
// been taught or said.
#include <algorithm>
#include <ostream>
#include <set>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "store/rewrite.h"

namespace quorvin::kb {
namespace {

struct Request {
  bool dry_run = false;
  bool by_text = false;
  std::string text;   // with by_text
  std::string typed;  // the TEXT as given
  Section section = Section::kRules;
  std::set<int32_t> numbers;  // without by_text
};

// Which of the records go; false, with *why set, when a number has none.
// Only the chosen records are kept as records: a file of long lines is
// read once, not held twice.
bool Choose(const Request& q, Section s, const std::vector<uint8_t>& bytes,
            const std::vector<uint8_t>* kinds, std::vector<Record>* chosen,
            std::string* why) {
  const int size = s == Section::kRules ? kTransRecordSize : kBrainRecordSize;
  size_t count = bytes.size() / static_cast<size_t>(size);
  if (kinds != nullptr) count = std::min(count, kinds->size());
  const auto at = [&](int32_t n) {
    Record r = TextRecord(bytes, size, n, s);
    if (kinds != nullptr) r.kind = (*kinds)[static_cast<size_t>(n)];
    return r;
  };
  if (q.by_text) {
    for (size_t n = 0; n < count; ++n) {
      Record r = at(static_cast<int32_t>(n));
      if (MatchedText(r).find(q.text) != std::string::npos)
        chosen->push_back(std::move(r));
    }
    return true;
  }
  for (int32_t n : q.numbers) {
    if (static_cast<size_t>(n) >= count) {
      const char* what = s == Section::kRules ? "rule" : "memory";
      *why = "there is no " + std::string(what) + " " + std::to_string(n) +
             " (" + std::to_string(count) + " in all)";
      chosen->clear();
      return false;
    }
    chosen->push_back(at(n));
  }
  return true;
}

// The bytes without the chosen records (which are in file order), in one
// pass and in place: a --match may choose thousands. Bytes after the last
// whole record stay at the end.
void Erase(std::vector<uint8_t>& bytes, int record_size,
           const std::vector<Record>& chosen) {
  const size_t size = static_cast<size_t>(record_size);
  size_t to = 0, from = 0;
  const auto keep = [&](size_t end) {
    std::copy(bytes.begin() + static_cast<long>(from),
              bytes.begin() + static_cast<long>(end),
              bytes.begin() + static_cast<long>(to));
    to += end - from;
  };
  for (const Record& r : chosen) {
    const size_t at = static_cast<size_t>(r.n) * size;
    keep(at);
    from = at + size;
  }
  keep(bytes.size());
  bytes.resize(to);
}

// Rules, memories or both (a --match) in one all-or-nothing rewrite.
int ForgetRecords(Context& c, const Request& q, std::vector<Record>* rules,
                  std::vector<Record>* memories) {
  const bool want_rules = q.by_text || q.section == Section::kRules;
  const bool want_memories = q.by_text || q.section == Section::kMemories;
  for (const DataFile* f : {want_rules ? &c.files.TRANSFILE : nullptr,
                            want_rules ? &c.files.TRANHFILE : nullptr,
                            want_memories ? &c.files.BRAINFILE : nullptr})
    if (f != nullptr && !f->usable()) return Fail(c, kMisused, Unreadable(*f));
  unsigned needs = 0;
  if (want_rules) needs |= 1u << kTransFile | 1u << kTranhFile;
  if (want_memories) needs |= 1u << kBrainFile;
  std::string why;
  RewriteResult result;
  const bool done = Rewrite(
      c, needs,
      [&](FilesContent& f) {
        std::vector<uint8_t>& texts = f.bytes[kTransFile];
        std::vector<uint8_t>& kinds = f.bytes[kTranhFile];
        std::vector<uint8_t>& brain = f.bytes[kBrainFile];
        if (want_rules &&
            !Choose(q, Section::kRules, texts, &kinds, rules, &why))
          return false;
        if (want_memories &&
            !Choose(q, Section::kMemories, brain, nullptr, memories, &why))
          return false;
        if (q.dry_run || (rules->empty() && memories->empty())) return false;
        Erase(texts, kTransRecordSize, *rules);
        Erase(kinds, kTranhRecordSize, *rules);
        Erase(brain, kBrainRecordSize, *memories);
        return true;
      },
      &result);
  if (!why.empty()) return Fail(c, kRefused, why);
  if (!done || result == RewriteResult::kStopped) {
    // Chosen, but not removed: nothing is said to have gone.
    rules->clear();
    memories->clear();
    return kRefused;
  }
  return kDone;
}

}  // namespace

int Forget(Context& c, const Args& args) {
  Request q;
  q.dry_run = args.Has("dry-run");
  const std::vector<std::string>& ops = args.operands;
  if (const std::string* v = args.Value("match")) {
    if (!ops.empty())
      return Fail(c, kMisused,
                  "forget: unexpected '" + ops[0] + "' beside --match");
    q.typed = *v;
    if (!ArgumentText(c, q.typed, &q.text)) return kMisused;
    if (q.text.empty())
      return Fail(c, kMisused, "--match needs a TEXT that is not empty");
    q.by_text = true;
  } else if (!ops.empty() && (ops[0] == "rule" || ops[0] == "memory")) {
    const std::string& a = ops[0];
    q.section = a == "rule" ? Section::kRules : Section::kMemories;
    for (size_t i = 1; i < ops.size(); ++i) {
      int32_t n;
      if (!RecordNumber(ops[i], &n))
        return Fail(c, kMisused, "'" + ops[i] + "' is no " + a + " number");
      q.numbers.insert(n);
    }
    if (q.numbers.empty())
      return Fail(c, kMisused, "forget " + a + " needs a number");
  } else if (!ops.empty()) {
    return Fail(c, kMisused,
                "forget: unexpected '" + ops[0] + "'; see quorvin-kb --help");
  } else {
    return Fail(c, kMisused,
                "forget needs rule N..., memory N... or --match TEXT");
  }

  if (int status = Ready(c); status != kDone) return status;
  std::vector<Record> rules, memories;
  const int status = ForgetRecords(c, q, &rules, &memories);
  const char* verb = q.dry_run ? "would remove " : "removed ";
  for (const auto* list : {&rules, &memories})
    for (const Record& r : *list) c.out << verb << RecordLine(r) << "\n";
  if (status == kDone && rules.empty() && memories.empty())
    return Fail(c, kRefused, "no rule or memory holds '" + q.typed + "'");
  return status;
}

}  // namespace quorvin::kb
