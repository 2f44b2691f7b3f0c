// The real program in a real 80x25 pseudo-terminal, read back through tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/glyphs.h"
#include "../support/temp_dir.h"
#include "base/cp437.h"
#include "driver/layout.h"
#include "program_fixture.h"
#include "store/config.h"
#include "store/posix_file.h"
#include "tmux_terminal.h"

namespace quorvin {
namespace {

using namespace std::chrono_literals;
using testing::Glyphs;
using testing::kProgram;
using testing::kVersion;
using testing::Quote;
using testing::Record;
using testing::Shell;
using testing::Shown;

// Runs the built program inside a tmux pane and checks what a user would meet: screen cells,
// colours, cursor, exit status and the bytes of the data files. A test usually lays down fresh
// files with Reset, starts a command line, waits for the prompt, types, and then compares. Screen
// checks poll because the program draws in its own time, while files are mostly read after the
// program has answered or ended. Each test works in a directory and pane of its own, so no state
// passes between tests. Pipe and no-terminal cases go around the pane through Shell, which returns
// the output directly.
class ProgramTest : public testing::ProgramFixture {
 protected:
  // The arguments are glued straight onto the program's path, so a caller supplies the leading
  // blank itself, as in " -c". The pane gets Run's default size of 80x25, which the row-by-row
  // tests count on.
  void StartProgram(const std::string& args = "") { Run(kProgram + args); }
};

// Repeats a whole string, so one multi-byte UTF-8 character can be the unit and n then counts
// characters, not bytes. A count of zero or less gives an empty string.
std::string Rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ProgramTest, TheScreenAfterStartUpCellByCell) {
  Reset();
  StartProgram();
  // The start-up screen is gone once the prompt comes, so it has to be caught here, before
  // WaitForPrompt.
  ASSERT_TRUE(term_.WaitForText(kInitWindow.frame.top, "Init Screen", 3s))
      << term_.Text();
  EXPECT_NE(term_.Row(kMessageVersionAt.row).find("  Quorvin " + kVersion),
            std::string::npos);
  WaitForPrompt();
  auto cells = term_.Capture();
  ASSERT_EQ(cells.size(), 25u);

  // Expected characters and colours, row by row (columns 79 and 80 are
  // blank in the console's starting colours).
  struct Row {
    std::string text;    // code page 437
    // Two hex digits a cell, foreground first, so column c sits at offset 2 * (c - 1). "74" is
    // light grey on red, and P("74", 16) covers the 16 cells of the mood field.
    std::string colors;  // "fb" per cell
  };
  auto P = testing::Pairs;
  const std::string desk = Rep("#", 78) + "  ";
  // Frame and desktop pieces in the glyph helper's notation; text as is.
  auto G = [](const std::string& plain) { return Glyphs(plain); };
  // The version label starts at column 60; the desktop fills up to 78.
  const std::string label = "Quorvin v" + kVersion;
  const int width = static_cast<int>(label.size());
  // Desktop cells between the label and column 78: 59 columns come before the label, so a
  // 13-character label would leave 78 - 59 - 13 = 6. Working it out from the label keeps the row
  // 80 cells wide when the version's length changes.
  const int after = 78 - 59 - width;
  const std::vector<Row> expect = {
      {"100  Great!     " + G(Rep("#", 43)) + label + G(Rep("#", after)) + "  ",
       P("74", 16) + P("70", 43) + P("71", width) + P("70", after + 2)},
      {G(desk), P("70", 80)},
      {G("##[" + Rep("=", 30)) + "Input" + G(Rep("=", 31) + "]########  "),
       P("70", 2) + P("74", 68) + P("70", 10)},
      {G("##|" + Rep(" ", 66) + "|.#######  "),
       P("70", 2) + P("74", 68) + "40" + P("70", 9)},
      {G("##{" + Rep("=", 66) + "}.#######  "),
       P("70", 2) + P("74", 68) + "40" + P("70", 9)},
      {G("###" + Rep(".", 68) + "#######  "),
       P("70", 3) + P("40", 68) + P("70", 9)},
      {G("[" + Rep("=", 33)) + "Output" + G(Rep("=", 34) + "]###  "),
       P("71", 75) + P("70", 5)},
      {G("|") + "Hello and welcome to Quorvin" + G(Rep(" ", 45) + "|.##  "),
       P("71", 75) + "10" + P("70", 4)},
      {G("|" + Rep(" ", 73) + "|.##  "), P("71", 75) + "10" + P("70", 4)},
      {G("{" + Rep("=", 73) + "}.##  "), P("71", 75) + "10" + P("70", 4)},
      {G("#" + Rep(".", 75) + "##  "), "70" + P("10", 75) + P("70", 4)},
  };
  // A cell in the terminal's default colour is reported as a negative number. It becomes '?',
  // which matches no expected digit, so an uncoloured cell fails instead of indexing before the
  // string.
  auto color_of = [](int n) { return n < 0 ? '?' : "0123456789ABCDEF"[n]; };
  for (int r = 1; r <= 25; ++r) {
    // Rows 12 to 25 are plain desktop and are built on the spot. The conditional yields a
    // temporary Row, which the const reference keeps alive for the whole pass of the loop.
    const Row& row = r <= 11 ? expect[r - 1] : Row{G(desk), P("70", 80)};
    const std::string& glyphs = row.text;
    ASSERT_EQ(cells[r - 1].size(), 80u) << r;
    for (int c = 1; c <= 80; ++c) {
      const testing::ScreenCell& cell = cells[r - 1][c - 1];
      // The expectation is held in code page 437, one byte per cell, and is turned into Unicode
      // only here. That is why glyphs can be indexed by column, which a UTF-8 string would not
      // allow.
      char32_t want = Cp437ToUnicode(static_cast<uint8_t>(glyphs[c - 1]));
      ASSERT_EQ(cell.ch, want) << "row " << r << " column " << c << "\n"
                               << term_.Text();
      std::string got_colors{color_of(cell.fg), color_of(cell.bg)};
      ASSERT_EQ(got_colors, row.colors.substr(2 * (c - 1), 2))
          << "row " << r << " column " << c;
    }
  }
  int row, col;
  term_.Cursor(&row, &col);
  EXPECT_EQ(row, kEchoAt.row);
  EXPECT_EQ(col, kEchoAt.col);
}

TEST_F(ProgramTest, AConversationThatTeachesRecallsAndQuits) {
  Reset();
  StartProgram();
  WaitForPrompt();
  // The mood starts at 100 and each line moves it by a factor. #C and its match multiply by 1.1:
  // 100, 110, 121. #A divides by 1.1 and #B by 2, giving 110 and then 55. #D multiplies by 1.5:
  // 82.5, then 123.75 when "super" is said. A teaching line counts like a match, so adding or
  // reordering lines here changes every percentage expected after it.
  Say("#Cgood boy", "Yapi!");
  Say("good", "Yapi!");
  EXPECT_TRUE(term_.WaitForText(kMoodAt.row, "121  Excellent!"))
      << term_.Text();
  Say("#Emy name is \"Bob\"", "my name is \"Bob\"");
  // The quoted word of the #E line has become the placeholder #1 in the stored pattern. Columns
  // count from 1 and substr from 0, hence the minus one; 13 is the length of "my name is #1".
  EXPECT_EQ(term_.Row(kPatternAt.row).substr(kPatternAt.col - 1, 13),
            "my name is #1");
  Say("I saw Bob", "Hello and welcome to Quorvin");
  // This fits the pattern taught above with Bob in the place of #1, and the answer is the earlier
  // remembered line that mentions Bob.
  Say("my name is Bob", "I saw Bob");
  Say("#1Hi, this is #VER", "Hi, this is " + kVersion);
  Say("#Athat is bad", "Oh, sorry ...");
  Say("#Bawful", "Please don't shout on me");
  // 1.21 / 2.2 = 55 percent.
  EXPECT_TRUE(term_.WaitForText(kMoodAt.row, "55   OK     ")) << term_.Text();
  Say("#Dsuper", "I feel great!");
  // Typed as the two UTF-8 bytes of é, but filed as the single code page 437 byte 0x82, which the
  // brain check at the end of the test looks for.
  Say("caf\xc3\xa9", "Hi, this is " + kVersion);
  Say("super", "I feel great!");        // 1.21 * 2.25 / 2.2: 123.75
  Say("that is bad", "Oh, sorry ...");  // 112.5
  Say("awful", "Please don't shout on me");
  // 2.7225 / 4.84 = 56.25 percent, shown as 56.
  EXPECT_TRUE(term_.WaitForText(kMoodAt.row, "56   OK          "))
      << term_.Text();

  // Typed by hand because Say waits for a reply in the conversation's window, while #F goes
  // straight on to the shutdown screen. The two waits that follow must come in this order, as each
  // screen stands only for a while.
  term_.Type("#Fbye");
  term_.Enter();
  EXPECT_TRUE(term_.WaitForText(kShutdownWindow.frame.top, "Shutdown", 3s))
      << term_.Text();
  EXPECT_TRUE(term_.WaitForText(kBlinkAt.row, "10x for using quorvin", 3s))
      << term_.Text();
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(term_.Row(1).substr(0, 8 + kVersion.size()), "Quorvin " + kVersion);
  EXPECT_NE(term_.Row(2).find("https://quorvin.example.org/"),
            std::string::npos);

  // Only lines that matched nothing taught are remembered, along with the #1 line, which is filed
  // as it was typed. Matches such as "good" or "my name is Bob" leave no record.
  std::vector<std::string> brain = BrainLines();
  ASSERT_EQ(brain.size(), 3u);
  EXPECT_EQ(brain[0], "I saw Bob");
  EXPECT_EQ(brain[1], "#1Hi, this is #VER");
  EXPECT_EQ(brain[2], "caf\x82");
  // One byte for each lesson in the order taught: #C 131, #E 128, #A 129, #B 130, #D 132, #F 133.
  // The #1 line went to the brain file, so seven teaching lines leave six bytes.
  EXPECT_EQ(dir_.Read("tranh32.dat"),
            (std::vector<uint8_t>{131, 128, 129, 130, 132, 133}));
}

// A lock another program holds is named on the notice row while the turn
// waits for it, and the row is as it was once the lock comes.
TEST_F(ProgramTest, AHeldLockIsShownWhileWaitedForAndPutBackAfter) {
  Reset();
  StartProgram();
  WaitForPrompt();
  const std::string before = term_.Row(kNoticeAt.row);
  // flock belongs to the open file description, so this descriptor of the test's own conflicts
  // with the one the program opens. An exclusive flock needs no write access, so read-only is
  // enough.
  const int held = ::open(dir_.File("trans32.dat").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  term_.Type("anyone there");
  term_.Enter();
  // EXPECT and not ASSERT: a failed ASSERT would return at once and skip the unlock below, leaving
  // the program waiting.
  EXPECT_TRUE(
      term_.WaitForText(kNoticeAt.row, "trans32.dat: waiting for its lock"))
      << term_.Text();
  ::flock(held, LOCK_UN);
  ::close(held);
  ASSERT_TRUE(term_.WaitForText(
      kReplyAt.row, Shown("\xBA") + "Hello and welcome to Quorvin", 10s))
      << term_.Text();
  EXPECT_EQ(term_.Row(kNoticeAt.row), before);
  // The wait must neither lose the line nor file it twice.
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"anyone there"});
}

