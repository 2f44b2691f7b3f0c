// The real program under faults: damaged and odd data files, closed
// descriptors, full and write-protected file systems, signals in a long
// turn, and kills at any moment, in a real pseudo-terminal through tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/teach.h"
#include "../support/temp_dir.h"
#include "kill_points.h"
#include "program_fixture.h"
#include "store/config.h"
#include "store/posix_file.h"
#include "tmux_terminal.h"

namespace quorvin {
namespace {

using namespace std::chrono_literals;
using testing::HaveCommand;
using testing::kProgram;
using testing::kVersion;
using testing::Quote;
using testing::Record;
using testing::Shell;
using testing::Shown;

const std::string kTool = QUORVIN_KB_BINARY;
const char* const kFiles[] = {"brain32.dat", "trans32.dat", "tranh32.dat",
                              "talk32.dat"};

// Write protection means nothing to root: where the tests run as root, the
// program runs as nobody for the cases that need it.
std::string Unprivileged() {
  return ::geteuid() == 0
             ? "setpriv --reuid=nobody --regid=nogroup --clear-groups "
             : "";
}
bool CanRunUnprivileged() { return ::geteuid() != 0 || HaveCommand("setpriv"); }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> out;
  if (f == nullptr) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// The texts of a file's whole records, and whether its length is whole.
std::vector<std::string> Texts(const std::string& path, size_t size,
                               bool* whole = nullptr) {
  std::vector<uint8_t> b = ReadAll(path);
  if (whole != nullptr) *whole = b.size() % size == 0;
  std::vector<std::string> out;
  for (size_t i = 0; i + size <= b.size(); i += size) {
    size_t n = std::min<size_t>(b[i], size - 1);
    out.emplace_back(b.begin() + i + 1, b.begin() + i + 1 + n);
  }
  return out;
}

class FaultTest : public testing::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    // Open to the unprivileged user some cases run as.
    ::chmod(dir_.path().c_str(), 0777);
  }

  // The files as `quorvin -c` leaves them, writable by anyone.
  void Reset(const std::string& sub = "") {
    ProgramFixture::Reset(sub);
    const std::string where = sub.empty() ? dir_.path() : dir_.File(sub);
    for (const char* n : kFiles) ::chmod((where + "/" + n).c_str(), 0666);
  }
};

TEST_F(FaultTest, AClosedStandardInputIsTheEndOfInput) {
  Reset();
  Run(kProgram + " <&-");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_TRUE(dir_.Read("brain32.dat").empty());
  EXPECT_EQ(term_.Row(1).substr(0, 8 + kVersion.size()), "Quorvin " + kVersion);
}

// ---------------------------------------------------------------------------
// The knowledge reset says which files it could not recreate, and why.

struct ResetCase {
  const char* name;
  std::function<void(testing::TempDir&)> setup;
  bool unprivileged;
  std::vector<std::string> said;  // stderr lines, in order
  std::function<void(testing::TempDir&)> check = nullptr;  // afterwards
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetFailureTest : public FaultTest,
                         public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetFailureTest, ExitsOneWithALinePerFile) {
  const ResetCase& c = GetParam();
  if (c.unprivileged && !CanRunUnprivileged())
    GTEST_SKIP() << "running as root without setpriv to drop privileges";
  Reset();
  c.setup(dir_);
  Run((c.unprivileged ? Unprivileged() : "") + kProgram + " -c 2>stderr");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), c.said.empty() ? 0 : 1);
  std::string want;
  for (const std::string& line : c.said) want += "quorvin: " + line + "\n";
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("stderr"))), want);
  // The terminal was given back first: the banner is on its own screen.
  EXPECT_EQ(term_.Row(1).substr(0, 8 + kVersion.size()), "Quorvin " + kVersion);
  if (c.check) c.check(dir_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetFailureTest,
    ::testing::Values(
        ResetCase{"Recreated", [](testing::TempDir&) {}, true, {}},
        ResetCase{"ADirectoryForTheReplies",
                  [](testing::TempDir& d) {
                    std::filesystem::remove(d.File("talk32.dat"));
                    std::filesystem::create_directory(d.File("talk32.dat"));
                  },
                  false,
                  {"talk32.dat: Is a directory"}},
        ResetCase{"AFifoForTheBrain",
                  [](testing::TempDir& d) {
                    std::filesystem::remove(d.File("brain32.dat"));
                    ::mkfifo(d.File("brain32.dat").c_str(), 0444);
                  },
                  true,
                  {"brain32.dat: not a regular file"}},
        ResetCase{"AWriteProtectedReplyFile",
                  [](testing::TempDir& d) {
                    ::chmod(d.File("talk32.dat").c_str(), 0444);
                  },
                  true,
                  {"talk32.dat: Permission denied"}},
        // A name held by a file the user may not even read is someone
        // else's: never taken for a missing file, never removed.
        ResetCase{"AnUnreadableMemoryFile",
                  [](testing::TempDir& d) {
                    d.Write("brain32.dat", Record("keep me", 255));
                    ::chmod(d.File("brain32.dat").c_str(), 0);
                  },
                  true,
                  {"brain32.dat: Permission denied"},
                  [](testing::TempDir& d) {
                    EXPECT_EQ(d.Read("brain32.dat"), Record("keep me", 255));
                    EXPECT_FALSE(d.Exists("quorvin.journal"));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory refused the reset, not its files: it is the one named.
TEST_F(FaultTest, AResetInAWriteProtectedDirectoryBlamesTheDirectory) {
  std::filesystem::create_directory(dir_.File("ro"));
  ::chmod(dir_.File("ro").c_str(), 0555);
  if (!CanRunUnprivileged())
    GTEST_SKIP() << "running as root without setpriv to drop privileges";
  Run("cd ro && " + Unprivileged() + kProgram + " -c 2>../stderr");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("stderr"))),
            "quorvin: .: Permission denied; nothing was reset\n");
  EXPECT_FALSE(dir_.Exists("ro/talk32.dat"));
}

// A reset refused for one write-protected file changes nothing and leaves
// no journal: one left behind would stop every later conversation of the
// same user (who cannot roll it back) from reading the persona.
TEST_F(FaultTest, AResetRefusedForAWriteProtectedFileLeavesNoJournal) {
  if (!CanRunUnprivileged())
    GTEST_SKIP() << "running as root without setpriv to drop privileges";
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    const std::string sub = std::string("ro_") + file;
    std::filesystem::create_directory(dir_.File(sub));
    ::chmod(dir_.File(sub).c_str(), 0777);
    Reset(sub);
    Shell("cd " + Quote(dir_.File(sub)) + " && printf 'kept\\n#Cfine\\n' | " +
          kProgram + " >/dev/null 2>&1");
    ::chmod(dir_.File(sub + "/" + file).c_str(), 0444);
    const testing::DataFilesState before = testing::TakeState(dir_.File(sub));
    const testing::Ran ran =
        testing::RunIn(dir_.File(sub),
                       Unprivileged() + kProgram + " -c </dev/null >/dev/null");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "quorvin: " + std::string(file) + ": Permission denied\n");
    EXPECT_EQ(testing::TakeState(dir_.File(sub)), before);
    EXPECT_FALSE(dir_.Exists(sub + "/quorvin.journal"));
  }
}

