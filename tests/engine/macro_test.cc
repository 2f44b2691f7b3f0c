#include "engine/macro.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvin {
namespace {

TEST(MacroTest, ReplacesOnlyTheFirstHash) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"no macro here", "no macro here"},
      {"#VER", "0.1.5"},
      {"Version #VER here", "Version 0.1.5 here"},
      {"#VERSION", "0.1.5SION"},
      {"#ver", "#ver"},
      {"#VER and #VER", "0.1.5 and #VER"},
      {"a # b #VER", "a # b #VER"},
      {"#VE", "#VE"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(MACROPROCESS(Str255(in)).view(), out) << in;
}

TEST(MacroTest, GrowingPast255DropsTheTail) {
  std::string ending = std::string(251, 'x') + "#VER";
  Str255 shown = MACROPROCESS(Str255(ending));
  EXPECT_EQ(shown.length(), 255);
  EXPECT_EQ(shown.view().substr(251), "0.1.");

  std::string starting = "#VER" + std::string(250, 'y') + "z";
  shown = MACROPROCESS(Str255(starting));
  EXPECT_EQ(shown.length(), 255);
  EXPECT_EQ(shown.view().substr(0, 5), "0.1.5");
  EXPECT_EQ(shown.at(255), 'y');  // its own last character, 'z', is lost
}

}  // namespace
}  // namespace quorvin