TEST_F(ProgramTest, ResetInAnEmptyDirectoryWritesTheExactFiles) {
  // No Reset beforehand: the program's own -c has to create all four files from nothing.
  StartProgram(" -c");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_TRUE(dir_.Read("brain32.dat").empty());
  EXPECT_TRUE(dir_.Read("trans32.dat").empty());
  EXPECT_TRUE(dir_.Read("tranh32.dat").empty());
  // Five fixed records of 255 bytes, which makes the 1275 bytes that other tests use as a quick
  // check that the file is whole. The order matters as well as the texts, because the first record
  // is the greeting that other tests overwrite.
  EXPECT_EQ(
      dir_.Read("talk32.dat"),
      testing::Concat({Record("Hello and welcome to Quorvin", 255),
                       Record("Oh, sorry ...", 255),
                       Record("Please don't shout on me", 255),
                       Record("Yapi!", 255), Record("I feel great!", 255)}));
  EXPECT_EQ(term_.Row(1).substr(0, 8 + kVersion.size()), "Quorvin " + kVersion);
}

TEST_F(ProgramTest, EndOfInputOnAPipeClosesNormally) {
  Reset();
  // The last line has no newline, so it must count as a line when the input ends. The temporary
  // stream closes at the end of this statement, so the file is complete before the program starts.
  std::ofstream(dir_.File("lessons.txt")) << "hello\n#Cfine\nfine\nlast line";
  Run(kProgram + " < lessons.txt");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(BrainLines(), (std::vector<std::string>{"hello", "last line"}));
  EXPECT_EQ(term_.Row(1).substr(0, 8 + kVersion.size()), "Quorvin " + kVersion);
}

