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
void RepairTail(std::vector<uint8_t>& bytes, DataFileIndex i,
                std::vector<std::string>* done) {
  const size_t dropped = bytes.size() % InfoOf(i).record_size;
  if (dropped == 0) return;
  bytes.resize(bytes.size() - dropped);
  done->push_back(NameOf(i) + ": dropped a partial record of " +
                  std::to_string(dropped) + " bytes");
}

// Drops trans32.dat's partial tail, then whichever half of a rule has no
// partner: a text without its kind never applies, and a kind without its
// text would pair with the next rule taught.
void RepairRules(std::vector<uint8_t>& texts, std::vector<uint8_t>& kinds,
                 std::vector<std::string>* done) {
  RepairTail(texts, kTransFile, done);
  const size_t whole = texts.size() / kTransRecordSize;
  const size_t pairs = std::min(whole, kinds.size());
  const size_t texts_dropped = whole - pairs;
  const size_t kinds_dropped = kinds.size() - pairs;
  texts.resize(pairs * kTransRecordSize);
  kinds.resize(pairs);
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
  if (int status = Ready(c); status != kDone) return status;
  Knowledge k;
  LoadKnowledge(c.files, &k);
  std::vector<std::string> problems = FindProblems(k);
  for (const std::string& p : problems) c.out << p << "\n";
  if (problems.empty()) c.out << "no problems\n";
  if (!repair || problems.empty()) return problems.empty() ? kDone : kRefused;

  // Every repair in one all-or-nothing rewrite, of the files that are there.
  // What was read for the report is let go first: the rewrite reads the
  // files again, under its locks.
  k = Knowledge();
  std::vector<std::string> done;
  RewriteResult result;
  std::vector<CutTail> cut;
  const bool rules = c.files.TRANSFILE.usable() && c.files.TRANHFILE.usable();
  const bool rewritten = Rewrite(
      c, 0,
      [&](FilesContent& f) {
        done.clear();
        if (f.present[kTalkFile])
          RepairTail(f.bytes[kTalkFile], kTalkFile, &done);
        if (f.present[kBrainFile])
          RepairTail(f.bytes[kBrainFile], kBrainFile, &done);
        if (rules) RepairRules(f.bytes[kTransFile], f.bytes[kTranhFile], &done);
        return !done.empty();
      },
      &result, &cut);
  // What lay past a record limit is cut before the rewrite, whatever
  // becomes of the rest.
  for (const CutTail& t : cut) c.out << "repaired: " << CutLine(t) << "\n";
  if (rewritten && result == RewriteResult::kWritten)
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
  if (int status = Ready(c); status != kDone) return status;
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
      // The file's whole size; its records only as far as the program
      // reads them (a problem line says how much lies past).
      const unsigned long long size = f.size;
      long long records =
          static_cast<long long>(f.bytes.size() / r.record_size);
      long long room = records < kMaxRecords ? kMaxRecords - records : 0;
      if (!grows)
        std::snprintf(line, sizeof line, "%-12s %8llu bytes %6lld %s\n", r.name,
                      size, records, r.many);
      else
        std::snprintf(line, sizeof line,
                      "%-12s %8llu bytes %6lld %s, room for %lld more\n",
                      r.name, size, records, r.many, room);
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
