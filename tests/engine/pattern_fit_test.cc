#include "engine/pattern_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "engine/pattern.h"
#include "engine/similarity_count.h"

namespace quorvin {
namespace {

// What LineFit captures, as a string; empty when the line does not fit.
std::string Fitted(const std::string& pattern, const std::string& line) {
  LineFit fit;
  fit.Load(reinterpret_cast<const uint8_t*>(line.data()),
           static_cast<int>(line.size()));
  int start = -1;
  const int n = fit.Fit(reinterpret_cast<const uint8_t*>(pattern.data()),
                        static_cast<int>(pattern.size()), &start);
  return n == 0 ? std::string() : line.substr(static_cast<size_t>(start), n);
}

// A pattern as the rule scan hands it over: in a buffer that goes on past
// it with bytes that must not matter (blanks, "#1", the line's own bytes).
struct Padded {
  explicit Padded(const std::string& pattern, char past = '#') {
    std::memset(bytes, past, sizeof bytes);
    std::memcpy(bytes, pattern.data(), pattern.size());
    if (pattern.size() + 1 < sizeof bytes) bytes[pattern.size() + 1] = '1';
  }
  uint8_t bytes[LineFit::kPatternReadAhead];
};

// PlaceOf and the similarity count, as their definitions give them.
void ExpectRecordFit(LineFit::Form form, const std::string& pattern,
                     const std::string& line, const std::string& captured) {
  LineFit fit(form);
  fit.Load(reinterpret_cast<const uint8_t*>(line.data()),
           static_cast<int>(line.size()));
  const int m = static_cast<int>(pattern.size());
  const PatternPlace place = PlaceOf(Str255(pattern));
  const int agreeing =
      PlainCountEqual(reinterpret_cast<const uint8_t*>(pattern.data()),
                      reinterpret_cast<const uint8_t*>(line.data()),
                      std::min(m, static_cast<int>(line.size())));
  for (char past : {'#', ' ', '1', 'x'}) {
    const Padded padded(pattern, past);
    const RecordFit got = fit.FitRecord(padded.bytes, m);
    const std::string word =
        got.length() == 0 ? std::string()
                          : line.substr(static_cast<size_t>(got.start()),
                                        static_cast<size_t>(got.length()));
    ASSERT_EQ(word, captured) << "pattern '" << pattern << "' line '" << line
                              << "' form " << static_cast<int>(form);
    ASSERT_EQ(got.place().starts, place.starts) << pattern;
    ASSERT_EQ(got.place().at, place.at) << pattern;
    ASSERT_EQ(got.agreeing(), agreeing) << pattern << " / " << line;
  }
}

constexpr LineFit::Form kForms[] = {LineFit::Form::kBest,
                                    LineFit::Form::kOneByteAtATime,
                                    LineFit::Form::kMasksCountedSlowly};

std::string Defined(const std::string& pattern, const std::string& line) {
  Str255 captured;
  STRI2TXT(Str255(pattern), Str255(line), captured);
  return std::string(captured.view());
}

TEST(LineFitTest, CapturesWhatStri2txtCaptures) {
  const struct {
    const char* pattern;
    const char* line;
    const char* captured;
  } cases[] = {
      {"my name is #1", "my name is Bob", "Bob"},
      {"my name is #1", "my name is Bob?", "Bob"},
      {"my name is #1", "my name is Bob.", "Bob."},
      {"my name is #1", "my name is Bob ", "Bob"},
      {"my name is #1", "my name is  Bob", ""},
      {"my name is #1", "my nam is Bob", ""},
      {"#1 is my name", "Alice is my name", "Alice"},
      {"i like #1 very much", "i like cats very much", "cats"},
      {"i am #1", "i xx Alex", "Alex"},  // exactly 80 with the NUL
      {"i am #1", "i xx Alx", ""},
      {"#1", "hello", "hello"},
      {"#1", "", ""},
      {"a #1 b #1", "a x b y", ""},  // the last placeholder counts
      {"no placeholder", "no placeholder", "no"},
      {"a  b #1", "a  b c", ""},  // two blanks: one word start fewer
      {"a  #1 c", "a  x c", ""},
      {"ab#1 cd", "abXY cd", ""},  // skips three from the word start
      {"ab#1c d", "abXY d", "abXY"},
      {"x #1  y", "x w  y", ""},
      {"hel2o #1", "hello Zed", "Zed"},
      {"h12lo #1", "hello Zed", "Zed"},  // 8 of 10
      {"h123o #1", "hello Zed", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Defined(c.pattern, c.line), c.captured)
        << c.pattern << " / " << c.line;
    EXPECT_EQ(Fitted(c.pattern, c.line), c.captured)
        << c.pattern << " / " << c.line;
    for (LineFit::Form form : kForms)
      ExpectRecordFit(form, c.pattern, c.line, c.captured);
  }
}

// The fit in blocks, where its masks meet their edges: a capture at the
// start, in the middle and at the end; words repeated; patterns longer
// than the line; lines of 99 characters; patterns of 64, 65 and 98 bytes,
// whose masks take one word or two, with the placeholder and the tail on
// either side of a block's or a word's edge.
TEST(LineFitTest, EveryFormFitsAsStri2txtAtTheBlocksEdges) {
  const std::string ninety(90, 'a');
  const std::string words99 = [] {
    std::string s;
    for (int k = 0; s.size() < 99; ++k)
      s += (k ? " " : "") + std::string(1, static_cast<char>('a' + k % 26));
    return s.substr(0, 99);
  }();
  std::vector<std::pair<std::string, std::string>> cases = {
      {"#1 is here", "Zed is here"},
      {"there #1 here", "there Zed here"},
      {"it is #1", "it is Zed"},
      {"Zed Zed #1 Zed", "Zed Zed Zed Zed"},
      {"#1 #1 #1", "ab cd ef"},
      {"a b c d e f g h #1", "a b c"},
      {"hello #1 and a long tail past the line", "hello Zed"},
      {"#1", std::string(99, 'w')},
      {ninety + " #1", ninety + " Zed1234"},
      {ninety + " #1 b", ninety + " Zed b"},
      {"#1 " + ninety, "Zed " + ninety},
      {"#1 " + ninety + "bbbb", std::string(99, 'Z')},
      {std::string(63, 'q') + "#1", std::string(63, 'q') + "Zed"},
      {std::string(62, 'q') + " #1", std::string(62, 'q') + " Zed"},
      {std::string(61, 'q') + " #1 r", std::string(61, 'q') + " Z r"},
      {std::string(64, 'q') + " #1", std::string(64, 'q') + " Zed"},
      {std::string(60, 'q') + " #1 " + std::string(33, 'r'),
       std::string(60, 'q') + " Zedd " + std::string(33, 'r')},
      {"q #1 " + std::string(93, 'r'), "q Z " + std::string(93, 'r')},
      {"q  #1 " + std::string(92, 'r'), "q  Z " + std::string(92, 'r')},
      {words99.substr(0, 60) + "#1" + words99.substr(62, 36), words99},
      {words99.substr(0, 96) + "#1", words99},
      {"#1" + words99.substr(1, 96), words99},
      {words99.substr(0, 98), words99},
      {std::string(98, ' '), std::string(99, ' ')},
      {std::string(97, ' ') + "#", std::string(98, ' ') + "x"},
      {"#1#1#1#1", "Zed"},
      {"", "Zed"},
      {"#", "Zed"},
      // Patterns of 15, 16 and 17 bytes, one block or two, with the
      // placeholder and the tail at the block's end, and lines longer.
      {"abcdefghijkl #1", "abcdefghijkl Zed"},
      {"abcdefghijklm #1", "abcdefghijklm Zed and more"},
      {"abcdefghijklmn #1", "abcdefghijklmn Zed"},
      {"ab #1 cdefghijk", "ab Zed cdefghijk"},
      {"ab #1 cdefghijkl", "ab Zed cdefghijkl and on"},
      {"ab #1 cdefghijklm", "ab Zed cdefghijklm"},
      {"#1 bcdefghijklmn", "Zedd bcdefghijklmn"},
      {"#1  cdefghijklmn", "Zedd  cdefghijklmn"},
      {"abcdefghijklmn#1", "abcdefghijklmnZed"},
      {"a b c d e f g #1", "a b c d e f g h i"},
      {"a  b  c  d  e #1", "a  b  c  d  e Zed"},
  };
  for (const auto& [pattern, line] : cases) {
    ASSERT_LE(pattern.size(), 98u) << pattern;
    const std::string captured = Defined(pattern, line);
    for (LineFit::Form form : kForms)
      ExpectRecordFit(form, pattern, line, captured);
  }
}

TEST(LineFitTest, EveryFormAgreesWithStri2txtOnRandomPatterns) {
  std::mt19937 rng(23);
  const char kBytes[] = {'a', 'b', ' ', ' ', '#', '1', '?', '\0', 'x'};
  auto text = [&](int most) {
    std::string s(rng() % (most + 1), 'a');
    for (char& c : s) c = kBytes[rng() % sizeof kBytes];
    return s;
  };
  for (int trial = 0; trial < 200000; ++trial) {
    std::string line = text(12);
    std::string pattern;
    if (rng() % 2) {
      // A pattern made from the line, a word replaced and a byte changed.
      pattern = line;
      const size_t at = line.empty() ? 0 : rng() % line.size();
      pattern.replace(at, std::min<size_t>(rng() % 4, pattern.size() - at),
                      "#1");
      if (!pattern.empty() && rng() % 2)
        pattern[rng() % pattern.size()] = kBytes[rng() % sizeof kBytes];
    } else {
      pattern = text(12);
    }
    pattern.resize(std::min<size_t>(pattern.size(), 98));
    const std::string captured = Defined(pattern, line);
    ASSERT_EQ(Fitted(pattern, line), captured)
        << "pattern '" << pattern << "' line '" << line << "'";
    // The patterns of one block, which the block forms fit on a path of
    // their own.
    if (trial % 4 == 0)
      for (LineFit::Form form : kForms)
        ExpectRecordFit(form, pattern, line, captured);
  }
}

// Patterns and lines as long as records hold, so that both of the block
// fit's mask widths and every block of a tail are met.
TEST(LineFitTest, EveryFormAgreesWithStri2txtOnLongRandomPatterns) {
  std::mt19937 rng(41);
  const char kBytes[] = {'a', 'b', ' ', ' ', '#', '1', '?', '\0', 'x'};
  auto text = [&](int most) {
    std::string s(rng() % (most + 1), 'a');
    for (char& c : s) c = kBytes[rng() % sizeof kBytes];
    return s;
  };
  for (int trial = 0; trial < 30000; ++trial) {
    const std::string line = text(99);
    std::string pattern;
    if (rng() % 2) {
      pattern = line;
      const size_t at = line.empty() ? 0 : rng() % line.size();
      pattern.replace(at, std::min<size_t>(rng() % 6, pattern.size() - at),
                      "#1");
      for (int k = rng() % 3; k > 0 && !pattern.empty(); --k)
        pattern[rng() % pattern.size()] = kBytes[rng() % sizeof kBytes];
    } else {
      pattern = text(98);
    }
    pattern.resize(std::min<size_t>(pattern.size(), 98));
    const std::string captured = Defined(pattern, line);
    for (LineFit::Form form : kForms)
      ExpectRecordFit(form, pattern, line, captured);
  }
}

}  // namespace
}  // namespace quorvin