// Every way a signal can end the run, one shell line for all: the exit
// status says which signal, the terminal's modes are as they were, and what
// the run had filed is there while the half-typed line is not.
struct SignalCase {
  const char* name;
  // In each case exactly one of kill and keys is set, and the test branches on kill alone, so a
  // case with both null would pass a null pointer to Keys.
  const char* kill;  // the signal kill sends, or nullptr for
  const char* keys;  // keys typed at the terminal instead
  // What echo $? prints, newline included: 128 plus the signal's number, so SIGTERM, 15, gives 143
  // and SIGINT, 2, gives 130.
  const char* status;
};

// GoogleTest finds this through the parameter's namespace and uses it in failure messages, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public ProgramTest,
                   public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsWithItsStatusAndRestoresTheTerminal) {
  const SignalCase& c = GetParam();
  Reset();
  // Run's command line has no room for the two stty calls, so the exit status goes to a file of
  // its own and WaitEnded cannot be used. The file after is opened last, so once it exists the
  // status has been written.
  term_.Start("stty -g > before; " + kProgram +
              "; echo $? > status; stty -g > after; sleep 30");
  WaitForPrompt();
  Say("remember this", "Hello and welcome to Quorvin");
  // Enter is left out on purpose: the signal has to arrive while an unfinished line is in the
  // editor.
  term_.Type("half a li");
  if (c.kill != nullptr) {
    // The shell in the pane is the program's parent, so -P finds the program and the signal misses
    // the shell, which must live on to record the status.
    std::string pid =
        Shell("pgrep -P " + std::to_string(term_.PanePid()) + " -x quorvin");
    ASSERT_FALSE(pid.empty());
    Shell(std::string("kill -") + c.kill + " " + pid);
  } else {
    term_.Keys(c.keys);
  }
  ASSERT_TRUE(term_.WaitFor([&] { return dir_.Exists("after"); }, 5s))
      << term_.Text();
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("status"))), c.status);
  // Both settings were taken: equal files say nothing when both are empty.
  EXPECT_FALSE(dir_.Read("before").empty());
  EXPECT_EQ(dir_.Read("before"), dir_.Read("after"));
  EXPECT_EQ(BrainLines(), (std::vector<std::string>{"remember this"}));
  EXPECT_EQ(dir_.Read("talk32.dat").size(), 1275u);
}