// ---------------------------------------------------------------------------
// A table of damaged and odd data files. Each runs one short conversation at
// 80x24: a filed line, a reply edit, a taught rule, the rule applied, and a
// quit rule. None may crash or hang; a write that cannot be done is named
// on the status line; the odd file is left as it was.

// What the program shows as it waits for a line: the reply on row 8 (not
// looked at when absent) and the mood that starts row 1.
struct Prompt {
  std::optional<std::string> reply;  // code page 437
  std::string mood;
};

struct BadFileCase {
  std::string name;
  std::string file;
  std::function<void(testing::TempDir&, const std::string&)> damage;
  bool unprivileged;
  std::string notice;  // shown once the file's first write failed
  std::function<void(testing::TempDir&)> check;
  // When given, what each prompt of the conversation shows, the first one
  // included; and the conversation itself, when it is not the usual one.
  std::vector<Prompt> prompts = {};
  std::vector<std::string> lines = {};
  // How the end-of-run report names the first loss, when the run loses
  // writes the status line is not looked at for; else the notice.
  std::string lost = "";
};

const std::vector<std::string> kUsualLines = {"hello", "#3edited", "#Cgood",
                                              "good", "#Fbye"};
const std::string kGreeting = "Hello and welcome to Quorvin";
// The usual conversation on files that answer as the reset left them.
const std::vector<Prompt> kUsualPrompts = {{kGreeting, "100"},
                                           {kGreeting, "100"},
                                           {kGreeting, "100"},
                                           {"Yapi!", "110"},
                                           {"Yapi!", "121"}};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class BadFileTest : public FaultTest,
                    public ::testing::WithParamInterface<BadFileCase> {};

size_t RecordSize(const std::string& file) {
  return file == "trans32.dat" ? 99 : file == "tranh32.dat" ? 1 : 255;
}

// The line of the conversation that first writes each file.
int FirstWriter(const std::string& file) {
  if (file == "brain32.dat") return 0;
  if (file == "talk32.dat") return 1;
  return 2;
}

TEST_P(BadFileTest, NoCrashNoHangAndTheFailureNamed) {
  const BadFileCase& c = GetParam();
  if (c.unprivileged && !CanRunUnprivileged())
    GTEST_SKIP() << "running as root without setpriv to drop privileges";
  Reset();
  c.damage(dir_, dir_.File(c.file));
  Run((c.unprivileged ? Unprivileged() : "") + kProgram + " 2>stderr", 80, 24);
  ASSERT_TRUE(term_.WaitForText(1, "Quorvin v" + kVersion, 15s))
      << term_.Text();
  const std::vector<std::string>& lines =
      c.lines.empty() ? kUsualLines : c.lines;
  ASSERT_TRUE(c.prompts.empty() || c.prompts.size() == lines.size());
  auto at_prompt = [&](size_t i) {
    if (c.prompts.empty()) return;
    const Prompt& p = c.prompts[i];
    std::string reply;
    if (p.reply) {
      reply = Shown("\xBA" + *p.reply);
      // A reply that ends inside the window is followed by its blanks.
      if (p.reply->size() < 73) reply += " ";
    }
    EXPECT_TRUE(term_.WaitFor(
        [&] {
          return term_.Row(8).rfind(reply, 0) == 0 &&
                 term_.Row(1).rfind(p.mood + " ", 0) == 0;
        },
        10s))
        << "prompt " << i << ": '" << p.reply.value_or("") << "' at mood "
        << p.mood << "\n"
        << term_.Text();
  };
  at_prompt(0);
  for (size_t i = 0; i < lines.size(); ++i) {
    term_.Type(lines[i]);
    term_.Enter();
    if (static_cast<int>(i) == FirstWriter(c.file) && !c.notice.empty()) {
      EXPECT_TRUE(term_.WaitForText(1, c.notice, 10s)) << term_.Text();
      // Between the mood label and the version label.
      std::string row = term_.Row(1);
      EXPECT_NE(row.find("Quorvin v" + kVersion), std::string::npos) << row;
    }
    if (i + 1 < lines.size()) at_prompt(i + 1);
  }
  ASSERT_TRUE(WaitEnded(20s)) << term_.Text();
  const std::string err = Shell("cat " + Quote(dir_.File("stderr")));
  const std::string& lost = c.lost.empty() ? c.notice : c.lost;
  if (lost.empty()) {
    EXPECT_EQ(ExitStatus(), 0) << err;
    EXPECT_EQ(err, "");
  } else {
    // A run that lost writes ends with 1 and says, file by file, what it
    // did not keep.
    EXPECT_EQ(ExitStatus(), 1) << err;
    EXPECT_EQ(err.substr(0, 9 + lost.size() + 2), "quorvin: " + lost + "; ")
        << err;
  }
  if (c.check) c.check(dir_);
}

