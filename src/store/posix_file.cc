#include "store/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvin {
namespace {

class PosixFile : public RawFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r =
          ::pread(fd_, buf + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, buf + done, n - done,
                           static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }

  uint64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  void Lock() override {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  void Unlock() override { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

std::unique_ptr<RawFile> OpenFd(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // A directory or device by the name of a data file is no data file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

}  // namespace

std::string PosixFileSystem::Path(const std::string& name) const {
  return dir_ + "/" + name;
}

std::unique_ptr<RawFile> PosixFileSystem::OpenExisting(
    const std::string& name) {
  std::unique_ptr<RawFile> file = OpenFd(Path(name), O_RDWR);
  // A write-protected file still answers reads; its writes are then lost.
  if (!file && errno == EACCES) file = OpenFd(Path(name), O_RDONLY);
  return file;
}

bool PosixFileSystem::Exists(const std::string& name) const {
  struct stat st;
  // Anything but "no such entry" (a search permission denied, say) counts
  // as there: a file wrongly thought missing would be recreated empty.
  return ::lstat(Path(name).c_str(), &st) == 0 || errno != ENOENT;
}

std::unique_ptr<RawFile> PosixFileSystem::Create(const std::string& name) {
  return OpenFd(Path(name), O_RDWR | O_CREAT | O_TRUNC);
}

}  // namespace quorvin