// The lambda turns each case's name into part of the test's name, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EverySignal, SignalTest,
    ::testing::Values(SignalCase{"Terminate", "TERM", nullptr, "143\n"},
                      SignalCase{"CtrlC", nullptr, "C-c", "130\n"},
                      SignalCase{"Hangup", "HUP", nullptr, "129\n"},
                      SignalCase{"Quit", "QUIT", nullptr, "131\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a UTF-8 locale the frames come from the terminal's own line
// drawing set and the shades from its checkerboard; text stays plain ASCII.
TEST_F(ProgramTest, WithoutUtf8TheScreenIsDrawnWithLineDrawing) {
  Reset();
  std::vector<uint8_t> talk = dir_.Read("talk32.dat");
  std::vector<uint8_t> rec = Record("caf\x82 au lait", 255);
  // Replaces the first record, the greeting, in place. Record gives the full 255 bytes, so the
  // other four replies keep their positions. Byte 0x82 is é, which has to come out as a plain e in
  // this locale.
  std::copy(rec.begin(), rec.end(), talk.begin());
  dir_.Write("talk32.dat", talk);
  Run("LC_ALL=C LANG=C " + kProgram);
  WaitForPrompt();
  // One character stands for every shade here, so shadow and desktop run together. In row 4 the
  // shadow in column 71 and the desktop in 72 to 78 make a single S(8).
  const std::string shade = "\u2592";  // ▒
  auto S = [&](int n) { return Rep(shade, n); };
  auto H = [](int n) { return Rep("\u2500", n); };  // ─
  const std::string v = "\u2502";                   // │
  const std::vector<std::string> expect = {
      "100  Great!     " + S(43) + "Quorvin v" + kVersion +
          S(78 - 59 - 9 - static_cast<int>(kVersion.size())) + "  ",
      S(78) + "  ",
      S(2) + "\u250C" + H(30) + "Input" + H(31) + "\u2510" + S(8) + "  ",
      S(2) + v + Rep(" ", 66) + v + S(8) + "  ",
      S(2) + "\u2514" + H(66) + "\u2518" + S(8) + "  ",
      S(78) + "  ",
      "\u250C" + H(33) + "Output" + H(34) + "\u2510" + S(3) + "  ",
      v + "cafe au lait" + Rep(" ", 61) + v + S(3) + "  ",
      v + Rep(" ", 73) + v + S(3) + "  ",
      "\u2514" + H(73) + "\u2518" + S(3) + "  ",
      S(78) + "  ",
  };
  for (int r = 1; r <= 25; ++r) {
    const std::string& want = r <= 11 ? expect[r - 1] : S(78) + "  ";
    EXPECT_EQ(term_.Row(r), want) << "row " << r << "\n" << term_.Text();
  }
  // The characters can no longer tell shadow from desktop, so the colours have to. Indices are one
  // less than the screen position: cells[3][70] is row 4, column 71.
  auto cells = term_.Capture();
  ASSERT_GE(cells.size(), 8u);
  EXPECT_EQ(cells[2][2].fg, 7);  // the Input frame: light grey on red
  EXPECT_EQ(cells[2][2].bg, 4);
  EXPECT_EQ(cells[3][70].fg, 4);  // its shadow: red on black
  EXPECT_EQ(cells[3][70].bg, 0);
  int row, col;
  term_.Cursor(&row, &col);
  EXPECT_EQ(row, kEchoAt.row);
  EXPECT_EQ(col, kEchoAt.col);
}

// Curses refusing to start is said in one line, and the run stops there:
// even -c creates no file.
TEST_F(ProgramTest, WhenCursesCannotStartItSaysSoAndTouchesNothing) {
  // The preloaded library comes ahead of the AddressSanitizer runtime, which in a sanitizer build
  // refuses to start unless its link order check is off. Standard error goes to a file so that its
  // lines can be counted apart from the pane.
  Run("LD_PRELOAD=" + Quote(QUORVIN_SHIM_NO_NEWTERM) +
      " ASAN_OPTIONS=verify_asan_link_order=0 " + kProgram + " -c 2> err");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 1);
  std::string err = Shell("cat " + Quote(dir_.File("err")));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // rfind with position 0 can only match at the very start, so this checks the prefix without
  // scanning the rest.
  EXPECT_EQ(err.rfind("quorvin: ", 0), 0u) << err;
  for (const char* name :
       {"brain32.dat", "trans32.dat", "tranh32.dat", "talk32.dat"})
    EXPECT_FALSE(dir_.Exists(name)) << name;
}

// An exception nothing catches ends the program through std::terminate,
// past every destructor; the terminal is given back all the same.
TEST_F(ProgramTest, AnAbnormalEndStillGivesTheTerminalBack) {
  Reset();
  // The prompt is not awaited, since this run is expected to die. As in the signal tests, the stty
  // settings before and after are compared, and 134 is 128 plus SIGABRT, 6.
  term_.Start(
      "stty -g > before; LD_PRELOAD=" + Quote(QUORVIN_SHIM_THROWING_PREAD) +
      " ASAN_OPTIONS=verify_asan_link_order=0 " + kProgram +
      "; echo $? > status; stty -g > after; sleep 30");
  ASSERT_TRUE(term_.WaitFor([&] { return dir_.Exists("after"); }, 10s))
      << term_.Text();
  EXPECT_EQ(Shell("cat " + Quote(dir_.File("status"))), "134\n");  // abort
  EXPECT_FALSE(dir_.Read("before").empty());
  EXPECT_EQ(dir_.Read("before"), dir_.Read("after"));
}

TEST_F(ProgramTest, AnEightColourTerminalShowsBrightAsBold) {
  Reset();
  Run("TERM=xterm " + kProgram);
  // "  Now Loading" blinks in white on blue: column 34 is its 'N'.
  EXPECT_TRUE(term_.WaitFor(
      [&] {
        auto cells = term_.Capture();
        // A capture taken before the screen is up can be short, so the size is checked before
        // indexing. Returning false just makes WaitFor look again, which also carries it over the
        // dark half of the blink.
        if (cells.size() < 11 || cells[10].size() < 34) return false;
        const testing::ScreenCell& n = cells[10][33];
        return n.ch == U'N' && n.fg == 15 && n.bg == 1;
      },
      3s))
      << term_.Text();
  WaitForPrompt();
  auto cells = term_.Capture();
  EXPECT_EQ(cells[0][0].fg, 7);  // the status line, plain light grey on red
  EXPECT_EQ(cells[0][0].bg, 4);
}

// Compared with the whole captured output, so the final newline counts. kVersion is an inline
// variable defined earlier through the header, so it is initialised before this string is built
// from it.
const std::string kBanner =
    "Quorvin " + kVersion +
    " - a talking persona by the Quorvin authors\n"
    "News and newer versions: https://quorvin.example.org/\n";

// The environments without a screen to draw on, for a program whose
// standard output is a pipe or a file anyway.
const char* const kNoScreen[] = {"env", "env -u TERM", "env TERM=dumb",
                                 "env TERM=no-such-terminal"};

TEST_F(ProgramTest, ResetWithoutATerminalWritesTheBanner) {
  for (const char* env : kNoScreen) {
    // Written anew in each round: the round before has already emptied the file, and only a record
    // that disappears proves that this reset ran.
    dir_.Write("brain32.dat", Record("forget me", 255));
    int status = 0;
    // Both outputs are joined, so any message beside the banner breaks the comparison, even with
    // an unknown terminal type.
    std::string out = Shell("cd " + Quote(dir_.path()) + " && " + env + " " +
                                kProgram + " -c 2>&1 </dev/null",
                            &status);
    EXPECT_EQ(status, 0) << env;
    EXPECT_EQ(out, kBanner) << env;
    EXPECT_TRUE(dir_.Read("brain32.dat").empty()) << env;
    EXPECT_EQ(dir_.Read("talk32.dat").size(), 1275u) << env;
  }
}

// A reset that could not recreate a file changes nothing, says which on the
// error output after the banner, and exits 1, with a screen or without.
TEST_F(ProgramTest, AResetWithoutATerminalNamesWhatItCouldNotRecreate) {
  for (const char* env : kNoScreen) {
    // From the second round on this is the directory made by the round before, which remove_all
    // deletes as readily as a file. A directory under that name cannot be opened for writing,
    // which is how the failure is brought about.
    std::filesystem::remove_all(dir_.File("talk32.dat"));
    std::filesystem::create_directory(dir_.File("talk32.dat"));
    dir_.Write("brain32.dat", Record("forget me", 255));
    int status = 0;
    // Standard error is kept apart from the banner, in a file named relative to the directory just
    // entered.
    std::string out = Shell("cd " + Quote(dir_.path()) + " && " + env + " " +
                                kProgram + " -c 2>err </dev/null",
                            &status);
    EXPECT_EQ(status, 1) << env;
    EXPECT_EQ(out, kBanner) << env;
    EXPECT_EQ(Shell("cat " + Quote(dir_.File("err"))),
              "quorvin: talk32.dat: Is a directory\n")
        << env;
    // All or nothing: the memories stay too.
    EXPECT_EQ(dir_.Read("brain32.dat"), Record("forget me", 255)) << env;
  }
}

TEST_F(ProgramTest, APipeSessionInAnEmptyDirectoryWritesTheRepliesAsText) {
  for (const char* env : {"env", "env -u TERM"}) {
    // A new directory for each environment, so both rounds are first runs that must create their
    // own files.
    testing::TempDir dir;
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    // The program is last in the pipeline, so its exit status is the one reported. The doubled
    // backslashes leave \n for printf to expand. #Fbye teaches the farewell and ends the talk, so
    // the "bye" after it is neither answered nor filed.
    std::string out = Shell("cd " + Quote(dir.path()) +
                                " && printf 'hello\\n#Fbye\\nbye\\n' | " + env +
                                " " + kProgram + " 2>&1",
                            &status);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0) << env;
    // The first greeting opens the talk and the second answers "hello". No "> " prompts appear
    // when the input is a pipe.
    EXPECT_EQ(out,
              "Hello and welcome to Quorvin\n"
              "Hello and welcome to Quorvin\n" +
                  kBanner)
        << env;
    // The start-up and shutdown screens would take 4.5 seconds.
    EXPECT_LT(took, 2s) << env;
    EXPECT_EQ(dir.Read("brain32.dat"), Record("hello", 255)) << env;
    EXPECT_EQ(dir.Read("trans32.dat"), Record("bye", 99)) << env;
    EXPECT_EQ(dir.Read("tranh32.dat"), std::vector<uint8_t>{133}) << env;
    EXPECT_EQ(dir.Read("talk32.dat").size(), 1275u) << env;
  }
}