std::vector<uint8_t> Records(int n, size_t size, uint8_t first_byte) {
  std::vector<uint8_t> out(static_cast<size_t>(n) * size, 'x');
  for (size_t i = 0; i < out.size(); i += size) out[i] = first_byte;
  return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// talk32.dat as the reset writes it, and two rules: a pattern, a happy one.
std::vector<uint8_t> ResetReplies() {
  std::vector<uint8_t> out;
  for (std::string_view text : {GREETING, SAD, VERYSAD, HAPPY, VERYHAPPY}) {
    std::vector<uint8_t> r = Record(std::string(text), 255);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}
std::vector<uint8_t> SeededRules() {
  return testing::Concat({Record("my name is #1", 99), Record("good", 99)});
}

std::vector<BadFileCase> BadFileCases() {
  std::vector<BadFileCase> cases;
  for (std::string file : kFiles) {
    const size_t size = RecordSize(file);
    std::string stem = file.substr(0, file.find("32"));
    stem[0] = static_cast<char>(std::toupper(stem[0]));
    auto kind_of = [](const std::string& path) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) return 0u;
      return static_cast<unsigned>(st.st_mode & S_IFMT);
    };
    // The odd thing by the name is still what it was.
    auto still = [file, kind_of](unsigned type) {
      return [file, kind_of, type](testing::TempDir& d) {
        EXPECT_EQ(kind_of(d.File(file)), type) << file;
      };
    };
    cases.push_back({stem + "LengthByte255", file,
                     [size](testing::TempDir&, const std::string& p) {
                       WriteBytes(p, Records(size == 255 ? 5 : 3, size, 255));
                       if (size == 1) WriteBytes(p, {255, 255, 255});
                     },
                     false, "", nullptr,
                     // The replies' length bytes are taken as 254: the
                     // greeting and the happy reply fill the row.
                     file != "talk32.dat"
                         ? kUsualPrompts
                         : std::vector<Prompt>{{std::string(79, 'x'), "100"},
                                               {std::string(79, 'x'), "100"},
                                               {std::string(79, 'x'), "100"},
                                               {std::string(79, 'x'), "110"},
                                               {std::string(79, 'x'), "121"}}});
    cases.push_back(
        {stem + "PartialTail", file,
         [size](testing::TempDir& d, const std::string& p) {
           if (size == 1) {
             // A kind is never partial; a rule is, when its kind is on disk
             // but its text only in part: a quit rule that must not apply.
             WriteBytes(p, {133});
             std::vector<uint8_t> text = Record("hello", 99);
             text.resize(99 / 2);
             WriteBytes(d.File("trans32.dat"), text);
             return;
           }
           std::vector<uint8_t> b = ReadAll(p);
           b.insert(b.end(), size / 2, 'p');
           WriteBytes(p, b);
         },
         false, "",
         [file, size](testing::TempDir& d) {
           bool whole = false;
           std::vector<std::string> texts = Texts(d.File(file), size, &whole);
           if (file == "talk32.dat") {
             // Never appended to: the replies rewritten in place, the bytes
             // after them as they were.
             std::vector<uint8_t> b = d.Read(file);
             ASSERT_EQ(b.size(), 1275u + 255 / 2);
             EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1275, b.end()),
                       std::vector<uint8_t>(255 / 2, 'p'));
             EXPECT_EQ(texts.at(2), "edited");
             return;
           }
           // The next append overwrote the partial record.
           EXPECT_TRUE(whole) << file;
           if (file == "tranh32.dat") {
             EXPECT_EQ(d.Read("tranh32.dat"), (std::vector<uint8_t>{131, 133}));
             EXPECT_EQ(Texts(d.File("trans32.dat"), 99, &whole),
                       (std::vector<std::string>{"good", "bye"}));
             EXPECT_TRUE(whole);
           }
           EXPECT_EQ(Texts(d.File("brain32.dat"), 255),
                     (std::vector<std::string>{"hello", "#3edited"}))
               << file;
         },
         kUsualPrompts});
    cases.push_back({stem + "Directory", file,
                     [](testing::TempDir&, const std::string& p) {
                       std::filesystem::remove(p);
                       std::filesystem::create_directory(p);
                     },
                     false, file + ": Is a directory", still(S_IFDIR)});
    cases.push_back({stem + "Fifo", file,
                     [](testing::TempDir&, const std::string& p) {
                       std::filesystem::remove(p);
                       ::mkfifo(p.c_str(), 0444);
                     },
                     true, file + ": not a regular file", still(S_IFIFO)});
    cases.push_back({stem + "DevZero", file,
                     [](testing::TempDir&, const std::string& p) {
                       std::filesystem::remove(p);
                       std::filesystem::create_symlink("/dev/zero", p);
                     },
                     false, file + ": not a regular file", still(S_IFLNK)});
    cases.push_back({stem + "RandomBytes", file,
                     [](testing::TempDir&, const std::string& p) {
                       std::mt19937 rng(7);
                       std::vector<uint8_t> b(3000);
                       for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
                       WriteBytes(p, b);
                     },
                     false, "", nullptr,
                     // Random replies hold bytes that move the cursor: only
                     // the mood is looked at.
                     file != "talk32.dat"
                         ? kUsualPrompts
                         : std::vector<Prompt>{{std::nullopt, "100"},
                                               {std::nullopt, "100"},
                                               {std::nullopt, "100"},
                                               {std::nullopt, "110"},
                                               {std::nullopt, "121"}}});
    cases.push_back(
        {stem + "ReadOnly", file,
         [](testing::TempDir&, const std::string& p) {
           ::chmod(p.c_str(), 0444);
         },
         true, file + ": Permission denied",
         [file](testing::TempDir& d) {
           // As the reset left it.
           EXPECT_EQ(d.Read(file).size(), file == "talk32.dat" ? 1275u : 0u)
               << file;
         }});
    // Write-protected, yet read: the greeting, a remembered line recalled
    // through a pattern rule, and a class rule applied.
    cases.push_back(
        {stem + "ReadOnlyIsStillRead",
         file,
         [](testing::TempDir& d, const std::string& p) {
           WriteBytes(d.File("brain32.dat"), Record("I saw Bob", 255));
           WriteBytes(d.File("trans32.dat"), SeededRules());
           WriteBytes(d.File("tranh32.dat"), {128, 131});
           ::chmod(p.c_str(), 0444);
         },
         true,
         "",
         [file](testing::TempDir& d) {
           const std::vector<uint8_t> seeded =
               file == "brain32.dat"   ? Record("I saw Bob", 255)
               : file == "trans32.dat" ? SeededRules()
               : file == "tranh32.dat" ? std::vector<uint8_t>{128, 131}
                                       : ResetReplies();
           EXPECT_EQ(d.Read(file), seeded) << file;
         },
         {{kGreeting, "100"},
          {kGreeting, "100"},
          {"I saw Bob", "100"},
          {"Yapi!", "110"}},
         {"hello", "my name is Bob", "good", "#Fbye"},
         // Every line is filed and the quit line is a rule: only the
         // replies are never written.
         file == "talk32.dat" ? "" : file + ": Permission denied"});
    // Past the record numbers: the records beyond are never read, and a
    // file that is full takes no more (rules are counted on their text
    // file, so a long kind file still takes the next rule).
    cases.push_back({stem + "MoreThan32767Records", file,
                     [size](testing::TempDir&, const std::string& p) {
                       WriteBytes(p, Records(kMaxRecords + 3, size, 0));
                     },
                     false,
                     file == "brain32.dat" ? "brain32.dat is full: 32767 lines"
                     : file == "trans32.dat"
                         ? "trans32.dat is full: 32767 rules"
                         : "",
                     [file, size](testing::TempDir& d) {
                       std::vector<uint8_t> b = d.Read(file);
                       EXPECT_EQ(b.size(), (kMaxRecords + 3) * size) << file;
                       if (file == "tranh32.dat" && b.size() > 1) {
                         EXPECT_EQ(b[0], 131);
                         EXPECT_EQ(b[1], 133);
                       }
                     }});
  }
  // The two rule files out of step.
  cases.push_back(
      {"KindsShorterThanTexts", "tranh32.dat",
       [](testing::TempDir& d, const std::string&) {
         WriteBytes(d.File("trans32.dat"),
                    testing::Concat({Record("good", 99), Record("other", 99)}));
         WriteBytes(d.File("tranh32.dat"), {0});
       },
       false, "",
       [](testing::TempDir& d) {
         // Taught at the text file's count: both halves at record 2.
         std::vector<uint8_t> kinds = d.Read("tranh32.dat");
         ASSERT_EQ(kinds.size(), 4u);
         EXPECT_EQ(kinds[2], 131);
         EXPECT_EQ(Texts(d.File("trans32.dat"), 99).at(2), "good");
       }});
  cases.push_back({"KindsLongerThanTexts", "tranh32.dat",
                   [](testing::TempDir& d, const std::string&) {
                     WriteBytes(d.File("tranh32.dat"), {133, 133, 133});
                   },
                   false, "",
                   [](testing::TempDir& d) {
                     // The stray kinds were overwritten, and none of them ended
                     // the conversation early: "good" was answered as happy.
                     EXPECT_EQ(d.Read("tranh32.dat"),
                               (std::vector<uint8_t>{131, 133, 133}));
                     EXPECT_EQ(Texts(d.File("trans32.dat"), 99),
                               (std::vector<std::string>{"good", "bye"}));
                     EXPECT_EQ(Texts(d.File("brain32.dat"), 255),
                               (std::vector<std::string>{"hello", "#3edited"}));
                   }});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest,
                         ::testing::ValuesIn(BadFileCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A symbolic link under a data file's name, made by another user where the
// tests run as root, to a file of root's outside the directory: no writer
// follows it. The target keeps its bytes, the link is named as a file that
// is not a regular file, and it stays where it was.

// What the link points at: a talk record's worth of bytes that begin like
// one, so that a reader that followed the link would show them.
const std::vector<uint8_t> kTargetBytes =
    testing::Concat({testing::Record("SECRET of root", 255),
                     testing::Record("more of root", 255)});

// Makes dir/name a link to target, as nobody where the tests run as root.
void MakeForeignLink(const std::string& dir, const std::string& name,
                     const std::string& target) {
  std::filesystem::remove(dir + "/" + name);
  if (::geteuid() == 0 && HaveCommand("setpriv")) {
    Shell("cd " + Quote(dir) + " && " + Unprivileged() + "ln -s " +
          Quote(target) + " " + Quote(name));
  } else {
    std::filesystem::create_symlink(target, dir + "/" + name);
  }
}

struct LinkWriter {
  const char* name;
  std::string command;  // run in the directory
};

// A reset, and a conversation that files a line, teaches a rule and edits a
// reply: a write to each file.
const LinkWriter kLinkWriters[] = {
    {"Reset", kProgram + " -c </dev/null"},
    {"Conversation",
     "printf 'hello\\n#Cgood\\ngood\\n#3edited\\n' | " + kProgram},
};

struct LinkCase {
  std::string file;
  const LinkWriter* writer;
};
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.file << " " << c.writer->name;
}

