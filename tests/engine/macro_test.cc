/*
 * Checks that MACROPROCESS replaces #VER with VERSIONCONST only where the string's first # begins
 * it, and that a longer result is cut to 255 bytes.
 */
#include "engine/macro.h"

#include <gtest/gtest.h>

#include <string>

#include "base/version.h"

namespace quorvin {
namespace {

TEST(MacroTest, ReplacesOnlyTheFirstHash) {
  const std::string v(VERSIONCONST);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"no macro here", "no macro here"},
      {"#VER", v},
      {"Version #VER here", "Version " + v + " here"},
      {"#VERSION", v + "SION"},
      {"#ver", "#ver"},
      {"#VER and #VER", v + " and #VER"},
      {"a # b #VER", "a # b #VER"},
      {"#VE", "#VE"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(MACROPROCESS(Str255(in)).view(), out) << in;
}

TEST(MacroTest, GrowingPast255DropsTheTail) {
  // 251 + 4 bytes fill the string, so just four bytes of the version fit.
  std::string ending = std::string(251, 'x') + "#VER";
  Str255 shown = MACROPROCESS(Str255(ending));
  EXPECT_EQ(shown.length(), 255);
  EXPECT_EQ(shown.view().substr(251), VERSIONCONST.substr(0, 4));

  // Also 255 bytes long; a version longer than four bytes pushes the z out.
  std::string starting = "#VER" + std::string(250, 'y') + "z";
  shown = MACROPROCESS(Str255(starting));
  EXPECT_EQ(shown.length(), 255);
  EXPECT_EQ(shown.view().substr(0, VERSIONCONST.size()), VERSIONCONST);
  EXPECT_EQ(shown.at(255), 'y');  // its own last character, 'z', is lost
}

}  // namespace
}  // namespace quorvin