struct NoCursorCase {
  const char* name;
  const char* env;
  const char* said = nullptr;  // a line on standard error before the talk
};
void PrintTo(const NoCursorCase& c, std::ostream* os) { *os << c.env; }

class NoCursorTest : public ProgramTest,
                     public ::testing::WithParamInterface<NoCursorCase> {};

TEST_P(NoCursorTest, ATerminalThatCannotPlaceTheCursorGetsLines) {
  {
    const char* env = GetParam().env;
    Reset();
    // A terminal type that knows no cursor addressing.
    std::ofstream(dir_.File("nocup.ti"))
        << "nocup|a terminal without cursor addressing,\n"
           "\tam, cols#80, lines#24, bel=^G, cr=\\r, cud1=\\n, ind=\\n,\n";
    // The entry is compiled into the folder terminfo of the test's directory, where the nocup case
    // finds it through a relative TERMINFO. The other cases compile it too but do not use it.
    int tic = 0;
    Shell("cd " + Quote(dir_.path()) + " && tic -o terminfo nocup.ti", &tic);
    ASSERT_EQ(tic, 0);
    Run(std::string(env) + " " + kProgram);
    // Rows below the line that says why, when there is one.
    const int s = GetParam().said != nullptr ? 1 : 0;
    // Row 1 holds the greeting and row 2 the first prompt. Each exchange adds two rows, the reply
    // and the next prompt, so the prompts come at 2, 4 and 6, or at 3, 5 and 7 below the extra
    // line.
    ASSERT_TRUE(term_.WaitForText(2 + s, "> ", 5s)) << env << "\n"
                                                    << term_.Text();
    term_.Type("hello");
    term_.Enter();
    ASSERT_TRUE(term_.WaitForText(4 + s, "> ", 5s)) << env << "\n"
                                                    << term_.Text();
    term_.Type("#Cgood");
    term_.Enter();
    ASSERT_TRUE(term_.WaitForText(6 + s, "> ", 5s)) << env << "\n"
                                                    << term_.Text();
    term_.Keys("C-d");
    ASSERT_TRUE(WaitEnded()) << env << "\n" << term_.Text();
    EXPECT_EQ(ExitStatus(), 0) << env;
    std::vector<std::string> rows = {
        "Hello and welcome to Quorvin",
        "> hello",
        "Hello and welcome to Quorvin",
        "> #Cgood",
        "Yapi!",
        "> ",
        "Quorvin " + kVersion + " - a talking persona by the Quorvin authors",
        "News and newer versions: https://quorvin.example.org/",
    };
    if (s) rows.insert(rows.begin(), GetParam().said);
    auto cells = term_.Capture();
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string row = term_.Row(static_cast<int>(r) + 1);
      // Trailing blanks are cut from both sides. On an all-blank row find_last_not_of gives npos,
      // and npos + 1 wraps to 0, leaving an empty string.
      EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1),
                rows[r].substr(0, rows[r].find_last_not_of(' ') + 1))
          << env << " row " << r + 1;
      // A colour of -1 is the terminal's default, so this holds only if the program sent neither
      // colours nor reverse video.
      for (const testing::ScreenCell& c : cells[r])
        EXPECT_TRUE(c.fg == -1 && c.bg == -1 && !c.reverse) << env;
    }
    EXPECT_EQ(BrainLines(), std::vector<std::string>{"hello"}) << env;
  }
}