class LinkTest : public FaultTest,
                 public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    Reset();
    // A persona to lose: a rule and a line.
    Shell("cd " + Quote(dir_.path()) + " && printf 'kept\\n#Cfine\\n' | " +
          kProgram + " >/dev/null 2>&1");
    target_dir_.Write("target", kTargetBytes);
    MakeForeignLink(dir_.path(), GetParam().file, target_dir_.File("target"));
  }
  testing::Ran RunWriter() {
    return testing::RunIn(dir_.path(), GetParam().writer->command);
  }
  testing::TempDir target_dir_;
};

TEST_P(LinkTest, TheTargetIsUntouchedAndTheLinkNamed) {
  const LinkCase& c = GetParam();
  const testing::Ran ran = RunWriter();
  EXPECT_EQ(target_dir_.Read("target"), kTargetBytes);
  EXPECT_NE((ran.out + ran.err).find(c.file + ": not a regular file"),
            std::string::npos)
      << ran.out << ran.err;
  // Nothing of the target reached the screen: not as the greeting, not as
  // a recalled line.
  EXPECT_EQ(ran.out.find("SECRET"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("more of root"), std::string::npos) << ran.out;
}

TEST_P(LinkTest, TheLinkStaysInPlace) {
  const LinkCase& c = GetParam();
  RunWriter();
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File(c.file), ec));
  EXPECT_EQ(std::filesystem::read_symlink(dir_.File(c.file), ec),
            target_dir_.File("target"));
}

std::vector<LinkCase> LinkCases() {
  std::vector<LinkCase> out;
  for (const char* f : kFiles)
    for (const LinkWriter& w : kLinkWriters) out.push_back({f, &w});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, LinkTest, ::testing::ValuesIn(LinkCases()),
                         [](const auto& info) {
                           std::string f = info.param.file;
                           return f.substr(0, f.find('.')) +
                                  info.param.writer->name;
                         });

