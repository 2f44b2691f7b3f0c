// MemoryFileSystem: data files held in memory, for tests.
//
// Each file counts its reads and writes and can be told to refuse writes,
// so a test can show that a turn rereads a file or that a failed write
// changes nothing.
#ifndef QUORVIN_TESTING_MEMORY_FILE_H_
#define QUORVIN_TESTING_MEMORY_FILE_H_

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/record_file.h"

namespace quorvin {

struct MemoryFileState {
  std::vector<uint8_t> bytes;
  int reads = 0;  // ReadAt calls
  uint64_t bytes_read = 0;
  int writes = 0;  // WriteAt calls that stored their bytes
  bool refuse_writes = false;
  int refuse_error = ENOSPC;  // the errno a refused write gives
  // When set, the errno opening the file gives though it is there: an
  // unreadable file, a directory by the name.
  int refuse_open = 0;
  // When set, a write stores only this many bytes, as a filling disk does.
  int short_write = -1;
  // Bumped by every change of the bytes through a file or Put; part of the
  // file's identity, as a modification time is.
  uint64_t version = 0;
  int identity_calls = 0;
  int syncs = 0;
  // Who owns it and may write it, as fstat tells (root's, by default).
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0100644;
  // Set once the name was removed: open files on it are then unlinked.
  bool removed = false;
  // Open files holding the shared or the exclusive lock right now.
  int shared_holders = 0;
  int exclusive_holders = 0;
  int locks_taken = 0;
  // When set, every Lock refuses with it (kInterrupted: a stop ended the
  // wait), holding nothing.
  int lock_error = 0;
  // Run once a lock is granted, with its mode: lets a test act as another
  // program would between a rewrite's opening and its locks.
  std::function<void(LockMode)> on_lock;
  // Run before each ReadAt is served, with the number of that read (1 for
  // the first); lets a test act at a chosen moment of a pass.
  std::function<void(int)> on_read;
  // The same before each WriteAt, with the number of that write, so that a
  // test can refuse one write and let the others through.
  int write_calls = 0;
  std::function<void(int)> on_write;
};

class MemoryFileSystem : public FileSystem {
 public:
  std::unique_ptr<RawFile> OpenExisting(const std::string& name,
                                        int* error = nullptr) override;
  std::unique_ptr<RawFile> Create(const std::string& name,
                                  int* error = nullptr) override;
  std::unique_ptr<RawFile> CreateNew(const std::string& name,
                                     int* error = nullptr) override;
  bool Remove(const std::string& name, int* error = nullptr) override;
  bool SyncDirectory(int* error = nullptr) override;
  bool NameIdentity(const std::string& name, FileIdentity* id,
                    int* error = nullptr) const override;
  uint32_t User() const override { return user; }

  // The user the program runs as, and the directory's own identity (its
  // mode says who may write it).
  uint32_t user = 0;
  FileIdentity directory{.mode = 040755};

  // Creates or replaces a file's content directly.
  void Put(const std::string& name, std::vector<uint8_t> bytes);
  bool Exists(const std::string& name) const override;
  // The file's state; creates an empty entry when there is none, so call
  // Exists first where that matters.
  MemoryFileState& File(const std::string& name);
  // The inode number its files' Identity gives (device 0), as a journal
  // written for it records.
  uint64_t InodeOf(const std::string& name) {
    return reinterpret_cast<uintptr_t>(&File(name));
  }
  // Names that Create refuses, as a write-protected directory would, with
  // the errno it gives.
  void RefuseCreate(const std::string& name, int error = EACCES) {
    refuse_create_[name] = error;
  }
  // What LockDirectory gives (0: held), as a directory of a file system
  // without locks would refuse.
  int directory_lock_error = 0;
  int directory_locks = 0;  // LockDirectory calls that held
  int LockDirectory(LockMode mode) override {
    (void)mode;
    if (directory_lock_error == 0) ++directory_locks;
    return directory_lock_error;
  }

 private:
  // States live apart from the names, so that a file removed or replaced
  // stays what its open files see, as on a real file system.
  std::map<std::string, std::shared_ptr<MemoryFileState>> files_;
  std::map<std::string, int> refuse_create_;
};

}  // namespace quorvin

#endif  // QUORVIN_TESTING_MEMORY_FILE_H_
