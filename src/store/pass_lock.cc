#include "store/pass_lock.h"

#include <cerrno>
#include <vector>

#include "base/stop.h"
#include "store/journal.h"

namespace quorvin {

void FollowName(DataFile& f) {
  if (!f.usable() || f.fs == nullptr || !f.file->Unlinked()) return;
  int why = ENOENT;
  std::unique_ptr<RawFile> reopened = f.fs->OpenExisting(f.name, &why);
  f.file = std::move(reopened);
  f.open_status = f.file ? Status() : Status::Error(why);
}

PassLock::PassLock(DataFile& f, Mode mode, bool may_recover) {
  // Twice at most: once to find a dead rewriter's journal, once after
  // rolling it back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FollowName(f);
    if (!f.usable()) return;
    RawFile* raw = f.file.get();
    if (mode == kExclusive) {
      raw->Lock();
    } else if (!raw->LockShared()) {
      return;
    }
    if (f.fs == nullptr || !f.fs->Exists(kJournalName)) {
      raw_ = raw;
      return;
    }
    raw->Unlock();
    if (!may_recover || StopSignal() != 0) break;
    std::vector<FileFailure> failures;
    if (!RecoverJournal(*f.fs, &failures)) {
      // A journal not obeyed (someone else's) is what holds the file.
      refusal_ = Status::Error(failures.empty()         ? EAGAIN
                               : NotObeyed(failures[0]) ? kJournalHeld
                                                        : failures[0].error);
      return;
    }
  }
  refusal_ = Status::Error(EAGAIN);
}

PassLock::~PassLock() {
  if (raw_ != nullptr) raw_->Unlock();
}

}  // namespace quorvin