// The reset refuses over a link and changes nothing: the other three files
// are as they were and no journal is left.
TEST_F(FaultTest, AResetRefusedOverALinkChangesNothing) {
  testing::TempDir target_dir;
  target_dir.Write("target", kTargetBytes);
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    const std::string sub = std::string("over_") + file;
    std::filesystem::create_directory(dir_.File(sub));
    ::chmod(dir_.File(sub).c_str(), 0777);
    Reset(sub);
    Shell("cd " + Quote(dir_.File(sub)) + " && printf 'kept\\n#Cfine\\n' | " +
          kProgram + " >/dev/null 2>&1");
    MakeForeignLink(dir_.File(sub), file, target_dir.File("target"));
    const testing::DataFilesState before = testing::TakeState(dir_.File(sub));
    const testing::Ran ran =
        testing::RunIn(dir_.File(sub), kProgram + " -c </dev/null >/dev/null");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "quorvin: " + std::string(file) + ": not a regular file\n");
    EXPECT_EQ(testing::TakeState(dir_.File(sub)), before);
    EXPECT_FALSE(dir_.Exists(sub + "/quorvin.journal"));
    EXPECT_EQ(target_dir.Read("target"), kTargetBytes);
  }
}

// ---------------------------------------------------------------------------
// A data file replaced by rename during a conversation, as restoring a
// backup with mv does: everything typed after it goes to the new file.

struct RenameCase {
  const char* name;
  const char* replace;  // shell commands run in the directory mid-way
  std::vector<std::pair<std::string, std::string>> before, after;  // lines
  std::function<void(testing::TempDir&)> check;
};
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }

class RenameTest : public FaultTest,
                   public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTest, LinesAfterTheRenameReachTheNewFile) {
  const RenameCase& c = GetParam();
  Reset();
  Run(kProgram + " 2>stderr");
  WaitForPrompt();
  for (const auto& [line, reply] : c.before) Say(line, reply);
  Shell("cd " + Quote(dir_.path()) + " && " + c.replace);
  for (const auto& [line, reply] : c.after) Say(line, reply);
  term_.Type("#Fbye");
  term_.Enter();
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("stderr"))), "");
  c.check(dir_);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RenameTest,
    ::testing::Values(
        RenameCase{"Brain",
                   "cp brain32.dat copy && mv copy brain32.dat",
                   {{"first line", "Hello and welcome to Quorvin"}},
                   {{"second line", "Hello and welcome to Quorvin"},
                    {"#Cgood", "Yapi!"},
                    {"third line", "Hello and welcome to Quorvin"}},
                   [](testing::TempDir& d) {
                     EXPECT_EQ(Texts(d.File("brain32.dat"), 255),
                               (std::vector<std::string>{
                                   "first line", "second line", "third line"}));
                   }},
        RenameCase{"Rules",
                   "cp trans32.dat c1 && cp tranh32.dat c2 && "
                   "mv c1 trans32.dat && mv c2 tranh32.dat",
                   {{"#Cgood", "Yapi!"}},
                   {{"#Asad", "Oh, sorry ..."},
                    {"good", "Yapi!"},
                    {"sad", "Oh, sorry ..."}},
                   [](testing::TempDir& d) {
                     EXPECT_EQ(
                         Texts(d.File("trans32.dat"), 99),
                         (std::vector<std::string>{"good", "sad", "bye"}));
                     EXPECT_EQ(d.Read("tranh32.dat"),
                               (std::vector<uint8_t>{131, 129, 133}));
                   }},
        RenameCase{"Kinds",
                   "cp tranh32.dat copy && mv copy tranh32.dat",
                   {{"#Cgood", "Yapi!"}},
                   {{"#Asad", "Oh, sorry ..."}, {"sad", "Oh, sorry ..."}},
                   [](testing::TempDir& d) {
                     EXPECT_EQ(d.Read("tranh32.dat"),
                               (std::vector<uint8_t>{131, 129, 133}));
                   }},
        RenameCase{
            "Replies",
            "cp talk32.dat copy && mv copy talk32.dat",
            {{"#Cgood", "Yapi!"}},
            {{"#4edited", "Hello and welcome to Quorvin"}, {"good", "edited"}},
            [](testing::TempDir& d) {
              EXPECT_EQ(Texts(d.File("talk32.dat"), 255).at(3), "edited");
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// A name removed mid-way: the file is unusable from then on, named in the
// notice, and the conversation goes on.
TEST_F(FaultTest, ARemovedNameIsNamedAndNothingCrashes) {
  Reset();
  Run(kProgram + " 2>stderr");
  WaitForPrompt();
  Say("first line", "Hello and welcome to Quorvin");
  std::filesystem::remove(dir_.File("brain32.dat"));
  Say("second line", "Hello and welcome to Quorvin");
  EXPECT_TRUE(
      term_.WaitForText(1, "brain32.dat: No such file or directory", 10s))
      << term_.Text();
  Say("#Cgood", "Yapi!");
  Say("good", "Yapi!");
  term_.Type("#Fbye");
  term_.Enter();
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  // The line it could not keep is said once more at the end, and counted.
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("stderr"))),
            "quorvin: brain32.dat: No such file or directory; 1 line not "
            "kept\n");
  EXPECT_FALSE(dir_.Exists("brain32.dat"));
  EXPECT_EQ(Texts(dir_.File("trans32.dat"), 99),
            (std::vector<std::string>{"good", "bye"}));
}

