// Record decoding over fuzzed file bytes against the plain reading: a read
// of a record that is not there changes nothing; a partial one places its
// bytes at the start of the destination; a length byte is clamped to what
// record and destination can hold; a written record reads back the same.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "store/files.h"
#include "testing/memory_file.h"

namespace {

using namespace quorvin;

// What GETREC leaves in a destination of capacity cap that held before.
template <int N>
ShortString<N> PlainRead(const std::vector<uint8_t>& file, int record_size,
                         int n, const ShortString<N>& before) {
  const size_t at = static_cast<size_t>(n) * record_size;
  if (at >= file.size()) return before;
  const size_t got = std::min<size_t>(record_size, file.size() - at);
  const int room = std::min(N, record_size - 1);
  uint8_t chars[255];
  std::memcpy(chars, before.data(), 255 < N ? 255 : N);
  const size_t copy = std::min<size_t>(got - 1, room);
  std::memcpy(chars, file.data() + at + 1, copy);
  const int length = std::min<int>(file[at], room);
  ShortString<N> out;
  out.Assign(chars, length);
  return out;
}

template <int N>
void CheckRead(MemoryFileSystem& fs, const std::vector<uint8_t>& file, int n,
               const std::string& before_text) {
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  ShortString<N> before(before_text);
  // Positions past the length are compared too: a read may change only
  // what the record covers.
  for (int i = before.length() + 1; i <= N; ++i)
    before.mutable_data()[i - 1] = static_cast<uint8_t>('a' + i % 26);
  ShortString<N> got = before;
  GETREC(files.BRAINFILE, static_cast<int16_t>(n), got);
  ShortString<N> expect = PlainRead<N>(file, 255, n, before);
  FUZZ_CHECK(got.length() == expect.length());
  FUZZ_CHECK(std::memcmp(got.data(), expect.data(), got.length()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::vector<uint8_t> brain = in.Part(255 * 8);
  std::vector<uint8_t> trans = in.Part(99 * 8);
  std::vector<uint8_t> tranh = in.Part(16);
  std::string before = in.Text(99);
  std::string written = in.Rest(300);
  MemoryFileSystem fs;
  fs.Put("brain32.dat", brain);
  fs.Put("trans32.dat", trans);
  fs.Put("tranh32.dat", tranh);
  for (int n = 0; n <= static_cast<int>(brain.size() / 255) + 1; ++n) {
    CheckRead<99>(fs, brain, n, before);
    CheckRead<255>(fs, brain, n, before);
  }

  FILESOBJECT files;
  OpenDataFiles(fs, files);
  const int rules = static_cast<int>(trans.size() / 99);
  FUZZ_CHECK(LASTREC(files, 1) == rules);
  for (int n = 0; n <= rules; ++n) {
    RULESOBJECT rule;
    rule.TEXT = Str255(before);
    rule.KIND = 7;
    const RULESOBJECT old = rule;
    GETREC(files, static_cast<int16_t>(n), rule);
    if (static_cast<size_t>(n) * 99 + 99 <= trans.size()) {
      const uint8_t* rec = trans.data() + n * 99;
      FUZZ_CHECK(rule.TEXT.length() == std::min<int>(rec[0], 99));
      FUZZ_CHECK(std::memcmp(rule.TEXT.mutable_data(), rec + 1, 98) == 0);
    } else if (static_cast<size_t>(n) * 99 >= trans.size()) {
      FUZZ_CHECK(rule.TEXT == old.TEXT);
    }
    // Position 99 is never on disk.
    FUZZ_CHECK(rule.TEXT.mutable_data()[98] == old.TEXT.data()[98]);
    FUZZ_CHECK(rule.KIND ==
               (static_cast<size_t>(n) < tranh.size() ? tranh[n] : old.KIND));
  }

  // A written record reads back as written, cut to what the record holds.
  Str255 w(written);
  PUTREC(files.BRAINFILE, LASTREC(files, 2), w);
  const int16_t last = static_cast<int16_t>(LASTREC(files, 2) - 1);
  Str255 back;
  GETREC(files.BRAINFILE, last, back);
  FUZZ_CHECK(back.view() == w.view().substr(0, 254));
  FUZZ_CHECK(fs.File("brain32.dat").bytes.size() ==
             static_cast<size_t>(brain.size() / 255 + 1) * 255);
  return 0;
}
