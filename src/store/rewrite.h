// Whole-file reads and in-place rewrites of the data files, for the
// knowledge tool.
//
// Everything here runs under the file's exclusive lock, the one every append
// takes; the two rule files go together under trans32.dat's lock, which
// guards the pair. So nothing is appended between reading a file and writing
// it back, and no append lands between a rule's two halves.
//
// A rewrite changes the file in place: running conversations keep their
// descriptors on it, so no new file may take its name. The new bytes are
// written over the old from the first byte that differs, and the file is then
// cut to their length. A rewrite that fails part way leaves the file holding
// a mix of old and new bytes; the caller reports it.
//
// As with the record routines, a file that fails keeps the reason in its
// last_write (an errno; EIO for a read that came back short, the open
// status for a file that is not open), for FailureText; a rewrite that
// writes nothing leaves last_write as it was.
#ifndef QUORVIN_STORE_REWRITE_H_
#define QUORVIN_STORE_REWRITE_H_

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "store/files.h"

namespace quorvin {

// Every byte of f, a partial last record and records past the 16-bit limit
// included. Returns false, with *bytes empty, when f is unusable or cannot be
// read.
bool ReadWhole(DataFile& f, std::vector<uint8_t>* bytes);

// Both rule files as one snapshot, under trans32.dat's lock. Returns false
// when either is unusable or cannot be read.
bool ReadRuleFiles(FILESOBJECT& files, std::vector<uint8_t>* texts,
                   std::vector<uint8_t>* kinds);

enum class RewriteResult {
  kWritten,   // the edited bytes are the file now
  kDeclined,  // the edit returned false: the file is untouched
  kFailed,    // a file was unusable, or a read, write or truncation failed
};

// Reads f, lets edit change its bytes, and writes them back in place, all
// under f's lock. edit returns false to leave the file as it is.
using ByteEdit = std::function<bool(std::vector<uint8_t>& bytes)>;
RewriteResult RewriteWhole(DataFile& f, const ByteEdit& edit);

// The same for the rule files, both under trans32.dat's lock; texts holds
// trans32.dat's bytes, kinds tranh32.dat's.
using RuleEdit = std::function<bool(std::vector<uint8_t>& texts,
                                    std::vector<uint8_t>& kinds)>;
RewriteResult RewriteRuleFiles(FILESOBJECT& files, const RuleEdit& edit);

// Many records at once, each file in one rewrite: the appends and writes of
// the record routines, for an import.
enum class BulkResult {
  kWritten,
  kFull,       // the file would pass kMaxRecords records: nothing written
  kOutOfStep,  // rule texts without their kinds: nothing written
  kPastEnd,    // a record number past the whole records: nothing written
  kFailed,     // as for RewriteResult
};

// Appends texts to f right after its last whole record, as AppendRecord
// appends one: a partial record at the end is overwritten. *had is the
// whole-record count found under the lock.
BulkResult AppendRecords(DataFile& f, const std::vector<Str255>& texts,
                         size_t* had);
// Appends rules as AppendRule appends one, at trans32.dat's whole-record
// count, kinds first. Kinds past the last text (what a rule stopped between
// its halves leaves) are overwritten, or cut when more are left over than
// rules come; texts past the last kind refuse the whole append.
BulkResult AppendRules(FILESOBJECT& files,
                       const std::vector<RULESOBJECT>& rules, size_t* had);
// Writes each text as record n of f, as PUTREC writes one; an n equal to
// the whole-record count adds a record there. A larger n refuses all of
// them, with *past set to it.
BulkResult PutRecords(DataFile& f,
                      const std::vector<std::pair<int32_t, Str255>>& records,
                      int32_t* past);

}  // namespace quorvin

#endif  // QUORVIN_STORE_REWRITE_H_
