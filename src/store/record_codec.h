// The byte layout of a short-string record, written and read in one place:
// the length byte, the characters, then filler (blanks).
//
// Every reader of a record's text goes through TextOf, so a stored length
// larger than the record can hold (a record that came from elsewhere) is
// clamped the same way everywhere.
#ifndef QUORVIN_STORE_RECORD_CODEC_H_
#define QUORVIN_STORE_RECORD_CODEC_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvin {

// A view of a record's text: its characters and how many of them count.
struct RecordText {
  const uint8_t* chars;
  int length;

  std::string_view view() const {
    return {reinterpret_cast<const char*>(chars), static_cast<size_t>(length)};
  }
};

// The text of a whole record of record_size bytes at rec: the length byte
// says how many characters follow, but never more than the record holds.
inline RecordText TextOf(const uint8_t* rec, int record_size) {
  return {rec + 1, std::min<int>(rec[0], record_size - 1)};
}

// length characters as one record of record_size bytes at rec; a longer text
// keeps what the record holds.
void EncodeRecord(const uint8_t* chars, int length, int record_size,
                  uint8_t* rec);

// The got bytes of a record read into a destination, as a file read places
// them: a partial record changes only what it covers. copy_chars is how many
// character positions the destination takes from the record, max_length the
// largest length it can be given; a larger stored length is clamped to it.
void DecodeRecord(const uint8_t* rec, size_t got, uint8_t* dest_length,
                  uint8_t* dest_chars, int copy_chars, int max_length);

}  // namespace quorvin

#endif  // QUORVIN_STORE_RECORD_CODEC_H_
