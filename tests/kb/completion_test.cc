// The bash completion offers what the tool takes: its commands and each
// command's options as the tool's own help lists them, and the kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "kb/tool.h"
#include "store/rules.h"

namespace quorvin {
namespace {

// COMPREPLY, sorted, for the words typed so far (the last one the word
// being completed), with the completion loaded into a plain bash.
std::set<std::string> Complete(const std::vector<std::string>& words) {
  std::string script = "source '" QUORVIN_KB_COMPLETION "'; COMP_WORDS=(";
  for (const std::string& w : words) script += " '" + w + "'";
  script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
            "; _quorvin_kb; printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::string command = "bash --norc -c '" + [&] {
    std::string q;
    for (char c : script)
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q;
  }() + "'";
  FILE* bash = ::popen(command.c_str(), "r");
  std::set<std::string> out;
  if (bash == nullptr) return out;
  char line[512];
  while (std::fgets(line, sizeof line, bash) != nullptr) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (!l.empty()) out.insert(l);
  }
  EXPECT_EQ(::pclose(bash), 0) << command;
  return out;
}

std::string Help(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(kb::RunKb(args, in, out, err), 0);
  return out.str();
}

// The "  --name" options of a help text.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> out;
  const std::regex option(R"(^  (?:-h, )?(--[a-z-]+))");
  std::istringstream lines(help);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_search(l, m, option)) out.insert(m[1]);
  }
  return out;
}

TEST(KbCompletionTest, OffersTheCommandsOptionsAndKindsOfTheTool) {
  // The commands, as the usage lists them.
  std::set<std::string> commands;
  {
    std::istringstream lines(Help({"--help"}));
    bool in_commands = false;
    for (std::string l; std::getline(lines, l);) {
      if (l == "commands:") in_commands = true;
      if (l.empty()) in_commands = false;
      if (in_commands && l.rfind("  ", 0) == 0 && l[2] != ' ')
        commands.insert(l.substr(2, l.find(' ', 2) - 2));
    }
  }
  ASSERT_EQ(commands.size(), 7u);
  ASSERT_EQ(commands.count("help"), 1u);
  EXPECT_EQ(Complete({"quorvin-kb", ""}), commands);
  EXPECT_EQ(Complete({"quorvin-kb", "-C", "/tmp", ""}), commands);
  EXPECT_EQ(Complete({"quorvin-kb", "st"}), std::set<std::string>{"stats"});
  for (const std::string& c : commands) {
    EXPECT_EQ(Complete({"quorvin-kb", c, "--"}),
              HelpOptions(Help({c, "--help"})))
        << c;
    EXPECT_EQ(Complete({"quorvin-kb", "-C", ".", c, "--"}),
              HelpOptions(Help({c, "--help"})))
        << c;
  }

  std::set<std::string> kinds;
  for (const RuleKindInfo& k : kRuleKinds) kinds.insert(std::string(k.name));
  const struct {
    std::vector<std::string> words;
    std::set<std::string> offered;
  } cases[] = {
      {{"quorvin-kb", "-"}, {"-C", "--help", "--version"}},
      {{"quorvin-kb", "list", "--kind", ""}, kinds},
      {{"quorvin-kb", "list", "--kind", "very"}, {"very-sad", "very-happy"}},
      // Split at the =, as bash does by default, and not split.
      {{"quorvin-kb", "list", "--kind", "=", "ha"}, {"happy"}},
      {{"quorvin-kb", "list", "--kind=ha"}, {"--kind=happy"}},
      {{"quorvin-kb", "list", ""}, {"replies", "rules", "memories"}},
      {{"quorvin-kb", "list", "--match", ""}, {}},
      {{"quorvin-kb", "forget", ""}, {"rule", "memory"}},
      {{"quorvin-kb", "forget", "rule", ""}, {}},
      {{"quorvin-kb", "-C", "/", "forget", "me"}, {"memory"}},
      // help takes one command, and nothing after it.
      {{"quorvin-kb", "help", "ex"}, {"export"}},
      {{"quorvin-kb", "help", ""},
       {"list", "stats", "check", "forget", "export", "import"}},
      {{"quorvin-kb", "help", "list", ""}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Complete(c.words), c.offered)
        << ::testing::PrintToString(c.words);
}

}  // namespace
}  // namespace quorvin
