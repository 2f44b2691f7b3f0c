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
}

void FollowGuarded(FILESOBJECT& files, DataFileIndex owner) {
  for (int i = 0; i < kFileCount; ++i)
    if (i != owner && kDataFiles[i].lock == owner)
      FollowName(files.*kDataFiles[i].field);
}

PassLock::PassLock(DataFile& f, LockMode mode, bool may_recover) {
  Take(f, mode, may_recover);
  if (mode == LockMode::kShared) f.pass_refusal = refusal_;
}

void PassLock::Take(DataFile& f, LockMode mode, bool may_recover) {
  // Twice at most: once to find a dead rewriter's journal, once after
  // rolling it back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FollowName(f);
    if (!f.usable()) return;
    RawFile* raw = f.file.get();
    if (int why = raw->Lock(mode); why != 0) {
      refusal_ = Status::Error(why);
      return;
    }
    if (f.fs == nullptr || !f.fs->Exists(kJournalName)) {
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
