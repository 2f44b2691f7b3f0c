// Whole-file reads and all-or-nothing rewrites of the data files, for the
// knowledge tool and the reset.
//
// A rewrite follows the journal's protocol (store/journal.h): under the
// rewrite's locks (store/locks.h) it reads the files, lets an edit change
// their bytes, keeps the original bytes in the journal, changes the files in
// place and removes the journal. Running conversations keep their
// descriptors on the files, so no new file may take a name; a kill at any
// instant leaves what the next opener rolls back to the old state.
//
// Reads are passes (store/locks.h): they recover a journal first, so they
// never see a half-done rewrite.
#ifndef QUORVIN_STORE_REWRITE_H_
#define QUORVIN_STORE_REWRITE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/files.h"
#include "store/journal.h"

namespace quorvin {

// Why a rewrite refused a file longer than its record limit: only a repair
// or a reset, which cut it first, may rewrite it. Negative, as the other
// reasons without an errno of their own (store/record_file.h), and apart
// from them.
constexpr int kPastRecordLimit = -8;

// The most bytes of a file with records of record_size that the program
// ever reads: kMaxRecords whole records. What lies past it is never read
// into memory, whatever the file's size, so that every read and every
// rewrite (and its journal) stays bounded.
constexpr uint64_t RecordLimit(int record_size) {
  return uint64_t{kMaxRecords} * static_cast<uint64_t>(record_size);
}
// How many bytes of f lie past its record limit: 0 for an unusable file.
uint64_t PastRecordLimit(DataFile& f);
// "brain32.dat: 1099503272191 bytes past its 32767 records, which the
// program never reads".
std::string PastLimitText(const char* name, uint64_t past);

// f's bytes up to its record limit, a partial last record included; *size
// (when given) is the file's whole length. Returns false, with *bytes empty,
// when f is unusable or cannot be read.
bool ReadWhole(DataFile& f, std::vector<uint8_t>* bytes,
               uint64_t* size = nullptr);

// Both rule files as one snapshot, under trans32.dat's lock, each up to its
// record limit. Returns false when either is unusable or cannot be read.
bool ReadRuleFiles(FILESOBJECT& files, std::vector<uint8_t>* texts,
                   std::vector<uint8_t>* kinds, uint64_t* texts_size = nullptr,
                   uint64_t* kinds_size = nullptr);

enum class RewriteResult {
  kWritten,   // the edited bytes are the file now
  kDeclined,  // the edit returned false: the file is untouched
  kFailed,    // a file was unusable, or a read, write or truncation failed
  kStopped,   // a stop was requested while waiting for a lock: untouched
};

// The four files' bytes as one rewrite reads and leaves them, in
// FILESOBJECT's order (brain, trans, tranh, talk). present is false for a
// file that is not there to read; an edit that gives such a file bytes asks
// for it to be created (the reset).
struct FilesContent {
  std::vector<uint8_t> bytes[kFileCount];
  bool present[kFileCount] = {};
};

// The bit of file i in a RewriteRequest's needs.
constexpr unsigned FileBit(DataFileIndex i) { return 1u << i; }
constexpr unsigned kAllFiles = (1u << kFileCount) - 1;
constexpr unsigned kRuleFiles = FileBit(kTransFile) | FileBit(kTranhFile);

struct RewriteRequest {
  // FileBit(i) set: file i must be readable, or the rewrite fails unchanged.
  unsigned needs = kAllFiles;
  // Files that are not there may be created (the reset only).
  bool create_missing = false;
  // Every file written from its first byte, changed or not, so that one
  // that cannot be written is found out (the reset promises files that
  // take writes).
  bool write_all = false;
  // A file longer than its record limit is cut to it first, unjournaled
  // (the check's repair and the reset); without this such a file refuses
  // the rewrite with kPastRecordLimit, nothing read or changed. The bytes
  // cut were never read, so no rollback can bring them back.
  bool cut_past_limit = false;
  // Run once, right before the journal is written: from then on a signal
  // must wait until the files are whole again.
  std::function<void()> before_change;
};

// What a rewrite cut from a file past its record limit.
struct CutTail {
  DataFileIndex file;
  uint64_t bytes;
};
// "brain32.dat: cut 1099503272191 bytes past its 32767 records; they are not
// kept".
std::string CutLine(const CutTail& cut);

struct RewriteOutcome {
  RewriteResult result = RewriteResult::kFailed;
  // Why it failed, one entry a file (FailureLine gives "brain32.dat: No
  // space left on device", "quorvin.journal: Permission denied",
  // "brain32.dat: replaced while it was rewritten").
  std::vector<FileFailure> failures;
  // The files cut to their record limit, whatever the result.
  std::vector<CutTail> cut;
  // Written, but the directory's sync after the commit failed with this
  // errno: a power cut may yet undo the change, so it is not done. 0 else.
  int unsynced = 0;
};

using FilesEdit = std::function<bool(FilesContent& content)>;

// Reads the files under the rewrite's locks (store/locks.h), lets edit
// change them, and makes the change all-or-nothing. Nothing is changed
// unless the result is kWritten; on kFailed every file is as it was (or,
// when even undoing failed, the journal is left for the next opener to roll
// back).
//
// Once the locks are held, each name must still lead to the file opened
// under it (and a file that was missing must still be): else the locks are
// let go, files is opened anew and the rewrite starts again, at most three
// times, then fails with kReplaced on that file, nothing changed. The
// names are checked once more after the commit: a file replaced meanwhile
// fails with kReplacedAfter, since what was written is not under its name.
RewriteOutcome RewriteFiles(FileSystem& fs, FILESOBJECT& files,
                            const RewriteRequest& request,
                            const FilesEdit& edit);

// One file of files rewritten by RewriteFiles: edit changes its bytes, or
// returns false to leave it as it is. On failure the reason is in the
// failing file's last_write (the journal's reason in f's).
using ByteEdit = std::function<bool(std::vector<uint8_t>& bytes)>;
RewriteResult RewriteWhole(FILESOBJECT& files, DataFile& f,
                           const ByteEdit& edit);

// The same for the rule files; texts holds trans32.dat's bytes, kinds
// tranh32.dat's.
using RuleEdit = std::function<bool(std::vector<uint8_t>& texts,
                                    std::vector<uint8_t>& kinds)>;
RewriteResult RewriteRuleFiles(FILESOBJECT& files, const RuleEdit& edit);

// Many records at once: the appends and writes of the record routines, as
// edits of a file's bytes that one rewrite applies (an import applies all
// three in one), and each alone as one rewrite of its own.
enum class BulkResult {
  kWritten,
  kFull,       // the file would pass kMaxRecords records: nothing written
  kOutOfStep,  // rule texts without their kinds: nothing written
  kPastEnd,    // a record number past the whole records: nothing written
  kFailed,     // as for RewriteResult
};

// Appends texts right after the last whole record, as AppendRecord appends
// one: a partial record at the end is overwritten. *had is the whole-record
// count found.
BulkResult AppendRecordsTo(std::vector<uint8_t>& bytes, int record_size,
                           const std::vector<Str255>& texts, size_t* had);
BulkResult AppendRecords(FILESOBJECT& files, DataFile& f,
                         const std::vector<Str255>& texts, size_t* had);

// Appends rules as AppendRule appends one, at trans32.dat's whole-record
// count, kinds first. Kinds past the last text (what a rule stopped between
// its halves leaves) are overwritten, or cut when more are left over than
// rules come; texts past the last kind refuse the whole append.
BulkResult AppendRulesTo(std::vector<uint8_t>& texts,
                         std::vector<uint8_t>& kinds,
                         const std::vector<RULESOBJECT>& rules, size_t* had);
BulkResult AppendRules(FILESOBJECT& files,
                       const std::vector<RULESOBJECT>& rules, size_t* had);

// Writes each text as record n, as PUTREC writes one; an n equal to the
// whole-record count adds a record there. A larger n refuses all of them,
// with *past set to it.
BulkResult PutRecordsIn(std::vector<uint8_t>& bytes, int record_size,
                        const std::vector<std::pair<int32_t, Str255>>& records,
                        int32_t* past);
BulkResult PutRecords(FILESOBJECT& files, DataFile& f,
                      const std::vector<std::pair<int32_t, Str255>>& records,
                      int32_t* past);

}  // namespace quorvin

#endif  // QUORVIN_STORE_REWRITE_H_
