#include "kb/problems.h"

#include "store/rules.h"

namespace quorvin::kb {
namespace {

struct FileShape {
  const char* name;
  const FileBytes& file;
  int record_size;
  const char* record;  // what one record is called in a problem line
  int max_length;      // the largest length byte a record may hold
};

std::string Span(const char* what, size_t from, size_t to) {
  std::string s = what;
  if (to == from + 1) return s + " " + std::to_string(from) + " has";
  return s + "s " + std::to_string(from) + " to " + std::to_string(to - 1) +
         " have";
}

void FileProblems(const FileShape& f, std::vector<std::string>* out) {
  const std::string name = f.name;
  if (!f.file.usable) {
    out->push_back(f.file.why);
    return;
  }
  const size_t size = f.file.bytes.size();
  const size_t records = size / f.record_size;
  if (size % f.record_size != 0)
    out->push_back(name + ": ends in a partial record of " +
                   std::to_string(size % f.record_size) + " bytes");
  if (records > static_cast<size_t>(kMaxRecords))
    out->push_back(name + ": " + std::to_string(records) +
                   " records, more than the " + std::to_string(kMaxRecords) +
                   " the program reads");
  if (f.record_size == 1) return;
  for (size_t n = 0; n < records; ++n) {
    int length = f.file.bytes[n * f.record_size];
    if (length > f.max_length)
      out->push_back(name + ": " + f.record + " " + std::to_string(n) +
                     ": length byte " + std::to_string(length) +
                     ", more than it can hold (" +
                     std::to_string(f.max_length) + ")");
  }
}

}  // namespace

std::vector<std::string> FindProblems(const Knowledge& k) {
  std::vector<std::string> out;
  FileProblems(
      {"talk32.dat", k.talk, kTalkRecordSize, "reply", kTalkRecordSize - 1},
      &out);
  if (k.talk.usable && k.talk.bytes.size() / kTalkRecordSize < 5)
    out.push_back("talk32.dat: holds " +
                  std::to_string(k.talk.bytes.size() / kTalkRecordSize) +
                  " of the 5 replies");
  FileProblems({"brain32.dat", k.brain, kBrainRecordSize, "memory",
                kBrainRecordSize - 1},
               &out);
  // A rule's text keeps its length byte even when the 99th character does
  // not fit, so 99 is a length a rule may have.
  FileProblems({"trans32.dat", k.trans, kTransRecordSize, "rule", 99}, &out);
  FileProblems({"tranh32.dat", k.tranh, kTranhRecordSize, "rule", 255}, &out);
  if (k.trans.usable && k.tranh.usable) {
    const size_t texts = k.trans.bytes.size() / kTransRecordSize;
    const size_t kinds = k.tranh.bytes.size();
    if (texts > kinds)
      out.push_back("trans32.dat: " + Span("rule", kinds, texts) +
                    " a text but no kind in tranh32.dat");
    if (kinds > texts)
      out.push_back("tranh32.dat: " + Span("rule", texts, kinds) +
                    " a kind but no text in trans32.dat");
  }
  if (k.tranh.usable) {
    const auto& first = kRuleKinds[0];
    const auto& last = kRuleKinds[std::size(kRuleKinds) - 1];
    for (size_t n = 0; n < k.tranh.bytes.size(); ++n) {
      uint8_t kind = k.tranh.bytes[n];
      if (KindByByte(kind) == nullptr)
        out.push_back("tranh32.dat: rule " + std::to_string(n) + ": kind " +
                      std::to_string(kind) + " never applies (kinds are " +
                      std::to_string(first.kind) + " to " +
                      std::to_string(last.kind) + ")");
    }
  }
  return out;
}

}  // namespace quorvin::kb
