// check [--repair] and stats: what is wrong with the files, and how full
// they are.
#include <cerrno>
#include <cstdio>
#include <map>
#include <ostream>

#include "kb/command.h"
#include "kb/knowledge.h"
#include "kb/problems.h"
#include "store/config.h"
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

// The files that are not there at all (not those that cannot be read).
std::vector<DataFileIndex> Missing(const FILESOBJECT& files) {
  std::vector<DataFileIndex> out;
  for (DataFileIndex i : kReportOrder) {
    const DataFile& f = FileOf(files, i);
    if (!f.usable() && f.open_status.code() == ENOENT) out.push_back(i);
  }
  return out;
}

std::string Names(const std::vector<DataFileIndex>& files) {
  std::string out;
  for (size_t k = 0; k < files.size(); ++k)
    out += (k == 0                  ? ""
            : k + 1 == files.size() ? " and "
                                    : ", ") +
           NameOf(files[k]);
  return out;
}

// Makes the files a part of a persona lacks, as the program would read
// them: the replies the reset writes, no memories, and for a rule file
// whose partner is there, what keeps every rule it holds (a kind of 0,
// which never applies, for each text) or none (a kind without its text
// would pair with the next rule taught).
void CompleteSubset(FilesContent& f, std::vector<std::string>* done) {
  if (!f.present[kTalkFile]) {
    FilesContent fresh;
    FreshContent(&fresh);
    f.bytes[kTalkFile] = fresh.bytes[kTalkFile];
    f.present[kTalkFile] = true;
    done->push_back(NameOf(kTalkFile) + ": made with the 5 default replies");
  }
  if (!f.present[kBrainFile]) {
    f.present[kBrainFile] = true;
    done->push_back(NameOf(kBrainFile) + ": made empty");
  }
  const bool texts = f.present[kTransFile], kinds = f.present[kTranhFile];
  if (texts && !kinds) {
    RepairTail(f.bytes[kTransFile], kTransFile, done);
    const size_t rules = f.bytes[kTransFile].size() / kTransRecordSize;
    f.bytes[kTranhFile].assign(rules, 0);
    done->push_back(NameOf(kTranhFile) + ": made with kind 0 for each of the " +
                    std::to_string(rules) + " rule(s) of " +
                    NameOf(kTransFile) + " (kept, never applied)");
  } else if (kinds && !texts) {
    done->push_back(NameOf(kTranhFile) + ": emptied of the " +
                    std::to_string(f.bytes[kTranhFile].size()) +
                    " kind(s) it held without " + NameOf(kTransFile));
    f.bytes[kTranhFile].clear();
    done->push_back(NameOf(kTransFile) + ": made empty");
  } else if (!texts && !kinds) {
    done->push_back(RuleFileNames("and") + ": made empty");
  }
  f.present[kTransFile] = f.present[kTranhFile] = true;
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
  // Some of the files and not the others: what a first run cut short or a
  // copy that lost a file leaves, which the program would take as whole.
  const std::vector<DataFileIndex> missing = Missing(c.files);
  const bool subset =
      !missing.empty() && missing.size() < static_cast<size_t>(kFileCount);
  if (subset)
    problems.push_back("a part of a persona: " + Names(missing) +
                       (missing.size() == 1 ? " is" : " are") +
                       " missing; check --repair makes " +
                       (missing.size() == 1 ? "it" : "them"));
  for (const std::string& p : problems) c.out << p << "\n";
  if (problems.empty()) c.out << "no problems\n";
  if (!repair || problems.empty()) return problems.empty() ? kDone : kRefused;

  // Every repair in one all-or-nothing rewrite: of the files that are there,
  // and for a part of a persona, the files it lacks. What was read for the
  // report is let go first: the rewrite reads the files again, under its
  // locks.
  k = Knowledge();
  std::vector<std::string> done;
  RewriteResult result;
  std::vector<CutTail> cut;
  const bool rewritten = Rewrite(
      c, 0,
      [&](FilesContent& f) {
        done.clear();
        // Decided on what the locks show: another copy may have made the
        // missing files meanwhile, or a first run all of them.
        bool any = false, all = true;
        for (bool there : f.present) {
          any = any || there;
          all = all && there;
        }
        const bool rules = f.present[kTransFile] && f.present[kTranhFile];
        if (f.present[kTalkFile])
          RepairTail(f.bytes[kTalkFile], kTalkFile, &done);
        if (f.present[kBrainFile])
          RepairTail(f.bytes[kBrainFile], kBrainFile, &done);
        if (rules) RepairRules(f.bytes[kTransFile], f.bytes[kTranhFile], &done);
        if (any && !all) CompleteSubset(f, &done);
        return !done.empty();
      },
      &result, &cut, /*create_missing=*/subset);
  // What lay past a record limit is cut before the rewrite, whatever
  // becomes of the rest.
  for (const CutTail& t : cut) c.out << "repaired: " << CutLine(t) << "\n";
  if (rewritten && result == RewriteResult::kWritten)
    for (const std::string& d : done) c.out << "repaired: " << d << "\n";
  if (subset && rewritten && result == RewriteResult::kWritten) {
    // The files made are opened as the next command would open them.
    CloseDataFiles(c.files);
    OpenDataFiles(*c.fs, c.files);
  }
  LoadKnowledge(c.files, &k);
  std::vector<std::string> left = FindProblems(k);
  if (left.empty()) {
    c.out << "no problems left\n";
    return rewritten ? kDone : kRefused;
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