// A persona that cannot answer says why: from the first screen on, at the
// notice's place, for as long as the run lasts, and once more on standard
// error at its end, which is then 1. The conversation goes on.
TEST_F(FaultTest, ADataFileThatCannotBeUsedIsSaidFromTheFirstScreen) {
  const struct {
    const char* name;
    std::function<void(testing::TempDir&)> setup;
    std::string notice;
    std::string reply;  // to "hello"
    std::string err;
  } cases[] = {
      {"the replies missing",
       [](testing::TempDir& d) {
         std::filesystem::remove(d.File("talk32.dat"));
       },
       "talk32.dat: No such file or directory", std::string(20, ' '),
       "quorvin: talk32.dat: No such file or directory\n"},
      {"a directory for the rules, three replies",
       [](testing::TempDir& d) {
         std::filesystem::remove(d.File("trans32.dat"));
         std::filesystem::create_directory(d.File("trans32.dat"));
         std::filesystem::resize_file(d.File("talk32.dat"), 3 * 255);
       },
       "trans32.dat: Is a directory +1", "Hello and welcome to Quorvin",
       "quorvin: trans32.dat: Is a directory\n"
       "quorvin: talk32.dat: 3 of the 5 replies\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.File("trans32.dat"));
    Reset();
    c.setup(dir_);
    Run(kProgram + " 2>stderr");
    WaitForPrompt();
    const std::string at = term_.Row(kNoticeAt.row);
    ASSERT_NE(at.find(c.notice), std::string::npos) << term_.Text();
    // White on red, where the mood's label ends.
    const auto cells = term_.Capture();
    EXPECT_EQ(cells[kNoticeAt.row - 1][kNoticeAt.col - 1].ch, c.notice[0]);
    EXPECT_EQ(cells[kNoticeAt.row - 1][kNoticeAt.col - 1].bg, 4);
    Say("hello", c.reply);
    EXPECT_NE(term_.Row(kNoticeAt.row).find(c.notice), std::string::npos)
        << term_.Text();
    term_.Keys("C-d");
    ASSERT_TRUE(WaitEnded()) << term_.Text();
    EXPECT_EQ(ExitStatus(), 1);
    EXPECT_EQ(Shell("cat " + Quote(dir_.File("stderr"))), c.err);
    EXPECT_EQ(BrainLines().back(), "hello");
    term_.Stop();
  }
  // Line mode says it before the first reply, and the characters each line
  // left out as it ends.
  std::filesystem::remove_all(dir_.File("trans32.dat"));
  Reset();
  std::filesystem::remove(dir_.File("talk32.dat"));
  int status = 0;
  const std::string err =
      Shell("cd " + Quote(dir_.path()) +
                " && printf 'tab\\there\\nemoji "
                "\\360\\237\\230\\200\\n\\342\\202\\2545\\n' | " +
                kProgram + " 2>&1 >/dev/null",
            &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err,
            "quorvin: talk32.dat: No such file or directory\n"
            "quorvin: line 1: left out a tab (U+0009): control characters are "
            "not kept\n"
            "quorvin: line 2: left out U+1F600, which code page 437 cannot "
            "hold\n"
            "quorvin: line 3: left out U+20AC, which code page 437 cannot "
            "hold\n"
            "quorvin: talk32.dat: No such file or directory\n");
  EXPECT_EQ(BrainLines(), (std::vector<std::string>{"tabhere", "emoji ", "5"}));
}

// The full screen, reading a pipe, says what each line left out once the
// terminal is given back: the screen would have hidden it.
TEST_F(FaultTest, TheFullScreenReadingAPipeSaysWhatLinesLeftOut) {
  Reset();
  Run("printf 'a\\tb\\n\\342\\202\\254\\n' | " + kProgram + " 2>stderr");
  ASSERT_TRUE(WaitEnded(20s)) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("stderr"))),
            "quorvin: line 1: left out a tab (U+0009): control characters are "
            "not kept\n"
            "quorvin: line 2: left out U+20AC, which code page 437 cannot "
            "hold\n");
  EXPECT_EQ(term_.Row(1).substr(0, 8 + kVersion.size()), "Quorvin " + kVersion);
}

// ---------------------------------------------------------------------------
// A full file system, where a small one can be mounted.

class FullDiskTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    std::filesystem::create_directory(dir_.File("fs"));
    int status = 0;
    std::string err = Shell("mount -t tmpfs -o size=256k quorvin-test " +
                                Quote(dir_.File("fs")) + " 2>&1",
                            &status);
    if (status != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here, so no full disk to "
                      "test on: "
                   << err;
    mounted_ = true;
    ::chmod(dir_.File("fs").c_str(), 0777);
    Reset("fs");
    // Fill every free block.
    Shell("dd if=/dev/zero of=" + Quote(dir_.File("fs/filler")) +
          " bs=4096 2>/dev/null");
  }
  void TearDown() override {
    term_.Stop();
    if (mounted_) Shell("umount -l " + Quote(dir_.File("fs")));
  }
  bool mounted_ = false;
};

TEST_F(FullDiskTest, WritesThatDoNotFitAreNamedAndTheResetFails) {
  Run("cd fs && " + kProgram, 80, 24);
  WaitForPrompt();
  Say("hello", "Hello and welcome to Quorvin");
  EXPECT_TRUE(term_.WaitForText(1, "brain32.dat: No space left on device", 5s))
      << term_.Text();
  Say("#Cgood", "Yapi!");
  EXPECT_TRUE(term_.WaitForText(1, "tranh32.dat: No space left on device", 5s))
      << term_.Text();
  term_.Type("#Fbye");
  term_.Enter();
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 1);  // writes were lost
  EXPECT_TRUE(dir_.Read("fs/brain32.dat").empty());
  EXPECT_TRUE(dir_.Read("fs/trans32.dat").empty());

  // The reset on a disk that nothing fits on any more: it changes nothing,
  // not even to create talk32.dat, and says that no file could be made.
  term_.Stop();
  std::filesystem::remove(dir_.File("fs/talk32.dat"));
  Shell("dd if=/dev/zero of=" + Quote(dir_.File("fs/filler2")) +
        " bs=4096 2>/dev/null");
  Run("cd fs && " + kProgram + " -c 2>../stderr");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("stderr"))),
            "quorvin: brain32.dat: No space left on device\n"
            "quorvin: talk32.dat: No space left on device\n"
            "quorvin: tranh32.dat: No space left on device\n"
            "quorvin: trans32.dat: No space left on device\n");
  EXPECT_FALSE(dir_.Exists("fs/talk32.dat"));
  EXPECT_FALSE(dir_.Exists("fs/quorvin.journal"));
}

// ---------------------------------------------------------------------------
// The reset killed at each system call that changes a file: the next
// program to open the directory finds the old persona or the fresh files,
// and a killed first run leaves a directory that is again a first run.

// Three rules, three remembered lines and a greeting of its own, so that
// the fresh files differ from it in every file.
void TeachPersona(const std::string& dir) {
  PosixFileSystem fs(dir);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);
  testing::TeachRules(
      files, {{"good", kHappyRule}, {"so sad", kSadRule}, {"bye", kQuitRule}});
  for (const char* line : {"one line", "another line", "the last line"})
    PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255(line));
  PUTREC(files.TALKFILE, 0, Str255("Hi, it is me"));
  CloseDataFiles(files);
}

