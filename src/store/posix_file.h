// PosixFileSystem: the data files as POSIX descriptors in one directory.
//
// Reads and writes are positional (pread/pwrite at the byte offset given),
// retried on EINTR and on short transfers; errno is mapped to the small
// results of RawFile here and nowhere else.
#ifndef QUORVIN_STORE_POSIX_FILE_H_
#define QUORVIN_STORE_POSIX_FILE_H_

#include <string>

#include "store/record_file.h"

namespace quorvin {

class PosixFileSystem : public FileSystem {
 public:
  // Names are taken relative to dir ("." is the current directory).
  explicit PosixFileSystem(std::string dir = ".") : dir_(std::move(dir)) {}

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

 private:
  std::string Path(const std::string& name) const;
  std::string dir_;
};

// The login name of a user, or "an unknown user" for a uid with none.
std::string UserName(uint32_t uid);

// Whether the files in dir can be reached: 0 when dir is a directory that
// may be searched, else the errno (ENOTDIR for anything but a directory).
int DirectoryError(const std::string& dir);

}  // namespace quorvin

#endif  // QUORVIN_STORE_POSIX_FILE_H_
