// The whole program on an in-memory console and in-memory data files.
#include "driver/conversation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../support/glyphs.h"
#include "../support/temp_dir.h"
#include "base/stop.h"
#include "base/version.h"
#include "driver/layout.h"
#include "driver/lost_writes.h"
#include "driver/status_line.h"
#include "store/config.h"
#include "store/journal.h"
#include "store/locks.h"
#include "testing/forwarding_file.h"
#include "testing/memory_console.h"
#include "testing/memory_file.h"

namespace quorvin {
namespace {

using testing::Glyphs;
using testing::Record;

class ConversationTest : public ::testing::Test {
 protected:
  // Sets the directory up as `quorvin -c` leaves it.
  void Reset() {
    Globals g;
    MemoryConsole con;
    ASSERT_EQ(RunQuorvin(g, con, fs_, "-c"), 0);
  }
  // Runs a conversation on the typed bytes and returns its exit status.
  int Run(const std::string& typed, const char* arg = "") {
    g_ = std::make_unique<Globals>();
    con_ = std::make_unique<MemoryConsole>();
    con_->KeepSnapshots(true);
    con_->Type(typed);
    return RunQuorvin(*g_, *con_, fs_, arg);
  }
  // The screen as it stood when the n-th line read began (0 is the first).
  const CellScreen& AtPrompt(int n) {
    return con_->SnapshotAt(MemoryConsole::Cause::kLineRead, n);
  }
  // The first n cells of the reply, and of the status line from the mood
  // on, as the n-th line read began.
  std::string Reply(int prompt, int n) {
    return AtPrompt(prompt).RowText(kReplyAt.row).substr(kReplyAt.col - 1, n);
  }
  std::string Status(int prompt, int n) {
    return AtPrompt(prompt).RowText(kMoodAt.row).substr(kMoodAt.col - 1, n);
  }
  int Prompts() const {
    return con_->SnapshotCount(MemoryConsole::Cause::kLineRead);
  }
  int BrainRecords() {
    return static_cast<int>(fs_.File("brain32.dat").bytes.size() / 255);
  }
  std::string Brain(int n) {
    auto& b = fs_.File("brain32.dat").bytes;
    return std::string(b.begin() + n * 255 + 1,
                       b.begin() + n * 255 + 1 + b[n * 255]);
  }

