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
// write_error (an errno; EIO for a read that came back short, the open
// error for a file that is not open), for FailureText; a rewrite that writes
// counts in writes_tried.
#ifndef QUORVIN_STORE_REWRITE_H_
#define QUORVIN_STORE_REWRITE_H_

#include <cstdint>
#include <functional>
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

}  // namespace quorvin

#endif  // QUORVIN_STORE_REWRITE_H_
