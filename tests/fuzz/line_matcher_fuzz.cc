// The rule scan's counting kernels and CHECKSIM against their definition:
// count the positions where two texts agree, minus the first text's blank
// pairs, as a percentage of its length.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/similarity.h"
#include "engine/similarity_count.h"
#include "fuzz_input.h"

namespace {

int PlainCount(const uint8_t* a, int n, const uint8_t* b, int m) {
  int count = 0;
  for (int i = 0; i < n && i < m; ++i) count += a[i] == b[i];
  return count;
}

double PlainCheckSim(const quorvin::Str255& first,
                     const quorvin::Str255& second) {
  const int n = first.length();
  if (n == 0) return 0.0;
  int points = 0;
  for (int i = 1; i <= n; ++i) {
    if (i <= second.length() && first.at(i) == second.at(i)) ++points;
    if (first.at(i) == ' ' && i < n && first.at(i + 1) == ' ') --points;
  }
  return static_cast<double>(points) / n * 100.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin;
  fuzz::Input in(data, size);
  // A line lives in a short string's array, never behind a null pointer.
  std::vector<uint8_t> line = in.Part(LineMatcher::kMaxLength);
  line.reserve(LineMatcher::kMaxLength);
  std::vector<uint8_t> text = in.Part(255);
  const int text_length = static_cast<int>(text.size());
  // Count may read kReadAhead bytes past the text: give it exactly that, so
  // that a read further on is out of bounds.
  std::vector<uint8_t> padded(text);
  padded.resize(text.size() + LineMatcher::kReadAhead, 0xAA);

  LineMatcher m;
  m.Load(line.data(), static_cast<int>(line.size()));
  const int n = static_cast<int>(line.size());
  FUZZ_CHECK(m.length() == n);
  FUZZ_CHECK(m.Count(padded.data(), text_length) ==
             PlainCount(line.data(), n, text.data(), text_length));
  FUZZ_CHECK(CountEqual(line.data(), text.data(), std::min(n, text_length)) ==
             PlainCount(line.data(), n, text.data(), text_length));
  FUZZ_CHECK(
      PlainCountEqual(line.data(), text.data(), std::min(n, text_length)) ==
      PlainCount(line.data(), n, text.data(), text_length));
  if (n <= LineMatcher::kShortLength) {
    FUZZ_CHECK(m.CountShort(padded.data(), text_length) ==
               PlainCount(line.data(), n, text.data(), text_length));
  }

  // The chunk loop over the rest of the input read as records of 99 bytes
  // (a length byte, then 98 characters), every fifth a stop kind, stops
  // where the rule-by-rule count stops.
  {
    constexpr int kStride = 99;
    const std::string rest = in.Rest(kStride * 16);
    const int rules = static_cast<int>(rest.size()) / kStride;
    std::vector<uint8_t> chunk(rest.begin(), rest.end());
    chunk.resize(static_cast<size_t>(rules) * kStride + LineMatcher::kReadAhead,
                 0xAA);
    std::vector<uint8_t> kinds(static_cast<size_t>(rules) + 1, 129);
    for (int j = 4; j < rules; j += 5) kinds[static_cast<size_t>(j)] = 128;
    const int to_beat = text_length > 0 ? text[0] % (n + 2) : 0;
    int want = rules;
    for (int j = 0; j < rules; ++j) {
      const uint8_t* rec = chunk.data() + j * kStride;
      if (kinds[static_cast<size_t>(j)] == 128 ||
          PlainCount(line.data(), n, rec + 1,
                     std::min<int>(rec[0], kStride - 1)) >= to_beat) {
        want = j;
        break;
      }
    }
    FUZZ_CHECK(m.FirstReaching(chunk.data(), kStride, kinds.data(), 0, rules,
                               128, to_beat) == want);
  }

  Str255 first, second;
  first.Assign(line.data(), n);
  second.Assign(text.data(), text_length);
  const double score = CHECKSIM(first, second);
  FUZZ_CHECK(score == PlainCheckSim(first, second));
  FUZZ_CHECK(score <= 100.0);
  // The scan's own arithmetic gives the same score.
  FUZZ_CHECK(SimilarityScore(
                 m.Count(padded.data(), text_length) - m.blank_pairs(), n) ==
             score);
  return 0;
}
