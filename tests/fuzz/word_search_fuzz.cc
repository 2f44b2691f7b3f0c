// The recall's word search, WordFinder and FINDIT over a fuzzed brain file,
// against the plain search: the last record in which the word occurs
// followed by a blank or by the end of the record's text. WordSetFinder,
// with each filter the machine runs, looks for several words at once in
// each record's text, against the plain search for each word, and from
// record to record as the search runs it, the plain filter both by its
// skip and end by end; and a turn's search of all the words at once gives
// each one FINDIT's answer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/memory_lookup.h"
#include "engine/word_search.h"
#include "fuzz_input.h"
#include "testing/memory_file.h"

namespace {

// The plain filter's two ways, each taken whatever the words' lengths:
// the skip over the text, and every run end looked at.
constexpr quorvin::WordSetFinder::PlainWay kPlainWays[] = {
    quorvin::WordSetFinder::PlainWay::kSkip,
    quorvin::WordSetFinder::PlainWay::kEveryEnd};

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

  // More words, one a line, beside the first: distinct, as a search gives
  // them to the finder.
  std::vector<uint8_t> more = in.Part(255 * 16);
  std::vector<std::string> words = {
      std::string(word_bytes.begin(), word_bytes.end())};
  for (size_t at = 0; at < more.size() && words.size() < 40;) {
    size_t end = at;
    while (end < more.size() && more[end] != '\n') ++end;
    std::string w(more.begin() + static_cast<long>(at),
                  more.begin() + static_cast<long>(end));
    if (!w.empty() && w.size() <= 255 &&
        std::find(words.begin(), words.end(), w) == words.end())
      words.push_back(w);
    at = end + 1;
  }
  WordSetFinder set;
  for (size_t k = 0; k < words.size(); ++k)
    set.Add(reinterpret_cast<const uint8_t*>(words[k].data()),
            static_cast<int>(words[k].size()), static_cast<int>(k));
  for (int r = 0; r < records; ++r) {
    const uint8_t* rec = brain.data() + r * 255;
    const int n = std::min<int>(rec[0], 254);
    // Only what In() may read around the text, so that the sanitizer sees
    // a read past it.
    std::vector<uint8_t> text(
        WordSetFinder::kReadBefore + n + WordSetFinder::kReadAhead,
        rec[r % 255]);
    std::copy(rec + 1, rec + 1 + n, text.begin() + WordSetFinder::kReadBefore);
    std::vector<int> plain;
    for (size_t k = 0; k < words.size(); ++k) {
      if (PlainHolds(rec + 1, n,
                     reinterpret_cast<const uint8_t*>(words[k].data()),
                     static_cast<int>(words[k].size())))
        plain.push_back(static_cast<int>(k));
    }
    std::vector<int> first;
    bool have_first = false;
    for (WordSetFinder::Filter filter :
         {WordSetFinder::Filter::kPlain, WordSetFinder::Filter::kSsse3,
          WordSetFinder::Filter::kAvx2, WordSetFinder::Filter::kAvx512}) {
      if (!WordSetFinder::Runs(filter)) continue;
      for (WordSetFinder::PlainWay plain_way : kPlainWays) {
        set.UsePlainWay(plain_way);
        uint8_t ids[WordSetFinder::kWords];
        const int got =
            set.In(filter, text.data() + WordSetFinder::kReadBefore, n, ids);
        std::vector<int> found(ids, ids + got);
        if (!have_first) first = found;
        have_first = true;
        FUZZ_CHECK(found == first);  // the same ids in the same order
        std::sort(found.begin(), found.end());
        FUZZ_CHECK(found == plain);
        if (filter != WordSetFinder::Filter::kPlain) break;
      }
    }
  }
  set.UsePlainWay(WordSetFinder::PlainWay::kCounted);

  // LastIn over the records as a search lays them out, with each filter:
  // the same records, from the last back, and the same words in each.
  std::vector<uint8_t> laid(brain.begin(),
                            brain.begin() + static_cast<long>(records) * 255);
  laid.resize(laid.size() + WordSetFinder::kReadAhead, 0x55);
  std::vector<std::vector<int>> stops;
  for (WordSetFinder::Filter filter :
       {WordSetFinder::Filter::kPlain, WordSetFinder::Filter::kSsse3,
        WordSetFinder::Filter::kAvx2, WordSetFinder::Filter::kAvx512}) {
    if (!WordSetFinder::Runs(filter)) continue;
    set.Use(filter);
    for (WordSetFinder::PlainWay plain_way : kPlainWays) {
      set.UsePlainWay(plain_way);
      std::vector<int> these;
      for (int32_t j = records - 1; j >= 0; --j) {
        uint8_t ids[WordSetFinder::kWords];
        int found = 0;
        j = set.LastIn(laid.data(), j, 255, ids, &found);
        if (j < 0) break;
        these.push_back(j);
        these.insert(these.end(), ids, ids + found);
      }
      if (!stops.empty()) FUZZ_CHECK(these == stops[0]);
      stops.push_back(these);
      if (filter != WordSetFinder::Filter::kPlain) break;
    }
  }
  set.UsePlainWay(WordSetFinder::PlainWay::kCounted);

  MemoryFileSystem fs;
  fs.Put("brain32.dat", brain);
  DataFile f;
  BindFile(f, "brain32.dat");
  OpenExisting(fs, f, kBrainRecordSize);
  FUZZ_CHECK(FINDIT(word, static_cast<int16_t>(first), f) == expect);
  FUZZ_CHECK(fs.File("brain32.dat").bytes == brain);  // read only

  // The turn's search, all the words as one line's, with each filter:
  // each answer FINDIT's from record 0, and its record the file's.
  for (WordSetFinder::Filter filter : WordSetFinder::kAllFilters) {
    if (!WordSetFinder::Runs(filter)) continue;
    WordSetFinder::SetDefault(filter);
    RecallMemo memo;
    memo.NewLine();
    std::vector<int> entries;
    for (const std::string& w : words) entries.push_back(memo.Want(Str255(w)));
    FUZZ_CHECK(memo.Search(f));
    for (size_t k = 0; k < words.size(); ++k) {
      const int16_t answer = memo.answer(entries[k]);
      FUZZ_CHECK(answer == FINDIT(Str255(words[k]), 0, f));
      if (answer >= 0)
        FUZZ_CHECK(std::equal(brain.begin() + answer * 255,
                              brain.begin() + answer * 255 + 255,
                              memo.record(entries[k])));
    }
  }
  WordSetFinder::SetDefault(WordSetFinder::Best());
  return 0;
}
