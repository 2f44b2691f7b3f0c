// The conversation through the line console, over real pipes and a
// pseudo-terminal, with the data files in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../support/temp_dir.h"
#include "base/stop.h"
#include "base/version.h"
#include "driver/conversation.h"
#include "driver/lost_writes.h"
#include "screen/fd/line_console.h"
#include "store/config.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Record;

const std::string kBanner =
    std::string(kBannerCredit) + "\n" + std::string(kBannerAddress) + "\n";
const std::string kHello = "Hello and welcome to Quorvin\n";

// Everything that is in fd now, and until its write end is closed.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

// The scheduler's state letter of one of this process's threads ('S' while
// it sleeps in a call), '?' when it cannot be read.
char ThreadState(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 ? stat[close + 2]
                                                               : '?';
}

class LineModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(in_), 0);
    ASSERT_EQ(::pipe(out_), 0);
    ASSERT_EQ(::pipe(prompt_), 0);
    Globals g;
    OpenDataFiles(fs_, g.FILES);
    CONFIG(fs_, g.FILES);
  }
  void TearDown() override {
    for (int fd : {in_[0], in_[1], out_[0], out_[1], prompt_[0], prompt_[1]})
      if (fd >= 0) ::close(fd);
    ClearStop();
  }
  void Close(int& fd) {
    ::close(fd);
    fd = -1;
  }
  // Runs a conversation that reads `typed` from a pipe; returns the exit
  // status and leaves what was written in out and prompt.
  int Run(const std::string& typed, const char* arg = "") {
    EXPECT_EQ(::write(in_[1], typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    Close(in_[1]);
    return Converse(in_[0], arg);
  }
  int Converse(int in_fd, const char* arg = "") {
    int status;
    {
      Globals g;
      LineConsole con(in_fd, out_[1], prompt_[1]);
      status = RunQuorvin(g, con, fs_, arg);
    }
    Close(out_[1]);
    Close(prompt_[1]);
    out = Drain(out_[0]);
    prompt = Drain(prompt_[0]);
    return status;
  }
  std::string Brain(int n) {
    auto& b = fs_.File("brain32.dat").bytes;
    if (b.size() < static_cast<size_t>(n + 1) * 255) return "<none>";
    return std::string(b.begin() + n * 255 + 1,
                       b.begin() + n * 255 + 1 + b[n * 255]);
  }

  MemoryFileSystem fs_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  int prompt_[2] = {-1, -1};
  std::string out;
  std::string prompt;
};

TEST_F(LineModeTest, EachTurnWritesItsReplyAsOneLine) {
  const struct {
    const char* typed;
    std::string written;  // before the banner
  } cases[] = {
      {"", kHello},
      {"hello\n#Fbye\nbye\n", kHello + kHello},
      {"#Cgood\ngood\n", kHello + "Yapi!\nYapi!\n"},
      // Typed UTF-8 is stored as code page 437 and shown as UTF-8 again;
      // the macro is expanded.
      {"#1caf\xc3\xa9 #VER\n",
       kHello + "caf\xc3\xa9 " + std::string(VERSIONCONST) + "\n"},
      // The taught sample is the reply; the pattern, drawn on the screen
      // below the windows, is not a reply and is not written.
      {"#Emy name is \"Bob\"\n", kHello + "my name is \"Bob\"\n"},
      {"a\r\nb\rc", kHello + kHello + kHello + kHello},
      {"x\x7fy\n", kHello + kHello},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    EXPECT_EQ(Run(c.typed), 0) << c.typed;
    EXPECT_EQ(out, c.written + kBanner) << c.typed;
    EXPECT_EQ(prompt, "") << c.typed;  // a pipe gets no prompt
  }
}

TEST_F(LineModeTest, TheLinesAreFiledAsOnTheScreen) {
  ASSERT_EQ(Run("hello\n#Fbye\nbye\n"), 0);
  EXPECT_EQ(Brain(0), "hello");
  EXPECT_EQ(Brain(1), "<none>");
  EXPECT_EQ(fs_.File("tranh32.dat").bytes, std::vector<uint8_t>{133});
  EXPECT_EQ(fs_.File("trans32.dat").bytes.size(), 99u);
}

TEST_F(LineModeTest, StoredControlBytesAreWrittenAsTheirGlyphs) {
  std::vector<uint8_t> talk = fs_.File("talk32.dat").bytes;
  std::vector<uint8_t> rec = Record("a\x1b[2J\x07\x08\r\n\x01z\xb2", 255);
  std::copy(rec.begin(), rec.end(), talk.begin());
  fs_.Put("talk32.dat", talk);
  ASSERT_EQ(Run(""), 0);
  // ESC as its arrow, the bell left out as the screen leaves it, the
  // cursor movers as their glyphs so the reply stays one line.
  EXPECT_EQ(out, "a\u2190[2J\u25d8\u266a\u25d9\u263az\u2593\n" + kBanner);
}

TEST_F(LineModeTest, ResetWritesTheBannerAndNothingElse) {
  fs_.Put("brain32.dat", Record("old", 255));
  ASSERT_EQ(Run("hello\n", "-c"), 0);
  EXPECT_EQ(out, kBanner);
  EXPECT_TRUE(fs_.File("brain32.dat").bytes.empty());
  EXPECT_EQ(fs_.File("talk32.dat").bytes.size(), 1275u);
}

TEST_F(LineModeTest, AFirstRunCreatesTheFilesAndKeepsTheLines) {
  fs_ = MemoryFileSystem();
  ASSERT_EQ(Run("remember me\n"), 0);
  EXPECT_EQ(out, kHello + kHello + kBanner);
  EXPECT_EQ(Brain(0), "remember me");
  EXPECT_EQ(fs_.File("talk32.dat").bytes.size(), 1275u);
}

TEST_F(LineModeTest, AWriteThatFailedIsSaidOnTheErrorOutputOnly) {
  std::vector<uint8_t> full;
  for (int i = 0; i < 32767; ++i) {
    std::vector<uint8_t> r = Record("line", 255);
    full.insert(full.end(), r.begin(), r.end());
  }
  fs_.Put("brain32.dat", full);
  // A run that lost a write ends with 1.
  ASSERT_EQ(Run("one more\n"), 1);
  EXPECT_EQ(out, kHello + kHello + kBanner);
  EXPECT_EQ(prompt, "quorvin: brain32.dat is full: 32767 lines\n");
  EXPECT_EQ(fs_.File("brain32.dat").bytes.size(), full.size());
}

// Text from a pipe: each line that lost characters is named with what it
// lost, one text a kind; the line is kept without them.
TEST_F(LineModeTest, EachLineThatLostCharactersSaysWhich) {
  const std::string kCp437 = ", which code page 437 cannot hold";
  const std::string kControl = ": control characters are not kept";
  const struct {
    std::string typed;
    std::vector<std::string> kept;  // the brain records
    std::string said;               // on standard error
  } cases[] = {
      {"tab\there\nemoji \xf0\x9f\x98\x80\n\xe2\x82\xac"
       "5\n",
       {"tabhere", "emoji ", "5"},
       "quorvin: line 1: left out a tab (U+0009)" + kControl + "\n" +
           "quorvin: line 2: left out U+1F600" + kCp437 + "\n" +
           "quorvin: line 3: left out U+20AC" + kCp437 + "\n"},
      // Each character once, in the order met.
      {"ok\nx\xf0\x9f\x98\x80\xe2\x82\xac\xf0\x9f\x98\x80\n",
       {"ok", "x"},
       "quorvin: line 2: left out U+1F600 and U+20AC" + kCp437 + "\n"},
      {"a\xff"
       "b\n",
       {"ab"},
       "quorvin: line 1: left out byte 0xFF, which is not UTF-8\n"},
      {"\xc3(\xfe\n",
       {"("},
       "quorvin: line 1: left out bytes 0xC3 and 0xFE, which are not UTF-8\n"},
      // Three kinds in one line: one text each, in one line.
      {"\x01\t\xe2\x82\xac\x80!\n",
       {"!"},
       "quorvin: line 1: left out U+20AC" + kCp437 +
           "; left out Ctrl-A (U+0001) and a tab (U+0009)" + kControl +
           "; left out byte 0x80, which is not UTF-8\n"},
      {"\xe2\x93\x90\xe2\x93\x91\xe2\x93\x92\xe2\x93\x93\xe2\x93\x94\xe2\x93"
       "\x95.\n",
       {"."},
       "quorvin: line 1: left out U+24D0, U+24D1, U+24D2, U+24D3 and 2 more" +
           kCp437 + "\n"},
      // Ctrl-L is no key in a file; a last line without its end counts; a
      // CR LF is one line end.
      {"a\r\nb\x0c\r\nc\x0b",
       {"a", "b", "c"},
       "quorvin: line 2: left out a form feed (U+000C)" + kControl + "\n" +
           "quorvin: line 3: left out a vertical tab (U+000B)" + kControl +
           "\n"},
      // The cut of a long line is not a loss to tell of; the editing
      // characters a pipe keeps are not either.
      {std::string(300, 'a') + "\nx\x7fy\x15z\x17\n",
       {std::string(99, 'a'), ""},
       ""},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    EXPECT_EQ(Run(c.typed), 0) << c.typed;
    EXPECT_EQ(prompt, c.said) << c.typed;
    for (size_t i = 0; i < c.kept.size(); ++i)
      EXPECT_EQ(Brain(static_cast<int>(i)), c.kept[i]) << c.typed;
  }
}

// A persona that cannot answer says why, before the first reply, and the
// conversation goes on without it.
TEST_F(LineModeTest, AMissingDataFileIsSaidOnTheErrorOutput) {
  fs_.Remove("talk32.dat");
  EXPECT_EQ(Run("hi\nthere\n"), 1);
  EXPECT_EQ(prompt, "quorvin: talk32.dat: No such file or directory\n");
  // Every reply blank, the lines kept.
  EXPECT_EQ(out, "\n\n\n" + kBanner);
  EXPECT_EQ(Brain(1), "there");
}

TEST_F(LineModeTest, ATerminalGetsAPromptBeforeEachLine) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // A line, then Ctrl-D at the start of the next: the terminal's own end of
  // input.
  const char typed[] = "hi\n\x04";
  ASSERT_EQ(::write(master, typed, sizeof typed - 1),
            static_cast<ssize_t>(sizeof typed - 1));
  EXPECT_EQ(Converse(slave), 0);
  EXPECT_EQ(out, kHello + kHello + kBanner);
  // After the last prompt input ended: a line end, so the banner starts on
  // a line of its own.
  EXPECT_EQ(prompt, "> > \n");
  EXPECT_EQ(Brain(0), "hi");
  ::close(slave);
  ::close(master);
}

