/*
 * Checks how a pair of factors becomes a mood. MOOD divides happiness by sadness and scales the
 * result by 100; STATE and DEPRESS turn that value into a label and a yes or no. CLOSETOONE
 * instead changes the factors themselves, moving them towards one.
 */
#include "mood/mood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvin {
namespace {

struct MoodCase {
  double happiness;
  double sadness;
  double mood;
  const char* label;
  bool depressed;
};

// Values on an edge belong to the lower band: 2 over 5 gives 40, still "Very Bad!", and 1 over 5
// gives 20, still blank. Depression has a limit of its own, between 28.125 and 30.
TEST(MoodTest, BandsAreOpenAtTheBottomAndClosedAtTheTop) {
  const char* none = "          ";
  const MoodCase cases[] = {
      {1.0, 1.0, 100.0, "Great!", false},
      {7.5, 7.5, 100.0, "Great!", false},
      {1.5, 1.0, 150.0, "Excellent!", false},
      {1.0, 2.0, 50.0, "Bad", false},
      {1.5, 2.0, 75.0, "Good", false},
      {1.0, 4.0, 25.0, "Very Bad!", true},
      {2.25, 8.0, 28.125, "Very Bad!", true},
      {1.0, 8.0, 12.5, none, true},
      {1.0, 5.0, 20.0, none, true},
      {2.0, 5.0, 40.0, "Very Bad!", false},
      {3.0, 5.0, 60.0, "OK", false},
      {4.0, 5.0, 80.0, "Good", false},
      {3.0, 10.0, 30.0, "Very Bad!", false},
      {1e300, 1.0, 1e302, "Excellent!", false},
  };
  for (const MoodCase& c : cases) {
    MOODTYPE m{c.happiness, c.sadness};
    EXPECT_DOUBLE_EQ(m.MOOD(), c.mood) << c.happiness << "/" << c.sadness;
    EXPECT_EQ(m.STATE().view(), c.label) << c.mood;
    EXPECT_EQ(m.DEPRESS(), c.depressed) << c.mood;
  }
}

TEST(MoodTest, DividesBeforeMultiplying) {
  // 1e307 * 100 would overflow; dividing first does not.
  MOODTYPE m{1e307, 1e306};
  EXPECT_DOUBLE_EQ(m.MOOD(), 1000.0);
  MOODTYPE tiny{1.0, 1e300};
  EXPECT_GT(tiny.MOOD(), 0.0);
  // The quotient is 1e-300, so the mood is about 1e-298, small but not rounded to zero.
  EXPECT_LT(tiny.MOOD(), 1e-297);
  EXPECT_TRUE(tiny.DEPRESS());
  EXPECT_EQ(tiny.STATE().view(), "          ");
}

TEST(MoodTest, FactorsPastTheRangeOfADouble) {
  const double inf = std::numeric_limits<double>::infinity();
  MOODTYPE high{inf, 1.0};
  EXPECT_TRUE(std::isinf(high.MOOD()));
  EXPECT_EQ(high.STATE().view(), "Excellent!");
  MOODTYPE low{1.0, inf};
  EXPECT_EQ(low.MOOD(), 0.0);
  EXPECT_TRUE(low.DEPRESS());
  // Ordered comparisons with a NaN are false, so no upper limit holds and the last label remains.
  MOODTYPE both{inf, inf};  // not a number
  EXPECT_EQ(both.STATE().view(), "Excellent!");
  EXPECT_FALSE(both.DEPRESS());
}

TEST(MoodTest, CloseToOneStepsOnlyFactorsAboveOne) {
  MOODTYPE m{2.0, 1.0};
  m.CLOSETOONE();
  EXPECT_EQ(m.HAPPINESS, 2.0 / 1.0000001);
  EXPECT_EQ(m.SADNESS, 1.0);
  MOODTYPE ones{1.0, 1.0};
  ones.CLOSETOONE();
  // A factor of exactly one stays, since another step would take it below one.
  EXPECT_EQ(ones.HAPPINESS, 1.0);
  EXPECT_EQ(ones.SADNESS, 1.0);
  MOODTYPE both{1.0, 3.0};
  both.CLOSETOONE();
  EXPECT_EQ(both.SADNESS, 3.0 / 1.0000001);
}

}  // namespace
}  // namespace quorvin
