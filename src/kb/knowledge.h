// What the four data files hold, read for one command: the records as the
// conversation program sees them, and each file's bytes for the checks.
//
// Each file is read whole under its lock (the rule files together), so a
// command sees every file as it was between two appends.
#ifndef QUORVIN_KB_KNOWLEDGE_H_
#define QUORVIN_KB_KNOWLEDGE_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/files.h"

namespace quorvin::kb {

enum class Section { kReplies, kRules, kMemories };

struct Record {
  Section section = Section::kMemories;
  int32_t n = 0;
  std::string text;  // the characters the record holds, as code page 437
  uint8_t kind = 0;  // rules only
};

struct FileBytes {
  const char* name = "";
  bool usable = false;  // opened and read
  // Up to the file's record limit (kMaxRecords records): what lies past it
  // is never read, whatever the file's size.
  std::vector<uint8_t> bytes;
  uint64_t size = 0;   // the file's whole length
  uint64_t limit = 0;  // its record limit in bytes
  // The bytes past the record limit, which only a repair or a reset cuts.
  uint64_t past_limit() const { return size - std::min(size, limit); }
  // Without usable: the name and why, "brain32.dat: No such file or
  // directory".
  std::string why;
};

struct Knowledge {
  FileBytes talk, brain, trans, tranh;
  // The bytes of file i.
  const FileBytes& of(DataFileIndex i) const {
    return i == kBrainFile   ? brain
           : i == kTransFile ? trans
           : i == kTranhFile ? tranh
                             : talk;
  }
  std::vector<Record> replies;   // talk32.dat records 0 to 4 that exist
  std::vector<Record> rules;     // rules with both halves on disk
  std::vector<Record> memories;  // brain32.dat's whole records
};

// Reads all four files. A file that is unusable or cannot be read is left
// with usable false, says why, and contributes no records.
void LoadKnowledge(FILESOBJECT& files, Knowledge* k);

// Why f could not be opened, or once open could not be read, as
// "brain32.dat: No such file or directory".
std::string Unreadable(const DataFile& f);

// The text list shows after a record's label, as code page 437 bytes: a
// class rule as the command that teaches it ("#Cgood boy"), a pattern rule
// as its pattern, a reply or memory as its text. --match looks in it.
std::string MatchedText(const Record& r);

// Every whole record a file's bytes hold as read: never more than the
// record limit, since nothing past it is read.
constexpr int32_t kAllRecords = kMaxRecords;

// Record n of one file's bytes, which must hold it whole.
Record TextRecord(const std::vector<uint8_t>& bytes, int record_size, int32_t n,
                  Section s);
// The records of one file's bytes: whole records only, at most max of them.
std::vector<Record> TextRecords(const std::vector<uint8_t>& bytes,
                                int record_size, int32_t max, Section s);
// Rules: record n of texts with byte n of kinds, as far as both go.
std::vector<Record> RuleRecords(const std::vector<uint8_t>& texts,
                                const std::vector<uint8_t>& kinds);

// The name of file i, and "trans32.dat or tranh32.dat" (joined by joint) for
// the rule pair, as messages give them.
std::string NameOf(DataFileIndex i);
std::string RuleFileNames(const char* joint);

// "greeting", "sad", "very-sad", "happy", "very-happy" for replies 0 to 4.
std::string_view ReplyName(int32_t n);

// The kind's name from the rule table, or "kind N" for a kind byte that
// never applies.
std::string KindLabel(uint8_t kind);

// The record as list and forget print it, one line without its line end:
// "reply 0 (greeting): ...", "rule 3 (happy): #Cgood boy",
// "rule 4 (pattern): my name is #1", "memory 7: ...".
std::string RecordLine(const Record& r);

}  // namespace quorvin::kb

#endif  // QUORVIN_KB_KNOWLEDGE_H_
