#include "engine/similarity_simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/similarity_count.h"

namespace quorvin {
namespace {

struct KernelCase {
  const char* what;
  std::string line;
  // The rule text's bytes; those past text_length are there to be ignored.
  std::string text;
  int text_length;
  int equal;  // positions below min(line, text_length) that agree
};

std::string Repeat(const std::string& unit, int n) {
  std::string s;
  while (static_cast<int>(s.size()) < n) s += unit;
  s.resize(n);
  return s;
}

// Every third byte differs.
std::string EveryThirdDiffers(const std::string& s) {
  std::string t = s;
  for (size_t i = 2; i < t.size(); i += 3) t[i] = t[i] == 'y' ? 'z' : 'y';
  return t;
}

std::vector<KernelCase> Cases() {
  const std::string x99 = Repeat("x", 99);
  const std::string mixed99 = Repeat("ab cd  e", 99);
  const std::string high = "\x80\xff\x7f\x01 \xfe";
  return {
      {"empty line", "", "abc", 3, 0},
      {"empty text", "abc", "abc", 0, 0},
      {"one equal byte", "a", "a", 1, 1},
      {"one different byte", "a", "b", 1, 0},
      {"15, short of a block", Repeat("x", 15), Repeat("x", 15), 15, 15},
      {"16, one whole block", Repeat("x", 16), Repeat("x", 16), 16, 16},
      {"17, one past a block", Repeat("x", 17), Repeat("x", 17), 17, 17},
      {"last byte of a block differs", Repeat("x", 32),
       Repeat("x", 15) + "y" + Repeat("x", 16), 32, 31},
      {"first byte of a block differs", Repeat("x", 33),
       Repeat("x", 16) + "y" + Repeat("x", 16), 33, 32},
      {"text ends inside a block, its tail agrees", Repeat("x", 40),
       Repeat("x", 40), 20, 20},
      {"text ends at a block edge", Repeat("x", 40), Repeat("x", 40), 16, 16},
      {"text longer than the line", "abc", "abcdef", 6, 3},
      {"99 equal bytes", x99, x99, 99, 99},
      {"99 bytes, every third differs", mixed99, EveryThirdDiffers(mixed99), 99,
       66},
      {"98 of 99, as a rule file keeps them", x99, x99, 98, 98},
      {"bytes above 127", high, high, 6, 6},
      {"bytes above 127, one differs", high, "\x80\xfe\x7f\x01 \xfe", 6, 5},
      {"99 bytes of 255", Repeat("\xff", 99), Repeat("\xff", 99), 99, 99},
      {"NUL bytes are bytes", std::string("a\0b", 3), std::string("a\0c", 3), 3,
       2},
      {"NUL against a line's zero tail", "ab", std::string("ab\0\0", 4), 4, 2},
  };
}

// The text, then enough bytes of the line's own for a kernel that read past
// the counted positions to count them.
std::vector<uint8_t> Padded(const KernelCase& c) {
  std::vector<uint8_t> text(c.text.begin(), c.text.end());
  text.resize(
      std::max<size_t>(text.size(), c.line.size()) + LineMatcher::kReadAhead,
      0);
  for (size_t i = c.text.size(); i < c.line.size(); ++i)
    text[i] = static_cast<uint8_t>(c.line[i]);
  return text;
}

TEST(SimilarityKernelTest, EveryKernelCountsAsThePlainLoop) {
  for (const KernelCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const auto* line = reinterpret_cast<const uint8_t*>(c.line.data());
    const int n = static_cast<int>(c.line.size());
    const int compared = std::min(n, c.text_length);
    const std::vector<uint8_t> text = Padded(c);
    // Exactly the bytes counted: a read past them shows under the
    // address sanitizer.
    const std::vector<uint8_t> a(line, line + compared);
    const std::vector<uint8_t> b(text.begin(), text.begin() + compared);

    EXPECT_EQ(PlainCountEqual(a.data(), b.data(), compared), c.equal);
    EXPECT_EQ(CountEqual(a.data(), b.data(), compared), c.equal);
    LineMatcher matcher;
    matcher.Load(line, n);
    EXPECT_EQ(matcher.Count(text.data(), c.text_length), c.equal);
    if (n <= LineMatcher::kShortLength) {
      EXPECT_EQ(matcher.CountShort(text.data(), c.text_length), c.equal);
    }
#if defined(__SSE2__)
    EXPECT_EQ(simd::CountEqual(a.data(), b.data(), compared), c.equal);
    alignas(16) uint8_t blocks[LineMatcher::kReadAhead] = {};
    std::copy(line, line + n, blocks);
    EXPECT_EQ(
        simd::CountEqualBlocks(blocks, text.data(), (n + 15) / 16, compared),
        c.equal);
    if (n <= 16) {
      alignas(16) uint8_t mask[16] = {};
      std::fill(mask, mask + compared, 1);
      EXPECT_EQ(simd::CountEqualMasked(blocks, text.data(), mask), c.equal);
    }
#endif
  }
}

// The rule scan's chunk loop against the rule-by-rule count it replaces:
// for a chunk of records of every case's text (length bytes up to 255,
// which the record cuts to 98), with pattern rules at the edges of its
// groups of four and in its tail, every line, every count to beat and
// several starts give the rule the plain loop stops at.
TEST(SimilarityKernelTest, FirstReachingStopsWhereThePlainLoopStops) {
  constexpr int kStride = 99;
  constexpr uint8_t kStop = 128;
  const std::vector<KernelCase> cases = Cases();
  std::vector<std::string> texts;
  std::vector<int> lengths;
  for (const KernelCase& c : cases) {
    texts.push_back(c.text);
    lengths.push_back(c.text_length);
  }
  texts.push_back(Repeat("x", 98));
  lengths.push_back(255);  // a length byte past what the record holds
  texts.push_back(Repeat("ab cd  e", 98));
  lengths.push_back(99);
  const int rules = static_cast<int>(texts.size());
  // A run of the chunk's texts, so that a line's own text lands on every
  // place of a group of four.
  std::vector<uint8_t> records(
      static_cast<size_t>(rules) * kStride + LineMatcher::kReadAhead, 0);
  std::vector<uint8_t> kinds(rules, 129);
  for (int j = 0; j < rules; ++j) {
    uint8_t* rec = &records[static_cast<size_t>(j) * kStride];
    rec[0] = static_cast<uint8_t>(lengths[j]);
    std::copy_n(texts[j].begin(), std::min<size_t>(texts[j].size(), 98),
                rec + 1);
  }
  for (int stop_at : {-1, 0, 3, 4, 7, rules - 1}) {
    std::fill(kinds.begin(), kinds.end(), 129);
    if (stop_at >= 0) kinds[stop_at] = kStop;
    for (const KernelCase& c : cases) {
      const auto* line = reinterpret_cast<const uint8_t*>(c.line.data());
      const int n = static_cast<int>(c.line.size());
      LineMatcher matcher;
      matcher.Load(line, n);
      for (int to_beat = 0; to_beat <= n + 1; ++to_beat) {
        for (int first : {0, 1, 3, 4, 5, rules - 1, rules}) {
          int want = rules;
          for (int j = first; j < rules; ++j) {
            const uint8_t* rec = &records[static_cast<size_t>(j) * kStride];
            if (kinds[j] == kStop ||
                matcher.Count(rec + 1, std::min<int>(rec[0], kStride - 1)) >=
                    to_beat) {
              want = j;
              break;
            }
          }
          ASSERT_EQ(matcher.FirstReaching(records.data(), kStride, kinds.data(),
                                          first, rules, kStop, to_beat),
                    want)
              << c.what << ", to beat " << to_beat << ", from " << first
              << ", stop at " << stop_at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvin
