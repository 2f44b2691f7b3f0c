// The recall's word search, WordFinder and FINDIT over a fuzzed brain file,
// against the plain search: the last record in which the word occurs
// followed by a blank or by the end of the record's text.
#include <cstdint>
#include <cstring>

#include "engine/memory_lookup.h"
#include "fuzz_input.h"
#include "testing/memory_file.h"

namespace {

bool PlainHolds(const uint8_t* text, int n, const uint8_t* word, int m) {
  for (int i = 0; i + m <= n; ++i) {
    if (std::memcmp(text + i, word, static_cast<size_t>(m)) == 0 &&
        (i + m == n || text[i + m] == ' '))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin;
  fuzz::Input in(data, size);
  std::vector<uint8_t> word_bytes = in.Part(255);
  std::vector<uint8_t> from = in.Part(1);
  const int first = from.empty() ? 0 : from[0] % 8;
  std::vector<uint8_t> brain = in.Part(255 * 200);
  if (word_bytes.empty()) word_bytes.push_back('x');
  Str255 word;
  word.Assign(word_bytes.data(), static_cast<int>(word_bytes.size()));

  // WordFinder on each record's text, with only the read-ahead it is
  // promised after the text.
  int16_t expect = -1;
  const int records = static_cast<int>(brain.size() / 255);
  for (int r = 0; r < records; ++r) {
    const uint8_t* rec = brain.data() + r * 255;
    const int n = std::min<int>(rec[0], 254);
    std::vector<uint8_t> text(rec + 1, rec + 1 + n);
    text.resize(n + WordFinder::kReadAhead, 0x55);
    const bool plain = PlainHolds(rec + 1, n, word.data(), word.length());
    FUZZ_CHECK(WordFinder(word).In(text.data(), n) == plain);
    if (plain && r >= first) expect = static_cast<int16_t>(r);
  }

  MemoryFileSystem fs;
  fs.Put("brain32.dat", brain);
  DataFile f;
  BindFile(f, "brain32.dat");
  OpenExisting(fs, f, kBrainRecordSize);
  FUZZ_CHECK(FINDIT(word, static_cast<int16_t>(first), f) == expect);
  FUZZ_CHECK(fs.File("brain32.dat").bytes == brain);  // read only
  return 0;
}
