// The lock a pass over a data file, or an append to it, holds: taken only
// once the file's name still leads to the open file and no rewrite that
// died half way is left in the directory.
//
// A conversation keeps its files open for the whole run. A backup restored
// by rename (or any replacement of the name) would otherwise leave it
// reading and appending to a file nobody will ever see again; so before
// each pass and each append the file is reopened by its name when the open
// one was unlinked. A name that was removed, or that now leads to something
// that is not a regular file, makes the file unusable from then on.
//
// With the lock held, a journal in the directory can only be a dead
// rewriter's (a live one holds every exclusive lock while its journal
// exists), so the pass must not read and the append must not write until it
// is rolled back: a later rollback would cut the append off. The check is
// one path lookup.
#ifndef QUORVIN_STORE_PASS_LOCK_H_
#define QUORVIN_STORE_PASS_LOCK_H_

#include "store/files.h"

namespace quorvin {

// Reopens f by its name when the open file was unlinked; see above.
void FollowName(DataFile& f);

class PassLock {
 public:
  enum Mode { kShared, kExclusive };
  // may_recover: no other lock of this process is held, so a journal found
  // may be rolled back here (its recovery takes every exclusive lock). A
  // pass nested in another's lock never recovers; it finds the journal and
  // reads nothing.
  PassLock(DataFile& f, Mode mode, bool may_recover);
  ~PassLock();
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;

  // False when f is unusable, a stop was requested while waiting, or a
  // journal is there and was not rolled back; refusal() then says why for
  // the last.
  bool held() const { return raw_ != nullptr; }
  Status refusal() const { return refusal_; }

 private:
  RawFile* raw_ = nullptr;
  Status refusal_;
};

}  // namespace quorvin

#endif  // QUORVIN_STORE_PASS_LOCK_H_
