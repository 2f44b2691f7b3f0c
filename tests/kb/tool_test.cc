// The command line: usage, help, option forms, exit statuses and the
// messages of what could not be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/version.h"
#include "kb/output.h"
#include "kb_fixture.h"

namespace quorvin {
namespace {

TEST(KbToolTest, HelpAndVersion) {
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(kb::RunKb({"--version"}, in, out, err), 0);
  EXPECT_EQ(out.str(), "quorvin-kb " + std::string(VERSIONCONST) + "\n");
  // The same stream serves both calls, so it is emptied here; otherwise the help would be appended
  // to the version line and the search below would run over both.
  out.str("");
  EXPECT_EQ(kb::RunKb({"--help"}, in, out, err), 0);
  // The newline and two spaces in front tie each name to the start of a usage entry, so a command
  // merely mentioned in running text does not count.
  for (const char* command :
       {"list", "stats", "check", "forget", "export", "import"})
    EXPECT_NE(out.str().find("\n  " + std::string(command)), std::string::npos)
        << command;
  // This stream is not emptied between the calls, so one check covers both of them.
  EXPECT_EQ(err.str(), "");
}

// Each case runs on a directory that holds a persona, so a status of 2 can only come from the
// arguments. The message must be exact, and nothing may reach standard output.
TEST(KbToolTest, BadUsageIsStatusTwoWithOneLine) {
  const struct {
    std::vector<std::string> args;
    // Only the first line is kept because the call without a command prints further usage lines
    // after it. For the other cases the loop also compares the complete text.
    std::string err;  // the first line
  } cases[] = {
      {{}, "usage: quorvin-kb [-C DIR] COMMAND [ARGS]"},
      {{"-C"}, "quorvin-kb: -C needs a directory"},
      {{"lsit"}, "quorvin-kb: 'lsit' is no command; see quorvin-kb --help"},
      {{"list", "--kind", "bogus"},
       "quorvin-kb: --kind 'bogus': no such kind; kinds: pattern, sad, "
       "very-sad, happy, very-happy, quit, or a number 0-255"},
      {{"list", "--kind", "256"},
       "quorvin-kb: --kind '256': no such kind; kinds: pattern, sad, "
       "very-sad, happy, very-happy, quit, or a number 0-255"},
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
       "quorvin-kb: /nonexistent/x.jsonl: No such file or directory"},
      {{"export", "a", "b"}, "quorvin-kb: export takes at most a FILE"},
      {{"--bogus"}, "quorvin-kb: unexpected '--bogus'; see quorvin-kb --help"},
      {{"-x", "list"}, "quorvin-kb: unexpected '-x'; see quorvin-kb --help"},
      {{"--version=2"},
       "quorvin-kb: unexpected '--version=2'; see quorvin-kb --help"},
      {{"list", "--kind"}, "quorvin-kb: --kind needs a KIND"},
      {{"list", "--kind="},
       "quorvin-kb: --kind '': no such kind; kinds: pattern, sad, very-sad, "
       "happy, very-happy, quit, or a number 0-255"},
      {{"help", "lsit"},
       "quorvin-kb: 'lsit' is no command; see quorvin-kb --help"},
      {{"help", "list", "stats"}, "quorvin-kb: help takes at most a COMMAND"},
      {{"list", "-x"}, "quorvin-kb: list: unexpected '-x'"},
      {{"list", "--bogus"}, "quorvin-kb: list: unexpected '--bogus'"},
      {{"list", "--", "--kind"}, "quorvin-kb: list: unexpected '--kind'"},
      {{"list", "rules", "memories"},
       "quorvin-kb: list: unexpected 'memories'"},
      // -C is the tool's, before the command; after it, it is the command's.
      {{"list", "-C", "."}, "quorvin-kb: list: unexpected '-C'"},
      {{"check", "--repair=yes"}, "quorvin-kb: check: --repair takes no value"},
      {{"forget", "--dry-run=yes", "rule", "1"},
       "quorvin-kb: forget: --dry-run takes no value"},
      {{"forget", "--match"}, "quorvin-kb: --match needs a TEXT"},
      {{"forget", "rule", "1", "--match", "bye"},
       "quorvin-kb: forget: unexpected 'rule' beside --match"},
      {{"forget", "memory", "--", "-1"},
       "quorvin-kb: '-1' is no memory number"},
      {{"import", "a", "b"},
       "quorvin-kb: import needs one FILE (- for standard input)"},
      {{"stats", "--help=me"}, "quorvin-kb: stats: unexpected '--help=me'"},
  };
  // A persona there: bad usage is said before anything is looked at.
  testing::TempDir dir;
  {
    // The data files are set up and closed again before the tool is run on the same directory.
    PosixFileSystem fs(dir.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    CONFIG(fs, files);
    CloseDataFiles(files);
  }
  for (const auto& c : cases) {
    // The directory goes in front of the arguments of each case. The case {"-C"} thus becomes "-C
    // DIR -C", where the second -C lacks its value, and the empty case becomes "-C DIR" with no
    // command.
    std::vector<std::string> args = {"-C", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(kb::RunKb(args, in, out, err), 2) << c.err;
    // If no newline is found, substr takes the whole text, so a missing line end passes here and
    // is caught by the full comparison below.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.err);
    EXPECT_EQ(out.str(), "") << c.err;
    // A usage error is one line; only a bare call prints the whole usage.
    if (!c.args.empty()) {
      EXPECT_EQ(err.str(), c.err + "\n");
    }
  }
}

// The same request in each of the forms getopt_long takes; -C anywhere
// before the command, the last one counting.
TEST(KbToolTest, OptionFormsAgree) {
  // The second directory stays empty. In the case with two -C options it comes first, so a tool
  // that took the first one would find no persona there and exit 2 instead of listing the rule.
  testing::TempDir dir, other;
  {
    PosixFileSystem fs(dir.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    CONFIG(fs, files);
    // One record object is filled twice. Each PUTREC writes at the position LASTREC gives at that
    // moment, so the records list as rule 0 and rule 1 in this order, and the expected lines
    // depend on it.
    RULESOBJECT rule;
    rule.TEXT.Assign("bye");
    rule.KIND = kQuitRule;
    PUTREC(files, LASTREC(files, 1), rule);
    // This text looks like an option on purpose: "--match --kind" must take it as the value to
    // search for, not as the start of a --kind option.
    rule.TEXT.Assign("--kind");
    rule.KIND = kHappyRule;
    PUTREC(files, LASTREC(files, 1), rule);
    CloseDataFiles(files);
  }
  const std::string d = dir.path();
  // A listed rule shows a marker before its text, #F for the quit rule and #C for the happy one.
  // The case --match=#F finds only rule 0, so the marker takes part in the matching.
  const std::string quit = "rule 0 (quit): #Fbye\n";
  const std::string happy = "rule 1 (happy): #C--kind\n";
  // The cases spell one request in different ways: a value apart or after an equals sign, a
  // directory joined to -C, options after operands, the shortened --ki, and the kind as the number
  // 133. When --kind is given twice, the last one counts.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-C", d, "list", "--kind", "quit"}, quit},
      {{"-C", d, "list", "--kind=quit"}, quit},
      {{"-C" + d, "list", "--kind=quit"}, quit},
      {{"-C", other.path(), "-C", d, "list", "--kind=quit"}, quit},
      {{"-C", d, "list", "--kind", "quit", "rules"}, quit},
      {{"-C", d, "list", "rules", "--kind=133"}, quit},
      {{"-C", d, "list", "--ki=quit"}, quit},
      {{"-C", d, "list", "--match", "bye"}, quit},
      {{"-C", d, "list", "--match=#F"}, quit},
      // A value may start with dashes, and -- ends the options.
      {{"-C", d, "list", "--match", "--kind"}, happy},
      {{"-C", d, "list", "--match=--kind"}, happy},
      {{"-C", d, "list", "--", "rules"}, quit + happy},
      {{"-C", d, "list", "--kind", "happy", "--kind", "quit"}, quit},
      {{"-C", d, "forget", "--dry-run", "rule", "0"}, "would remove " + quit},
      {{"-C", d, "forget", "rule", "0", "--dry-run"}, "would remove " + quit},
      {{"-C", d, "forget", "--match=bye", "--dry-run"}, "would remove " + quit},
  };
  // All cases share one persona. That works because the forget cases are dry runs: if the first
  // one really removed rule 0, the two after it would no longer print the same line.
  for (const auto& c : cases) {
    std::istringstream in;
    std::ostringstream out, err;
    const std::string name = ::testing::PrintToString(c.args);
    // The error text is added to the failure message, since a bare status would not tell which
    // argument was refused.
    EXPECT_EQ(kb::RunKb(c.args, in, out, err), 0) << name << err.str();
    EXPECT_EQ(out.str(), c.out) << name;
    EXPECT_EQ(err.str(), "") << name;
  }
}

// Each command's --help (and -h) on standard output, exit 0, from the same
// table as the usage: the command's synopsis and each of its options. It
// needs no directory at all.
TEST(KbToolTest, EachCommandHasItsOwnHelp) {
  const struct {
    const char* command;
    // The synopsis must be the first string of each entry, with its line end, because the check
    // against the tool's usage cuts it out of shown[0]. The strings after it may appear anywhere
    // in the help.
    std::vector<std::string> shown;
  } cases[] = {
      {"list",
       {"usage: quorvin-kb [-C DIR] list [replies|rules|memories] "
        "[--kind KIND] [--match TEXT]\n",
        "\n  --kind KIND ", "\n  --match TEXT ", "\n  -h, --help ",
        "\nkinds: pattern sad very-sad happy very-happy quit\n"}},
      {"stats", {"usage: quorvin-kb [-C DIR] stats\n", "\n  -h, --help "}},
      {"check",
       {"usage: quorvin-kb [-C DIR] check [--repair]\n", "\n  --repair ",
        "\n  -h, --help "}},
      {"forget",
       {"usage: quorvin-kb [-C DIR] forget rule N... | memory N... | "
        "--match TEXT [--dry-run]\n",
        "\n  --match TEXT ", "\n  --dry-run ", "\n  -h, --help "}},
      {"export", {"usage: quorvin-kb [-C DIR] export [FILE]\n"}},
      {"import",
       {"usage: quorvin-kb [-C DIR] import FILE|- [--replace] "
        "[--no-end-line]\n",
        "\n  --replace ", "\n  --no-end-line ", "\n  -h, --help "}},
  };
  // The tool's usage is fetched once and used twice: each command's synopsis is looked up in it,
  // and "help" alone must reproduce it exactly.
  std::ostringstream usage, ignored;
  std::istringstream no_input;
  ASSERT_EQ(kb::RunKb({"--help"}, no_input, usage, ignored), 0);
  for (const auto& c : cases) {
    for (const char* help : {"--help", "-h"}) {
      // Help has to win over what would otherwise fail. The first form names a directory that does
      // not exist; the second puts "rules" before the help option, an operand that stats, for one,
      // does not take.
      for (std::vector<std::string> args :
           {std::vector<std::string>{"-C", "/no/such/dir", c.command, help},
            std::vector<std::string>{c.command, "rules", help}}) {
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(kb::RunKb(args, in, out, err), 0) << c.command << help;
        EXPECT_EQ(err.str(), "") << c.command;
        for (const std::string& s : c.shown)
          EXPECT_NE(out.str().find(s), std::string::npos)
              << c.command << " " << help << " lacks '" << s << "' in\n"
              << out.str();
      }
    }
    // "help COMMAND" is COMMAND --help, word for word, needing no directory.
    {
      std::istringstream in;
      // Both calls write errors to the same stream, so the one check at the end covers the direct
      // form as well as the form through "help".
      std::ostringstream direct, via_help, err;
      ASSERT_EQ(kb::RunKb({c.command, "--help"}, in, direct, err), 0);
      EXPECT_EQ(kb::RunKb({"-C", "/no/such/dir", "help", c.command}, in,
                          via_help, err),
                0);
      EXPECT_EQ(via_help.str(), direct.str()) << c.command;
      EXPECT_EQ(err.str(), "") << c.command;
    }
    // The tool's usage shows the same synopsis.
    const std::string synopsis =
        c.shown[0].substr(std::string("usage: quorvin-kb [-C DIR] ").size());
    // Cutting the prefix from the stats entry leaves "stats" and a newline. With the newline and
    // two spaces put in front, the synopsis has to fill its usage line from start to end.
    EXPECT_NE(usage.str().find("\n  " + synopsis), std::string::npos)
        << synopsis << " not in\n"
        << usage.str();
  }
  EXPECT_NE(usage.str().find("COMMAND --help"), std::string::npos);
  EXPECT_NE(usage.str().find("\n  help [COMMAND]\n"), std::string::npos);
  // "help" alone is --help.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"help"},
        std::vector<std::string>{"help", "--help"}}) {
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(kb::RunKb(args, in, out, err), 0);
    EXPECT_EQ(out.str(), usage.str());
    EXPECT_EQ(err.str(), "");
  }
}

// A directory that cannot be used is one line naming it and the system's
// reason, exit 2, whatever the command; a data file that cannot be read is
// named with its reason, exit 2, stats and list included.
TEST(KbToolTest, UnusableDirectoriesAndFilesAreNamedWithTheReason) {
  // A plain file with one byte in it serves as a -C value, to get the system's "Not a directory"
  // as the reason.
  testing::TempDir dir;
  const std::string file = dir.File("plain");
  dir.Write("plain", {1});
  const struct {
    std::string dir;
    std::string err;
  } dirs[] = {
      {"/no/such/dir", "quorvin-kb: /no/such/dir: No such file or directory\n"},
      {file, "quorvin-kb: " + file + ": Not a directory\n"},
      {"", "quorvin-kb: : No such file or directory\n"},
  };
  for (const auto& d : dirs) {
    // Each of the three unusable directories is tried with each of the six commands, and the
    // message has to be the same whichever command was asked for.
    for (const char* command :
         {"list", "stats", "check", "export", "forget", "import"}) {
      std::vector<std::string> args = {"-C", d.dir, command};
      // Without these arguments forget and import would be bad usage, which is reported before the
      // directory is looked at, and the expected message would never appear.
      if (std::string(command) == "forget") args.push_back("--match=x");
      if (std::string(command) == "import") args.push_back("-");
      std::istringstream in;
      std::ostringstream out, err;
      EXPECT_EQ(kb::RunKb(args, in, out, err), 2) << d.dir << " " << command;
      EXPECT_EQ(err.str(), d.err) << command;
      EXPECT_EQ(out.str(), "") << command;
    }
  }

  // The directory is there; its files are not, or are directories.
  std::filesystem::create_directory(dir.File("brain32.dat"));
  // The directory named brain32.dat is enough to get past the "holds no persona" message, so the
  // single files are reported. stats names all four in one run, list rules names both files it
  // needs, while export stops at the first one it cannot read.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } files[] = {
      {{"list", "memories"}, "quorvin-kb: brain32.dat: Is a directory\n"},
      {{"list", "rules"},
       "quorvin-kb: trans32.dat: No such file or directory\n"
       "quorvin-kb: tranh32.dat: No such file or directory\n"},
      {{"stats"},
       "quorvin-kb: talk32.dat: No such file or directory\n"
       "quorvin-kb: brain32.dat: Is a directory\n"
       "quorvin-kb: trans32.dat: No such file or directory\n"
       "quorvin-kb: tranh32.dat: No such file or directory\n"},
      {{"export"}, "quorvin-kb: talk32.dat: No such file or directory\n"},
      {{"forget", "memory", "0"}, "quorvin-kb: brain32.dat: Is a directory\n"},
  };
  for (const auto& f : files) {
    std::vector<std::string> args = {"-C", dir.path()};
    args.insert(args.end(), f.args.begin(), f.args.end());
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(kb::RunKb(args, in, out, err), 2) << f.args[0];
    // The comparison is exact, so the order in which the files are named counts too, and so does
    // the absence of any further line.
    EXPECT_EQ(err.str(), f.err) << f.args[0];
  }
}

