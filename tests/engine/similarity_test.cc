#include "engine/similarity.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/similarity_count.h"

namespace quorvin {
namespace {

struct SimCase {
  const char* first;
  const char* second;
  double score;
};

TEST(CheckSimTest, ScoresPositionByPosition) {
  const SimCase cases[] = {
      {"hello", "help!", 60.0},
      {"Hello", "hello", 80.0},
      {"hi there", "hi", 25.0},
      {"hi", "hi there", 100.0},
      {"a  b", "a  b", 75.0},
      {"   ", "abc", -200.0 / 3.0},
      {"same text", "same text", 100.0},
      {"abc", "", 0.0},
      {"a  ", "", -100.0 / 3.0},
      {"ab ", "ab ", 100.0},  // a blank at the very end costs nothing
      {"", "anything", 0.0},  // an empty line applies no rule
      {"xbc", "abc", 200.0 / 3.0},
  };
  for (const SimCase& c : cases) {
    EXPECT_DOUBLE_EQ(CHECKSIM(Str255(c.first), Str255(c.second)), c.score)
        << "'" << c.first << "' against '" << c.second << "'";
  }
}

TEST(CheckSimTest, OneCaseDifferenceInFiveIsExactlyEighty) {
  // Passes the pattern check (>= 80.0), fails the rule threshold (> 80).
  double s = CHECKSIM(Str255("Hello"), Str255("hello"));
  EXPECT_TRUE(s >= 80.0);
  EXPECT_FALSE(s > GOODSIM);
  EXPECT_GT(CHECKSIM(Str255("abcdef"), Str255("abcdeX")), GOODSIM);
}

TEST(CheckSimTest, TheScansLineMatcherCountsAsCheckSimDoes) {
  std::mt19937 rng(7);
  uint8_t line[99];
  uint8_t text[99 + LineMatcher::kReadAhead];
  for (int trial = 0; trial < 5000; ++trial) {
    const int n = static_cast<int>(rng() % 100);
    const int text_length = static_cast<int>(rng() % 100);
    // Zero bytes too: the line is zero past its end, and a record's bytes
    // past its text may be anything.
    for (uint8_t& c : line) c = "ab "[rng() % 3];
    for (uint8_t& c : text) c = "ab \0"[rng() % 4];
    LineMatcher matcher;
    matcher.Load(line, n);
    Str255 first, second;
    first.Assign(line, n);
    second.Assign(text, text_length);
    const double score = SimilarityScore(
        matcher.Count(text, text_length) - matcher.blank_pairs(),
        matcher.length());
    ASSERT_EQ(score, CHECKSIM(first, second)) << n << " " << text_length;
  }
}

TEST(CheckSimTest, TheShortLineCountAgreesWithTheGeneralOne) {
  std::mt19937 rng(9);
  uint8_t line[LineMatcher::kShortLength];
  uint8_t text[99 + LineMatcher::kReadAhead];
  for (int trial = 0; trial < 5000; ++trial) {
    // Every length a short line can have, against texts shorter and longer.
    const int n = trial % (LineMatcher::kShortLength + 1);
    const int text_length = static_cast<int>(rng() % 40);
    // Zero bytes too: the line is zero past its end, and a record's bytes
    // past its text may be anything.
    for (uint8_t& c : line) c = "ab "[rng() % 3];
    for (uint8_t& c : text) c = "ab \0"[rng() % 4];
    LineMatcher matcher;
    matcher.Load(line, n);
    ASSERT_EQ(matcher.CountShort(text, text_length),
              matcher.Count(text, text_length))
        << n << " " << text_length;
  }
}

TEST(CheckSimTest, BlankPairsEightAtATimeAsOneAtATime) {
  // Pairs within eight bytes and across into the next eight, runs of
  // blanks, the bytes next to a blank (0x20 apart from it: "\0", "`",
  // 0xa0), and lengths that end mid-block.
  const std::string cases[] = {
      "",
      " ",
      "  ",
      "a  b",
      "1234567  890",
      "12345678  90",
      "1234567 "
      " 89",
      std::string(40, ' '),
      "a b c d e f g h i j k",
      std::string("\0 \0  `` \xa0 \xa0\xa0  ", 14),
      "many   blanks  between    words  of a  line that is long enough",
  };
  for (const std::string& c : cases) {
    const auto* text = reinterpret_cast<const uint8_t*>(c.data());
    for (int n = 0; n <= static_cast<int>(c.size()); ++n)
      EXPECT_EQ(BlankPairs(text, n), PlainBlankPairs(text, n)) << c << " " << n;
  }
}

TEST(TextTypeTest, ResetAndSmartEqual) {
  Str255 s("abc");
  RESETTEXT(s);
  EXPECT_EQ(s.length(), 3);
  EXPECT_EQ(s.view(), std::string(3, '\0'));

  TEXTTYPE block = SMARTEQUAL(Str255("abc"));
  EXPECT_EQ(block.at(1), 'a');
  EXPECT_EQ(block.at(3), 'c');
  for (int i = 4; i <= 8000; ++i) ASSERT_EQ(block.at(i), 0) << i;
  block.chars[100] = 'x';
  RESETTEXT(block);
  for (int i = 1; i <= 8000; ++i) ASSERT_EQ(block.at(i), 0) << i;
}

}  // namespace
}  // namespace quorvin
