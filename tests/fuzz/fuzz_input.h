// The fuzz targets' input: a few parts, each a two-byte little-endian
// length and that many bytes (cut to what is left), then the rest. A
// mutated length only moves where the parts split, so every input is valid.
#ifndef QUORVIN_TESTS_FUZZ_FUZZ_INPUT_H_
#define QUORVIN_TESTS_FUZZ_FUZZ_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvin::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next part, at most max bytes of it kept.
  std::vector<uint8_t> Part(size_t max) {
    size_t n = 0;
    if (pos_ < size_) n = data_[pos_++];
    if (pos_ < size_) n |= static_cast<size_t>(data_[pos_++]) << 8;
    n = std::min(n, size_ - pos_);
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + std::min(n, max));
    pos_ += n;
    return out;
  }
  std::string Text(size_t max) {
    std::vector<uint8_t> b = Part(max);
    return std::string(b.begin(), b.end());
  }
  // Everything after the parts, at most max bytes.
  std::string Rest(size_t max) {
    size_t n = std::min(size_ - pos_, max);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Stops the fuzzer with the input that broke an invariant.
#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

}  // namespace quorvin::fuzz

#endif  // QUORVIN_TESTS_FUZZ_FUZZ_INPUT_H_