// Output that cannot be written is a failure: exit 1 and one line saying
// why, the command's own work done or not.
TEST(KbToolTest, OutputThatCannotBeWrittenFails) {
  testing::TempDir dir;
  {
    PosixFileSystem fs(dir.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    CONFIG(fs, files);
    // This record gives "forget --match=Hello" something to report. As that command is a dry run,
    // the record is still there when the commands are run again on the second descriptor.
    PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255("Hello there"));
    CloseDataFiles(files);
  }
  // Linux fails each write to this device with "no space left", which stands in for a full disk
  // without filling one.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0) << "/dev/full is needed";
  // Read-only: every write to it fails as to a closed descriptor.
  const int closed = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(closed, 0);
  // Each descriptor is paired with the system's text for its error, which the tool must pass on
  // after "standard output: ".
  const struct {
    int fd;
    const char* why;
  } outputs[] = {{full, "No space left on device"},
                 {closed, "Bad file descriptor"}};
  // The table mixes commands that read the persona, one that imports, and plain help and version
  // output, since a failed write must be noticed on each of these paths.
  const std::vector<std::string> commands[] = {
      {"list"},        {"stats"},
      {"export"},      {"export", "-"},
      {"check"},       {"--help"},
      {"--version"},   {"list", "--help"},
      {"import", "-"}, {"forget", "--match=Hello", "--dry-run"},
  };
  for (const auto& o : outputs) {
    for (const auto& command : commands) {
      std::vector<std::string> args = {"-C", dir.path()};
      args.insert(args.end(), command.begin(), command.end());
      // This input is meant for "import -", the one entry told to read standard input. The stream
      // is made anew for each run, because reading uses it up.
      std::istringstream in(R"({"type":"reply","n":1,"text":"Oh, sorry ..."})"
                            "\n"
                            R"({"type":"end"})");
      std::ostringstream err;
      // The buffer is declared before the stream that uses it, so it is destroyed after it; the
      // other order would leave the stream with a dangling pointer.
      kb::DescriptorOutput buffer(o.fd);
      std::ostream out(&buffer);
      const std::string name = ::testing::PrintToString(command);
      // The status is 1 here, while bad usage and unusable directories give 2, so a caller can
      // tell a failed write from a request that was never carried out.
      EXPECT_EQ(kb::RunKb(args, in, out, err), 1) << name << " " << o.why;
      // Exactly one line is expected, however much output was lost, and no other message beside
      // it.
      EXPECT_EQ(err.str(),
                "quorvin-kb: standard output: " + std::string(o.why) + "\n")
          << name;
    }
  }
  ::close(full);
  ::close(closed);
}