struct ResetKillCase {
  const char* name;
  void (*teach)(const std::string&);
  size_t least_points;
};
void PrintTo(const ResetKillCase& c, std::ostream* os) { *os << c.name; }

class ResetKillTest : public ::testing::TestWithParam<ResetKillCase> {
 protected:
  void KillAll(const std::string& opener) {
    if (!HaveCommand("strace") || !testing::StraceWorks())
      GTEST_SKIP() << "strace cannot trace here";
    const ResetKillCase& c = GetParam();
    testing::TempDir dir;
    c.teach(dir.path());
    const std::vector<testing::KillPoint> points = testing::KillAtEveryChange(
        dir.path(), kProgram + " -c </dev/null >/dev/null", opener);
    EXPECT_GE(points.size(), c.least_points);
    std::printf("reset %s: %s\n", c.name, testing::Summary(points).c_str());
  }
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetKillTest,
    ::testing::Values(
        // The journal's create, write and two syncs; four cuts and syncs,
        // the replies' write.
        ResetKillCase{"OverAPersona", TeachPersona, 13},
        // Four files created as well.
        ResetKillCase{"AFirstRun", [](const std::string&) {}, 13}),
    [](const auto& info) { return std::string(info.param.name); });

// A conversation first, in line mode: it quits on "bye" where the rule is
// taught and files it where not; then check. What it shows is left out here:
// only the files it leaves count.
TEST_P(ResetKillTest, AConversationThenCheckFindOldOrFresh) {
  KillAll("printf 'bye\\n' | " + kProgram + " >/dev/null; " + Quote(kTool) +
          " check");
}

// The same, with what it shows: the greeting is the old persona's or the
// fresh one, as the files it leaves.
TEST_P(ResetKillTest, AConversationGreetsFromOldOrFresh) {
  KillAll("printf 'bye\\n' | " + kProgram + "; " + Quote(kTool) + " check");
}

TEST_P(ResetKillTest, CheckFirstFindsOldOrFresh) {
  KillAll(Quote(kTool) + " check");
}

// ---------------------------------------------------------------------------
// A terminating signal during a long turn ends the program promptly.

// A file of /proc/PID, read with plain system calls: a stream's read of a
// process reaped meanwhile fails with ESRCH, which libstdc++ throws. A read
// that fails means the process is gone: what was read so far, or nothing.
std::string ReadProc(int pid, const char* what) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + what;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST_F(FaultTest, SigtermDuringALongTurnEndsTheProgramPromptly) {
  Reset();
  // 20,000 pattern rules that all capture "Bob", and 32,000 remembered
  // lines none of which holds it: a turn reads every file whole, and with
  // every large read made slow it runs for seconds.
  std::vector<uint8_t> trans, tranh(20000, 128), brain;
  trans.reserve(20000 * 99);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> r = Record("my name is #1", 99);
    trans.insert(trans.end(), r.begin(), r.end());
  }
  brain.reserve(32000 * 255);
  for (int i = 0; i < 32000; ++i) {
    std::vector<uint8_t> r = Record("line " + std::to_string(i), 255);
    brain.insert(brain.end(), r.begin(), r.end());
  }
  dir_.Write("trans32.dat", trans);
  dir_.Write("tranh32.dat", tranh);
  dir_.Write("brain32.dat", brain);
  term_.Start("stty -g > before; LD_PRELOAD=" + Quote(QUORVIN_SHIM_SLOW_PREAD) +
              " ASAN_OPTIONS=verify_asan_link_order=0 " + kProgram +
              "; echo $? > status; stty -g > after; sleep 30");
  WaitForPrompt();
  const int pid = ProgramPid();
  ASSERT_GT(pid, 0);
  // The process state letter, after the command name in parentheses; '?'
  // once the process is gone (a read that fails: it was reaped meanwhile).
  auto state = [&] {
    const std::string stat = ReadProc(pid, "stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2
               ? stat[close + 2]
               : '?';
  };
  // The bytes the process has read so far, files and terminal alike.
  auto bytes_read = [&] {
    std::istringstream in(ReadProc(pid, "io"));
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
      if (key == "rchar:") return value;
    return uint64_t{0};
  };
  term_.Type("my name is Bob");
  // Echoed, so every key of it is taken: from here on only Enter wakes the
  // program, and Enter starts the turn.
  ASSERT_TRUE(term_.WaitForText(4, "my name is Bob", 10s)) << term_.Text();
  const uint64_t before_turn = bytes_read();
  term_.Enter();
  // Well into the turn: running, not waiting at the prompt, and past its
  // first large read. (The screen cannot tell: it is presented only when
  // the program waits.)
  ASSERT_TRUE(term_.WaitFor(
      [&] { return state() == 'R' && bytes_read() >= before_turn + 4096; },
      10s))
      << "the turn never got going";
  ASSERT_EQ(state(), 'R') << "the turn is not running";
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  auto gone = [&] {
    const char st = state();
    return st == '?' || st == 'Z';
  };
  while (!gone() && std::chrono::steady_clock::now() - sent < 5s)
    std::this_thread::sleep_for(1ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - sent);
  std::printf(
      "SIGTERM during a slowed 20000 x 32000 turn: ended after %lld ms\n",
      static_cast<long long>(took.count()));
  // The promise is 100 ms; the bound leaves room for a loaded machine and
  // the sanitizers, and is still far below a turn's length.
  EXPECT_LT(took.count(), 1500);
  if (!gone()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(term_.WaitFor([&] { return dir_.Exists("after"); }, 10s));
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("status"))), "143\n");
  // Both settings were taken: equal files say nothing when both are empty.
  EXPECT_FALSE(dir_.Read("before").empty());
  EXPECT_EQ(dir_.Read("before"), dir_.Read("after"));
  EXPECT_EQ(dir_.Read("brain32.dat").size(), 32000u * 255u);  // nothing filed
}

// ---------------------------------------------------------------------------
// Durability: kill -9 at any moment loses nothing that was answered.