// At a terminal a character the line cannot keep rings the bell as it is
// typed; nothing is said afterwards.
TEST_F(LineModeTest, ATerminalRingsForWhatItCannotKeep) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const char typed[] = "a\xe2\x82\xac\tb\n\x04";
  ASSERT_EQ(::write(master, typed, sizeof typed - 1),
            static_cast<ssize_t>(sizeof typed - 1));
  EXPECT_EQ(Converse(slave), 0);
  EXPECT_EQ(prompt, "> \a> \n");
  EXPECT_EQ(Brain(0), "ab");
  ::close(slave);
  ::close(master);
}

TEST_F(LineModeTest, ASignalWhileWaitingForALineEndsTheRun) {
  const char typed[] = "first\n";
  ASSERT_EQ(::write(in_[1], typed, sizeof typed - 1), 6);
  // The write end stays open: the second read waits until the signal. It
  // is sent once the first line's reply is out (and left in the pipe for
  // the check below) and this thread sleeps in that read.
  const int replies = out_[0];
  std::thread killer([replies] {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto waiting = [replies] {
      int queued = 0;
      if (::ioctl(replies, FIONREAD, &queued) != 0 ||
          queued < static_cast<int>(2 * kHello.size()))
        return false;
      return ThreadState(static_cast<int>(::getpid())) == 'S';
    };
    while (!waiting() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(::getpid(), SIGTERM);
  });
  int status = Converse(in_[0]);
  killer.join();
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(out, kHello + kHello);  // no banner
  EXPECT_EQ(Brain(0), "first");
}

TEST_F(LineModeTest, AStopRequestComesBeforeInputAlreadyRead) {
  const char typed[] = "abc\n";
  ASSERT_EQ(::write(in_[1], typed, sizeof typed - 1), 4);
  LineConsole con(in_[0], out_[1], prompt_[1]);
  Key key;
  ASSERT_EQ(con.NextKey(-1, &key), WaitResult::kKey);
  EXPECT_EQ(key, (Key{Key::kChar, 'a'}));
  RequestStop(SIGTERM);  // "bc\n" is read already
  EXPECT_EQ(con.NextKey(-1, &key), WaitResult::kInterrupted);
  EXPECT_EQ(con.signal(), SIGTERM);
}

// Everything the other end of a pseudo-terminal has to read now.
std::string DrainNow(int fd) {
  std::string out;
  char buf[4096];
  struct pollfd p = {fd, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

class EditedLineTest : public LineModeTest {
 protected:
  void SetUp() override {
    LineModeTest::SetUp();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
    LineModeTest::TearDown();
  }
  // A conversation on the terminal, which the console edits; typed once the
  // terminal is in its raw mode. Returns the status; terminal_ holds what
  // the terminal was sent (prompts, the line drawn, help).
  int Edit(const std::string& typed) {
    int status;
    {
      Globals g;
      LineConsole con(slave_, out_[1], slave_, LineEditing::kConsole);
      EXPECT_TRUE(con.edits());
      EXPECT_EQ(::write(master_, typed.data(), typed.size()),
                static_cast<ssize_t>(typed.size()));
      status = RunQuorvin(g, con, fs_, "");
    }
    Close(out_[1]);
    out = Drain(out_[0]);
    terminal_ = DrainNow(master_);
    return status;
  }
  int master_ = -1;
  int slave_ = -1;
  std::string terminal_;
};

TEST_F(EditedLineTest, TheKeysEditTheLineAsOnTheScreen) {
  const struct {
    std::string typed;
    std::string filed;
  } cases[] = {
      {"wrld\x1b[D\x1b[D\x1b[Do\x1b[Hhi \r", "hi world"},
      {"abc\x01\x1b[3~\x05!\r", "bc!"},
      {"one two\x17three\r", "one three"},
      {"first\r\x1b[A\x7f\x7f\x7f\x7f"
       "ormer\r",
       "former"},
      {"x\x1bx\x13y\r", "xy"},  // an Alt chord and Ctrl-S type nothing
  };
  for (const auto& c : cases) {
    fs_ = MemoryFileSystem();
    {
      Globals g;
      OpenDataFiles(fs_, g.FILES);
      CONFIG(fs_, g.FILES);
    }
    ASSERT_EQ(::pipe(out_), 0);
    ASSERT_EQ(Edit(c.typed + "\x04"), 0) << c.typed;
    auto& b = fs_.File("brain32.dat").bytes;
    const int records = static_cast<int>(b.size() / 255);
    ASSERT_GE(records, 1) << c.typed;
    EXPECT_EQ(Brain(records - 1), c.filed) << c.typed;
    // The line was drawn after the prompt by the console.
    EXPECT_NE(terminal_.find("\r> " + c.filed), std::string::npos)
        << ::testing::PrintToString(terminal_);
    ::close(out_[0]);
    out_[0] = -1;
  }
}

TEST_F(EditedLineTest, TheSearchTakesThePromptsPlace) {
  ASSERT_EQ(Edit("alpha beta\rgam\x12ph\x07\x12"
                 "al\r\x04"),
            0);
  EXPECT_EQ(Brain(0), "alpha beta");
  EXPECT_EQ(Brain(1), "alpha beta");
  // The search in place of "> ", the cursor on the match; Ctrl-G brings
  // "> " and the line back, blanking what the search drew beyond it.
  const std::string found =
      "\r(reverse-i-search)`ph': alpha beta\r"
      "(reverse-i-search)`ph': al";
  const size_t at = terminal_.find(found);
  ASSERT_NE(at, std::string::npos) << ::testing::PrintToString(terminal_);
  const int search_width = 24 + 10, line_width = 5;
  EXPECT_NE(
      terminal_.find(
          "\r> gam" + std::string(search_width - line_width, ' ') + "\r> gam",
          at),
      std::string::npos)
      << ::testing::PrintToString(terminal_);
}

TEST_F(EditedLineTest, F1PrintsTheHelpAndGivesThePromptBackWithTheLine) {
  ASSERT_EQ(Edit("ab\x1bOPc\r\x04"), 0);
  EXPECT_EQ(Brain(0), "abc");
  const size_t help = terminal_.find("Keys: Left, Right (Ctrl-B, Ctrl-F) move");
  ASSERT_NE(help, std::string::npos) << ::testing::PrintToString(terminal_);
  EXPECT_NE(terminal_.find("\r> ab", help), std::string::npos)
      << ::testing::PrintToString(terminal_);
  // Only the conversation on standard output; the window's closing line
  // has no place in line mode.
  EXPECT_EQ(out, kHello + kHello + kBanner);
  EXPECT_EQ(terminal_.find("Any key closes"), std::string::npos);
}

TEST_F(EditedLineTest, TheTerminalGetsItsModesBack) {
  struct termios before;
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    LineConsole con(slave_, out_[1], slave_, LineEditing::kConsole);
    struct termios raw;
    ASSERT_EQ(::tcgetattr(slave_, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(raw.c_iflag & IXON);
    EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C is still a signal
  }
  struct termios after;
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(LineModeTest, OnAPipeTheConsoleNeverEdits) {
  LineConsole con(in_[0], out_[1], prompt_[1], LineEditing::kConsole);
  EXPECT_FALSE(con.edits());
}

TEST_F(LineModeTest, EveryFailureOfATurnIsSaidAndTheRunEndsWithOne) {
  fs_.File("talk32.dat").refuse_writes = true;
  fs_.File("brain32.dat").refuse_writes = true;
  ASSERT_EQ(Run("#1new\n"), 1);
  EXPECT_EQ(prompt,
            "quorvin: talk32.dat: No space left on device\n"
            "quorvin: brain32.dat: No space left on device\n");
}

TEST_F(LineModeTest, AFirstRunThatCannotSetUpSaysSoBeforeTheFirstReply) {
  fs_ = MemoryFileSystem();
  for (const char* n :
       {"brain32.dat", "trans32.dat", "tranh32.dat", "talk32.dat"})
    fs_.RefuseCreate(n);
  ASSERT_EQ(Run("hello\n"), 1);
  EXPECT_EQ(prompt,
            "quorvin: brain32.dat: Permission denied\n"
            "quorvin: talk32.dat: Permission denied\n"
            "quorvin: tranh32.dat: Permission denied\n"
            "quorvin: trans32.dat: Permission denied\n"
            "quorvin: brain32.dat: Permission denied\n");
}

TEST_F(LineModeTest, AReplyThatCannotBeWrittenEndsTheRun) {
  int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  const char typed[] = "hello\n#Fbye\n";
  ASSERT_EQ(::write(in_[1], typed, sizeof typed - 1),
            static_cast<ssize_t>(sizeof typed - 1));
  Close(in_[1]);
  Globals g;
  int status;
  {
    LineConsole con(in_[0], full, prompt_[1]);
    status = RunQuorvin(g, con, fs_, "");
    EXPECT_EQ(con.output_error(), ENOSPC);
  }
  ::close(full);
  EXPECT_EQ(status, 1);
  // The greeting was the first reply: nothing was read, nothing filed.
  EXPECT_TRUE(fs_.File("brain32.dat").bytes.empty());
  Str255 lines[kMaxLostLines];
  ASSERT_EQ(LostLines(g.lost, g.FILES, lines), 1);
  EXPECT_EQ(lines[0].view(), "standard output: No space left on device");
}

TEST_F(LineModeTest, OnAPipeTheMovingKeysStillDoNothing) {
  ASSERT_EQ(Run("ab\x1b[D\x1b[Hc\x01\x1b[A\x1bOPd\x1bx\n"), 0);
  EXPECT_EQ(Brain(0), "abcd");
  // F1 shows no help there; Ctrl-A is a character the line did not keep.
  EXPECT_EQ(prompt,
            "quorvin: line 1: left out Ctrl-A (U+0001): control characters "
            "are not kept\n");
}

TEST_F(LineModeTest, OnAPipeTheWordKeysYankSwapAndSearchDoNothing) {
  // Alt-B, Alt-D, Alt-Backspace, Ctrl-Left, Ctrl-T, Ctrl-R, Ctrl-G and
  // Ctrl-Y go by; DEL, Ctrl-U and Ctrl-W still erase.
  ASSERT_EQ(Run("one two\x1b"
                "b\x1b"
                "d\x1b\x7f\x1b[1;5D\x14\x12o\x07"
                "\x19\x7f!\n"
                "gone\x15"
                "ab cd\x17x\n"),
            0);
  EXPECT_EQ(Brain(0), "one two!");
  EXPECT_EQ(Brain(1), "ab x");
}

}  // namespace
}  // namespace quorvin
