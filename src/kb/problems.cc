/*
 * Turns loaded knowledge into a list of messages, one per problem, and changes nothing.
 * FindProblems first takes the files one by one in kReportOrder, checking length, partial records
 * and length bytes, then compares the two rule files with each other, and last looks at the kind
 * bytes. An empty result means none of these checks found anything.
 */
#include "kb/problems.h"

#include "store/rewrite.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

// Words the half-open range from..to, which must not be empty: 3, 4 gives "rule 3 has" and 3, 6
// gives "rules 3 to 5 have".
std::string Span(const char* what, size_t from, size_t to) {
  std::string s = what;
  if (to == from + 1) return s + " " + std::to_string(from) + " has";
  return s + "s " + std::to_string(from) + " to " + std::to_string(to - 1) +
         " have";
}

void FileProblems(const DataFileInfo& f, const FileBytes& file,
                  std::vector<std::string>* out) {
  const std::string name = f.name;
  if (!file.usable) {
    out->push_back(file.why);
    return;
  }
  // Nothing past the record limit was read; a partial record there is
  // part of what lies past it.
  const size_t size = file.bytes.size();
  // Rounds down, so the loop below never reads the first byte of a partial record.
  const size_t records = size / f.record_size;
  if (file.past_limit() != 0) {
    out->push_back(PastLimitText(f.name, file.past_limit()));
  } else if (size % f.record_size != 0) {
    out->push_back(name + ": ends in a partial record of " +
                   std::to_string(size % f.record_size) + " bytes");
  }
  // Without a text capacity the records have no length byte to check.
  if (f.text_capacity == 0) return;
  for (size_t n = 0; n < records; ++n) {
    // The first byte of a record is its text's length.
    int length = file.bytes[n * f.record_size];
    if (length > f.max_length)
      out->push_back(name + ": " + f.one + " " + std::to_string(n) +
                     ": length byte " + std::to_string(length) +
                     ", more than it can hold (" +
                     std::to_string(f.max_length) + ")");
  }
}

}  // namespace

std::vector<std::string> FindProblems(const Knowledge& k) {
  std::vector<std::string> out;
  for (DataFileIndex i : kReportOrder) {
    FileProblems(InfoOf(i), k.of(i), &out);
    // An unusable file has its reason from FileProblems already; counting its replies would only
    // add "0 of the 5".
    if (i == kTalkFile && k.talk.usable &&
        k.talk.bytes.size() / kTalkRecordSize < 5)
      out.push_back(NameOf(kTalkFile) + ": holds " +
                    std::to_string(k.talk.bytes.size() / kTalkRecordSize) +
                    " of the 5 replies");
  }
  const std::string trans = NameOf(kTransFile), tranh = NameOf(kTranhFile);
  // With one file unusable its count would mean nothing, and each rule of the other would seem to
  // lack its half.
  if (k.trans.usable && k.tranh.usable) {
    const size_t texts = k.trans.bytes.size() / kTransRecordSize;
    const size_t kinds = k.tranh.bytes.size();
    // With 5 texts and 3 kinds, rules 3 to 4 have a text but no kind. RuleRecords stops at the
    // shorter file, so such rules are not listed.
    if (texts > kinds)
      out.push_back(trans + ": " + Span("rule", kinds, texts) +
                    " a text but no kind in " + tranh);
    if (kinds > texts)
      out.push_back(tranh + ": " + Span("rule", texts, kinds) +
                    " a kind but no text in " + trans);
  }
  if (k.tranh.usable) {
    // The message gives the table's first and last kinds as the range, which relies on the table
    // being in ascending order.
    const auto& first = kRuleKinds[0];
    const auto& last = kRuleKinds[std::size(kRuleKinds) - 1];
    for (size_t n = 0; n < k.tranh.bytes.size(); ++n) {
      uint8_t kind = k.tranh.bytes[n];
      if (KindByByte(kind) == nullptr)
        out.push_back(tranh + ": rule " + std::to_string(n) + ": kind " +
                      std::to_string(kind) + " never applies (kinds are " +
                      std::to_string(first.kind) + " to " +
                      std::to_string(last.kind) + ")");
    }
  }
  return out;
}

}  // namespace quorvin::kb