// The notice of the unknown case is 75 characters long and fits one 80-column row. A longer text
// would wrap, and the test's shift of one row would no longer be right.
INSTANTIATE_TEST_SUITE_P(
    WithoutCursorAddressing, NoCursorTest,
    ::testing::Values(NoCursorCase{"dumb", "env TERM=dumb"},
                      NoCursorCase{"unset", "env -u TERM"},
                      NoCursorCase{"unknown", "env TERM=no-such-terminal",
                                   "quorvin: terminal type 'no-such-terminal' "
                                   "is unknown here; talking in lines"},
                      NoCursorCase{"nocup",
                                   "env TERMINFO=terminfo TERM=nocup"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProgramTest, AFirstRunOnTheFullScreenKeepsItsLines) {
  // Started without Reset, so the conversation itself has to create the data files, the five
  // standard replies included.
  StartProgram();
  WaitForPrompt();
  Say("keep me", "Hello and welcome to Quorvin");
  term_.Keys("C-d");  // the end of input ends the conversation
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"keep me"});
  EXPECT_EQ(dir_.Read("talk32.dat").size(), 1275u);
  // One banner: no reset ran before the conversation.
  const std::string banner = "Quorvin " + kVersion;
  EXPECT_EQ(term_.Row(1).substr(0, banner.size()), banner);
  // The search starts past the banner found at the top, so any hit would be a second one.
  EXPECT_EQ(term_.Text().find(banner, banner.size()), std::string::npos);
}

