#include "store/locks.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/stop.h"
#include "store/journal.h"

namespace quorvin {

DirectoryLock::DirectoryLock(FileSystem& fs, LockMode mode)
    : fs_(fs), error_(fs.LockDirectory(mode)) {}

DirectoryLock::~DirectoryLock() {
  if (error_ == 0) fs_.UnlockDirectory();
}

std::string UnlockableLine(const char* directory, int error) {
  return std::string(directory) +
         ": cannot be locked: " + std::strerror(error) +
         "; a first run here is not guarded";
}

void FollowName(DataFile& f) {
  if (!f.usable() || f.fs == nullptr || !f.file->Unlinked()) return;
  int why = ENOENT;
  std::unique_ptr<RawFile> reopened = f.fs->OpenExisting(f.name, &why);
  f.file = std::move(reopened);
  f.open_status = f.file ? Status() : Status::Error(why);
  f.names_settled = false;
}

namespace {

// Whether the directory still shows the settled stamp at which f's name was
// last seen to lead to it with no journal beside it: then neither can have
// changed, and no look at either is needed.
bool Unchanged(const DataFile& f, const FileIdentity& dir, bool known) {
  return known && f.names_settled && f.names_seen == dir;
}

void Seen(DataFile& f, const FileIdentity& dir, bool known, bool settled) {
  f.names_seen = dir;
  f.names_settled = known && settled;
}

}  // namespace

void FollowGuarded(FILESOBJECT& files, DataFileIndex owner,
                   const PassLock& lock) {
  for (int i = 0; i < kFileCount; ++i) {
    if (i == owner || kDataFiles[i].lock != owner) continue;
    DataFile& f = files.*kDataFiles[i].field;
    if (Unchanged(f, lock.dir_, lock.dir_known_)) continue;
    FollowName(f);
    if (f.usable()) Seen(f, lock.dir_, lock.dir_known_, lock.dir_settled_);
  }
}

PassLock::PassLock(DataFile& f, LockMode mode, bool may_recover) {
  Take(f, mode, may_recover);
  if (mode == LockMode::kShared) f.pass_refusal = refusal_;
}

void PassLock::Take(DataFile& f, LockMode mode, bool may_recover) {
  // A few rounds at most: one to find a replaced name or a dead rewriter's
  // journal, one after reopening it or rolling the journal back.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!f.usable()) return;
    RawFile* raw = f.file.get();
    if (int why = raw->Lock(mode); why != 0) {
      refusal_ = Status::Error(why);
      return;
    }
    // The directory's stamp before the looks it may spare: a change after
    // it shows as another stamp next time.
    dir_known_ = f.fs != nullptr && f.fs->DirectoryStamp(&dir_, &dir_settled_);
    if (Unchanged(f, dir_, dir_known_)) {
      raw_ = raw;
      return;
    }
    if (f.fs != nullptr && f.file->Unlinked()) {
      raw->Unlock();
      FollowName(f);
      continue;
    }
    if (f.fs == nullptr || !f.fs->Exists(kJournalName)) {
      Seen(f, dir_, dir_known_, dir_settled_);
      raw_ = raw;
      return;
    }
    raw->Unlock();
    if (StopSignal() != 0) {
      refusal_ = Status::Error(kInterrupted);
      return;
    }
    if (!may_recover) break;
    std::vector<FileFailure> failures;
    if (!RecoverJournal(*f.fs, &failures)) {
      refusal_ =
          Status::Error(failures.empty() ? EAGAIN : failures.front().error);
      return;
    }
  }
  refusal_ = Status::Error(EAGAIN);
}

PassLock::~PassLock() {
  if (raw_ != nullptr) raw_->Unlock();
}

AllFilesLock::AllFilesLock(FILESOBJECT& files) {
  for (DataFileIndex i : kLockOrder) {
    DataFile* f = &FileOf(files, i);
    if (!f->usable()) continue;
    if (int why = f->file->Lock(LockMode::kExclusive); why != 0) {
      error_ = why;
      refused_ = f->name;
      return;  // the destructor lets go of those already taken
    }
    locked_.push_back(f);
  }
}

AllFilesLock::~AllFilesLock() {
  for (auto it = locked_.rbegin(); it != locked_.rend(); ++it)
    if ((*it)->usable()) (*it)->file->Unlock();
}

void AllFilesLock::Add(DataFile& file) {
  if (file.file->Lock(LockMode::kExclusive) == 0) locked_.push_back(&file);
}

}  // namespace quorvin
