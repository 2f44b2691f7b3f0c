// Preloaded into the program so that every large read of a file first
// keeps the processor busy for a while, as a loaded machine or a slow disk
// would: a turn then runs for seconds, however little work it has to do,
// and a signal can be sent while it runs. Small reads (start-up's single
// records) go through at once.
#include <dlfcn.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

namespace {

constexpr size_t kLarge = 4096;
constexpr int64_t kBusyNs = 20 * 1000 * 1000;

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Busy(size_t n) {
  if (n < kLarge) return;
  const int64_t until = NowNs() + kBusyNs;
  while (NowNs() < until) {
  }
}

using Pread = ssize_t (*)(int, void*, size_t, off_t);

Pread Next(const char* name) {
  return reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static const Pread next = Next("pread");
  Busy(n);
  return next(fd, buf, n, offset);
}
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
  static const Pread next = Next("pread64");
  Busy(n);
  return next(fd, buf, n, offset);
}