TEST_F(ProgramTest, TheLinuxConsoleKeepsItsKeysAndLeavesOnlyTheBanner) {
  Reset();
  Run("TERM=linux " + kProgram);
  WaitForPrompt();
  // F1, F2 and F5 as that console sends them, and Delete, between letters.
  term_.Type("a\x1b[[A\x1b[[B\x1b[[E\x1b[3~b");
  term_.Enter();
  ASSERT_TRUE(term_.WaitForText(8, Shown("\xBA") + "Hello", 5s))
      << term_.Text();
  term_.Type("#Fbye");
  term_.Enter();
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"ab"});
  // No alternate screen: the cleared screen and the banner, nothing of the
  // conversation.
  std::vector<std::string> want(25);
  want[0] =
      "Quorvin " + kVersion + " - a talking persona by the Quorvin authors";
  want[1] = "News and newer versions: https://quorvin.example.org/";
  for (int r = 1; r <= 25; ++r) {
    std::string row = term_.Row(r);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, want[r - 1]) << "row " << r << "\n" << term_.Text();
  }
}

TEST_F(ProgramTest, NoColorKeepsTheLayoutInReverseAndBold) {
  Reset();
  Run("NO_COLOR=1 " + kProgram);
  WaitForPrompt();
  auto cells = term_.Capture();
  ASSERT_EQ(cells.size(), 25u);
  for (const auto& row : cells)
    for (const testing::ScreenCell& c : row)
      ASSERT_TRUE(c.fg == -1 && c.bg == -1) << term_.Text();
  auto at = [&](int r, int c) { return cells[r - 1][c - 1]; };
  // Without colour the areas differ by attributes: what was red is reversed, what was blue is
  // reversed and bold, and desktop and shadow are plain and told apart only by their shade
  // characters.
  const struct {
    const char* what;
    int row, col;
    char32_t ch;
    bool reverse, bold;
  } places[] = {
      {"desktop", 2, 1, U'\u2593', false, false},
      {"mood", 1, 1, U'1', true, false},
      {"version", 1, 60, U'Q', true, true},
      {"Input frame", 3, 3, U'\u2554', true, false},
      {"Input inside", 4, 10, U' ', true, false},
      {"Output frame", 7, 1, U'\u2554', true, true},
      {"reply", 8, 2, U'H', true, true},
      {"shadow", 6, 4, U'\u2591', false, false},
  };
  for (const auto& p : places) {
    EXPECT_EQ(at(p.row, p.col).ch, p.ch) << p.what;
    EXPECT_EQ(at(p.row, p.col).reverse, p.reverse) << p.what;
    EXPECT_EQ(at(p.row, p.col).bold, p.bold) << p.what;
  }
}

// NO_COLOR counts only with a value: set but empty, the colours stay.
TEST_F(ProgramTest, AnEmptyNoColorKeepsTheColours) {
  Reset();
  Run("NO_COLOR= " + kProgram);
  WaitForPrompt();
  auto cells = term_.Capture();
  ASSERT_EQ(cells.size(), 25u) << term_.Text();
  // The same pairs the start-up test expects: 7 on 4 for the mood, 7 on 1 for the version and the
  // reply, 7 on 0 for the desktop.
  const struct {
    const char* what;
    int row, col;
    int fg, bg;
  } places[] = {
      {"mood", kMoodAt.row, kMoodAt.col, 7, 4},
      {"version", kVersionAt.row, kVersionAt.col, 7, 1},
      {"desktop", 2, 1, 7, 0},
      {"reply", kReplyAt.row, kReplyAt.col, 7, 1},
  };
  for (const auto& p : places) {
    EXPECT_EQ(cells[p.row - 1][p.col - 1].fg, p.fg) << p.what;
    EXPECT_EQ(cells[p.row - 1][p.col - 1].bg, p.bg) << p.what;
  }
}

TEST_F(ProgramTest, CtrlLRepaintsWhatSomethingElseWroteOver) {
  Reset();
  // tty records the pane's device path before the program starts, so that the test can write to
  // the same terminal from outside.
  Run("tty > pane_tty; " + kProgram);
  WaitForPrompt();
  // Written at the program's terminal once it waits for a line, as another
  // program sharing the terminal would.
  Shell("printf '\\033[12;5HGARBAGE' > \"$(cat " +
        Quote(dir_.File("pane_tty")) + ")\"");
  ASSERT_TRUE(term_.WaitForText(12, "GARBAGE", 5s)) << term_.Text();
  term_.Keys("C-l");
  // Row 12 lies below both windows, so a repaint must leave it as plain desktop. Curses did not
  // write the stray text and sees no change there, so only a full repaint removes it.
  const std::string desktop = Shown(Glyphs(Rep("#", 78))) + "  ";
  EXPECT_TRUE(term_.WaitFor([&] { return term_.Row(12) == desktop; }, 5s))
      << term_.Text();
  int row, col;
  term_.Cursor(&row, &col);
  // The stray text left the terminal's cursor in row 12, so the repaint must also bring it back to
  // the input line.
  EXPECT_EQ(row, 4);
  EXPECT_EQ(col, 6);
}

