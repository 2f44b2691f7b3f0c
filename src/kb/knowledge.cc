#include "kb/knowledge.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "kb/text.h"
#include "store/rewrite.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

std::string RecordChars(const uint8_t* rec, int record_size) {
  return std::string(TextOf(rec, record_size).view());
}

}  // namespace

Record TextRecord(const std::vector<uint8_t>& bytes, int record_size, int32_t n,
                  Section s) {
  const uint8_t* rec = bytes.data() + static_cast<size_t>(n) * record_size;
  return {s, n, RecordChars(rec, record_size), 0};
}

std::vector<Record> TextRecords(const std::vector<uint8_t>& bytes,
                                int record_size, int32_t max, Section s) {
  std::vector<Record> out;
  int32_t whole = static_cast<int32_t>(
      std::min<size_t>(bytes.size() / record_size, static_cast<size_t>(max)));
  for (int32_t n = 0; n < whole; ++n)
    out.push_back(TextRecord(bytes, record_size, n, s));
  return out;
}

std::vector<Record> RuleRecords(const std::vector<uint8_t>& texts,
                                const std::vector<uint8_t>& kinds) {
  std::vector<Record> out = TextRecords(
      texts, kTransRecordSize,
      static_cast<int32_t>(std::min<size_t>(kinds.size(), kAllRecords)),
      Section::kRules);
  for (Record& r : out) r.kind = kinds[static_cast<size_t>(r.n)];
  return out;
}

std::string Unreadable(const DataFile& f) {
  // An open file that could not be read keeps the reason as its last
  // failure; the read itself gives none beyond EIO.
  Status why;
  if (f.usable()) {
    why = f.last_write.value_or(Status());
    if (why.ok()) why = Status::Error(EIO);
  } else {
    why = f.open_status.ok() ? Status::Error(EBADF) : f.open_status;
  }
  return std::string(FailureText(f, why).view());
}

void LoadKnowledge(FILESOBJECT& files, Knowledge* k) {
  k->talk.usable = ReadWhole(files.TALKFILE, &k->talk.bytes, &k->talk.size);
  k->brain.usable = ReadWhole(files.BRAINFILE, &k->brain.bytes, &k->brain.size);
  bool rules = ReadRuleFiles(files, &k->trans.bytes, &k->tranh.bytes,
                             &k->trans.size, &k->tranh.size);
  // One of the two may still be readable on its own, for the checks.
  k->trans.usable =
      rules || ReadWhole(files.TRANSFILE, &k->trans.bytes, &k->trans.size);
  k->tranh.usable =
      rules || ReadWhole(files.TRANHFILE, &k->tranh.bytes, &k->tranh.size);
  const std::pair<FileBytes*, const DataFile*> all[] = {
      {&k->talk, &files.TALKFILE},
      {&k->brain, &files.BRAINFILE},
      {&k->trans, &files.TRANSFILE},
      {&k->tranh, &files.TRANHFILE}};
  for (auto [bytes, file] : all) {
    bytes->name = file->name;
    bytes->why = bytes->usable ? "" : Unreadable(*file);
    bytes->limit = RecordLimit(file->record_size);
    if (!bytes->usable) bytes->size = 0;
  }
  k->replies =
      TextRecords(k->talk.bytes, kTalkRecordSize, 5, Section::kReplies);
  k->rules = rules ? RuleRecords(k->trans.bytes, k->tranh.bytes)
                   : std::vector<Record>{};
  k->memories = TextRecords(k->brain.bytes, kBrainRecordSize, kAllRecords,
                            Section::kMemories);
}

std::string NameOf(DataFileIndex i) { return InfoOf(i).name; }

std::string RuleFileNames(const char* joint) {
  return NameOf(kTransFile) + " " + joint + " " + NameOf(kTranhFile);
}

std::string_view ReplyName(int32_t n) {
  if (n == 0) return "greeting";
  // Reply n answers the class whose action code is n + 1.
  for (const RuleKindInfo& k : kRuleKinds)
    if (k.code == n + 1) return k.name;
  return "?";
}

std::string KindLabel(uint8_t kind) {
  const RuleKindInfo* k = KindByByte(kind);
  return k != nullptr ? std::string(k->name) : "kind " + std::to_string(kind);
}

namespace {

// "#C" for a class rule the table names; nothing for a pattern, whose text
// is what #E stores, nor for a kind that never applies.
std::string TeachingCommand(const Record& r) {
  const RuleKindInfo* k = KindByByte(r.kind);
  if (r.section != Section::kRules || k == nullptr || k->kind == kPatternRule)
    return "";
  return std::string("#") + static_cast<char>(k->letter);
}

}  // namespace

std::string MatchedText(const Record& r) { return TeachingCommand(r) + r.text; }

std::string RecordLine(const Record& r) {
  const std::string n = std::to_string(r.n);
  switch (r.section) {
    case Section::kReplies:
      return "reply " + n + " (" + std::string(ReplyName(r.n)) +
             "): " + Shown(r.text);
    case Section::kRules:
      // A class rule as the command that teaches it; a pattern as the
      // pattern itself, which is what #E stores.
      return "rule " + n + " (" + KindLabel(r.kind) +
             "): " + TeachingCommand(r) + Shown(r.text);
    case Section::kMemories:
      return "memory " + n + ": " + Shown(r.text);
  }
  return "";
}

}  // namespace quorvin::kb
