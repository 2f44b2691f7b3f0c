// PosixFileSystem: the data files as POSIX descriptors in one directory.
//
// Reads and writes are positional (pread/pwrite at the byte offset given),
// retried on EINTR and on short transfers; errno is mapped to the small
// results of RawFile here and nowhere else.
#ifndef QUORVIN_STORE_POSIX_FILE_H_
#define QUORVIN_STORE_POSIX_FILE_H_

#include <ctime>
#include <string>

#include "store/record_file.h"

namespace quorvin {

// Told when a lock of a file or of the directory has not come for
// kLockWaitNoticeMs (another program holds it), and again when the wait
// ends, however it ends: what is only a rewrite's moment says nothing,
// and a lock someone holds for ever does not look like a hang. name is the
// file's, or the directory's as given.
class LockWaitListener {
 public:
  virtual ~LockWaitListener() = default;
  virtual void Waiting(const char* name) = 0;
  virtual void DoneWaiting() = 0;
};
constexpr int kLockWaitNoticeMs = 500;
// The process's one listener (its console's), or nullptr for none.
void SetLockWaitListener(LockWaitListener* listener);

class PosixFileSystem : public FileSystem {
 public:
  // Names are taken relative to dir ("." is the current directory).
  explicit PosixFileSystem(std::string dir = ".") : dir_(std::move(dir)) {}
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  std::unique_ptr<RawFile> OpenExisting(const std::string& name,
                                        int* error = nullptr) override;
  std::unique_ptr<RawFile> Create(const std::string& name,
                                  int* error = nullptr) override;
  bool Exists(const std::string& name) const override;
  std::unique_ptr<RawFile> CreateNew(const std::string& name,
                                     int* error = nullptr) override;
  bool Remove(const std::string& name, int* error = nullptr) override;
  bool SyncDirectory(int* error = nullptr) override;
  bool NameIdentity(const std::string& name, FileIdentity* id,
                    int* error = nullptr) const override;
  uint32_t User() const override;
  const char* DirectoryName() const override { return dir_.c_str(); }
  // The directory's lock is held on a descriptor of the directory opened
  // once, for reading (a descriptor opened only to name it cannot be
  // locked). Nested shared locks of this process count as one.
  int LockDirectory(LockMode mode) override;
  void UnlockDirectory() override;
  bool NameLeadsTo(const std::string& name, RawFile* file) override;
  bool DirectoryStamp(FileIdentity* id, bool* settled) override;

 private:
  std::string Path(const std::string& name) const;
  // The directory's descriptor, opened at the first call; -1, with *error
  // set, when it cannot be.
  int DirectoryFd(int* error);
  std::string dir_;
  int dir_fd_ = -1;
  int dir_error_ = 0;
  int dir_locks_ = 0;
  bool dir_exclusive_ = false;
  // When the last stamp was seen too new to be settled, and the second at
  // which it would be (CLOCK_REALTIME); DirectoryStamp asks no more until.
  time_t unsettled_seen_ = 0;
  time_t settles_at_ = 0;
};

// The login name of a user, or "an unknown user" for a uid with none.
std::string UserName(uint32_t uid);

// Whether the files in dir can be reached: 0 when dir is a directory that
// may be searched, else the errno (ENOTDIR for anything but a directory).
int DirectoryError(const std::string& dir);

}  // namespace quorvin

#endif  // QUORVIN_STORE_POSIX_FILE_H_
