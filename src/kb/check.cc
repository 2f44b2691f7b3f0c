// check [--repair] and stats: what is wrong with the files, and how full
// they are.
#include <cstdio>
#include <map>
#include <ostream>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "kb/problems.h"
#include "store/rewrite.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

// Drops a partial last record: the program never reads it, and the next
// append would overwrite it anyway.
void RepairTail(Context& c, DataFile& f, std::vector<std::string>* done) {
  size_t dropped = 0;
  RewriteResult r = RewriteWhole(c.files, f, [&](std::vector<uint8_t>& bytes) {
    dropped = bytes.size() % static_cast<size_t>(f.record_size);
    bytes.resize(bytes.size() - dropped);
    return dropped != 0;
  });
  if (r == RewriteResult::kWritten)
    done->push_back(std::string(f.name) + ": dropped a partial record of " +
                    std::to_string(dropped) + " bytes");
  if (r == RewriteResult::kFailed && f.usable())
    Fail(c, kRefused, CouldNotRewrite(f));
}

// Drops trans32.dat's partial tail, then whichever half of a rule has no
// partner: a text without its kind never applies, and a kind without its
// text would pair with the next rule taught.
void RepairRules(Context& c, std::vector<std::string>* done) {
  size_t tail = 0, texts_dropped = 0, kinds_dropped = 0;
  RewriteResult r = RewriteRuleFiles(
      c.files, [&](std::vector<uint8_t>& texts, std::vector<uint8_t>& kinds) {
        tail = texts.size() % kTransRecordSize;
        texts.resize(texts.size() - tail);
        size_t whole = texts.size() / kTransRecordSize;
        size_t pairs = std::min(whole, kinds.size());
        texts_dropped = whole - pairs;
        kinds_dropped = kinds.size() - pairs;
        texts.resize(pairs * kTransRecordSize);
        kinds.resize(pairs);
        return tail + texts_dropped + kinds_dropped != 0;
      });
  if (r == RewriteResult::kFailed) {
    if (c.files.TRANSFILE.usable() && c.files.TRANHFILE.usable())
      Fail(c, kRefused, CouldNotRewrite(FailedRuleFile(c.files)));
    return;
  }
  if (r != RewriteResult::kWritten) return;
  if (tail != 0)
    done->push_back(NameOf(kTransFile) + ": dropped a partial record of " +
                    std::to_string(tail) + " bytes");
  if (texts_dropped != 0)
    done->push_back(NameOf(kTransFile) + ": dropped " +
                    std::to_string(texts_dropped) +
                    " rule text(s) without a kind");
  if (kinds_dropped != 0)
    done->push_back(NameOf(kTranhFile) + ": dropped " +
                    std::to_string(kinds_dropped) +
                    " rule kind(s) without a text");
}

}  // namespace

int Check(Context& c, const Args& args) {
  if (!args.operands.empty())
    return Fail(c, kMisused, "check: unexpected '" + args.operands[0] + "'");
  const bool repair = args.Has("repair");
  Knowledge k;
  LoadKnowledge(c.files, &k);
  std::vector<std::string> problems = FindProblems(k);
  for (const std::string& p : problems) c.out << p << "\n";
  if (problems.empty()) c.out << "no problems\n";
  if (!repair || problems.empty()) return problems.empty() ? kDone : kRefused;

  std::vector<std::string> done;
  HoldSignals(c);
  RepairTail(c, c.files.TALKFILE, &done);
  RepairTail(c, c.files.BRAINFILE, &done);
  if (c.files.TRANSFILE.usable() && c.files.TRANHFILE.usable())
    RepairRules(c, &done);
  for (const std::string& d : done) c.out << "repaired: " << d << "\n";
  LoadKnowledge(c.files, &k);
  std::vector<std::string> left = FindProblems(k);
  if (left.empty()) {
    c.out << "no problems left\n";
    return kDone;
  }
  c.out << left.size() << " problem(s) left\n";
  return kRefused;
}

int Stats(Context& c, const Args& args) {
  if (!args.operands.empty())
    return Fail(c, kMisused, "stats takes no arguments");
  Knowledge k;
  LoadKnowledge(c.files, &k);
  char line[160];
  int status = kDone;
  for (DataFileIndex i : kReportOrder) {
    const DataFileInfo& r = InfoOf(i);
    const FileBytes& f = k.of(i);
    // talk32.dat holds its five replies and no more.
    const bool grows = i != kTalkFile;
    if (!f.usable) {
      // The row says why without the name it already shows.
      std::string why = f.why;
      const std::string prefix = std::string(r.name) + ": ";
      if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
      std::snprintf(line, sizeof line, "%-12s %s\n", r.name, why.c_str());
      status = Fail(c, kMisused, f.why);
    } else {
      long long records =
          static_cast<long long>(f.bytes.size() / r.record_size);
      long long room = records < kMaxRecords ? kMaxRecords - records : 0;
      if (!grows)
        std::snprintf(line, sizeof line, "%-12s %8zu bytes %6lld %s\n", r.name,
                      f.bytes.size(), records, r.many);
      else
        std::snprintf(line, sizeof line,
                      "%-12s %8zu bytes %6lld %s, room for %lld more\n", r.name,
                      f.bytes.size(), records, r.many, room);
    }
    c.out << line;
  }
  // The table's kinds in its order, then any other kind byte found.
  std::map<uint8_t, int> others;
  for (const Record& r : k.rules)
    if (KindByByte(r.kind) == nullptr) ++others[r.kind];
  c.out << "rules by kind:";
  const char* sep = " ";
  for (const RuleKindInfo& info : kRuleKinds) {
    int count = 0;
    for (const Record& r : k.rules) count += r.kind == info.kind;
    c.out << sep << info.name << ": " << count;
    sep = ", ";
  }
  for (const auto& [kind, count] : others)
    c.out << sep << KindLabel(kind) << ": " << count;
  c.out << "\n";
  std::vector<std::string> problems = FindProblems(k);
  if (problems.empty()) c.out << "problems: none\n";
  for (const std::string& p : problems) c.out << "problem: " << p << "\n";
  return status;
}

}  // namespace quorvin::kb
