// The file system seam of the knowledge store: byte-addressed files that the
// record routines view as fixed-size records.
//
// Two implementations: PosixFileSystem (descriptors, pread/pwrite, flock) for
// the program and MemoryFileSystem (in the testing library) for tests.
// Neither buffers in user space: a Write that returns has reached the file.
#ifndef QUORVIN_STORE_RECORD_FILE_H_
#define QUORVIN_STORE_RECORD_FILE_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvin {

// Reasons a file operation failed that have no errno of their own. errno
// values are positive, so these never collide with one.
constexpr int kNotRegularFile = -1;  // a directory, FIFO, device... by the name
constexpr int kFileFull = -2;        // the record numbers are used up
// The directory holds a journal this program did not roll back, so none of
// its files is read or written.
constexpr int kJournalHeld = -23;
// A lock wait that a stop request ended.
constexpr int kInterrupted = -3;
// The name came to lead to another file while a rewrite opened and locked
// it, three times over; or after its commit.
constexpr int kReplaced = -4;
constexpr int kReplacedAfter = -5;

enum class LockMode { kShared, kExclusive };

// What tells one state of a file from another: the same open file that has
// not been written, truncated or replaced since shows the same identity.
struct FileIdentity {
  uint64_t size = 0;
  int64_t modified_sec = 0;
  int64_t modified_nsec = 0;
  int64_t changed_sec = 0;
  int64_t changed_nsec = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  // Who may have written it: its owner, its group and its mode bits (type
  // and permissions, as st_mode has them).
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0;
  uint64_t links = 0;  // names it has; 0 where that cannot be told

  bool operator==(const FileIdentity&) const = default;
};

class RawFile {
 public:
  virtual ~RawFile() = default;

  // Reads up to n bytes at offset into buf. Returns how many bytes were read;
  // 0 at or past the end of the file and on any failure.
  virtual size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) = 0;

  // Writes n bytes at offset. Returns false when not every byte was written,
  // and then sets *error (when given) to the errno that stopped it. Bytes
  // written before the failure stay written.
  virtual bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n,
                       int* error = nullptr) = 0;

  // The file's current length in bytes; 0 on failure.
  virtual uint64_t Size() = 0;

  // Cuts the file to size bytes, keeping it the same file (every descriptor
  // open on it sees the new length). Returns false when that failed, and
  // then sets *error (when given) to the errno.
  virtual bool Truncate(uint64_t size, int* error = nullptr) = 0;

  // One stat of the open file into *id. Returns false, leaving *id as it
  // was, when the file cannot be asked.
  virtual bool Identity(FileIdentity* id) = 0;

  // Advisory lock shared with every other process that opens the same
  // file: any number of shared holders, or one exclusive one. Waits until
  // granted and returns 0; returns kInterrupted, holding nothing, when a
  // stop was requested while waiting (a signal that is blocked never ends
  // the wait), or the errno that refused it. Taking the other mode
  // converts the lock held. The order in which files are locked, and who
  // takes which, is store/locks.h's.
  virtual int Lock(LockMode mode) = 0;
  // Releases the lock, of either mode.
  virtual void Unlock() = 0;

  // Makes every byte written so far durable (fsync). Returns false, with
  // *error set, when the system could not.
  virtual bool Sync(int* error = nullptr) {
    (void)error;
    return true;
  }

  // True once the name this file was opened by no longer leads to it: the
  // file was removed, or another took its name by rename. No path lookup.
  virtual bool Unlinked() { return false; }

  // Why every write to this file fails before it is tried (the errno that
  // kept it from being opened for writing), or 0.
  virtual int WriteRefusal() { return 0; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading and writing (for reading only
  // when it is write-protected; its writes then fail with the reason); never
  // creates one, never follows a symbolic link, and never waits, whatever
  // lies under the name. Returns nullptr when the file does not exist or
  // cannot be opened, and sets *error (when given) to the errno, or to
  // kNotRegularFile (a link, a directory, a FIFO, a device).
  virtual std::unique_ptr<RawFile> OpenExisting(const std::string& name,
                                                int* error = nullptr) = 0;

  // True unless the name is certainly free: false only when nothing, not
  // even a dangling link, is there under that name. A file system that
  // cannot tell keeps this default.
  virtual bool Exists(const std::string& name) const {
    (void)name;
    return true;
  }

  // Creates the file, or truncates it to length 0 when it is an existing
  // regular file, and opens it for reading and writing. Returns nullptr on
  // failure, with *error set as for OpenExisting; the file is then left as
  // it was.
  virtual std::unique_ptr<RawFile> Create(const std::string& name,
                                          int* error = nullptr) = 0;

  // Creates a file that must not exist yet (EEXIST when anything, a link
  // included, has the name) and opens it for reading and writing.
  virtual std::unique_ptr<RawFile> CreateNew(const std::string& name,
                                             int* error = nullptr) = 0;

  // Removes the name. Returns false, with *error set, when it could not.
  virtual bool Remove(const std::string& name, int* error = nullptr) = 0;

  // Makes the directory's entries durable: files created and removed in it
  // since are so after a power cut too.
  virtual bool SyncDirectory(int* error = nullptr) = 0;

  // What lies under the name itself, a link not followed ("." for the
  // directory): its identity, mode and owner included. False, with *error
  // set, when nothing can be told (ENOENT for a free name). A file system
  // that cannot tell says EOPNOTSUPP.
  virtual bool NameIdentity(const std::string& name, FileIdentity* id,
                            int* error = nullptr) const {
    (void)name;
    (void)id;
    if (error != nullptr) *error = EOPNOTSUPP;
    return false;
  }

  // The user whose files this program writes (the effective user).
  virtual uint32_t User() const { return 0; }
  // The directory's name, as messages give it.
  virtual const char* DirectoryName() const { return "."; }

  // The directory's own lock (flock on its descriptor), as RawFile::Lock
  // takes a file's; see store/locks.h for who takes it. Returns 0 once held,
  // kInterrupted when a stop ended the wait, or the errno that keeps the
  // directory from being locked at all (no read permission, a file system
  // without locks). A file system with nothing to lock holds it at once.
  virtual int LockDirectory(LockMode mode) {
    (void)mode;
    return 0;
  }
  virtual void UnlockDirectory() {}

  // One look at the directory itself: *id changes whenever an entry of it
  // is made, removed or renamed (a data file replaced, a journal made).
  // *settled is true when its last change lies so far back that any later
  // one is certain to show a different *id (time stamps have a grain).
  // False when the directory cannot be asked; callers then check each name.
  virtual bool DirectoryStamp(FileIdentity* id, bool* settled) {
    (void)id;
    (void)settled;
    return false;
  }

  // True when name leads to the file open as file (the same device and
  // inode; a link count says nothing, a hard-linked backup keeps it up), or,
  // for a null file, when nothing is there under that name.
  virtual bool NameLeadsTo(const std::string& name, RawFile* file) {
    return file == nullptr ? !Exists(name) : !file->Unlinked();
  }
};

}  // namespace quorvin

#endif  // QUORVIN_STORE_RECORD_FILE_H_
