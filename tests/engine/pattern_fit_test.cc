#include "engine/pattern_fit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/pattern.h"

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
  }
}

TEST(LineFitTest, AgreesWithStri2txtOnRandomPatterns) {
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
    ASSERT_EQ(Fitted(pattern, line), Defined(pattern, line))
        << "pattern '" << pattern << "' line '" << line << "'";
  }
}

}  // namespace
}  // namespace quorvin
