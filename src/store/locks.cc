#include "store/locks.h"

#include <cerrno>
#include <cstdio>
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

int WaitingLine(const char* name, char* out, size_t size) {
  const int n = std::snprintf(out, size, "%s: waiting for its lock", name);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1;
}

namespace {

// Whether the directory still shows the settled stamp seen: then no entry
// of it changed since, and what was seen then holds.
bool Unchanged(const DataFile::Seen& seen, const FileIdentity& dir,
               bool known) {
  return known && seen.settled && seen.stamp == dir;
}

// Opens f anew by its name.
void Reopen(DataFile& f) {
  int why = ENOENT;
  std::unique_ptr<RawFile> reopened = f.fs->OpenExisting(f.name, &why);
  f.file = std::move(reopened);
  f.open_status = f.file ? Status() : Status::Error(why);
  f.name_seen = f.clean_seen = {};
}

// Follows f's name with the directory's stamp dir already taken.
void FollowWith(DataFile& f, const FileIdentity& dir, bool known,
                bool settled) {
  if (!f.usable() || f.fs == nullptr || Unchanged(f.name_seen, dir, known))
    return;
  if (!f.fs->NameLeadsTo(f.name, f.file.get())) Reopen(f);
  if (f.usable()) f.name_seen = {dir, known && settled};
}

}  // namespace

void FollowName(DataFile& f) {
  if (!f.usable() || f.fs == nullptr) return;
  FileIdentity dir;
  bool settled = false;
  const bool known = f.fs->DirectoryStamp(&dir, &settled);
  FollowWith(f, dir, known, settled);
}

void FollowNameAfter(DataFile& f, const DataFile& locked) {
  const DataFile::Look& look = locked.step_look;
  if (!look.taken) return FollowName(f);
  if (!f.usable() || f.fs == nullptr) return;
  FollowWith(f, look.stamp, look.known, look.settled);
}

void FollowGuarded(FILESOBJECT& files, DataFileIndex owner,
                   const PassLock& lock) {
  for (int i = 0; i < kFileCount; ++i)
    if (i != owner && kDataFiles[i].lock == owner)
      FollowWith(files.*kDataFiles[i].field, lock.dir_, lock.dir_known_,
                 lock.dir_settled_);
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
    f.step_look = {dir_, dir_known_, dir_settled_, f.fs != nullptr};
    if (f.fs == nullptr || Unchanged(f.clean_seen, dir_, dir_known_)) {
      raw_ = raw;
      return;
    }
    if (!f.fs->NameLeadsTo(f.name, raw)) {
      raw->Unlock();  // the replaced file's, before it is let go
      Reopen(f);
      continue;
    }
    if (!f.fs->Exists(kJournalName)) {
      f.name_seen = f.clean_seen = {dir_, dir_known_ && dir_settled_};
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
