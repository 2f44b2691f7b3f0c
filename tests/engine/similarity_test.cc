#include "engine/similarity.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

TEST(CheckSimTest, PaddedCountAgreesWithThePlainCount) {
  std::mt19937 rng(7);
  alignas(16) uint8_t a[128 + 16] = {};
  alignas(16) uint8_t b[128 + 16] = {};
  for (int trial = 0; trial < 2000; ++trial) {
    int n = static_cast<int>(rng() % 113);
    for (int i = 0; i < 128; ++i) {
      a[i] = "ab "[rng() % 3];
      b[i] = "ab "[rng() % 3];
    }
    int slow = 0;
    for (int i = 0; i < n; ++i) slow += a[i] == b[i];
    ASSERT_EQ(CountEqualPadded(a, b, n), slow) << n;
    ASSERT_EQ(CountEqual(a, b, n), slow) << n;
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
