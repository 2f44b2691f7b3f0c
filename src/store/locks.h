// The locks of the store: who takes which, in what order, and what happens
// when one cannot be taken. Every lock of the data files is taken through
// this header.
//
// There are four locks, taken in one order by every process that holds
// more than one: the directory's own (flock on its descriptor), then
// trans32.dat's, brain32.dat's and talk32.dat's (kLockOrder). tranh32.dat
// has no lock of its own: trans32.dat's guards the rule pair (the lock
// field of kDataFiles). The directory's lock is taken only while no file
// lock is held, so it never waits on a file lock's holder while holding
// one.
//
//  - Opening (every program's start, and a recovery): the directory shared,
//    while the files are opened and a journal a dead rewriter left is rolled
//    back (RecoverJournal); let go before the first prompt or command.
//  - A pass (the rule scan, a recall): the file's lock shared (PassLock),
//    for the whole pass, so it sees a file before or after any write,
//    never half of one.
//  - An append, or a write at a record number: the file's lock exclusive
//    (PassLock), the count and the write in one step.
//  - A rewrite (the tool, the reset): the directory shared, then every file
//    lock exclusive (AllFilesLock); the directory exclusive instead when it
//    may create a file: a first run, a reset, a repair.
// A pass and an append hold their file's lock only once its name still
// leads to the open file (else it is reopened by the name, FollowName) and
// only when no journal is there: one found under the lock was left by a
// rewriter that died (a live one holds every exclusive lock while its
// journal exists), and is rolled back first when no other lock is held,
// else read around. Both looks are spared while the directory shows the
// settled stamp it showed at the last ones: no entry of it changed since.
// The replies, read under no lock, follow their name with the look the
// turn's rule scan took under its lock (FollowNameAfter): one look at the
// directory a turn.
// A stamp seen too new to be settled is not asked for again until it could
// be; until then each pass makes both looks.
//
// When a lock cannot be taken: a wait ends at once when a signal asks the
// program to end (kInterrupted; the caller keeps nothing of the step and
// says so). Any other failure of a file's lock is that step's failure,
// said as a write's failure is. A directory that cannot be locked at all
// (no read permission, a file system without locks) is used unlocked: its
// first run is then not guarded, and the caller says so once.
#ifndef QUORVIN_STORE_LOCKS_H_
#define QUORVIN_STORE_LOCKS_H_

#include <string>
#include <vector>

#include "store/files.h"

namespace quorvin {

// The directory's lock for a scope. error() is 0 once held, kInterrupted
// when a stop ended the wait, or why the directory cannot be locked (the
// caller then goes on unlocked).
class DirectoryLock {
 public:
  DirectoryLock(FileSystem& fs, LockMode mode);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  int error() const { return error_; }

 private:
  FileSystem& fs_;
  int error_;
};

// "DIR: cannot be locked: REASON; a first run here is not guarded".
std::string UnlockableLine(const char* directory, int error);
inline std::string UnlockableLine(const FileSystem& fs, int error) {
  return UnlockableLine(fs.DirectoryName(), error);
}

// "NAME: waiting for its lock", while another program holds it: written
// into out (size bytes), without allocating, for a wait in a turn; returns
// its length.
int WaitingLine(const char* name, char* out, size_t size);

// Reopens f by its name when the open file is no longer under it; a name
// that was removed, or that now leads to anything but a regular file,
// makes the file unusable from then on.
void FollowName(DataFile& f);

// Follows f's name with the look at the directory that the last lock taken
// on locked this step made (DataFile::step_look), or with a look of its own
// when none was taken. The stamp was taken before any name was looked at,
// so it serves a later look as well as a new one would: a change since it
// shows at the next one.
void FollowNameAfter(DataFile& f, const DataFile& locked);

class PassLock;
// With owner's lock held (lock), follows the names of the other files it
// guards (tranh32.dat under trans32.dat's).
void FollowGuarded(FILESOBJECT& files, DataFileIndex owner,
                   const PassLock& lock);

// The lock of a pass or an append; see above.
class PassLock {
 public:
  // may_recover: no other lock of this process is held, so a journal found
  // may be rolled back here. A pass nested in another's lock never
  // recovers; it finds the journal and reads nothing.
  PassLock(DataFile& f, LockMode mode, bool may_recover);
  ~PassLock();
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;

  // False when f is unusable or the lock could not be taken; refusal()
  // then says why: kInterrupted, a journal that could not be rolled back,
  // the lock's errno (ok for an unusable file, whose open_status says it).
  bool held() const { return raw_ != nullptr; }
  Status refusal() const { return refusal_; }

  // A pass's refusal is also kept in f.pass_refusal, for the caller's
  // caller to say.

 private:
  friend void FollowGuarded(FILESOBJECT&, DataFileIndex, const PassLock&);
  void Take(DataFile& f, LockMode mode, bool may_recover);
  RawFile* raw_ = nullptr;
  Status refusal_;
  // The directory's stamp taken under the lock (store/record_file.h).
  FileIdentity dir_;
  bool dir_known_ = false;
  bool dir_settled_ = false;
};

// The exclusive locks of the files with a lock of their own, in kLockOrder,
// for as long as the object lives: a rewrite's, held from its first read to
// its commit. A file that is not open has no lock to take. error() is 0
// when every lock is held, else kInterrupted or the errno that refused one;
// every lock taken so far is then let go.
class AllFilesLock {
 public:
  explicit AllFilesLock(FILESOBJECT& files);
  ~AllFilesLock();
  AllFilesLock(const AllFilesLock&) = delete;
  AllFilesLock& operator=(const AllFilesLock&) = delete;

  bool held() const { return error_ == 0; }
  int error() const { return error_; }
  // The file whose lock could not be taken.
  const char* refused() const { return refused_; }
  // Takes the lock of a file created while the others are held; no one
  // else can hold it yet.
  void Add(DataFile& file);

 private:
  // Files, not descriptors: one closed meanwhile (a created file rolled
  // back) lost its lock with its descriptor.
  std::vector<DataFile*> locked_;
  int error_ = 0;
  const char* refused_ = "";
};

}  // namespace quorvin

#endif  // QUORVIN_STORE_LOCKS_H_
