// The command line: usage, version, exit statuses.
#include <gtest/gtest.h>

#include "base/version.h"
#include "kb_fixture.h"

namespace quorvin {
namespace {

TEST(KbToolTest, HelpAndVersion) {
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(kb::RunKb({"--version"}, in, out, err), 0);
  EXPECT_EQ(out.str(), "quorvin-kb " + std::string(VERSIONCONST) + "\n");
  out.str("");
  EXPECT_EQ(kb::RunKb({"--help"}, in, out, err), 0);
  for (const char* command :
       {"list", "stats", "check", "forget", "export", "import"})
    EXPECT_NE(out.str().find("\n  " + std::string(command)), std::string::npos)
        << command;
  EXPECT_EQ(err.str(), "");
}

TEST(KbToolTest, BadUsageIsStatusTwoWithOneLine) {
  const struct {
    std::vector<std::string> args;
    std::string err;  // the first line
  } cases[] = {
      {{}, "usage: quorvin-kb [-C DIR] COMMAND [ARGS]"},
      {{"-C"}, "quorvin-kb: -C needs a directory"},
      {{"lsit"}, "quorvin-kb: 'lsit' is no command; see quorvin-kb --help"},
      {{"list", "--kind", "angry"},
       "quorvin-kb: --kind takes a kind name (see --help) or a number 0-255"},
      {{"list", "replies", "--kind", "sad"},
       "quorvin-kb: --kind applies to rules only"},
      {{"list", "--match"}, "quorvin-kb: --match needs a TEXT"},
      {{"list", "--match", "\u20AC"},
       "quorvin-kb: '\u20AC': holds U+20AC, which code page 437 has no byte "
       "for"},
      {{"list", "stuff"}, "quorvin-kb: list: unexpected 'stuff'"},
      {{"stats", "now"}, "quorvin-kb: stats takes no arguments"},
      {{"check", "--fix"}, "quorvin-kb: check: unexpected '--fix'"},
      {{"import"}, "quorvin-kb: import needs one FILE (- for standard input)"},
      {{"import", "/nonexistent/x.jsonl"},
       "quorvin-kb: /nonexistent/x.jsonl: cannot be read"},
      {{"export", "a", "b"}, "quorvin-kb: export takes at most a FILE"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-C", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(kb::RunKb(args, in, out, err), 2) << c.err;
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.err);
    EXPECT_EQ(out.str(), "") << c.err;
  }
}

TEST(KbToolTest, MissingFilesAreReported) {
  testing::TempDir dir;
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(kb::RunKb({"-C", dir.path(), "list", "memories"}, in, out, err), 2);
  EXPECT_EQ(err.str(), "quorvin-kb: brain32.dat: missing or unreadable\n");
  EXPECT_EQ(kb::RunKb({"-C", dir.path(), "export"}, in, out, err), 2);
  err.str("");
  std::istringstream memory(R"({"type":"memory","n":0,"text":"hello"})");
  EXPECT_EQ(kb::RunKb({"-C", dir.path(), "import", "-"}, memory, out, err), 2);
  EXPECT_EQ(err.str(), "quorvin-kb: brain32.dat: missing or unreadable\n");
  EXPECT_FALSE(dir.Exists("brain32.dat"));
}

}  // namespace
}  // namespace quorvin
