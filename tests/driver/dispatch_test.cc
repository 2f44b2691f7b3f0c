// The dispatch on its own, from moods no conversation reaches exactly.
#include "driver/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "store/config.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

// The very sad change is made only while the mood is strictly above 20;
// at 20 itself, and for a mood that is no number, nothing moves and the
// previous reply stays.
TEST(DispatchTest, TheVerySadChangeNeedsAMoodAboveTwenty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double happiness, sadness;
    bool applies;
  } cases[] = {
      {"exactly 20", 1.0, 5.0, false},
      {"exactly 20, other factors", 0.2, 1.0, false},
      {"just above 20", 1.0, std::nextafter(5.0, 0.0), true},
      {"just below 20", 1.0, std::nextafter(5.0, 10.0), false},
      {"100", 1.0, 1.0, true},
      {"no number", 0.0, 0.0, false},
      {"no number either", nan, 1.0, false},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    Globals g;
    OpenDataFiles(fs, g.FILES);
    CONFIG(fs, g.FILES);
    g.PERSONA = MOODTYPE{c.happiness, c.sadness};
    g.TOSAY = Str255("the reply before");
    g.TODO = kVerySadCode;
    EXPECT_TRUE(Dispatch(g)) << c.name;
    if (c.applies) {
      EXPECT_EQ(g.PERSONA.SADNESS, c.sadness * 2.0) << c.name;
      EXPECT_EQ(g.TOSAY.view(), VERYSAD) << c.name;
    } else {
      EXPECT_EQ(g.PERSONA.SADNESS, c.sadness) << c.name;
      EXPECT_EQ(g.TOSAY.view(), "the reply before") << c.name;
    }
    // The other factor is never touched.
    EXPECT_TRUE(g.PERSONA.HAPPINESS == c.happiness ||
                (std::isnan(c.happiness) && std::isnan(g.PERSONA.HAPPINESS)))
        << c.name;
    EXPECT_TRUE(fs.File("brain32.dat").bytes.empty()) << c.name;
  }
}

}  // namespace
}  // namespace quorvin
