// The keys are said once, in the line editor's table: the help's key lines
// are made from it, and the manual's keys section names the same groups.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/help.h"
#include "driver/layout.h"
#include "screen/line_editor.h"

namespace quorvin {
namespace {

// The text a roff request line sets: its arguments (quoted or not) run
// together, as .B and .BR set them, with "\-" as "-".
std::string RoffText(const std::string& line) {
  std::string out;
  size_t i = line.find(' ');
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      out += line.substr(i + 1, end - i - 1);
      i = end == std::string::npos ? end : end + 1;
    } else {
      size_t end = line.find(' ', i);
      out += line.substr(i, end == std::string::npos ? end : end - i);
      i = end;
    }
  }
  std::string plain;
  for (size_t k = 0; k < out.size(); ++k) {
    if (out[k] == '\\' && k + 1 < out.size() && out[k + 1] == '-') {
      plain += '-';
      ++k;
    } else {
      plain += out[k];
    }
  }
  return plain;
}

// The keys each .TP of the manual's KEYS section names, in order.
std::vector<std::string> ManualKeys() {
  std::ifstream in(QUORVIN_MAN_SOURCE);
  EXPECT_TRUE(in.good()) << QUORVIN_MAN_SOURCE;
  std::vector<std::string> keys;
  std::string line;
  bool in_keys = false, after_tp = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) in_keys = line == ".SH KEYS";
    if (!in_keys) continue;
    if (after_tp) keys.push_back(RoffText(line));
    after_tp = line == ".TP";
  }
  return keys;
}

TEST(KeysDocTest, TheManualNamesTheEditorsKeyGroups) {
  const std::vector<std::string> manual = ManualKeys();
  std::set<std::string> said(manual.begin(), manual.end());
  std::set<std::string> table;
  for (const LineEditor::KeyGroup& g : LineEditor::kKeys) {
    table.insert(std::string(g.keys));
    EXPECT_TRUE(said.count(std::string(g.keys))) << g.keys;
  }
  // What the manual names besides: the keys the conversation itself takes.
  for (const std::string& k : manual) {
    if (k == "Ctrl-D" || k == "Ctrl-C") continue;
    EXPECT_TRUE(table.count(k)) << "the manual's " << k << " is no key group";
  }
}

// The help's lines joined, blanks run together.
std::string Joined(int from, int to) {
  const std::string_view* lines = HelpLines();
  std::string out;
  for (int i = from; i < to; ++i) {
    for (char c : lines[i]) {
      if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += c;
    }
    if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

TEST(KeysDocTest, TheHelpSaysEveryGroupInTheTablesOrderAndFitsItsWindow) {
  const std::string_view* lines = HelpLines();
  const int width = kHelpWindow.frame.right - kHelpWindow.frame.left - 3;
  int keys_from = -1, keys_to = -1;
  for (int i = 0; i < kHelpLineCount; ++i) {
    EXPECT_LE(static_cast<int>(lines[i].size()), width) << lines[i];
    if (lines[i].rfind("Keys:", 0) == 0) keys_from = i;
    if (keys_from >= 0 && keys_to < 0 && lines[i].rfind("To leave:", 0) == 0)
      keys_to = i;
  }
  ASSERT_GE(keys_from, 0);
  ASSERT_GT(keys_to, keys_from);
  const std::string keys = Joined(keys_from, keys_to);
  size_t at = 0;
  for (const LineEditor::KeyGroup& g : LineEditor::kKeys) {
    const std::string said = std::string(g.keys) + " " + std::string(g.does);
    const size_t found = keys.find(said, at);
    if (!g.in_help) {
      EXPECT_EQ(keys.find(said), std::string::npos) << said;
      continue;
    }
    ASSERT_NE(found, std::string::npos) << said << "\nin: " << keys;
    at = found + said.size();
  }
  EXPECT_EQ(lines[kHelpLineCount - 1], "Any key closes this help.");
}

}  // namespace
}  // namespace quorvin
