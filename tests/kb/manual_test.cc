// quorvin-kb(1) names the kinds as the rule table does.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "store/rules.h"

namespace quorvin {
namespace {

TEST(KbManualTest, TheKindsTableFollowsTheRuleTable) {
  std::ifstream in(QUORVIN_KB_MAN_PAGE);
  ASSERT_TRUE(in) << QUORVIN_KB_MAN_PAGE;
  // Rows of the KINDS table: name, tab, #letter, tab, words ending in the
  // kind byte in parentheses.
  const std::regex row(R"(([a-z-]+)\t#([A-Z])\t.*\b(\d+)\))");
  std::string section;
  std::vector<std::tuple<std::string, char, int>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    std::smatch m;
    if (section == "KINDS" && std::regex_match(line, m, row))
      rows.emplace_back(m[1], m[2].str()[0], std::stoi(m[3]));
  }
  std::vector<std::tuple<std::string, char, int>> table;
  for (const RuleKindInfo& k : kRuleKinds)
    table.emplace_back(std::string(k.name), static_cast<char>(k.letter),
                       k.kind);
  EXPECT_EQ(rows, table);
}

}  // namespace
}  // namespace quorvin
