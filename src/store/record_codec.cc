/*
 * Packs text into fixed-size records and unpacks it, clamping the length both ways.
 */
#include "store/record_codec.h"

#include <cstring>

namespace quorvin {

void EncodeRecord(const uint8_t* chars, int length, int record_size,
                  uint8_t* rec) {
  // With record_size 81, a length of 100 keeps 80 and leaves no filler.
  int keep = std::clamp(length, 0, record_size - 1);
  rec[0] = static_cast<uint8_t>(keep);
  std::memcpy(rec + 1, chars, static_cast<size_t>(keep));
  std::memset(rec + 1 + keep, ' ', static_cast<size_t>(record_size - 1 - keep));
}

void DecodeRecord(const uint8_t* rec, size_t got, uint8_t* dest_length,
                  uint8_t* dest_chars, int copy_chars, int max_length) {
  // At zero, got - 1 below would wrap to a huge count.
  if (got == 0) return;
  size_t chars = std::min<size_t>(got - 1, static_cast<size_t>(copy_chars));
  // If got is 4 and rec[0] is 10, three characters change, yet the length becomes 10 (max_length
  // permitting).
  std::memcpy(dest_chars, rec + 1, chars);
  *dest_length = static_cast<uint8_t>(std::min<int>(rec[0], max_length));
}

}  // namespace quorvin