TEST_F(ProgramTest, ACharacterWithoutACodeRingsTheBell) {
  Reset();
  StartProgram();
  WaitForPrompt();
  Say("caf\xc3\xa9", "Hello and welcome to Quorvin");
  // é has a code, so the bell must still be silent. Without this check an earlier ring could
  // satisfy the wait below.
  EXPECT_FALSE(term_.BellRang());
  // The literal is split because b is a hex digit: unsplit, \xac would go on as \xacb. The
  // character is dropped and the letters around it stay, so "ab" is filed.
  term_.Type(
      "a\xe2\x82\xac"
      "b");  // the euro sign has no place
  EXPECT_TRUE(term_.WaitFor([&] { return term_.BellRang(); }, 5s));
  term_.Enter();
  ASSERT_TRUE(term_.WaitForText(8, Shown("\xBA") + "Hello", 5s))
      << term_.Text();
  term_.Keys("C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(BrainLines(), (std::vector<std::string>{"caf\x82", "ab"}));
}

TEST_F(ProgramTest, TheTerminalsOwnKillAndWordEraseEditTheLine) {
  Reset();
  // The characters are changed in the pane's shell before the program starts, and the program has
  // to take them over from the terminal. "junk" is killed by ^X, ^B cuts "one two" back to "one ",
  // and the x makes it "one x".
  Run("stty kill ^X werase ^B; " + kProgram);
  WaitForPrompt();
  term_.Type("junk");
  term_.Keys("C-x");
  term_.Type("one two");
  term_.Keys("C-b");
  term_.Type("x");
  term_.Keys("C-w");  // no longer the word-erase character: nothing
  term_.Enter();
  ASSERT_TRUE(term_.WaitForText(8, Shown("\xBA") + "Hello", 5s))
      << term_.Text();
  term_.Keys("C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"one x"});
}

TEST_F(ProgramTest, SmallTerminalsShowWhatFitsAndRecover) {
  Reset();
  Run(kProgram, 80, 24);
  WaitForPrompt();
  // With 24 rows the last desktop row is cut off and nothing else changes: the bottom row shows
  // desktop, not a notice.
  EXPECT_EQ(term_.Row(24), Shown(Glyphs(Rep("#", 78))) + "  ");
  term_.Resize(60, 20);
  ASSERT_TRUE(term_.WaitForText(20, "needs an 80x25 terminal", 5s))
      << term_.Text();
  EXPECT_NE(term_.Row(1).find("100  Great!"), std::string::npos);
  // The smallest size the notice is made for: all of it, wrapped.
  term_.Resize(20, 5);
  // Twenty columns break the notice over rows 3 to 5, each padded to the full width, so the blanks
  // in the two rows compared below count.
  ASSERT_TRUE(term_.WaitForText(5, "(this one is 20x5)", 5s)) << term_.Text();
  EXPECT_EQ(term_.Row(3), " Quorvin needs an   ");
  EXPECT_EQ(term_.Row(4), " 80x25 terminal     ");
  term_.Resize(80, 25);
  const std::string desktop = Shown(Glyphs(Rep("#", 78))) + "  ";
  ASSERT_TRUE(term_.WaitFor([&] { return term_.Row(25) == desktop; }, 5s))
      << term_.Text();
  // Row 20 carried the notice at 60x20, so this shows that no trace of it is left after growing
  // back.
  EXPECT_EQ(term_.Row(20), desktop);
  EXPECT_NE(term_.Row(1).find("Quorvin v" + kVersion), std::string::npos);
}

TEST_F(ProgramTest, ControlBytesFromTheDataFilesShowAsGlyphs) {
  Reset();
  std::vector<uint8_t> talk = dir_.Read("talk32.dat");
  // Sent to the terminal as it is, ESC [2J would clear the screen. The reply must show the
  // sequence as characters, which proves that bytes from the file are not passed through raw.
  const std::string greeting = "esc\x1b[2Jbell\x07!";
  std::vector<uint8_t> rec = Record(greeting, 255);
  std::copy(rec.begin(), rec.end(), talk.begin());
  dir_.Write("talk32.dat", talk);
  StartProgram();
  WaitForPrompt();
  // ESC is stored and shown as its arrow; the bell, written to the console,
  // is one of the bytes the console takes as a control and drops.
  EXPECT_TRUE(term_.WaitForText(kReplyAt.row,
                                Shown("\xBA"
                                      "esc\x1b[2Jbell!"),
                                3s))
      << term_.Text();
}

}  // namespace
}  // namespace quorvin
