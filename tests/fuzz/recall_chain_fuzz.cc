// The recall chain's table over a fuzzed brain file against FINDIT: for
// the words given and for pieces of the records from every place on, the
// same record, for every word a capture can give (no blank, at most 99
// bytes).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/memory_lookup.h"
#include "engine/recall_chain.h"
#include "fuzz_input.h"
#include "testing/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin;
  fuzz::Input in(data, size);
  std::vector<uint8_t> brain = in.Part(255 * 200);
  std::vector<uint8_t> more = in.Part(255 * 8);
  MemoryFileSystem fs;
  fs.Put("brain32.dat", brain);
  DataFile f;
  BindFile(f, "brain32.dat");
  OpenExisting(fs, f, kBrainRecordSize);

  std::vector<std::string> words;
  for (size_t at = 0; at < more.size();) {
    size_t end = at;
    while (end < more.size() && more[end] != '\n') ++end;
    words.emplace_back(more.begin() + static_cast<long>(at),
                       more.begin() + static_cast<long>(end));
    at = end + 1;
  }
  // Pieces of the records from every place on, within a run or across.
  const size_t records = brain.size() / 255;
  for (size_t r = 0; r < records && words.size() < 400; ++r) {
    const uint8_t* text = brain.data() + r * 255 + 1;
    const int n = std::min<int>(text[-1], 254);
    for (int i = 0; i < n && words.size() < 400; ++i)
      if (text[i] != ' ')
        words.emplace_back(reinterpret_cast<const char*>(text) + i,
                           static_cast<size_t>(std::min(n - i, 12)));
  }

  RecallChain chain;
  FUZZ_CHECK(chain.Build(f));
  for (const std::string& w : words) {
    if (w.empty()) continue;
    const uint8_t* record = nullptr;
    const int16_t got = chain.Find(reinterpret_cast<const uint8_t*>(w.data()),
                                   static_cast<int>(w.size()), &record);
    Str255 word;
    word.Assign(reinterpret_cast<const uint8_t*>(w.data()),
                static_cast<int>(w.size()));
    const int16_t want = FINDIT(word, 0, f);
    // Only a word no capture gives is left to FINDIT.
    if (got == RecallChain::kUnknown)
      FUZZ_CHECK(w.size() > 99 || w.find(' ') != std::string::npos);
    else
      FUZZ_CHECK(got == want);
    if (got >= 0)
      FUZZ_CHECK(std::memcmp(record, brain.data() + size_t(got) * 255, 255) ==
                 0);
  }
  FUZZ_CHECK(fs.File("brain32.dat").bytes == brain);  // read only
  return 0;
}
