#include "store/posix_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// How old a directory's last change must be before its stamp is trusted to
// show the next one.
constexpr time_t kSettledSeconds = 3;

LockWaitListener* g_lock_wait_listener = nullptr;

// A wait for a lock ends at once when a signal asks the program to end (the
// handlers are installed without SA_RESTART, so the signal interrupts it).
// A lock free at once costs the one call; only a wait looks for a stop
// that came before it began, which no interruption would tell of. The
// first kLockWaitNoticeMs of a wait ask again every few milliseconds, so
// that only a longer one is told of.
int FlockWait(int fd, LockMode mode, const char* name) {
  const int how = mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH;
  if (::flock(fd, how | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK && errno != EINTR) return errno;
  LockWaitListener* const listener = g_lock_wait_listener;
  if (listener != nullptr) {
    constexpr int kStepMs = 5;
    for (int waited = 0; waited < kLockWaitNoticeMs; waited += kStepMs) {
      if (StopSignal() != 0) return kInterrupted;
      const struct timespec step = {0, kStepMs * 1000000L};
      ::nanosleep(&step, nullptr);
      if (::flock(fd, how | LOCK_NB) == 0) return 0;
      if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    }
    listener->Waiting(name);
  }
  int result;
  for (;;) {
    if (StopSignal() != 0) {
      result = kInterrupted;
      break;
    }
    if (::flock(fd, how) == 0) {
      result = 0;
      break;
    }
    if (errno != EINTR) {
      result = errno;
      break;
    }
  }
  if (listener != nullptr) listener->DoneWaiting();
  return result;
}

class PosixFile : public RawFile {
 public:
  // write_error is what every write reports when the file could only be
  // opened for reading: the reason it could not be opened for writing.
  // opened: the descriptor's fstat at opening. A descriptor stays on the
  // one file for as long as it is open, so its device and inode are kept
  // and a name's check costs one lookup of the name alone.
  PosixFile(int fd, const struct stat& opened, int write_error,
            const std::string& name)
      : fd_(fd),
        name_(name),
        write_error_(write_error),
        device_(opened.st_dev),
        inode_(opened.st_ino) {}
  ~PosixFile() override { ::close(fd_); }

  // A regular file's read comes back short only at its end (a signal
  // interrupts none that has begun to move bytes) or at the most one call
  // moves, so a short one ends it without the read that would only find
  // the end.
  size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    constexpr size_t kMostInOneCall = 0x7ffff000;
    size_t done = 0;
    while (done < n) {
      const size_t want = n - done;
      ssize_t r =
          ::pread(fd_, buf + done, want, static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
      if (static_cast<size_t>(r) < want &&
          static_cast<size_t>(r) < kMostInOneCall)
        break;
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

  int Lock(LockMode mode) override {
    return FlockWait(fd_, mode, name_.c_str());
  }
  void Unlock() override { ::flock(fd_, LOCK_UN); }

  bool Sync(int* error) override {
    int r;
    do {
      r = ::fsync(fd_);
    } while (r != 0 && errno == EINTR);
    return r == 0 || Fail(error, errno);
  }

  int WriteRefusal() override { return write_error_; }

  bool SameAs(const struct stat& named) const {
    return named.st_dev == device_ && named.st_ino == inode_;
  }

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
  std::string name_;  // as it was opened, for telling of a lock wait
  int write_error_;
  dev_t device_;
  ino_t inode_;
};

// Opens without following a symbolic link and without ever blocking (a FIFO
// with no writer, a terminal, a tape would otherwise wait, with the terminal
// already in raw mode and no signal able to end the wait), refuses anything but
// a regular file, then turns blocking back on for the ordinary reads and
// writes.
int OpenRegular(const std::string& path, int flags, int* error,
                struct stat* opened) {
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
  struct stat& st = *opened;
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

std::unique_ptr<RawFile> Opened(int fd, const struct stat& opened,
                                int write_error, const std::string& name,
                                int* error) {
  if (fd < 0) return nullptr;
  if (error != nullptr) *error = 0;
  return std::make_unique<PosixFile>(fd, opened, write_error, name);
}

}  // namespace

void SetLockWaitListener(LockWaitListener* listener) {
  g_lock_wait_listener = listener;
}

std::string PosixFileSystem::Path(const std::string& name) const {
  return dir_ + "/" + name;
}

std::unique_ptr<RawFile> PosixFileSystem::OpenExisting(const std::string& name,
                                                       int* error) {
  int why = 0;
  struct stat opened;
  int fd = OpenRegular(Path(name), O_RDWR, &why, &opened);
  if (fd >= 0) return Opened(fd, opened, 0, name, error);
  // A write-protected file still answers reads; its writes then fail, and
  // say why.
  if (why == EACCES || why == EROFS) {
    int ro_why = 0;
    fd = OpenRegular(Path(name), O_RDONLY, &ro_why, &opened);
    if (fd >= 0) return Opened(fd, opened, why, name, error);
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
  struct stat opened;
  int fd = OpenRegular(Path(name), O_RDWR | O_CREAT, &why, &opened);
  if (fd >= 0) {
    int r;
    do {
      r = ::ftruncate(fd, 0);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Opened(fd, opened, 0, name, error);
    why = errno;
    ::close(fd);
  }
  if (error != nullptr) *error = why;
  return nullptr;
}

std::unique_ptr<RawFile> PosixFileSystem::CreateNew(const std::string& name,
                                                    int* error) {
  int why = 0;
  struct stat opened;
  int fd = OpenRegular(Path(name), O_RDWR | O_CREAT | O_EXCL, &why, &opened);
  if (fd >= 0) return Opened(fd, opened, 0, name, error);
  if (error != nullptr) *error = why;
  return nullptr;
}

bool PosixFileSystem::Remove(const std::string& name, int* error) {
  if (::unlink(Path(name).c_str()) == 0) return true;
  if (error != nullptr) *error = errno;
  return false;
}

PosixFileSystem::~PosixFileSystem() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

int PosixFileSystem::DirectoryFd(int* error) {
  if (dir_fd_ < 0 && dir_error_ == 0) {
    do {
      dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir_fd_ < 0 && errno == EINTR);
    if (dir_fd_ < 0) dir_error_ = errno;
  }
  if (dir_fd_ < 0 && error != nullptr) *error = dir_error_;
  return dir_fd_;
}

int PosixFileSystem::LockDirectory(LockMode mode) {
  // A shared lock taken inside another of this process's locks of the
  // directory (a recovery run while starting up) is that lock: a second
  // flock on the one descriptor would convert it, and its release end it.
  if (dir_locks_ > 0 && (mode == LockMode::kShared || dir_exclusive_)) {
    ++dir_locks_;
    return 0;
  }
  int why = 0;
  const int fd = DirectoryFd(&why);
  if (fd < 0) return why;
  if (int r = FlockWait(fd, mode, dir_.c_str()); r != 0) return r;
  dir_locks_ = 1;
  dir_exclusive_ = mode == LockMode::kExclusive;
  return 0;
}

void PosixFileSystem::UnlockDirectory() {
  if (dir_locks_ == 0 || --dir_locks_ > 0) return;
  ::flock(dir_fd_, LOCK_UN);
  dir_exclusive_ = false;
}

bool PosixFileSystem::NameLeadsTo(const std::string& name, RawFile* file) {
  struct stat named;
  int r;
  const int fd = DirectoryFd(nullptr);
  if (fd >= 0) {
    r = ::fstatat(fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW);
  } else {
    r = ::lstat(Path(name).c_str(), &named);
  }
  if (r != 0) return file == nullptr && errno == ENOENT;
  if (file == nullptr) return false;
  // A file of another kind (a test's wrapper) is asked the plain way.
  auto* posix = dynamic_cast<PosixFile*>(file);
  return posix != nullptr ? posix->SameAs(named) : !file->Unlinked();
}

bool PosixFileSystem::DirectoryStamp(FileIdentity* id, bool* settled) {
  // A stamp seen too new to be settled cannot be settled before its
  // seconds have passed, whatever changed since: until then each pass
  // looks at the names themselves, and the look at the directory would
  // only cost a call. A clock set back asks again.
  struct timespec now;
  const bool timed = ::clock_gettime(CLOCK_REALTIME, &now) == 0;
  if (timed && now.tv_sec >= unsettled_seen_ && now.tv_sec < settles_at_)
    return false;
  const int fd = DirectoryFd(nullptr);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  *id = FileIdentity{};
  id->modified_sec = st.st_mtim.tv_sec;
  id->modified_nsec = st.st_mtim.tv_nsec;
  id->changed_sec = st.st_ctim.tv_sec;
  id->changed_nsec = st.st_ctim.tv_nsec;
  id->inode = static_cast<uint64_t>(st.st_ino);
  id->device = static_cast<uint64_t>(st.st_dev);
  // A change within the same grain of the clock as the last one would
  // leave the stamp as it is: only a stamp some seconds old (coarser than
  // any file system's grain) is taken to show every later change.
  const time_t last = std::max(st.st_ctim.tv_sec, st.st_mtim.tv_sec);
  *settled = timed && now.tv_sec - last >= kSettledSeconds;
  if (timed && !*settled) {
    unsettled_seen_ = now.tv_sec;
    settles_at_ = last + kSettledSeconds;
  }
  return true;
}

bool PosixFileSystem::SyncDirectory(int* error) {
  int why = 0;
  const int fd = DirectoryFd(&why);
  if (fd >= 0) {
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    if (r != 0) why = errno;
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
