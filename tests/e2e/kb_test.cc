// quorvin-kb beside the real program in a real terminal: a running
// conversation answers from what forget left, and the manual's examples do
// what they print.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/teach.h"
#include "../support/temp_dir.h"
#include "kill_points.h"
#include "program_fixture.h"
#include "store/config.h"
#include "store/journal.h"
#include "store/posix_file.h"
#include "tmux_terminal.h"

extern char** environ;

namespace quorvin {
namespace {

using namespace std::chrono_literals;
using testing::kProgram;
using testing::Quote;
using testing::Shell;
using testing::Shown;

const std::string kTool = QUORVIN_KB_BINARY;

// The persona every test starts from: a happy and a quit rule and a pattern,
// three remembered lines, one of them a secret.
void Teach(const std::string& dir) {
  PosixFileSystem fs(dir);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  CONFIG(fs, files);
  testing::TeachRules(files, {{"good boy", kHappyRule}, {"bye", kQuitRule}});
  for (const char* line : {"Bob is my friend", "my PIN is 4711", "I saw Bob"})
    PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255(line));
  CloseDataFiles(files);
}

class KbTerminalTest : public testing::ProgramFixture {
 protected:
  // A pattern rule that recalls the latest line holding a name.
  void AddPatternRule() {
    PosixFileSystem fs(dir_.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    RULESOBJECT rule;
    rule.TEXT.Assign("my name is #1");
    rule.KIND = kPatternRule;
    PUTREC(files, LASTREC(files, 1), rule);
  }
  int Tool(const std::string& args) {
    int status = -1;
    Shell(Quote(kTool) + " -C " + Quote(dir_.path()) + " " + args +
              " >/dev/null 2>&1",
          &status);
    return status;
  }
};

TEST_F(KbTerminalTest, TheRunningProgramAnswersFromWhatForgetLeft) {
  Teach(dir_.path());
  AddPatternRule();
  Run(kProgram);
  WaitForPrompt();
  Say("my name is Bob", "I saw Bob");

  ASSERT_EQ(Tool("forget rule 1"), 0);    // the quit rule "bye"
  ASSERT_EQ(Tool("forget memory 2"), 0);  // "I saw Bob"
  // The next lines are answered from the new files: the recall finds the
  // older line, and "bye" is no longer a quit rule but a line to remember.
  Say("my name is Bob", "Bob is my friend");
  Say("bye", "Hello and welcome to Quorvin");
  EXPECT_FALSE(dir_.Exists("exit_status")) << term_.Text();
  Say("good boy", "Yapi!");
}

TEST_F(KbTerminalTest, ASignalDuringARewriteWaitsUntilTheFileIsWhole) {
  int status = 0;
  Shell("command -v strace >/dev/null", &status);
  ASSERT_EQ(status, 0) << "strace is needed to signal the tool mid-write";
  Teach(dir_.path());
  // SIGTERM arrives at the first write of the rewrite, before the file is
  // cut to its new length.
  const std::string out = Shell(
      "strace -f -o /dev/null -e trace=pwrite64 "
      "-e inject=pwrite64:signal=SIGTERM:when=1 " +
          Quote(kTool) + " -C " + Quote(dir_.path()) + " forget memory 0",
      &status);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(out, "removed memory 0: Bob is my friend\n");
  std::vector<uint8_t> brain = dir_.Read("brain32.dat");
  ASSERT_EQ(brain.size(), 2u * 255);
  EXPECT_EQ(std::string(brain.begin() + 1, brain.begin() + 1 + brain[0]),
            "my PIN is 4711");
  EXPECT_EQ(std::string(brain.begin() + 256, brain.begin() + 256 + brain[255]),
            "I saw Bob");
}

TEST(KbFailureTest, AFailedRewriteSaysWhyAndClaimsNothing) {
  int status = 0;
  Shell("command -v strace >/dev/null", &status);
  ASSERT_EQ(status, 0) << "strace is needed to make a write fail";
  const struct {
    const char* forget;  // the memory forgotten
    const char* inject;  // the call that fails
    const char* file;    // the one named
    const char* why;
  } cases[] = {
      // The first memory: every record after it moves down. The first
      // write is the journal's, the second the file's.
      {"0", "pwrite64:error=ENOSPC:when=2", "brain32.dat",
       "No space left on device"},
      // The last: nothing moves, the file is only cut.
      {"2", "ftruncate:error=EIO", "brain32.dat", "Input/output error"},
      // No room for the journal: not a byte of the file is touched.
      {"0", "pwrite64:error=ENOSPC:when=1", "quorvin.journal",
       "No space left on device"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Teach(dir.path());
    const std::vector<uint8_t> brain = dir.Read("brain32.dat");
    // The leak check cannot run under a tracer, and says so.
    const std::string out =
        Shell("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e inject=" +
                  std::string(c.inject) + " " + Quote(kTool) + " -C " +
                  Quote(dir.path()) + " forget memory " + c.forget + " 2>" +
                  Quote(dir.File("err")),
              &status);
    EXPECT_EQ(status, 1) << c.inject;
    EXPECT_EQ(out, "") << c.inject;
    const std::vector<uint8_t> err = dir.Read("err");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "quorvin-kb: could not rewrite " + std::string(c.file) + ": " +
                  std::string(c.why) + "; nothing was changed\n");
    EXPECT_EQ(dir.Read("brain32.dat"), brain) << c.inject;
    // Where even undoing failed (every cut refused) the journal stays, and
    // the next command rolls it back before it reads.
    Shell(Quote(kTool) + " -C " + Quote(dir.path()) + " check", &status);
    EXPECT_EQ(status, 0) << c.inject;
    EXPECT_EQ(dir.Read("brain32.dat"), brain) << c.inject;
    EXPECT_FALSE(dir.Exists("quorvin.journal")) << c.inject;
  }
}

// Standard output that cannot take the output: a full device and a closed
// descriptor exit 1 with one line; a closed descriptor's number is never
// taken by a data file (which would get the output); a pipe nobody reads
// ends the tool by SIGPIPE, as it ends any filter.
TEST(KbOutputTest, OutputThatCannotBeWrittenIsAFailure) {
  const struct {
    const char* command;
    const char* redirect;
    std::string err;
    int more_memories = 0;
  } cases[] = {
      {"list", ">/dev/full",
       "quorvin-kb: standard output: No space left on device\n"},
      {"--help", ">/dev/full",
       "quorvin-kb: standard output: No space left on device\n"},
      {"export", ">/dev/full",
       "quorvin-kb: standard output: No space left on device\n"},
      {"list", ">&-", "quorvin-kb: standard output: Bad file descriptor\n"},
      {"forget memory 0", ">&-",
       "quorvin-kb: standard output: Bad file descriptor\n"},
      // More than the tool keeps before writing: it writes while the data
      // files are open.
      {"list memories", ">&-",
       "quorvin-kb: standard output: Bad file descriptor\n", 1000},
      {"list memories", ">/dev/full",
       "quorvin-kb: standard output: No space left on device\n", 1000},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Teach(dir.path());
    {
      PosixFileSystem fs(dir.path());
      FILESOBJECT files;
      OpenDataFiles(fs, files);
      for (int i = 0; i < c.more_memories; ++i)
        PUTREC(files.BRAINFILE, LASTREC(files, 2),
               Str255(std::string(200, 'a' + i % 26).c_str()));
      CloseDataFiles(files);
    }
    std::vector<std::vector<uint8_t>> before;
    for (const char* n : {"talk32.dat", "trans32.dat", "tranh32.dat"})
      before.push_back(dir.Read(n));
    int status = -1;
    Shell(Quote(kTool) + " -C " + Quote(dir.path()) + " " + c.command + " " +
              c.redirect + " 2>" + Quote(dir.File("err")),
          &status);
    EXPECT_EQ(status, 1) << c.command << " " << c.redirect;
    const std::vector<uint8_t> err = dir.Read("err");
    EXPECT_EQ(std::string(err.begin(), err.end()), c.err) << c.command;
    std::vector<std::vector<uint8_t>> after;
    for (const char* n : {"talk32.dat", "trans32.dat", "tranh32.dat"})
      after.push_back(dir.Read(n));
    EXPECT_EQ(after, before) << c.command << " " << c.redirect;
  }

  testing::TempDir dir;
  Teach(dir.path());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<std::string> args = {kTool, "-C", dir.path(), "list"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Whatever this process does with SIGPIPE, the tool gets the default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t child;
  ASSERT_EQ(::posix_spawn(&child, kTool.c_str(), &actions, &attr, argv.data(),
                          environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

// Signals are held back only while files are rewritten: an import still
// waiting for the rest of its input (a terminal, a slow pipe) ends at once.
TEST(KbSignalTest, AnImportStillReadingItsInputEndsAtASignal) {
  testing::TempDir dir;
  Teach(dir.path());
  const std::vector<uint8_t> brain = dir.Read("brain32.dat");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<std::string> args = {kTool, "-C", dir.path(), "import", "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child;
  ASSERT_EQ(::posix_spawn(&child, kTool.c_str(), &actions, nullptr, argv.data(),
                          environ),
            0);
  posix_spawn_file_actions_destroy(&actions);

  // Half a record: once the tool has taken it from the pipe it is reading
  // on, waiting for the rest.
  const std::string half = R"({"type":"memory","n":0,"text":"hel)";
  ASSERT_EQ(::write(pipe_fds[1], half.data(), half.size()),
            static_cast<ssize_t>(half.size()));
  int unread = 1;
  for (int i = 0; i < 1000 && unread > 0; ++i) {
    ASSERT_EQ(::ioctl(pipe_fds[0], FIONREAD, &unread), 0);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(unread, 0) << "the tool never read its input";
  ::kill(child, SIGTERM);

  // It must end with the pipe still open; only then is the pipe closed, so
  // that a tool that held the signal back ends too.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 500 && ended == 0; ++i) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  ::close(pipe_fds[1]);
  ::close(pipe_fds[0]);
  EXPECT_EQ(ended, child) << "the signal waited for the end of the input";
  if (ended == 0) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(dir.Read("brain32.dat"), brain);
}

// A rewrite still waiting for a conversation's lock has changed nothing, so
// a signal then ends it at once, and it never goes on to change anything.
TEST(KbSignalTest, ARewriteWaitingForALockEndsAtASignal) {
  testing::TempDir dir;
  Teach(dir.path());
  const std::vector<uint8_t> brain = dir.Read("brain32.dat");
  // brain32.dat's lock held here, as a conversation filing a line holds it.
  const int held = ::open(dir.File("brain32.dat").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto waiting_for_lock = [](pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos &&
          line.find(" " + std::to_string(pid) + " ") != std::string::npos)
        return true;
    return false;
  };

  std::vector<std::string> args = {kTool,    "-C",     dir.path(),
                                   "forget", "memory", "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child;
  ASSERT_EQ(::posix_spawn(&child, kTool.c_str(), nullptr, nullptr, argv.data(),
                          environ),
            0);
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = waiting_for_lock(child);
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(waiting) << "the tool never waited for the lock";
  ::kill(child, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 300 && ended == 0; ++i) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  // Only now is the lock given up: a tool that held the signal back would
  // get it and remove the record before it ended.
  ::close(held);
  EXPECT_EQ(ended, child) << "the signal waited for the lock";
  if (ended == 0) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(dir.Read("brain32.dat"), brain);
  EXPECT_FALSE(dir.Exists("quorvin.journal"));
}

// ---------------------------------------------------------------------------
// A rewrite killed at each system call that changes a file: whoever opens
// the directory next finds the files exactly as they were before it or
// exactly as it left them, never a mix, and no journal is left behind.

// Four rules of three kinds and four memories, so that forgetting the second
// of either moves every later record down; a greeting of its own.
void TeachFour(const std::string& dir) {
  Teach(dir);
  PosixFileSystem fs(dir);
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  testing::TeachRules(files,
                      {{"so sad", kSadRule}, {"my name is #1", kPatternRule}});
  PUTREC(files.BRAINFILE, LASTREC(files, 2), Str255("the last line"));
  PUTREC(files.TALKFILE, 0, Str255("Hi, it is me"));
  CloseDataFiles(files);
}

// A partial record at the end of brain32.dat alone: what check --repair cuts.
void TeachWithATail(const std::string& dir) {
  TeachFour(dir);
  std::ofstream(dir + "/brain32.dat", std::ios::binary | std::ios::app)
      << std::string(40, 'p');
}

// The same at the end of every file but tranh32.dat (whose records are one
// byte, always whole): three files mended as one.
void TeachWithTails(const std::string& dir) {
  TeachFour(dir);
  for (const char* name : {"brain32.dat", "trans32.dat", "talk32.dat"})
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::app)
        << std::string(40, 'p');
}

// The same with an export beside the files: a reply, two rules and two
// memories, which an import adds to three files as one.
void TeachWithAnExport(const std::string& dir) {
  TeachFour(dir);
  std::ofstream(dir + "/in.jsonl", std::ios::binary)
      << R"({"type":"reply","n":3,"text":"Hooray"})"
         "\n"
      << R"({"type":"rule","n":0,"kind":"happy","text":"good boy"})"
         "\n"
      << R"({"type":"rule","n":1,"kind":"pattern","text":"I like #1"})"
         "\n"
      << R"({"type":"memory","n":0,"text":"I like tea"})"
         "\n"
      << R"({"type":"memory","n":1,"text":"tea is hot"})"
         "\n";
}

struct KillCase {
  const char* name;
  void (*teach)(const std::string&);
  const char* command;  // the tool's arguments
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KbKillTest : public ::testing::TestWithParam<KillCase> {
 protected:
  // Kills the case's command at every point, opener running after each.
  void KillAll(const std::string& opener) {
    if (!testing::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
    const KillCase& c = GetParam();
    testing::TempDir dir;
    c.teach(dir.path());
    const std::vector<testing::KillPoint> points = testing::KillAtEveryChange(
        dir.path(), Quote(kTool) + " " + c.command + " >/dev/null", opener);
    // A journal's create, write and two syncs, a file's write, cut and sync
    // at the least.
    EXPECT_GE(points.size(), 7u);
    std::printf("%s: %s\n", c.name, testing::Summary(points).c_str());
  }
};

const KillCase kKillCases[] = {
    {"ForgetRule", TeachFour, "forget rule 1"},
    {"ForgetMemory", TeachFour, "forget memory 1"},
    {"RepairOneFile", TeachWithATail, "check --repair"},
    {"RepairThreeFiles", TeachWithTails, "check --repair"},
    {"ImportAcrossThreeFiles", TeachWithAnExport, "import in.jsonl"},
};

// Opened next by a conversation (a line that quits where the quit rule is
// still taught; its pass rolls back what the kill left) and then by check.
TEST_P(KbKillTest, AConversationThenCheckFindOldOrNew) {
  KillAll("printf 'bye\\n' | " + Quote(kProgram) + "; " + Quote(kTool) +
          " check");
}

// Opened next by check, which must roll back what the kill left before it
// reads.
TEST_P(KbKillTest, CheckFirstFindsOldOrNew) {
  KillAll(Quote(kTool) + " check");
}

INSTANTIATE_TEST_SUITE_P(Rewrites, KbKillTest, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A symbolic link under a data file's name, made by another user where the
// tests run as root, to a file of root's outside the directory: no rewrite
// follows it, and one that needs the file names it.
TEST(KbLinkTest, NoRewriteFollowsALink) {
  const struct {
    const char* file;
    const char* command;
    bool named;  // the command needs the file, and says why it cannot
  } cases[] = {
      {"brain32.dat", "forget memory 0", true},
      {"trans32.dat", "forget rule 0", true},
      {"tranh32.dat", "forget rule 0", true},
      {"talk32.dat", "forget memory 0", false},
      {"brain32.dat", "check --repair", true},
      {"trans32.dat", "check --repair", true},
      {"tranh32.dat", "check --repair", true},
      {"talk32.dat", "check --repair", true},
  };
  const std::vector<uint8_t> target_bytes = testing::Concat(
      {testing::Record("SECRET of root", 255), std::vector<uint8_t>(40, 'p')});
  const bool as_nobody = ::geteuid() == 0 && Shell("command -v setpriv") != "";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.command);
    testing::TempDir dir, target_dir;
    TeachFour(dir.path());
    // A partial record for the repair to cut.
    std::ofstream(dir.File("brain32.dat"), std::ios::binary | std::ios::app)
        << "ppp";
    ::chmod(dir.path().c_str(), 0777);
    target_dir.Write("target", target_bytes);
    std::filesystem::remove(dir.File(c.file));
    Shell("cd " + Quote(dir.path()) + " && " +
          (as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups "
                     : "") +
          "ln -s " + Quote(target_dir.File("target")) + " " + c.file);
    ASSERT_TRUE(std::filesystem::is_symlink(dir.File(c.file)));
    const testing::Ran ran =
        testing::RunIn(dir.path(), Quote(kTool) + " " + c.command);
    EXPECT_EQ(target_dir.Read("target"), target_bytes);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File(c.file)));
    EXPECT_EQ(std::filesystem::read_symlink(dir.File(c.file)),
              target_dir.File("target"));
    EXPECT_EQ((ran.out + ran.err).find("SECRET"), std::string::npos);
    if (c.named) {
      EXPECT_NE(ran.status, 0);
      EXPECT_NE((ran.out + ran.err)
                    .find(std::string(c.file) + ": not a regular file"),
                std::string::npos)
          << ran.out << ran.err;
    }
    EXPECT_FALSE(dir.Exists("quorvin.journal"));
  }
}

// Where the journal cannot be made (a directory its user may not write,
// though the files are writable) a rewrite changes nothing and says why.
// Root runs the tool as nobody, to whom the directory refuses; anyone else
// runs it as the owner of a directory of mode 0555.
TEST(KbJournalTest, ADirectoryThatTakesNoJournalRefusesTheRewrite) {
  const bool root = ::geteuid() == 0;
  if (root && Shell("command -v setpriv") == "")
    GTEST_SKIP() << "needs setpriv to run as a user the directory refuses";
  testing::TempDir dir;
  TeachFour(dir.path());
  for (const char* f :
       {"brain32.dat", "trans32.dat", "tranh32.dat", "talk32.dat"})
    ::chmod(dir.File(f).c_str(), 0666);
  ::chmod(dir.path().c_str(), 0555);
  const std::vector<uint8_t> brain = dir.Read("brain32.dat");
  const testing::Ran ran = testing::RunIn(
      dir.path(),
      (root ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") +
          Quote(kTool) + " forget memory 0");
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "quorvin-kb: could not rewrite quorvin.journal: Permission "
            "denied; nothing was changed\n");
  EXPECT_EQ(dir.Read("brain32.dat"), brain);
  EXPECT_FALSE(dir.Exists("quorvin.journal"));
}

// ---------------------------------------------------------------------------
// A journal planted by another user where anyone may create files (a sticky
// directory open to all): whatever it holds, and whatever it is, no program
// obeys or removes it, the victim's files stay byte for byte, and each
// program says whose it is.

// The kernel's guards on files of others in sticky directories, set for the
// test's time where they may be set, and put back after.
class StickyGuards {
 public:
  StickyGuards() {
    for (int i = 0; i < 2; ++i) was_[i] = Read(kNames[i]);
  }
  ~StickyGuards() {
    for (int i = 0; i < 2; ++i)
      if (!was_[i].empty()) Write(kNames[i], was_[i]);
  }
  // Sets both to v; false where they cannot be set (then they stay).
  bool Set(const std::string& v) {
    return Write(kNames[0], v) && Write(kNames[1], v);
  }

 private:
  static constexpr const char* kNames[2] = {"/proc/sys/fs/protected_regular",
                                            "/proc/sys/fs/protected_fifos"};
  static std::string Read(const char* path) {
    std::ifstream in(path);
    std::string v;
    in >> v;
    return v;
  }
  static bool Write(const char* path, const std::string& v) {
    std::ofstream out(path);
    out << v << "\n";
    out.close();
    return !out.fail() && Read(path) == v;
  }
  std::string was_[2];
};

struct PlantedJournal {
  const char* name;
  // The journal's bytes, given the victim's directory (for its files'
  // inode numbers), or none for a plant that is not a file of bytes.
  std::vector<uint8_t> (*bytes)(const std::string& dir);
  // What the attacker runs in the directory; $SRC is the crafted file.
  const char* plant;
};

uint64_t InodeOf(const std::string& path, uint64_t* device) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  *device = st.st_dev;
  return st.st_ino;
}

JournalEntry Over(const std::string& dir, uint8_t file, uint64_t size,
                  uint64_t from, std::vector<uint8_t> bytes) {
  JournalEntry e{file, true, size, from, std::move(bytes)};
  e.inode = InodeOf(dir + "/" + kDataFiles[file].name, &e.device);
  return e;
}

std::vector<uint8_t> AttackersReplies(const std::string& dir) {
  std::vector<uint8_t> replies;
  for (int i = 0; i < 5; ++i) {
    const std::vector<uint8_t> r =
        testing::Record("the attacker says " + std::to_string(i), 255);
    replies.insert(replies.end(), r.begin(), r.end());
  }
  return EncodeJournal({Over(dir, kTalkFile, 1275, 0, replies)});
}

const PlantedJournal kPlanted[] = {
    {"TheFiveRepliesOverwritten", AttackersReplies, "cp $SRC quorvin.journal"},
    {"AllFourFilesRemoved",
     [](const std::string&) {
       return EncodeJournal({{kBrainFile, false, 0, 0, {}},
                             {kTransFile, false, 0, 0, {}},
                             {kTranhFile, false, 0, 0, {}},
                             {kTalkFile, false, 0, 0, {}}});
     },
     "cp $SRC quorvin.journal"},
    {"OneFileRemoved",
     [](const std::string&) {
       return EncodeJournal({{kBrainFile, false, 0, 0, {}}});
     },
     "cp $SRC quorvin.journal"},
    {"BrainGrownToATebibyte",
     [](const std::string& dir) {
       return EncodeJournal(
           {Over(dir, kBrainFile, uint64_t{1} << 40, uint64_t{1} << 40, {})});
     },
     "cp $SRC quorvin.journal"},
    {"KindsCutSoEveryRuleTakesAnother",
     [](const std::string& dir) {
       return EncodeJournal(
           {Over(dir, kTranhFile, 3, 0, {kQuitRule, kQuitRule, kQuitRule})});
     },
     "cp $SRC quorvin.journal"},
    {"SizesOfTwoToThe63",
     [](const std::string& dir) {
       return EncodeJournal(
           {Over(dir, kBrainFile, uint64_t{1} << 63, uint64_t{1} << 63, {})});
     },
     "cp $SRC quorvin.journal"},
    {"ASymbolicLink", nullptr, "ln -s talk32.dat quorvin.journal"},
    {"AFifo", nullptr, "mkfifo quorvin.journal"},
    {"ADirectory", nullptr, "mkdir quorvin.journal"},
    {"Unreadable", AttackersReplies,
     "cp $SRC quorvin.journal && chmod 000 quorvin.journal"},
    {"LargerThanAnyJournal", nullptr, "truncate -s 1T quorvin.journal"},
};

class PlantedJournalTest : public ::testing::TestWithParam<PlantedJournal> {};

TEST_P(PlantedJournalTest, NoProgramObeysOrRemovesIt) {
  if (::geteuid() != 0 || Shell("command -v setpriv") == "")
    GTEST_SKIP() << "needs root and setpriv to plant a file as another user";
  const PlantedJournal& c = GetParam();
  const std::string line =
      "quorvin.journal is owned by nobody (uid 65534), not you or the files' "
      "owner: not rolled back; nothing read or written";
  StickyGuards guards;
  for (const char* setting : {"0", "1", "2"}) {
    // Where the guards cannot be set, the one run is under what is set.
    const bool set = guards.Set(setting);
    SCOPED_TRACE(set ? std::string("protected_regular and _fifos ") + setting
                     : std::string("the guards as they are"));
    testing::TempDir dir, attacker;
    TeachFour(dir.path());
    ::chmod(dir.path().c_str(), 01777);
    ::chmod(attacker.path().c_str(), 0755);
    if (c.bytes != nullptr) {
      attacker.Write("journal", c.bytes(dir.path()));
      ::chmod(attacker.File("journal").c_str(), 0644);
    }
    Shell("cd " + Quote(dir.path()) +
          " && SRC=" + Quote(attacker.File("journal")) +
          " setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
          Quote(c.plant));
    struct stat planted;
    ASSERT_EQ(::lstat(dir.File("quorvin.journal").c_str(), &planted), 0);
    ASSERT_EQ(planted.st_uid, 65534u);
    const testing::DataFilesState before = testing::TakeState(dir.path());

    const testing::Ran talk = testing::RunIn(
        dir.path(), "printf 'hello\\nmy name is Bob\\n' | " + Quote(kProgram));
    EXPECT_EQ(talk.status, 1);
    EXPECT_NE(
        talk.err.find("quorvin: quorvin.journal: not yours (uid 65534)\n"),
        std::string::npos)
        << talk.err;
    EXPECT_NE(talk.err.find("quorvin: " + line + "\n"), std::string::npos)
        << talk.err;
    EXPECT_EQ(talk.out.find("Hi, it is me"), std::string::npos) << talk.out;

    const testing::Ran check =
        testing::RunIn(dir.path(), Quote(kTool) + " check");
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, "quorvin-kb: " + line + "\n");
    EXPECT_EQ(check.out, "");

    const testing::Ran forget =
        testing::RunIn(dir.path(), Quote(kTool) + " forget memory 0");
    EXPECT_EQ(forget.status, 2);
    EXPECT_EQ(forget.err, "quorvin-kb: " + line + "\n");

    const testing::Ran reset =
        testing::RunIn(dir.path(), Quote(kProgram) + " -c </dev/null");
    EXPECT_EQ(reset.status, 1);
    EXPECT_NE(reset.err.find("quorvin: " + line + "\n"), std::string::npos)
        << reset.err;
    for (const testing::Ran* ran : {&talk, &check, &forget, &reset})
      EXPECT_EQ(ran->err.find("Unknown error"), std::string::npos) << ran->err;

    EXPECT_EQ(testing::TakeState(dir.path()), before)
        << testing::Describe(testing::TakeState(dir.path()));
    struct stat after;
    ASSERT_EQ(::lstat(dir.File("quorvin.journal").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_size, planted.st_size);
    if (!set) break;
  }
}

// Planted before the victim's first run: nothing is set up beside it, and
// the run fails, saying whose it is.
TEST(PlantedJournalTest, AFirstRunBesideItMakesNothing) {
  if (::geteuid() != 0 || Shell("command -v setpriv") == "")
    GTEST_SKIP() << "needs root and setpriv to plant a file as another user";
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 01777);
  Shell("cd " + Quote(dir.path()) +
        " && setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c "
        "'echo x >quorvin.journal'");
  const testing::Ran talk =
      testing::RunIn(dir.path(), "printf 'hello\\n' | " + Quote(kProgram));
  EXPECT_EQ(talk.status, 1);
  EXPECT_NE(talk.err.find("quorvin: quorvin.journal is owned by nobody (uid "
                          "65534), not you or the files' owner: not rolled "
                          "back; nothing read or written\n"),
            std::string::npos)
      << talk.err;
  EXPECT_EQ(talk.err.find("Unknown error"), std::string::npos) << talk.err;
  EXPECT_EQ(testing::TakeState(dir.path()), testing::DataFilesState{});
  EXPECT_TRUE(dir.Exists("quorvin.journal"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedJournalTest,
                         ::testing::ValuesIn(kPlanted), [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The user's own name under the journal's that is no journal of the
// program's: never removed, never followed, and named with its real reason
// by both programs.
TEST(KbJournalTest, AJournalThatIsNoneOfOursIsNamedWithItsReason) {
  const struct {
    const char* plant;
    const char* reason;
  } cases[] = {
      {"ln -s talk32.dat quorvin.journal", "not a regular file"},
      {"ln -s /nowhere quorvin.journal", "not a regular file"},
      {"mkfifo quorvin.journal", "not a regular file"},
      {"mkdir quorvin.journal", "Is a directory"},
      {"truncate -s 30M quorvin.journal", "not a journal this program wrote"},
      // Someone's link to a file of the user's, a journal or not.
      {"mkdir keep && cp talk32.dat keep && ln keep/talk32.dat quorvin.journal",
       "not a journal this program wrote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plant);
    testing::TempDir dir;
    TeachFour(dir.path());
    Shell("cd " + Quote(dir.path()) + " && " + c.plant);
    const testing::DataFilesState before = testing::TakeState(dir.path());
    const std::string line = std::string("quorvin.journal: ") + c.reason +
                             ": not rolled back; nothing read or written\n";
    const testing::Ran talk =
        testing::RunIn(dir.path(), "printf 'hello\\n' | " + Quote(kProgram));
    EXPECT_EQ(talk.status, 1);
    EXPECT_NE(talk.err.find("quorvin: " + line), std::string::npos) << talk.err;
    EXPECT_EQ(talk.err.find("Unknown error"), std::string::npos) << talk.err;
    const testing::Ran check =
        testing::RunIn(dir.path(), Quote(kTool) + " check");
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, "quorvin-kb: " + line);
    EXPECT_EQ(testing::TakeState(dir.path()), before);
    struct stat st;
    EXPECT_EQ(::lstat(dir.File("quorvin.journal").c_str(), &st), 0);
  }
}

// The tool run with args in dir and killed at its first ftruncate: after
// its journal is whole, before the files are cut.
testing::Ran KilledAtItsFirstCut(const std::string& dir,
                                 const std::string& args) {
  return testing::RunIn(
      dir,
      "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=ftruncate "
      "-e inject=ftruncate:signal=SIGKILL:when=1 " +
          Quote(kTool) + " " + args);
}

// A forget killed half way, then a backup moved over brain32.dat: the next
// program, the tool or a conversation, rolls back only onto the files the
// journal was written for, so the backup stays as it is and is named; the
// other files are mended, and the run is no success.
TEST(KbJournalTest, ABackupMovedOverAHalfRewrittenFileIsLeftAndNamed) {
  if (!testing::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  struct NextProgram {
    std::string command;
    std::string said;  // on standard error, at least once
  };
  const std::string line =
      "brain32.dat: replaced since a rewrite was cut short; its old bytes "
      "were not put back\n";
  const NextProgram next[] = {
      {Quote(kTool) + " stats", "quorvin-kb: " + line},
      // Said at the start and again at the end.
      {"printf 'the next line\\n' | " + Quote(testing::kProgram),
       "quorvin: " + line + "quorvin: " + line},
  };
  for (const NextProgram& p : next) {
    SCOPED_TRACE(p.command);
    testing::TempDir dir, backup;
    TeachFour(dir.path());
    const testing::DataFilesState before = testing::TakeState(dir.path());
    const std::vector<uint8_t> restored =
        testing::Record("the backup's one line", 255);
    backup.Write("brain32.dat", restored);
    // Killed with the rules moved down and the files not yet cut.
    const testing::Ran killed =
        KilledAtItsFirstCut(dir.path(), "forget --match my");
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_TRUE(dir.Exists("quorvin.journal"));
    Shell("mv " + Quote(backup.File("brain32.dat")) + " " +
          Quote(dir.File("brain32.dat")));
    const testing::Ran ran = testing::RunIn(dir.path(), p.command);
    // The files are neither old nor new: no success is claimed.
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find(p.said), std::string::npos) << ran.err;
    EXPECT_FALSE(dir.Exists("quorvin.journal"));
    std::vector<uint8_t> brain = dir.Read("brain32.dat");
    ASSERT_GE(brain.size(), restored.size());
    EXPECT_TRUE(std::equal(restored.begin(), restored.end(), brain.begin()));
    testing::DataFilesState now = testing::TakeState(dir.path());
    now.files[kBrainFile] = before.files[kBrainFile];
    EXPECT_EQ(now, before) << testing::Describe(now);
  }
}

// A list started while a forget commits (its journal's removal slowed, its
// locks held): the list's recovery waits for every lock, so it finds no
// journal, rolls nothing back, and shows what the forget left; the forget's
// word holds.
TEST(KbJournalTest, AListDuringAForgetsCommitRollsNothingBack) {
  if (!testing::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  testing::TempDir dir;
  Teach(dir.path());
  Shell("cd " + Quote(dir.path()) +
        " && (ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e "
        "trace=unlink,unlinkat -e "
        "inject=unlink,unlinkat:delay_enter=1500000 " +
        Quote(kTool) +
        " forget memory 1 >forget.out 2>forget.err; echo $? >forget.status) "
        ">/dev/null 2>&1 &");
  // In its commit: the journal is there until the slowed removal ends.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!dir.Exists("quorvin.journal") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(dir.Exists("quorvin.journal"));
  const testing::Ran list = testing::RunIn(dir.path(), Quote(kTool) + " list");
  while (!dir.Exists("forget.status") &&
         std::chrono::steady_clock::now() < until + 10s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Shell("cat " + Quote(dir.File("forget.status"))), "0\n");
  EXPECT_EQ(Shell("cat " + Quote(dir.File("forget.out"))),
            "removed memory 1: my PIN is 4711\n");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.find("4711"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("memory 1: I saw Bob\n"), std::string::npos)
      << list.out;
  const std::vector<uint8_t> brain = dir.Read("brain32.dat");
  ASSERT_EQ(brain.size(), 2u * 255);
  EXPECT_EQ(brain, testing::Concat({testing::Record("Bob is my friend", 255),
                                    testing::Record("I saw Bob", 255)}));
  EXPECT_FALSE(dir.Exists("quorvin.journal"));
}

// A reset started while a forget holds the files: it waits, then leaves the
// fresh files exactly, whatever the forget had read.
TEST(KbResetTest, AResetDuringAForgetWaitsAndLeavesTheFreshFiles) {
  if (!testing::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  testing::TempDir dir, fresh;
  TeachFour(dir.path());
  testing::RunIn(fresh.path(), Quote(kProgram) + " -c </dev/null >/dev/null");
  // The forget stops for a second and a half at its first write, the
  // journal's, with every lock held; the reset starts once the journal is
  // there.
  const testing::Ran ran = testing::RunIn(
      dir.path(),
      "( ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=pwrite64 "
      "-e inject=pwrite64:delay_enter=1500000:when=1 " +
          Quote(kTool) +
          " forget memory 1 >forget.out; echo $? >forget.status ) & "
          "i=0; while [ ! -e quorvin.journal ] && [ $i -lt 1000 ]; do "
          "sleep 0.01; i=$((i+1)); done; "
          "[ -e forget.status ] && echo 'the forget ended first'; " +
          Quote(kProgram) +
          " -c </dev/null >/dev/null; echo $? >reset.status; "
          "[ -e forget.status ] || echo 'the reset did not wait'; wait");
  EXPECT_EQ(ran.out, "");
  const std::vector<uint8_t> forget_status = dir.Read("forget.status");
  EXPECT_EQ(std::string(forget_status.begin(), forget_status.end()), "0\n");
  const std::vector<uint8_t> forget_out = dir.Read("forget.out");
  EXPECT_EQ(std::string(forget_out.begin(), forget_out.end()),
            "removed memory 1: my PIN is 4711\n");
  const std::vector<uint8_t> reset_status = dir.Read("reset.status");
  EXPECT_EQ(std::string(reset_status.begin(), reset_status.end()), "0\n");
  const testing::DataFilesState got = testing::TakeState(dir.path());
  EXPECT_EQ(got, testing::TakeState(fresh.path())) << testing::Describe(got);
  ASSERT_TRUE(got.files[3].has_value());
  EXPECT_EQ(got.files[3]->size(), 1275u);
  EXPECT_TRUE(got.files[0]->empty() && got.files[1]->empty() &&
              got.files[2]->empty());
  EXPECT_FALSE(dir.Exists("quorvin.journal"));
  const testing::Ran check =
      testing::RunIn(dir.path(), Quote(kTool) + " check");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "no problems\n");
}

// A journal left by a forget killed half way, found by a conversation
// started afterwards: it answers from the files as they were and the
// journal is gone.
TEST_F(KbTerminalTest, AConversationRollsBackAKilledForget) {
  if (!testing::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Teach(dir_.path());
  AddPatternRule();
  const std::vector<uint8_t> brain = dir_.Read("brain32.dat");
  // Killed with the memories moved down over "Bob is my friend" and the
  // file not yet cut.
  const testing::Ran killed =
      KilledAtItsFirstCut(dir_.path(), "forget memory 0");
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_TRUE(dir_.Exists("quorvin.journal"));
  ASSERT_NE(dir_.Read("brain32.dat"), brain);

  Run(kProgram);
  WaitForPrompt();
  // Only the old memories hold "friend".
  Say("my name is friend", "Bob is my friend");
  EXPECT_FALSE(dir_.Exists("quorvin.journal"));
  term_.Type("bye");
  term_.Enter();
  ASSERT_TRUE(WaitEnded(10s)) << term_.Text();
  EXPECT_EQ(dir_.Read("brain32.dat"), brain);
  int status = -1;
  EXPECT_EQ(
      Shell(Quote(kTool) + " -C " + Quote(dir_.path()) + " check", &status),
      "no problems\n");
  EXPECT_EQ(status, 0);
}

// The same for a reset killed after it wrote the fresh replies: the
// conversation greets as the old persona did, and nothing of the journal is
// left once it has.
TEST_F(KbTerminalTest, AConversationGreetsFromARolledBackReset) {
  if (!testing::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  TeachFour(dir_.path());
  const testing::DataFilesState before = testing::TakeState(dir_.path());
  // The fourth cut is talk32.dat's, after its fresh replies were written.
  const testing::Ran killed = testing::RunIn(
      dir_.path(),
      "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=ftruncate "
      "-e inject=ftruncate:signal=SIGKILL:when=4 " +
          Quote(kProgram) + " -c </dev/null >/dev/null");
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_TRUE(dir_.Exists("quorvin.journal"));

  Run(kProgram);
  ASSERT_TRUE(term_.WaitForText(8, Shown("\xBA") + "Hi, it is me", 10s))
      << term_.Text();
  EXPECT_FALSE(dir_.Exists("quorvin.journal"));
  Say("good boy", "Yapi!");
  term_.Type("bye");
  term_.Enter();
  ASSERT_TRUE(WaitEnded(10s)) << term_.Text();
  EXPECT_EQ(testing::TakeState(dir_.path()), before);
}

// Every data file's bytes in dir.
std::vector<std::vector<uint8_t>> Files(const testing::TempDir& dir) {
  std::vector<std::vector<uint8_t>> all;
  for (const char* n :
       {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
    all.push_back(dir.Read(n));
  return all;
}

// The real tool run twice on one export: the second run finds everything
// in place and changes no byte, and both leave the exported persona.
TEST(KbImportTest, TheRealToolRunTwiceLeavesWhatOnceLeaves) {
  testing::TempDir source;
  Teach(source.path());
  const std::string backup = source.File("persona.jsonl");
  int status = -1;
  Shell(
      Quote(kTool) + " -C " + Quote(source.path()) + " export " + Quote(backup),
      &status);
  ASSERT_EQ(status, 0);
  const auto persona = Files(source);
  const struct {
    const char* name;
    bool changed;  // taught and forgotten since, else freshly reset
    std::string args;
    std::string first, second;
  } cases[] = {
      {"into a reset directory", false, "import",
       "imported 0 replies, 2 rules, 3 memories (skipped 5 already held)\n",
       "imported 0 replies, 0 rules, 0 memories (skipped 10 already held)\n"},
      {"over a changed persona", true, "import --replace",
       "replaced everything: imported 5 replies, 2 rules, 3 memories\n",
       "replaced everything: imported 5 replies, 2 rules, 3 memories\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string tool = Quote(kTool) + " -C " + Quote(dir.path()) + " ";
    Shell("cd " + Quote(dir.path()) + " && " + Quote(kProgram) +
              " -c </dev/null >/dev/null 2>&1",
          &status);
    ASSERT_EQ(status, 0) << c.name;
    if (c.changed) {
      Teach(dir.path());
      Shell(tool + "forget memory 1 >/dev/null", &status);
      ASSERT_EQ(status, 0) << c.name;
      Shell(
          "printf '%s\\n' '{\"type\":\"reply\",\"n\":2,\"text\":\"Hush\"}' "
          "'{\"type\":\"memory\",\"n\":0,\"text\":\"new\"}' | " +
              tool + "import - >/dev/null",
          &status);
      ASSERT_EQ(status, 0) << c.name;
      ASSERT_NE(Files(dir), persona) << c.name;
    }
    EXPECT_EQ(Shell(tool + c.args + " " + Quote(backup) + " 2>&1", &status),
              c.first)
        << c.name;
    EXPECT_EQ(status, 0) << c.name;
    const auto once = Files(dir);
    EXPECT_EQ(once, persona) << c.name;
    EXPECT_EQ(Shell(tool + c.args + " " + Quote(backup) + " 2>&1", &status),
              c.second)
        << c.name;
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(Files(dir), once) << c.name;
    EXPECT_EQ(Shell(tool + "check 2>&1", &status), "no problems\n") << c.name;
  }
}

// The flock calls a traced run made, in order, as strace logged them:
// "flock(5, LOCK_EX)".
std::vector<std::string> Flocks(const std::vector<uint8_t>& log) {
  std::vector<std::string> out;
  std::istringstream lines(std::string(log.begin(), log.end()));
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("flock(", 0) == 0) out.push_back(l.substr(0, l.find(')') + 1));
  return out;
}

// A copy of the tool running "import INPUT" (a quoted path) in dir, stopped
// by its tracer once it has checked the files and let them go, right before
// its rewrite takes the locks. alone, made as dir is, is where the same
// import runs traced first, to find that point: the lock let go right
// before the rewrite's locks, which it takes together, one after the other.
// *shell is the tracer's shell, *tool the stopped copy; its output goes to
// dir's file "first".
void StopAnImportAfterItsCheck(const testing::TempDir& dir,
                               const testing::TempDir& alone,
                               const std::string& input, pid_t* shell,
                               pid_t* tool) {
  int status = -1;
  Shell("command -v strace >/dev/null", &status);
  ASSERT_EQ(status, 0) << "strace is needed to stop the tool between steps";
  // ptrace keeps the leak check from running; leaks are checked untraced.
  const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -o ";
  Shell(traced + Quote(alone.File("log")) + " -e trace=flock " + Quote(kTool) +
            " -C " + Quote(alone.path()) + " import " + input + " >/dev/null",
        &status);
  const std::vector<std::string> flocks = Flocks(alone.Read("log"));
  size_t checked = 0;
  for (size_t i = 1; i + 1 < flocks.size() && checked == 0; ++i)
    if (flocks[i - 1].find("LOCK_UN") != std::string::npos &&
        flocks[i].find("LOCK_SH") != std::string::npos &&
        flocks[i + 1].find("LOCK_EX") != std::string::npos)
      checked = i;  // the number of the flock before, counted from 1
  ASSERT_GT(checked, 0u) << ::testing::PrintToString(flocks);

  const std::string first =
      traced + Quote(dir.File("log")) +
      " -e trace=flock -e inject=flock:signal=SIGSTOP:when=" +
      std::to_string(checked) + " sh -c 'echo $$ > " + Quote(dir.File("pid")) +
      "; exec \"$0\" \"$@\"' " + Quote(kTool) + " -C " + Quote(dir.path()) +
      " import " + input + " > " + Quote(dir.File("first")) + " 2>&1";
  std::vector<std::string> args = {"/bin/sh", "-c", first};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(
      ::posix_spawn(shell, "/bin/sh", nullptr, nullptr, argv.data(), environ),
      0);
  const auto stopped = [&] {
    const std::vector<uint8_t> log = dir.Read("log");
    return std::string(log.begin(), log.end()).find("stopped by SIGSTOP") !=
           std::string::npos;
  };
  for (int i = 0; i < 1000 && !stopped(); ++i)
    std::this_thread::sleep_for(10ms);
  const std::vector<uint8_t> pid_bytes = dir.Read("pid");
  *tool = std::atoi(std::string(pid_bytes.begin(), pid_bytes.end()).c_str());
  ASSERT_TRUE(stopped() && *tool > 0) << "the first copy never stopped";
}

// Another copy imports the same export while one that has already checked
// the files waits before its rewrite: what counts as held is decided again
// on the files the rewrite reads, so the export is added once.
TEST(KbImportTest, WhatIsHeldIsDecidedUnderTheRewritesLocks) {
  std::string lines;
  for (int i = 0; i < 20; ++i)
    lines += R"({"type":"memory","n":0,"text":"line )" + std::to_string(i) +
             "\"}\n" + R"({"type":"rule","n":0,"kind":"sad","text":"rule )" +
             std::to_string(i) + "\"}\n";
  lines += R"({"type":"end"})"
           "\n";
  testing::TempDir dir, alone;
  dir.Write("more.jsonl", std::vector<uint8_t>(lines.begin(), lines.end()));
  const std::string input = Quote(dir.File("more.jsonl"));
  Teach(alone.path());
  Teach(dir.path());
  pid_t shell = 0, tool = 0;
  StopAnImportAfterItsCheck(dir, alone, input, &shell, &tool);
  if (HasFatalFailure()) return;

  // The second copy imports it all meanwhile.
  int status = -1;
  EXPECT_EQ(Shell(Quote(kTool) + " -C " + Quote(dir.path()) + " import " +
                      input + " 2>&1",
                  &status),
            "imported 0 replies, 20 rules, 20 memories (skipped 0 already "
            "held)\n");
  EXPECT_EQ(status, 0);
  ::kill(tool, SIGCONT);
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<uint8_t> said = dir.Read("first");
  EXPECT_EQ(std::string(said.begin(), said.end()),
            "imported 0 replies, 0 rules, 0 memories (skipped 40 already "
            "held)\n");
  EXPECT_EQ(Files(dir), Files(alone));
}

// The record limit reached inside the rewrite: another copy appended
// between the import's check and its rewrite, so that what it would add no
// longer fits. Nothing of it is written, the reply and the rule no more
// than the memory, and it says so.
TEST(KbImportTest, ALimitReachedInsideTheRewriteWritesNothing) {
  const std::string lines = R"({"type":"reply","n":1,"text":"changed"})"
                            "\n"
                            R"({"type":"rule","n":0,"kind":"sad","text":"new"})"
                            "\n"
                            R"({"type":"memory","n":0,"text":"one more"})"
                            "\n"
                            R"({"type":"end"})"
                            "\n";
  testing::TempDir dir, alone;
  dir.Write("in.jsonl", std::vector<uint8_t>(lines.begin(), lines.end()));
  const std::string input = Quote(dir.File("in.jsonl"));
  // Room for one more memory.
  for (const testing::TempDir* d : {&dir, &alone}) {
    Teach(d->path());
    std::vector<uint8_t> brain = d->Read("brain32.dat");
    brain.resize(size_t{32766} * 255, ' ');
    d->Write("brain32.dat", brain);
  }
  pid_t shell = 0, tool = 0;
  StopAnImportAfterItsCheck(dir, alone, input, &shell, &tool);
  if (HasFatalFailure()) return;

  // Another copy takes the last record meanwhile, as a conversation does.
  {
    PosixFileSystem fs(dir.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    ASSERT_TRUE(AppendRecord(files.BRAINFILE, Str255("said meanwhile")).ok());
    CloseDataFiles(files);
  }
  const auto appended = Files(dir);
  ::kill(tool, SIGCONT);
  int status = -1;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::vector<uint8_t> said = dir.Read("first");
  EXPECT_EQ(std::string(said.begin(), said.end()),
            "quorvin-kb: importing would take brain32.dat past 32767 records "
            "(32767 + 1), another copy appended meanwhile; nothing was "
            "written\n");
  EXPECT_EQ(Files(dir), appended);
  EXPECT_FALSE(dir.Exists("quorvin.journal"));
}

// The examples of quorvin-kb(1): each "$ " line of an example block with the
// lines after it as what it prints.
struct Example {
  std::string command;
  std::string output;
};

std::vector<Example> ManExamples(const std::string& page) {
  std::ifstream in(page);
  std::vector<Example> out;
  bool in_section = false, in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) in_section = line == ".SH EXAMPLES";
    if (!in_section) continue;
    if (line == ".EX") in_block = true;
    if (line == ".EE") in_block = false;
    if (!in_block || line == ".EX") continue;
    for (size_t at; (at = line.find("\\-")) != std::string::npos;)
      line.replace(at, 2, "-");
    if (line.rfind("$ ", 0) == 0)
      out.push_back({line.substr(2), ""});
    else if (!out.empty())
      out.back().output += line + "\n";
  }
  return out;
}

TEST_F(KbTerminalTest, TheManualsExamplesWorkAsPrinted) {
  const std::vector<Example> examples = ManExamples(QUORVIN_KB_MAN_PAGE);
  ASSERT_GE(examples.size(), 3u);
  const std::string home = dir_.path();
  std::filesystem::create_directories(home + "/bin");
  std::filesystem::create_directories(home + "/persona");
  std::filesystem::create_symlink(kProgram, home + "/bin/quorvin");
  std::filesystem::create_symlink(kTool, home + "/bin/quorvin-kb");
  Teach(home + "/persona");

  // One shell runs them all in order, as typed; each one's output goes to
  // a file of its own. The conversation program gets the terminal.
  std::ostringstream script;
  script << "export HOME=" << Quote(home) << "\n"
         << "export PATH=\"$HOME/bin:$PATH\"\ncd \"$HOME/persona\"\n";
  for (size_t i = 0; i < examples.size(); ++i) {
    const std::string& c = examples[i].command;
    if (c.rfind("quorvin ", 0) == 0)
      script << c << "\n";
    else
      script << "{ " << c << "\n} > \"$HOME/out" << i << "\" 2>&1\n";
  }
  script << "echo done > \"$HOME/finished\"\n";
  std::ofstream(home + "/examples.sh") << script.str();
  term_.Start("sh examples.sh; exec sleep 60");
  ASSERT_TRUE(term_.WaitFor([&] { return dir_.Exists("finished"); }, 30s))
      << term_.Text();

  for (size_t i = 0; i < examples.size(); ++i) {
    if (examples[i].command.rfind("quorvin ", 0) == 0) continue;
    std::vector<uint8_t> got = dir_.Read("out" + std::to_string(i));
    EXPECT_EQ(std::string(got.begin(), got.end()), examples[i].output)
        << "$ " << examples[i].command;
  }
}

// A run of a program with its standard streams on files, and the most
// memory it held resident.
struct Measured {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
  long max_resident_kib = 0;
};

Measured RunIn(const testing::TempDir& dir,
               const std::vector<std::string>& argv,
               const std::string& input_file = "/dev/null") {
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, input_file.c_str(), O_RDONLY, 0);
  const std::string out = dir.File("run.out"), err = dir.File("run.err");
  posix_spawn_file_actions_addopen(&io, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&io, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  Measured r;
  pid_t pid = 0;
  if (::posix_spawn(&pid, pointers[0], &io, nullptr, pointers.data(),
                    environ) != 0)
    return r;
  posix_spawn_file_actions_destroy(&io);
  int status = 0;
  struct rusage usage = {};
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.max_resident_kib = usage.ru_maxrss;
  const std::vector<uint8_t> o = dir.Read("run.out"), e = dir.Read("run.err");
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

// A data file of a tebibyte (sparse, as `truncate -s 1T` makes it): check,
// stats and list read up to its record limit only, in bounded memory, and
// say how much lies past; the repair and the reset cut it; every other
// command refuses it, naming the repair, and changes nothing.
TEST(KbSizeTest, AFileOfATebibyteIsSeenMendedOrRefused) {
  testing::TempDir dir;
  Teach(dir.path());
  const std::string d = dir.path();
  const uint64_t tebibyte = uint64_t{1} << 40;
  const uint64_t past = tebibyte - uint64_t{32767} * 255;
  const std::string past_line = "brain32.dat: " + std::to_string(past) +
                                " bytes past its 32767 records, which the "
                                "program never reads";
  std::filesystem::resize_file(dir.File("brain32.dat"), tebibyte);
  const std::string export_file = dir.File("in.jsonl");
  dir.Write("in.jsonl", {});
  {
    std::ofstream(export_file) << R"({"type":"memory","n":0,"text":"new"})"
                                  "\n"
                               << R"({"type":"end"})"
                                  "\n";
  }
  const auto others = [&] {
    return std::vector<std::vector<uint8_t>>{dir.Read("talk32.dat"),
                                             dir.Read("trans32.dat"),
                                             dir.Read("tranh32.dat")};
  };
  const auto before = others();

  const struct {
    std::vector<std::string> args;
    int status;
    std::string shown;  // in its output or on its standard error
  } looks[] = {
      {{"check"}, 1, past_line + "\n"},
      {{"stats"}, 0, "problem: " + past_line + "\n"},
      {{"list", "memories"},
       0,
       "quorvin-kb: " + past_line +
           "; not listed (quorvin-kb check --repair cuts them)\n"},
  };
  for (const auto& c : looks) {
    std::vector<std::string> argv = {kTool, "-C", d};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Measured r = RunIn(dir, argv);
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << name << r.err;
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos)
        << name << "\n"
        << r.out << r.err;
    EXPECT_LT(r.max_resident_kib, 64 * 1024) << name;
    EXPECT_EQ(std::filesystem::file_size(dir.File("brain32.dat")), tebibyte);
  }

  const std::string refusal =
      "quorvin-kb: " + past_line + "; run quorvin-kb check --repair first\n";
  const std::vector<std::string> refused[] = {
      {"forget", "memory", "0"},
      {"forget", "--match", "PIN"},
      {"export"},
      {"import", export_file},
      {"import", "--replace", export_file},
  };
  for (const auto& args : refused) {
    std::vector<std::string> argv = {kTool, "-C", d};
    argv.insert(argv.end(), args.begin(), args.end());
    const Measured r = RunIn(dir, argv);
    const std::string name = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, refusal) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(std::filesystem::file_size(dir.File("brain32.dat")), tebibyte);
    EXPECT_EQ(others(), before) << name;
    EXPECT_FALSE(dir.Exists("quorvin.journal")) << name;
  }

  const std::string cut = "brain32.dat: cut " + std::to_string(past) +
                          " bytes past its 32767 records; they are not kept\n";
  Measured r = RunIn(dir, {kTool, "-C", d, "check", "--repair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, past_line + "\nrepaired: " + cut + "no problems left\n");
  EXPECT_LT(r.max_resident_kib, 64 * 1024);
  EXPECT_EQ(std::filesystem::file_size(dir.File("brain32.dat")),
            uint64_t{32767} * 255);
  EXPECT_EQ(others(), before);
  // What lay within the limit is as it was.
  r = RunIn(dir, {kTool, "-C", d, "forget", "--match", "PIN"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed memory 1: my PIN is 4711\n");

  // The reset cuts it too, and says so once the terminal is given back.
  std::filesystem::resize_file(dir.File("trans32.dat"), tebibyte);
  std::filesystem::resize_file(dir.File("brain32.dat"), tebibyte);
  const std::string program = kProgram;
  {
    std::ofstream script(dir.File("reset.sh"));
    script << "cd " << Quote(d) << " && exec " << Quote(program) << " -c\n";
  }
  r = RunIn(dir, {"/bin/sh", dir.File("reset.sh")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quorvin: " + cut + "quorvin: trans32.dat: cut " +
                       std::to_string(tebibyte - uint64_t{32767} * 99) +
                       " bytes past its 32767 records; they are not kept\n");
  for (const char* n : {"brain32.dat", "trans32.dat", "tranh32.dat"})
    EXPECT_EQ(std::filesystem::file_size(dir.File(n)), 0u) << n;
  EXPECT_FALSE(dir.Exists("quorvin.journal"));
}

// Input the real tool reads from its standard input: one that cannot be
// read is no end of input, and one that never ends is refused.
TEST(KbImportTest, StandardInputThatFailsOrNeverEndsChangesNothing) {
  testing::TempDir dir;
  Teach(dir.path());
  const auto before = Files(dir);
  std::filesystem::create_directory(dir.File("a directory"));
  Measured r = RunIn(dir, {kTool, "-C", dir.path(), "import", "--replace", "-"},
                     dir.File("a directory"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "quorvin-kb: standard input: Is a directory; nothing was "
            "changed\n");
  EXPECT_EQ(Files(dir), before);
  int status = -1;
  const std::string said = Shell("yes '' | " + Quote(kTool) + " -C " +
                                     Quote(dir.path()) + " import - 2>&1",
                                 &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(said,
            "quorvin-kb: -:65541: more than 65540 lines, which no export "
            "holds\n");
  EXPECT_EQ(Files(dir), before);
  r = RunIn(dir, {kTool, "-C", dir.path(), "import", "--replace", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvin-kb: standard input: empty; nothing was changed\n");
  EXPECT_EQ(Files(dir), before);
}

}  // namespace
}  // namespace quorvin
