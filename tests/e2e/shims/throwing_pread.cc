// Preloaded into the program so that its first read of a data file throws,
// an exception nothing catches: the program ends through std::terminate.
#include <sys/types.h>

#include <stdexcept>

extern "C" ssize_t pread(int, void*, size_t, off_t) {
  throw std::runtime_error("a read that throws");
}
extern "C" ssize_t pread64(int, void*, size_t, off_t) {
  throw std::runtime_error("a read that throws");
}