  MemoryFileSystem fs_;
  std::unique_ptr<Globals> g_;
  std::unique_ptr<MemoryConsole> con_;
};

TEST_F(ConversationTest, ResetCreatesTheFilesAndShowsBothScreens) {
  ASSERT_EQ(Run("hello\r", "-c"), 0);
  EXPECT_EQ(con_->total_delay_ms(), 3000 + 1500);
  EXPECT_TRUE(fs_.File("brain32.dat").bytes.empty());
  EXPECT_EQ(fs_.File("talk32.dat").bytes.size(), 1275u);
  // No turn ran: nothing was read.
  EXPECT_EQ(Prompts(), 0);
  EXPECT_EQ(con_->SnapshotCount(MemoryConsole::Cause::kDelay), 12 + 6);
}

TEST_F(ConversationTest, TheFirstTurnsScreen) {
  Reset();
  ASSERT_EQ(Run(""), 0);
  const CellScreen& s = AtPrompt(0);
  // The version label starts at column 60; the desktop fills up to 78.
  const std::string label = "Quorvin v" + std::string(VERSIONCONST);
  const int width = static_cast<int>(label.size());
  const int after = 78 - 59 - width;
  EXPECT_EQ(s.RowText(kMoodAt.row), "100  Great!     " +
                                        Glyphs(std::string(43, '#')) + label +
                                        Glyphs(std::string(after, '#')) + "  ");
  EXPECT_EQ(s.RowColors(kMoodAt.row),
            testing::Pairs("74", 16) + testing::Pairs("70", 43) +
                testing::Pairs("71", width) + testing::Pairs("70", after + 2));
  EXPECT_EQ(s.RowText(kReplyAt.row).substr(0, 30),
            Glyphs("|") + "Hello and welcome to Quorvin ");
  EXPECT_EQ(s.RowColors(kReplyAt.row).substr(2, 2), "71");
  EXPECT_EQ(s.row(), kEchoAt.row);
  EXPECT_EQ(s.col(), kEchoAt.col);
  EXPECT_EQ(s.fg(), 7);
  EXPECT_EQ(s.bg(), 4);
  EXPECT_EQ(s.RowText(kPatternAt.row), Glyphs(std::string(78, '#') + "  "));
}

TEST_F(ConversationTest, TheArgumentMustBeExactlyDashC) {
  for (const char* arg : {"-C", "-cc", "c", "--c"}) {
    Reset();
    fs_.File("brain32.dat").bytes = Record("keep", 255);
    ASSERT_EQ(Run("", arg), 0) << arg;
    EXPECT_EQ(BrainRecords(), 1) << arg;  // no reset ran
    EXPECT_EQ(Prompts(), 1) << arg;       // a conversation did
  }
}

TEST_F(ConversationTest, UnansweredLinesAreFiledAndGreeted) {
  Reset();
  std::string longer(120, 'L');
  ASSERT_EQ(Run("hello\r\r" + longer + "\r#1Welcome #VER\rafter\r"), 0);
  ASSERT_EQ(BrainRecords(), 5);
  EXPECT_EQ(Brain(0), "hello");
  EXPECT_EQ(Brain(1), "");
  EXPECT_EQ(Brain(2), std::string(99, 'L'));
  EXPECT_EQ(Brain(3), "#1Welcome #VER");  // a reply edit is filed too
  const std::string welcome = "Welcome " + std::string(VERSIONCONST) + " ";
  EXPECT_EQ(Reply(4, welcome.size()), welcome);
  EXPECT_EQ(Brain(4), "after");
}

TEST_F(ConversationTest, EndOfInputClosesWithoutFilingAnything) {
  Reset();
  ASSERT_EQ(Run("one\r"), 0);
  EXPECT_EQ(BrainRecords(), 1);
  EXPECT_EQ(con_->total_delay_ms(), 3000 + 1500);
  const CellScreen& s = con_->screen();
  EXPECT_EQ(s.RowText(1).substr(0, kBannerCredit.size()), kBannerCredit);
  EXPECT_EQ(s.RowText(2).substr(0, kBannerAddress.size()), kBannerAddress);
  EXPECT_EQ(s.RowText(3), std::string(80, ' '));
  EXPECT_EQ(s.RowColors(1).substr(0, 2), "70");
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.col(), 1);
  EXPECT_FALSE(g_->FILES.BRAINFILE.usable());  // closed
}

TEST_F(ConversationTest, TheQuitRuleEndsTheConversation) {
  Reset();
  ASSERT_EQ(Run("#Fbye\rnever read\r"), 0);
  EXPECT_EQ(BrainRecords(), 0);
  EXPECT_EQ(Prompts(), 1);
  EXPECT_EQ(g_->T, 3);
}

TEST_F(ConversationTest, MoodMovesWithTheClassesAndShowsOnTheStatusLine) {
  Reset();
  std::string lines = "#Dgreat\r";
  for (int i = 0; i < 5; ++i) lines += "great\r";
  ASSERT_EQ(Run(lines), 0);
  // Six very happy turns: 1.5^6 * 100 = 1139.0625.
  EXPECT_EQ(Status(6, 20), "1139 Excellent!     ");
  EXPECT_EQ(Reply(1, 13), "I feel great!");
}

// Each class rule, taught on the first turn and applied on the second: the
// factor it moves, by how much, and the canned reply it picks.
TEST_F(ConversationTest, EachClassMovesItsFactorAndPicksItsReply) {
  struct Case {
    const char* lines;
    const char* after_teaching;  // mood and label, then the reply
    const char* reply;
    const char* after_applying;
  } cases[] = {
      {"#Aso so\rso so\r", "91   Great!", "Oh, sorry ...", "83   Great!"},
      {"#Bugh\rugh\r", "50   Bad   ", "Please don't shout on me",
       "25   Very Bad!"},
      {"#Cfine\rfine\r", "110  Excellent!", "Yapi!", "121  Excellent!"},
      {"#Dyes\ryes\r", "150  Excellent!", "I feel great!", "225  Excellent!"},
  };
  for (const Case& c : cases) {
    Reset();
    ASSERT_EQ(Run(c.lines), 0) << c.lines;
    const std::string taught = c.after_teaching;
    EXPECT_EQ(Status(1, taught.size()), taught) << c.lines;
    EXPECT_EQ(Reply(1, std::string(c.reply).size()), c.reply) << c.lines;
    EXPECT_EQ(Reply(2, std::string(c.reply).size()), c.reply) << c.lines;
    const std::string applied = c.after_applying;
    EXPECT_EQ(Status(2, applied.size()), applied) << c.lines;
    EXPECT_EQ(BrainRecords(), 0) << c.lines;  // answered lines are not filed
  }
}

TEST_F(ConversationTest, VerySadOnlyCountsAboveTwenty) {
  Reset();
  // 100 -> 50 -> 25 -> 12.5, then stuck: the reply stays what it was.
  ASSERT_EQ(Run("#Bawful\rawful\rawful\r#Cnice\rawful\r"), 0);
  EXPECT_EQ(Status(1, 16), "50   Bad        ");
  EXPECT_EQ(Status(3, 16), "13              ");
  EXPECT_EQ(Reply(3, 24), "Please don't shout on me");
  EXPECT_EQ(Status(4, 3), "14 ");    // 13.75 after happy
  EXPECT_EQ(Reply(5, 6), "Yapi! ");  // unchanged
  EXPECT_EQ(Status(5, 3), "14 ");
}

TEST_F(ConversationTest, ADepressedPersonaWithholdsRecalls) {
  Reset();
  ASSERT_EQ(Run("I saw Bob\r#Emy name is \"x\"\rmy name is Bob\r"
                "#Bbad\rbad\rmy name is Bob\r"),
            0);
  EXPECT_EQ(Reply(3, 10), "I saw Bob ");
  // 25 percent: depressed, the very sad reply stays.
  EXPECT_EQ(Reply(6, 24), "Please don't shout on me");
}

TEST_F(ConversationTest, ALabelLeavesNoLettersOfALongerOne) {
  Reset();
  ASSERT_EQ(Run("#Dyes\r#Bno\r"), 0);
  EXPECT_EQ(Status(1, 20), "150  Excellent!     ");
  EXPECT_EQ(Status(2, 20), "75   Good           ");
}

TEST_F(ConversationTest, WithoutTalkFileTheFirstReplyIsEmpty) {
  fs_.Put("trans32.dat", {});
  // The line could not be filed: a run that lost a write ends with 1.
  ASSERT_EQ(Run("hi\r"), 1);
  EXPECT_EQ(Reply(0, 10), std::string(10, ' '));
  EXPECT_FALSE(fs_.Exists("brain32.dat"));  // nothing was created
  EXPECT_FALSE(fs_.Exists("talk32.dat"));
}

TEST_F(ConversationTest, AFirstRunSetsTheDirectoryUpAndKeepsWhatIsTyped) {
  ASSERT_EQ(Run("hello\r#Fbye\r"), 0);
  EXPECT_EQ(AtPrompt(0).RowText(8).substr(1, 28),
            "Hello and welcome to Quorvin");
  EXPECT_EQ(
      fs_.File("talk32.dat").bytes,
      testing::Concat({Record("Hello and welcome to Quorvin", 255),
                       Record("Oh, sorry ...", 255),
                       Record("Please don't shout on me", 255),
                       Record("Yapi!", 255), Record("I feel great!", 255)}));
  ASSERT_EQ(BrainRecords(), 1);
  EXPECT_EQ(Brain(0), "hello");
  EXPECT_EQ(fs_.File("tranh32.dat").bytes, std::vector<uint8_t>{133});
  // The start-up and shutdown screens as ever, and no banner of a reset.
  EXPECT_EQ(con_->total_delay_ms(), 3000 + 1500);
  EXPECT_EQ(Prompts(), 2u);
}

// A directory that cannot be locked is used unlocked: the first run goes
// on, the run ends well, and the reason is kept to be said once at the end.
TEST_F(ConversationTest, ADirectoryThatCannotBeLockedIsUsedUnlocked) {
  fs_.directory_lock_error = EOPNOTSUPP;
  ASSERT_EQ(Run("hello\r"), 0);
  ASSERT_EQ(BrainRecords(), 1);
  EXPECT_EQ(Brain(0), "hello");
  EXPECT_EQ(g_->lost.unlockable, EOPNOTSUPP);
  EXPECT_EQ(UnlockableLine(g_->lost.directory, g_->lost.unlockable),
            ".: cannot be locked: Operation not supported; a first run here "
            "is not guarded");
  // A directory that can be locked leaves nothing to say, and the first
  // run held it (opening, then the set-up).
  fs_ = MemoryFileSystem();
  ASSERT_EQ(Run("hello\r"), 0);
  EXPECT_EQ(g_->lost.unlockable, 0);
  EXPECT_GE(fs_.directory_locks, 2);
}

TEST_F(ConversationTest, OneFileThereIsNoFirstRun) {
  for (const char* name :
       {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"}) {
    fs_ = MemoryFileSystem();
    fs_.Put(name, {});
    // The three files missing stand in the way, and the run ends with 1.
    ASSERT_EQ(Run("hello\r"), 1) << name;
    for (const char* other :
         {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"}) {
      EXPECT_EQ(fs_.Exists(other), std::string(other) == name)
          << name << " " << other;
    }
    // Only a brain file there takes the line.
    EXPECT_EQ(fs_.File(name).bytes.size(),
              std::string(name) == "brain32.dat" ? 255u : 0u)
        << name;
  }
}

TEST_F(ConversationTest, ASignalEndsTheRunAtOnce) {
  Reset();
  g_ = std::make_unique<Globals>();
  con_ = std::make_unique<MemoryConsole>();
  con_->Type("first\rsecond\r");
  con_->SignalAfter(6, 15);  // during the second line
  EXPECT_EQ(RunQuorvin(*g_, *con_, fs_, ""), 128 + 15);
  EXPECT_EQ(BrainRecords(), 1);
  EXPECT_EQ(con_->total_delay_ms(), 3000);  // no shutdown screen
}

// A file system whose rule file, when read, brings a terminating signal, as
// one that arrives while a long turn is working.
class SignalOnRuleScan : public WrappingFileSystem {
 public:
  SignalOnRuleScan(FileSystem* base, int sig)
      : WrappingFileSystem(base), sig_(sig) {}

 private:
  class File : public ForwardingFile {
   public:
    File(std::unique_ptr<RawFile> f, int sig)
        : ForwardingFile(std::move(f)), sig_(sig) {}
    size_t ReadAt(uint64_t off, uint8_t* buf, size_t n) override {
      RequestStop(sig_);
      return ForwardingFile::ReadAt(off, buf, n);
    }

   private:
    int sig_;
  };
  std::unique_ptr<RawFile> Wrap(const std::string& name,
                                std::unique_ptr<RawFile> f) override {
    if (name != "trans32.dat") return f;
    return std::make_unique<File>(std::move(f), sig_);
  }
  int sig_;
};

TEST_F(ConversationTest, ASignalDuringATurnDropsItsAnswerAndFilesNothing) {
  Reset();
  RULESOBJECT rule;
  {
    FILESOBJECT files;
    OpenDataFiles(fs_, files);
    rule.TEXT = Str255("my name is #1");
    rule.KIND = kPatternRule;
    PUTREC(files, LASTREC(files, 1), rule);
  }
  SignalOnRuleScan signalling(&fs_, 15);
  g_ = std::make_unique<Globals>();
  con_ = std::make_unique<MemoryConsole>();
  con_->Type("unanswered\rnext\r");
  const int status = RunQuorvin(*g_, *con_, signalling, "");
  ClearStop();
  EXPECT_EQ(status, 128 + 15);
  EXPECT_EQ(BrainRecords(), 0);
  EXPECT_EQ(con_->total_delay_ms(), 3000);  // no shutdown screen
}

struct ResetCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> setup;
  int status;
  std::vector<std::string> said;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetOutcomeTest : public ConversationTest,
                         public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetOutcomeTest, ExitsOneAndNamesEachFileItCouldNotRecreate) {
  GetParam().setup(fs_);
  EXPECT_EQ(Run("", "-c"), GetParam().status);
  Str255 lines[4];
  const int n = ResetFailures(*g_, lines);
  std::vector<std::string> said;
  for (int i = 0; i < n; ++i) said.emplace_back(lines[i].view());
  EXPECT_EQ(said, GetParam().said);
  // The closing sequence runs in every case.
  EXPECT_EQ(con_->screen().RowText(1).substr(0, kBannerCredit.size()),
            kBannerCredit);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ResetOutcomeTest,
    ::testing::Values(
        ResetCase{"AllRecreated", [](MemoryFileSystem&) {}, 0, {}},
        ResetCase{"WriteProtected",
                  [](MemoryFileSystem& fs) {
                    fs.RefuseCreate("brain32.dat");
                    fs.RefuseCreate("trans32.dat", EROFS);
                  },
                  1,
                  {"brain32.dat: Permission denied",
                   "trans32.dat: Read-only file system"}},
        ResetCase{"DiskFullForTheReplies",
                  [](MemoryFileSystem& fs) {
                    fs.File("talk32.dat").short_write = 40;
                  },
                  1,
                  {"talk32.dat: No space left on device"}},
        // The first reply lost, the four after it stored: the reset still
        // failed.
        ResetCase{"OnlyTheFirstReplyLost",
                  [](MemoryFileSystem& fs) {
                    MemoryFileState& talk = fs.File("talk32.dat");
                    talk.on_write = [&talk](int n) {
                      talk.refuse_writes = n == 1;
                    };
                  },
                  1,
                  {"talk32.dat: No space left on device"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The notice's place on row 1, as text and as colours.
std::string NoticeText(const CellScreen& s) {
  return s.RowText(kNoticeAt.row).substr(kNoticeAt.col - 1, kNoticeWidth);
}
std::string NoticeColors(const CellScreen& s) {
  return s.RowColors(kNoticeAt.row)
      .substr(2 * (kNoticeAt.col - 1), 2 * kNoticeWidth);
}
std::string Padded(const std::string& text) {
  return text + Glyphs(std::string(kNoticeWidth - text.size(), '#'));
}

struct NoticeCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> setup;
  const char* line;  // typed first; its writes fail
  const char* notice;
};
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class WriteNoticeTest : public ConversationTest,
                        public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(WriteNoticeTest, StaysUntilATurnWritesFine) {
  Reset();
  {
    FILESOBJECT files;
    OpenDataFiles(fs_, files);
    RULESOBJECT rule;
    rule.TEXT = Str255("yes");
    rule.KIND = kHappyRule;
    PUTREC(files, LASTREC(files, 1), rule);
  }
  GetParam().setup(fs_);
  // The failing line, then a line that writes nothing.
  // A run that lost a write ends with 1.
  ASSERT_EQ(Run(std::string(GetParam().line) + "\ryes\r", ""), 1);
  const std::string desktop = Glyphs(std::string(kNoticeWidth, '#'));
  EXPECT_EQ(NoticeText(AtPrompt(0)), desktop);
  EXPECT_EQ(NoticeText(AtPrompt(1)), Padded(GetParam().notice));
  const std::string red = std::string(strlen(GetParam().notice), 'F');
  EXPECT_EQ(NoticeColors(AtPrompt(1)).substr(0, 2 * red.size()), [&] {
    std::string c;
    for (size_t i = 0; i < red.size(); ++i) c += "F4";
    return c;
  }());
  EXPECT_EQ(NoticeText(AtPrompt(2)), Padded(GetParam().notice));
  // The status line's own parts are where they were.
  EXPECT_EQ(AtPrompt(1).RowText(1).substr(5, 6), "Great!");
  const std::string label = "Quorvin v" + std::string(VERSIONCONST);
  EXPECT_EQ(AtPrompt(1).RowText(1).substr(59, label.size()), label);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, WriteNoticeTest,
    ::testing::Values(
        NoticeCase{"BrainFull",
                   [](MemoryFileSystem& fs) {
                     fs.Put("brain32.dat",
                            std::vector<uint8_t>(size_t{kMaxRecords} * 255, 0));
                   },
                   "hello", "brain32.dat is full: 32767 lines"},
        NoticeCase{"DiskFullForARule",
                   [](MemoryFileSystem& fs) {
                     fs.File("trans32.dat").refuse_writes = true;
                   },
                   "#Athat is bad", "trans32.dat: No space left on device"},
        NoticeCase{"ReplyFileReadOnly",
                   [](MemoryFileSystem& fs) {
                     fs.File("talk32.dat").refuse_writes = true;
                     fs.File("talk32.dat").refuse_error = EROFS;
                     fs.File("brain32.dat").refuse_writes = true;
                     fs.File("brain32.dat").refuse_error = EROFS;
                   },
                   // Both writes of the turn failed: the first, and one more.
                   "#1new greeting", "talk32.dat: Read-only file system +1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversationTest, AWriteThatSucceedsClearsTheNotice) {
  Reset();
  fs_.Put("brain32.dat",
          std::vector<uint8_t>(size_t{kMaxRecords - 1} * 255, 0));
  // Fills the last record; then full; then a rule, written fine.
  // "over" was lost, so the run ends with 1.
  ASSERT_EQ(Run("last\rover\r#Cyes\rmore\r"), 1);
  const std::string full = "brain32.dat is full: 32767 lines";
  EXPECT_EQ(NoticeText(AtPrompt(1)), Glyphs(std::string(kNoticeWidth, '#')));
  EXPECT_EQ(NoticeText(AtPrompt(2)), Padded(full));
  EXPECT_EQ(NoticeText(AtPrompt(3)), Glyphs(std::string(kNoticeWidth, '#')));
  EXPECT_EQ(NoticeColors(AtPrompt(3)), [] {
    std::string c;
    for (int i = 0; i < kNoticeWidth; ++i) c += "70";
    return c;
  }());
  EXPECT_EQ(NoticeText(AtPrompt(4)), Padded(full));
}

// What stands in the way for the whole run: on the notice's place from the
// first prompt, as long as it stands, and once more at the end.
struct StandingCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> setup;  // on a reset directory
  const char* typed;
  std::vector<std::string> notices;  // at each prompt
  int status;
  std::vector<std::string> end;  // the end report
};
void PrintTo(const StandingCase& c, std::ostream* os) { *os << c.name; }

class StandingProblemTest : public ConversationTest,
                            public ::testing::WithParamInterface<StandingCase> {
};

// Keeps n talk records of the reset's five.
void KeepReplies(MemoryFileSystem& fs, size_t n) {
  fs.File("talk32.dat").bytes.resize(n * 255);
}

TEST_P(StandingProblemTest, IsSaidUntilItIsMended) {
  const StandingCase& c = GetParam();
  Reset();
  {
    FILESOBJECT files;
    OpenDataFiles(fs_, files);
    RULESOBJECT rule;
    rule.TEXT = Str255("yes");
    rule.KIND = kHappyRule;
    PUTREC(files, LASTREC(files, 1), rule);
  }
  c.setup(fs_);
  ASSERT_EQ(Run(c.typed), c.status);
  ASSERT_EQ(Prompts(), static_cast<int>(c.notices.size()));
  for (size_t i = 0; i < c.notices.size(); ++i)
    EXPECT_EQ(NoticeText(AtPrompt(static_cast<int>(i))),
              c.notices[i].empty() ? Glyphs(std::string(kNoticeWidth, '#'))
                                   : Padded(c.notices[i]))
        << "prompt " << i;
  Str255 lines[kMaxEndLines];
  const int n = EndReport(*g_, "", lines);
  std::vector<std::string> end;
  for (int i = 0; i < n; ++i) end.emplace_back(lines[i].view());
  EXPECT_EQ(end, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandingProblemTest,
    ::testing::Values(
        // The conversation goes on without the replies: every one blank.
        StandingCase{"RepliesMissing",
                     [](MemoryFileSystem& fs) { fs.Remove("talk32.dat"); },
                     "hi\ryes\r",
                     {"talk32.dat: No such file or directory",
                      "talk32.dat: No such file or directory",
                      "talk32.dat: No such file or directory"},
                     1,
                     {"talk32.dat: No such file or directory"}},
        StandingCase{"AnUnreadableRuleFile",
                     [](MemoryFileSystem& fs) {
                       fs.File("trans32.dat").refuse_open = EACCES;
                     },
                     "",
                     {"trans32.dat: Permission denied"},
                     1,
                     {"trans32.dat: Permission denied"}},
        StandingCase{"ADirectoryForTheMemories",
                     [](MemoryFileSystem& fs) {
                       fs.File("brain32.dat").refuse_open = EISDIR;
                     },
                     "",
                     {"brain32.dat: Is a directory"},
                     1,
                     {"brain32.dat: Is a directory"}},
        // The first, in the order they are opened, and how many more; the
        // reason is cut to keep the count.
        StandingCase{"BothRuleFilesMissing",
                     [](MemoryFileSystem& fs) {
                       fs.Remove("trans32.dat");
                       fs.Remove("tranh32.dat");
                       KeepReplies(fs, 3);
                     },
                     "",
                     {"trans32.dat: No such file or direct +2"},
                     1,
                     {"trans32.dat: No such file or directory",
                      "tranh32.dat: No such file or directory",
                      "talk32.dat: 3 of the 5 replies"}},
        // A write that fails has the place for its own turn; then the
        // problem that stands comes back.
        StandingCase{"AFailedWriteForOneTurn",
                     [](MemoryFileSystem& fs) {
                       KeepReplies(fs, 3);
                       fs.File("brain32.dat").refuse_writes = true;
                     },
                     "hello\ryes\r",
                     {"talk32.dat: 3 of the 5 replies",
                      "brain32.dat: No space left on device",
                      "talk32.dat: 3 of the 5 replies"},
                     1,
                     {"brain32.dat: No space left on device; 1 line not kept",
                      "talk32.dat: 3 of the 5 replies"}},
        // A file missing whose writes are lost is named once at the end,
        // with what was lost.
        StandingCase{"MemoriesMissing",
                     [](MemoryFileSystem& fs) { fs.Remove("brain32.dat"); },
                     "hello\r",
                     {"brain32.dat: No such file or directory",
                      "brain32.dat: No such file or directory"},
                     1,
                     {"brain32.dat: No such file or directory; 1 line not "
                      "kept"}},
        // The fifth reply taught: nothing stands any more, and the run ends
        // with 0.
        StandingCase{"TheLastReplyTaught",
                     [](MemoryFileSystem& fs) { KeepReplies(fs, 4); },
                     "#5Great!\rhi\r",
                     {"talk32.dat: 4 of the 5 replies", "", ""},
                     0,
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a run lost, at its end, file by file.
std::vector<std::string> Lost(Globals& g) {
  Str255 lines[kMaxLostLines];
  int n = LostLines(g.lost, g.FILES, lines);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(lines[i].view());
  return out;
}

struct LostCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> setup;  // on a reset directory
  bool reset;
  const char* typed;
  int status;
  const char* first_notice;   // at the first prompt ("" for the desktop)
  const char* second_notice;  // after the first line
  std::vector<std::string> lost;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostWritesTest : public ConversationTest,
                       public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostWritesTest, AreCountedSaidAndEndTheRunWithOne) {
  const LostCase& c = GetParam();
  if (c.reset) Reset();
  c.setup(fs_);
  ASSERT_EQ(Run(c.typed), c.status);
  auto notice = [](const char* text) {
    std::string t = text;
    return t + Glyphs(std::string(kNoticeWidth - t.size(), '#'));
  };
  EXPECT_EQ(NoticeText(AtPrompt(0)), notice(c.first_notice));
  EXPECT_EQ(NoticeText(AtPrompt(1)), notice(c.second_notice));
  EXPECT_EQ(Lost(*g_), c.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LostWritesTest,
    ::testing::Values(
        LostCase{"NothingLost",
                 [](MemoryFileSystem&) {},
                 true,
                 "hi\r\x04",
                 0,
                 "",
                 "",
                 {}},
        // A directory that cannot be written: the first screen says so, and
        // everything typed is counted as lost.
        LostCase{"FirstRunInAWriteProtectedDirectory",
                 [](MemoryFileSystem& fs) {
                   for (const char* n : {"brain32.dat", "trans32.dat",
                                         "tranh32.dat", "talk32.dat"})
                     fs.RefuseCreate(n);
                 },
                 false,
                 "hello\r#Cgood\r",
                 1,
                 "brain32.dat: Permission denied +3",
                 "brain32.dat: Permission denied",
                 {"brain32.dat: Permission denied; not set up, 1 line not "
                  "kept",
                  "talk32.dat: Permission denied; not set up",
                  "tranh32.dat: Permission denied; not set up",
                  // A rule is counted on its text file, which fails first.
                  "trans32.dat: Permission denied; not set up, 1 rule not "
                  "kept"}},
        LostCase{"TwoFilesInOneTurn",
                 [](MemoryFileSystem& fs) {
                   fs.File("talk32.dat").refuse_writes = true;
                   fs.File("talk32.dat").refuse_error = EACCES;
                   fs.File("brain32.dat").refuse_writes = true;
                   fs.File("brain32.dat").refuse_error = EACCES;
                 },
                 true,
                 "#2new sad reply\r",
                 1,
                 "",
                 "talk32.dat: Permission denied +1",
                 {"brain32.dat: Permission denied; 1 line not kept",
                  "talk32.dat: Permission denied; 1 reply not kept"}},
        LostCase{"ARuleAndTheLinesAfterIt",
                 [](MemoryFileSystem& fs) {
                   fs.File("tranh32.dat").refuse_writes = true;
                   fs.File("brain32.dat").refuse_writes = true;
                 },
                 true,
                 "#Agloom\rone\rtwo\r",
                 1,
                 "",
                 "tranh32.dat: No space left on device",
                 {"brain32.dat: No space left on device; 2 lines not kept",
                  "tranh32.dat: No space left on device; 1 rule not kept"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversationTest, F1ShowsTheHelpAndLeavesTheLineAndTheFilesAlone) {
  Reset();
  const auto before = fs_.File("brain32.dat").bytes;
  // F1 in the middle of a line, a key to close, then the line goes on.
  ASSERT_EQ(Run("ab\x1bOP"
                "q"
                "c\r\x04"),
            0);
  ASSERT_EQ(BrainRecords(), 1);
  EXPECT_EQ(Brain(0), "abc");  // the key that closed the help typed nothing
  EXPECT_EQ(g_->WIN[kHelpEntry].OPENREQ, 0);
  EXPECT_EQ(g_->WIN[kHelpEntry].CLOSEREQ, 0);
}

TEST_F(ConversationTest, TheHelpClosesOnAnyKey) {
  const struct {
    const char* name;
    std::string after;  // what follows F1
    int status;
    int filed;
  } cases[] = {
      {"a letter", "x\r", 0, 1},
      {"Enter", "\r\r", 0, 1},  // closes; the second Enter files ""
      {"Ctrl-D", "\x04\x04", 0, 0},
      {"the end of input", "", 0, 0},
      {"Escape", "\x1b", 0, 0},
  };
  for (const auto& c : cases) {
    fs_ = MemoryFileSystem();
    Reset();
    ASSERT_EQ(Run("\x1bOP" + c.after), c.status) << c.name;
    EXPECT_EQ(BrainRecords(), c.filed) << c.name;
  }
}

TEST_F(ConversationTest, ASignalWhileTheHelpIsUpEndsTheRun) {
  Reset();
  g_ = std::make_unique<Globals>();
  con_ = std::make_unique<MemoryConsole>();
  con_->Type("\x1bOPx\r");
  con_->SignalAfter(1, 15);  // after F1, before the key that would close
  EXPECT_EQ(RunQuorvin(*g_, *con_, fs_, ""), 128 + 15);
  EXPECT_EQ(BrainRecords(), 0);
}

TEST_F(ConversationTest, UpBringsBackTheLinesOfThisRunOnly) {
  Reset();
  fs_.Put("brain32.dat", Record("from an earlier run", 255));
  // Up on the first line finds nothing; later lines are recalled, edited.
  ASSERT_EQ(Run("\x1b[Afirst\r\x1b[A\x1b[H!\r\x1b[A\x1b[A\r\x04"), 0);
  ASSERT_EQ(BrainRecords(), 4);
  EXPECT_EQ(Brain(1), "first");
  EXPECT_EQ(Brain(2), "!first");
  EXPECT_EQ(Brain(3), "first");
}

TEST_F(ConversationTest, TheLineIsCutTo99WhateverTheEditing) {
  Reset();
  const std::string long_line(120, 'a');
  ASSERT_EQ(Run(long_line + "\x1b[H" + "b\r\x04"), 0);
  EXPECT_EQ(Brain(0), "b" + std::string(98, 'a'));
}

TEST(StatusLineTest, MoodNumbers) {
  const std::pair<double, const char*> cases[] = {
      {100.0, "100"},
      {90.909090, "91"},
      {28.125, "28"},
      {1139.0625, "1139"},
      {37.5, "38"},
      {12.5, "13"},
      {0.0, "0"},
      {99999.4, "99999"},
      {1e35, "1E+35"},
      {1e302, "1E+302"},
      {std::numeric_limits<double>::infinity(), "INF"},
  };
  for (const auto& [mood, text] : cases)
    EXPECT_EQ(MoodNumber(mood).view(), text) << mood;
}

// A rewrite that died half way is undone before the greeting is read: the
// conversation starts from the old persona. One that cannot be undone (its
// file takes no writes) is read nothing of: no greeting, no rule, nothing
// filed, said at once and at the end, and the run ends with 1.
TEST_F(ConversationTest, AJournalLeftBehindIsUndoneBeforeAnythingIsRead) {
  const struct {
    const char* name;
    bool undoable;
    uint32_t journal_owner;  // the program runs as 1000
    const char* input;
    std::string greeting;
    int status;
    const char* notice;  // for a journal that stays
    const char* end_line;
  } cases[] = {
      {"rolled back", true, 1000, "hello\x04", "Hello and", 0, "", ""},
      {"cannot be undone", false, 1000, "hello\x04", std::string(9, ' '), 1,
       "talk32.dat: No space left on device",
       "talk32.dat: No space left on device: a rewrite was cut short; "
       "nothing was read"},
      // Nothing typed, nothing lost but the persona: still a failure.
      {"cannot be undone, only Ctrl-D", false, 1000, "\x04",
       std::string(9, ' '), 1, "talk32.dat: No space left on device",
       "talk32.dat: No space left on device: a rewrite was cut short; "
       "nothing was read"},
      {"another user's", true, 54321, "\x04", std::string(9, ' '), 1,
       "quorvin.journal: not yours (uid 54321)",
       "quorvin.journal is owned by an unknown user (uid 54321), not "
       "you or the files' owner: not rolled back; nothing read or written"},
  };
  for (const auto& c : cases) {
    fs_ = MemoryFileSystem();
    Reset();
    fs_.user = 1000;
    for (const char* n :
         {"brain32.dat", "trans32.dat", "tranh32.dat", "talk32.dat"})
      fs_.File(n).owner = 1000;
    const std::vector<uint8_t> talk = fs_.File("talk32.dat").bytes;
    // A reset of the replies that was killed after it cut talk32.dat.
    fs_.Put(kJournalName, EncodeJournal({{kTalkFile, true, talk.size(), 0, talk,
                                          0, fs_.InodeOf("talk32.dat")}}));
    fs_.File(kJournalName).owner = c.journal_owner;
    fs_.File("talk32.dat").bytes.clear();
    fs_.File("talk32.dat").refuse_writes = !c.undoable;
    const bool rolled_back = c.status == 0;
    EXPECT_EQ(Run(c.input), c.status) << c.name;
    EXPECT_EQ(Reply(0, 9), c.greeting) << c.name;
    EXPECT_EQ(fs_.Exists(kJournalName), !rolled_back) << c.name;
    EXPECT_EQ(BrainRecords(), rolled_back ? 1 : 0) << c.name;
    if (rolled_back) {
      EXPECT_EQ(fs_.File("talk32.dat").bytes, talk) << c.name;
      continue;
    }
    EXPECT_TRUE(fs_.File("talk32.dat").bytes.empty()) << c.name;
    EXPECT_NE(AtPrompt(0).RowText(kNoticeAt.row).find(c.notice),
              std::string::npos)
        << c.name;
    Str255 lines[kMaxLostLines];
    const int n = LostLines(g_->lost, g_->FILES, lines);
    // A line typed and not kept is said too, before the journal's.
    ASSERT_EQ(n, std::string(c.input).size() > 1 ? 2 : 1) << c.name;
    EXPECT_EQ(lines[n - 1].view(), c.end_line) << c.name;
  }
}

}  // namespace
}  // namespace quorvin
