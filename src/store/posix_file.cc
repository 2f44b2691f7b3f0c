#include "store/posix_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/stop.h"

namespace quorvin {
namespace {

void FillIdentity(const struct stat& st, FileIdentity* id) {
  id->size = static_cast<uint64_t>(st.st_size);
  id->modified_sec = st.st_mtim.tv_sec;
  id->modified_nsec = st.st_mtim.tv_nsec;
  id->changed_sec = st.st_ctim.tv_sec;
  id->changed_nsec = st.st_ctim.tv_nsec;
  id->inode = static_cast<uint64_t>(st.st_ino);
  id->device = static_cast<uint64_t>(st.st_dev);
  id->owner = static_cast<uint32_t>(st.st_uid);
  id->group = static_cast<uint32_t>(st.st_gid);
  id->mode = static_cast<uint32_t>(st.st_mode);
  id->links = static_cast<uint64_t>(st.st_nlink);
}

class PosixFile : public RawFile {
 public:
  // write_error is what every write reports when the file could only be
  // opened for reading: the reason it could not be opened for writing.
  PosixFile(int fd, int write_error) : fd_(fd), write_error_(write_error) {}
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

  bool WriteAt(uint64_t offset, const uint8_t* buf, size_t n,
               int* error) override {
    if (write_error_ != 0) return Fail(error, write_error_);
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, buf + done, n - done,
                           static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      // A write that moves nothing and gives no reason is a device's doing.
      if (r == 0) return Fail(error, EIO);
      if (r < 0) return Fail(error, errno);
      done += static_cast<size_t>(r);
    }
    return true;
  }

  uint64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  bool Truncate(uint64_t size, int* error) override {
    if (write_error_ != 0) return Fail(error, write_error_);
    int r;
    do {
      r = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0 || Fail(error, errno);
  }

  bool Identity(FileIdentity* id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    FillIdentity(st, id);
    return true;
  }

  void Lock() override {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // A reader waiting on a long rewrite must not outlast a signal that asks
  // the program to end; the signal interrupts the wait.
  bool LockShared() override {
    while (::flock(fd_, LOCK_SH) != 0) {
      if (errno != EINTR || StopSignal() != 0) return false;
    }
    return true;
  }
  void Unlock() override { ::flock(fd_, LOCK_UN); }

  bool LockUnlessStopped() override {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR || StopSignal() != 0) return false;
    }
    return true;
  }

  bool Sync(int* error) override {
    int r;
    do {
      r = ::fsync(fd_);
    } while (r != 0 && errno == EINTR);
    return r == 0 || Fail(error, errno);
  }

  int WriteRefusal() override { return write_error_; }

  bool Unlinked() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
  }

 private:
  static bool Fail(int* error, int why) {
    if (error != nullptr) *error = why;
    return false;
  }
  int fd_;
  int write_error_;
};

// Opens without following a symbolic link and without ever blocking (a FIFO
// with no writer, a terminal, a tape would otherwise wait, with the terminal
// already in raw mode and no signal able to end the wait), refuses anything but
// a regular file, then turns blocking back on for the ordinary reads and
// writes.
int OpenRegular(const std::string& path, int flags, int* error) {
  int fd;
  do {
    fd = ::open(path.c_str(),
                flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link is refused, not followed: whoever can write the directory could
    // otherwise point a data file at any file of the user who runs us.
    *error = errno == ELOOP ? kNotRegularFile : errno;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    ::close(fd);
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<RawFile> Opened(int fd, int write_error, int* error) {
  if (fd < 0) return nullptr;
  if (error != nullptr) *error = 0;
  return std::make_unique<PosixFile>(fd, write_error);
}

}  // namespace

std::string PosixFileSystem::Path(const std::string& name) const {
  return dir_ + "/" + name;
}

std::unique_ptr<RawFile> PosixFileSystem::OpenExisting(const std::string& name,
                                                       int* error) {
  int why = 0;
  int fd = OpenRegular(Path(name), O_RDWR, &why);
  if (fd >= 0) return Opened(fd, 0, error);
  // A write-protected file still answers reads; its writes then fail, and
  // say why.
  if (why == EACCES || why == EROFS) {
    int ro_why = 0;
    fd = OpenRegular(Path(name), O_RDONLY, &ro_why);
    if (fd >= 0) return Opened(fd, why, error);
    // Reached, but no data file: that says more than the protection.
    if (ro_why == kNotRegularFile) why = ro_why;
  }
  if (error != nullptr) *error = why;
  return nullptr;
}

bool PosixFileSystem::Exists(const std::string& name) const {
  // Built in place: a conversation asks this at every pass, and a turn
  // allocates nothing.
  char path[PATH_MAX];
  const int n =
      std::snprintf(path, sizeof path, "%s/%s", dir_.c_str(), name.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return true;
  struct stat st;
  // Anything but "no such entry" (a search permission denied, say) counts
  // as there: a file wrongly thought missing would be recreated empty.
  return ::lstat(path, &st) == 0 || errno != ENOENT;
}

std::unique_ptr<RawFile> PosixFileSystem::Create(const std::string& name,
                                                 int* error) {
  int why = 0;
  // Truncated only once it is known to be a regular file, so a device or
  // FIFO by the name is left alone.
  int fd = OpenRegular(Path(name), O_RDWR | O_CREAT, &why);
  if (fd >= 0) {
    int r;
    do {
      r = ::ftruncate(fd, 0);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Opened(fd, 0, error);
    why = errno;
    ::close(fd);
  }
  if (error != nullptr) *error = why;
  return nullptr;
}

std::unique_ptr<RawFile> PosixFileSystem::CreateNew(const std::string& name,
                                                    int* error) {
  int why = 0;
  int fd = OpenRegular(Path(name), O_RDWR | O_CREAT | O_EXCL, &why);
  if (fd >= 0) return Opened(fd, 0, error);
  if (error != nullptr) *error = why;
  return nullptr;
}

bool PosixFileSystem::Remove(const std::string& name, int* error) {
  if (::unlink(Path(name).c_str()) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

bool PosixFileSystem::SyncDirectory(int* error) {
  int fd;
  do {
    fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  int why = 0;
  if (fd < 0) {
    why = errno;
  } else {
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    if (r != 0) why = errno;
    ::close(fd);
  }
  if (why == 0) return true;
  if (error != nullptr) *error = why;
  return false;
}

bool PosixFileSystem::NameIdentity(const std::string& name, FileIdentity* id,
                                   int* error) const {
  struct stat st;
  const std::string path = name == "." ? dir_ : dir_ + "/" + name;
  if (::lstat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  FillIdentity(st, id);
  return true;
}

std::string UserName(uint32_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf, &found) ==
          0 &&
      found != nullptr)
    return found->pw_name;
  return "an unknown user";
}

uint32_t PosixFileSystem::User() const {
  return static_cast<uint32_t>(::geteuid());
}

int DirectoryError(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::access(dir.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace quorvin
