// Buffers for reading many records in one call (the rule scan, the recall
// search): where in the buffer to read them so that the copy is fast.
#ifndef QUORVIN_STORE_CHUNKED_READ_H_
#define QUORVIN_STORE_CHUNKED_READ_H_

#include <cstdint>

#include "store/files.h"

namespace quorvin {

// A buffer for a chunked read is 64-byte aligned and kReadSlack bytes longer
// than the records it takes; ReadPlace says where in it to read the records
// from first on. That is the place within a 64-byte line that their offset
// has in the file, so that the kernel copies whole lines: a copy between
// different places in the line was measured 2.6 times slower.
constexpr int kReadSlack = 64;
inline uint8_t* ReadPlace(const DataFile& f, int32_t first, uint8_t* buf) {
  const uint64_t offset =
      static_cast<uint64_t>(first) * static_cast<uint64_t>(f.record_size);
  return buf + offset % kReadSlack;
}

}  // namespace quorvin

#endif  // QUORVIN_STORE_CHUNKED_READ_H_