// A directory without any of the four files is most often the wrong one:
// every command says so in one line naming it, exit 2, and makes nothing.
// One file there, even empty, is a persona with files missing.
TEST(KbToolTest, ADirectoryWithoutAPersonaIsNamed) {
  testing::TempDir dir;
  const std::string said = "quorvin-kb: " + dir.path() +
                           " holds no persona (none of the four data files); "
                           "make one with quorvin -c there\n";
  // Commands that write are listed along with those that read: check --repair and both imports are
  // the ones that might otherwise create the files they find missing.
  const std::vector<std::string> commands[] = {
      {"list"},
      {"list", "memories"},
      {"stats"},
      {"check"},
      {"check", "--repair"},
      {"export"},
      {"import", "-"},
      {"import", "--replace", "-"},
      {"forget", "rule", "0"},
      {"forget", "--match=x"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> args = {"-C", dir.path()};
    args.insert(args.end(), command.begin(), command.end());
    // The import gets a proper record and an end line, so its failure comes from the directory and
    // not from its input.
    std::istringstream in(R"({"type":"memory","n":0,"text":"hello"})"
                          "\n"
                          R"({"type":"end"})");
    std::ostringstream out, err;
    const std::string name = ::testing::PrintToString(command);
    EXPECT_EQ(kb::RunKb(args, in, out, err), 2) << name;
    EXPECT_EQ(err.str(), said) << name;
    EXPECT_EQ(out.str(), "") << name;
    // The directory must still be empty after each command. This also keeps the condition for the
    // next one, as a single file left behind would make it a persona.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << name;
  }
  // Given in the current directory's terms when no -C is given.
  {
    // The current directory belongs to the whole process. It is saved, and put back right after
    // the call and before the message is checked, so that later tests do not run inside the
    // temporary directory.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(kb::RunKb({"stats"}, in, out, err), 2);
    std::filesystem::current_path(was);
    EXPECT_EQ(err.str(),
              "quorvin-kb: . holds no persona (none of the four data files); "
              "make one with quorvin -c there\n");
  }
  // One file is enough to be a persona: the others are named as missing.
  dir.Write("tranh32.dat", {});
  std::istringstream in;
  std::ostringstream out, err;
  // Three files are missing now, but listing memories needs only brain32.dat, so only that one is
  // named.
  EXPECT_EQ(kb::RunKb({"-C", dir.path(), "list", "memories"}, in, out, err), 2);
  EXPECT_EQ(err.str(), "quorvin-kb: brain32.dat: No such file or directory\n");
}

}  // namespace
}  // namespace quorvin