// What a crashed directory must still be: whole records, nothing twice,
// every answered line and rule on disk, every rule's halves paired.
void CheckDurable(testing::TempDir& d, const std::vector<std::string>& filed,
                  const std::vector<std::string>& taught,
                  const std::set<std::string>& answered) {
  bool whole = false;
  std::vector<std::string> brain = Texts(d.File("brain32.dat"), 255, &whole);
  EXPECT_TRUE(whole) << "a torn brain record";
  std::vector<std::string> texts = Texts(d.File("trans32.dat"), 99, &whole);
  EXPECT_TRUE(whole) << "a torn rule text";
  std::vector<uint8_t> kinds = d.Read("tranh32.dat");
  // A kill between a rule's two writes leaves at most one kind ahead.
  EXPECT_TRUE(kinds.size() == texts.size() || kinds.size() == texts.size() + 1)
      << kinds.size() << " kinds for " << texts.size() << " texts";
  for (size_t i = 0; i < texts.size() && i < kinds.size(); ++i)
    EXPECT_EQ(kinds[i], 131) << "rule " << i << " " << texts[i];
  std::set<std::string> seen;
  for (const std::string& s : brain) {
    EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
    EXPECT_NE(std::find(filed.begin(), filed.end(), s), filed.end())
        << "never typed: " << s;
  }
  for (const std::string& s : texts) {
    EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
    EXPECT_NE(std::find(taught.begin(), taught.end(), "#C" + s), taught.end())
        << "never taught: " << s;
  }
  for (const std::string& s : answered) {
    const std::string stored = s.rfind("#C", 0) == 0 ? s.substr(2) : s;
    EXPECT_TRUE(seen.count(stored)) << "answered but lost: " << s;
  }
}

class RandomKillTest : public FaultTest,
                       public ::testing::WithParamInterface<int> {};

TEST_P(RandomKillTest, EveryAnsweredLineSurvives) {
  Reset();
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  std::vector<std::string> filed, taught;
  std::set<std::string> answered;
  int kills = 0;
  for (int run = 0; run < 3; ++run) {
    Run(kProgram);
    WaitForPrompt();
    const int pid = ProgramPid();
    ASSERT_GT(pid, 0);
    const int turns = static_cast<int>(rng() % 10);
    // Filed lines answered with the greeting, rules with the happy reply,
    // in turn, so that each answer shows as a change of the reply.
    for (int i = 0; i <= turns; ++i) {
      const std::string tag = std::to_string(GetParam()) + "_" +
                              std::to_string(run) + "_" + std::to_string(i);
      const bool rule = i % 2 == 0;
      const std::string line = rule ? "#Cyes" + tag : "line" + tag;
      (rule ? taught : filed).push_back(line);
      term_.Type(line);
      term_.Enter();
      if (i == turns) {
        // The last line is cut off at a random moment of its turn.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        break;
      }
      ASSERT_TRUE(term_.WaitForText(
          8, Shown("\xBA") + (rule ? "Yapi!" : "Hello and welcome"), 10s))
          << term_.Text();
      answered.insert(line);
    }
    ::kill(pid, SIGKILL);
    ++kills;
    ASSERT_TRUE(WaitEnded()) << term_.Text();
    term_.Stop();
    CheckDurable(dir_, filed, taught, answered);
  }
  std::printf("seed %d: %d kills, %zu answered lines all on disk\n", GetParam(),
              kills, answered.size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomKillTest, ::testing::Range(1, 7));

// The kill forced between a rule's two writes: the second write of the run.
TEST_F(FaultTest, AKillBetweenARulesHalvesLeavesADirectoryThatRelearns) {
  if (!HaveCommand("strace")) GTEST_SKIP() << "strace is not installed";
  int status = 0;
  Shell("strace -o /dev/null true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "strace cannot trace here";
  Reset();
  Run("strace -f -o /dev/null -e trace=pwrite64 "
      "-e inject=pwrite64:signal=SIGKILL:when=2 " +
      kProgram);
  WaitForPrompt();
  term_.Type("#Cgood");
  term_.Enter();
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  // Killed after one half: no rule came of it.
  EXPECT_TRUE(dir_.Read("trans32.dat").empty() ||
              dir_.Read("tranh32.dat").size() ==
                  dir_.Read("trans32.dat").size() / 99);
  term_.Stop();

  Run(kProgram);
  WaitForPrompt();
  Say("#Cgood", "Yapi!");
  Say("hello", "Hello and welcome to Quorvin");
  // The rule taught again applies.
  Say("good", "Yapi!");
  term_.Type("#Fbye");
  term_.Enter();
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(dir_.Read("tranh32.dat"), (std::vector<uint8_t>{131, 133}));
  EXPECT_EQ(Texts(dir_.File("trans32.dat"), 99),
            (std::vector<std::string>{"good", "bye"}));
}

// Two copies in one directory, each fed a stream of lines and rules as fast
// as it takes them.
TEST_F(FaultTest, TwoCopiesAtFullSpeedLoseAndMixNothing) {
  Reset();
  std::string script[2];
  std::vector<std::string> filed, taught;
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < 150; ++i) {
      const std::string tag = std::to_string(copy) + "_" + std::to_string(i);
      if (i % 3 == 2) {
        taught.push_back("#Cr" + tag);
        script[copy] += "#Cr" + tag + "\n";
      } else {
        filed.push_back("copy" + tag + " says hello");
        script[copy] += "copy" + tag + " says hello\n";
      }
    }
    std::FILE* f =
        std::fopen(dir_.File("in" + std::to_string(copy)).c_str(), "w");
    std::fputs(script[copy].c_str(), f);
    std::fclose(f);
  }
  testing::TmuxTerminal second(dir_.path());
  Run(kProgram + " < in0");
  second.Start(kProgram + " < in1; echo $? > exit_status1; exec sleep 60");
  ASSERT_TRUE(WaitEnded(90s)) << term_.Text();
  ASSERT_TRUE(second.WaitFor([&] { return dir_.Exists("exit_status1"); }, 90s));
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("exit_status1"))), "0\n");
  std::set<std::string> all(filed.begin(), filed.end());
  all.insert(taught.begin(), taught.end());
  CheckDurable(dir_, filed, taught, all);
  EXPECT_EQ(Texts(dir_.File("brain32.dat"), 255).size(), filed.size());
  EXPECT_EQ(Texts(dir_.File("trans32.dat"), 99).size(), taught.size());
}

}  // namespace
}  // namespace quorvin
