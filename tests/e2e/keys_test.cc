// The keys at a real terminal, through tmux: editing and recall on the full
// screen and in line mode, F1's help, keys that must do nothing, and the
// fallbacks that say why.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "driver/layout.h"
#include "program_fixture.h"
#include "store/config.h"
#include "store/posix_file.h"
#include "tmux_terminal.h"

// Drives the built program as a user would and judges it from outside: keys go in, the screen is
// polled until it shows the expected text or a time limit passes, and the lines that reached the
// brain file, the exit status or the redirected output settle the result. A terminal test starts
// the program with Run, or through a shell of its own, and waits for the prompt before typing, so
// that no key arrives early. The steps within a test build on each other, since the line being
// edited and the history carry over. The last two tests turn to files and outputs that cannot be
// written, partly without a terminal.
extern char** environ;

namespace quorvin {
namespace {

using namespace std::chrono_literals;
using testing::HaveCommand;
using testing::kProgram;
using testing::kVersion;
using testing::Quote;
using testing::Shell;
using testing::Shown;

class KeysTest : public testing::ProgramFixture {
 protected:
  // A file that does not exist yet reads as empty, because cat's complaint is dropped. Tests can
  // therefore poll for a file the program is still to create.
  std::string File(const std::string& name) {
    return Shell("cat " + Quote(dir_.File(name)) + " 2>/dev/null");
  }
  // The typed line as the Input window shows it.
  std::string Echo() {
    // Cuts out what stands between the first two bars, less the two characters after the first.
    // Without a bar the raw row comes back, so a wait for some text goes on until the window is
    // drawn.
    std::string row = term_.Row(kEchoAt.row);
    const std::string bar = Shown("\xBA");
    size_t from = row.find(bar);
    if (from == std::string::npos) return row;
    from += bar.size() + 2;
    size_t to = row.find(bar, from);
    std::string text = row.substr(from, to - from);
    // Padding and typed trailing blanks look the same here, and both go: "one " reads as "one". On
    // a row of blanks the search gives npos, npos + 1 is 0, and the result is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // Compares the whole line, not a part of it. A text that ends in a blank can never match, since
  // Echo trims it.
  bool WaitForEcho(const std::string& text) {
    return term_.WaitFor([&] { return Echo() == text; }, 5s);
  }
  // An emptied echo is the sign that Enter was taken. The ASSERT leaves just this helper when it
  // fails; the calling test runs on.
  void Answered() {
    ASSERT_TRUE(term_.WaitFor([&] { return Echo().empty(); }, 5s))
        << term_.Text();
  }
};

TEST_F(KeysTest, TheFullScreenEditsAndRecallsTheLine) {
  Reset();
  Run(kProgram);
  WaitForPrompt();
  // Each step starts from the line the one before left. In the first, Left puts the cursor before
  // the "o" of "helo", and the "l" goes in there: "hello" with four characters before the cursor,
  // so column 6 + 4.
  const struct {
    const char* keys;  // tmux keys, blank-separated; text in quotes
    const char* echo;
    int cursor;  // the terminal cursor's column
  } steps[] = {
      {"'helo' Left 'l'", "hello", 6 + 4}, {"Home Delete", "ello", 6},
      {"End '!'", "ello!", 6 + 5},         {"C-a 'J' C-e", "Jello!", 6 + 6},
      {"Left Left C-k", "Jell", 6 + 4},    {"C-u", "", 6},
  };
  for (const auto& s : steps) {
    term_.Keys(s.keys);
    // Waiting for the text first lets the cursor be read after the keys have taken effect. It is
    // an ASSERT because the later steps need this line.
    ASSERT_TRUE(WaitForEcho(s.echo)) << s.keys << "\n" << term_.Text();
    int row = 0, col = 0;
    term_.Cursor(&row, &col);
    EXPECT_EQ(row, kEchoAt.row) << s.keys;
    EXPECT_EQ(col, s.cursor) << s.keys;
  }
  term_.Type("first line");
  term_.Enter();
  Answered();
  term_.Keys("Up");
  ASSERT_TRUE(WaitForEcho("first line")) << term_.Text();
  // Ctrl-W takes "line" and leaves "first " with its blank, so typing "again" makes "first again".
  // The recalled line is a copy: the brain keeps both.
  term_.Keys("C-w");
  term_.Type("again");
  term_.Enter();
  Answered();
  term_.Type("draft");
  // Two lines were sent, so two Ups reach the oldest, and two Downs come back past the newest to
  // the unsent draft.
  term_.Keys("Up Up Down Down");
  ASSERT_TRUE(WaitForEcho("draft")) << term_.Text();
  // Ctrl-D ends the program on an empty line, hence Ctrl-U first. The draft must not turn up among
  // the brain's lines.
  term_.Keys("C-u C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(BrainLines(),
            (std::vector<std::string>{"first line", "first again"}));
}

TEST_F(KeysTest, F1OpensTheHelpAndAnyKeyGivesTheScreenBack) {
  Reset();
  Run(kProgram);
  WaitForPrompt();
  term_.Type("half");
  ASSERT_TRUE(WaitForEcho("half"));
  const std::string before = term_.Text();
  // Each of these keys means something at the input: a letter to insert, the end of the run, a
  // line to send. Closing the help must use the key up, so the screen has to match the earlier one
  // exactly.
  for (const char* close : {"x", "C-d", "Enter"}) {
    term_.Keys("F1");
    ASSERT_TRUE(term_.WaitForText(kHelpWindow.frame.top, "Help", 5s))
        << term_.Text();
    std::string text = term_.Text();
    EXPECT_NE(text.find("#Emy name is \"Bob\""), std::string::npos) << text;
    EXPECT_NE(text.find("Any key closes this help."), std::string::npos);
    term_.Keys(close);
    ASSERT_TRUE(term_.WaitFor([&] { return term_.Text() == before; }, 5s))
        << close << "\n"
        << term_.Text();
  }
  term_.Enter();
  Answered();
  term_.Keys("C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  // A single "half" shows that the Enter which closed the help did not send the line as well.
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"half"});
}

TEST_F(KeysTest, TheHelpGivesBackEveryCellInItsOwnColours) {
  // A terminal that erases in the background colour (xterm's bce) and one
  // that does not: after the help every cell is as it was, the blanks'
  // foreground too.
  for (const char* type : {"xterm-256color", "tmux-256color"}) {
    Reset();
    Run(std::string("TERM=") + type + " " + kProgram);
    WaitForPrompt();
    term_.Type("half a line");
    ASSERT_TRUE(WaitForEcho("half a line")) << term_.Text();
    // Styled takes in the colours, which a comparison of Text would miss.
    const std::string before = term_.Styled();
    term_.Keys("F1");
    ASSERT_TRUE(term_.WaitForText(kHelpWindow.frame.top, "Help", 5s))
        << term_.Text();
    // Ctrl-L draws it again and leaves it up; another key closes it.
    term_.Keys("C-l");
    // "Help" is on the screen already, so the next wait would pass at once. The pause gives a help
    // that closes on Ctrl-L the time to vanish.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(term_.WaitForText(kHelpWindow.frame.top, "Help", 5s))
        << term_.Text();
    term_.Keys("x");
    EXPECT_TRUE(term_.WaitFor([&] { return term_.Styled() == before; }, 5s))
        << type << "\nbefore:\n"
        << before << "\nafter:\n"
        << term_.Styled();
    term_.Keys("C-u C-d");
    ASSERT_TRUE(WaitEnded()) << term_.Text();
    term_.Stop();
  }
}

TEST_F(KeysTest, WordKeysKillsYankAndTranspose) {
  Reset();
  Run(kProgram);
  WaitForPrompt();
  // The cursor column tells what the echo cannot. After M-b M-b Ctrl-K the line is "one " with the
  // cursor at 4, though the echo reads "one". Home between M-BSpace and M-d keeps those two kills
  // apart, so the later Ctrl-Y brings back "one" alone. The two Ctrl-W in a row take "threeoen"
  // and then the blank, and one Ctrl-Y returns both in their old order.
  const struct {
    const char* keys;
    const char* echo;
    int cursor;  // in the line
  } steps[] = {
      {"'one two three'", "one two three", 13},
      {"M-b M-b C-k", "one", 4},  // and a blank
      {"C-y", "one two three", 13},
      {"C-Left M-BSpace", "one three", 4},
      {"Home M-d", " three", 0},
      {"C-e C-y", " threeone", 9},
      {"C-t", " threeoen", 9},
      {"M-b M-f C-Right Home C-Right", " threeoen", 9},
      {"C-w C-w", "", 0},
      {"C-y", " threeoen", 9},
  };
  for (const auto& s : steps) {
    term_.Keys(s.keys);
    ASSERT_TRUE(WaitForEcho(s.echo)) << s.keys << "\n" << term_.Text();
    int row = 0, col = 0;
    term_.Cursor(&row, &col);
    EXPECT_EQ(col, kEchoAt.col + s.cursor) << s.keys;
  }
  term_.Enter();
  Answered();
  term_.Keys("C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  // The leading blank is part of the line and is kept when it is sent.
  EXPECT_EQ(BrainLines(), std::vector<std::string>{" threeoen"});
}

TEST_F(KeysTest, CtrlRSearchesTheLinesOfTheRunAndGivesTheCellsBack) {
  Reset();
  Run(kProgram);
  WaitForPrompt();
  for (const char* line : {"hello world", "say something"}) {
    term_.Type(line);
    term_.Enter();
    Answered();
  }
  term_.Type("draft");
  ASSERT_TRUE(WaitForEcho("draft"));
  // Taken with an unsent draft in the window, so that leaving the search has both text and colours
  // to restore.
  const std::string before = term_.Styled();
  const std::string found = "(reverse-i-search)`wor': hello world";
  term_.Keys("C-r");
  term_.Type("wor");
  ASSERT_TRUE(term_.WaitForText(kEchoAt.row, found, 5s)) << term_.Text();
  // Drawn from the echo's place in its colours, the cursor on the match.
  auto cells = term_.Capture();
  // Rows and columns on the terminal count from 1 and the captured cells from 0, hence the two
  // subtractions.
  for (size_t i = 0; i < found.size(); ++i) {
    const testing::ScreenCell& c = cells[kEchoAt.row - 1][kEchoAt.col - 1 + i];
    EXPECT_EQ(c.ch, static_cast<char32_t>(found[i])) << i;
    EXPECT_EQ(c.fg, kEchoColors.fg) << i;
    EXPECT_EQ(c.bg, kEchoColors.bg) << i;
  }
  int row = 0, col = 0;
  term_.Cursor(&row, &col);
  EXPECT_EQ(row, kEchoAt.row);
  // "(reverse-i-search)`wor': " is 25 characters long, and "wor" starts 6 characters into "hello
  // world".
  EXPECT_EQ(col, kEchoAt.col + 25 + 6);
  // Nothing more to find: said, and the bell.
  term_.Type("x");
  ASSERT_TRUE(term_.WaitForText(
      kEchoAt.row, "(failed reverse-i-search)`worx': hello world", 5s))
      << term_.Text();
  EXPECT_TRUE(term_.WaitFor([&] { return term_.BellRang(); }, 5s));
  // Backspace takes the character back; the look goes on from where the
  // failed one stopped, as bash's does, and finds nothing there.
  term_.Keys("BSpace");
  ASSERT_TRUE(term_.WaitForText(
      kEchoAt.row, "(failed reverse-i-search)`wor': hello world", 5s))
      << term_.Text();
  // Ctrl-G: the line and every cell as before the search.
  term_.Keys("C-g");
  EXPECT_TRUE(term_.WaitFor([&] { return term_.Styled() == before; }, 5s))
      << term_.Text();
  // A long text wraps as the echo does, and the window comes back whole.
  term_.Keys("C-r");
  // Seventy letters push the end of the search text into the next row. Nothing matches them, so
  // the line shown after the colon is still the draft.
  term_.Type(std::string(70, 'q'));
  ASSERT_TRUE(term_.WaitForText(kEchoAt.row + 1, "qqq': draft", 5s))
      << term_.Text();
  term_.Keys("C-g");
  EXPECT_TRUE(term_.WaitFor([&] { return term_.Styled() == before; }, 5s))
      << term_.Text();
  // Enter takes the line found; another key ends the search and acts.
  term_.Keys("C-u C-r");
  term_.Type("wor");
  term_.Enter();
  Answered();
  term_.Keys("C-r");
  term_.Type("say");
  // Ctrl-E ends the search with "say something" in the line and moves to its end, so the "!" goes
  // after the last letter and not at the match.
  term_.Keys("C-e");
  term_.Type("!");
  ASSERT_TRUE(WaitForEcho("say something!")) << term_.Text();
  term_.Enter();
  Answered();
  term_.Keys("C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(BrainLines(),
            (std::vector<std::string>{"hello world", "say something",
                                      "hello world", "say something!"}));
}

TEST_F(KeysTest, LineModeSearchesInThePromptsPlace) {
  Reset();
  // With standard output in a file the program talks in lines. The prompt and the edited line
  // still appear on the terminal, while the answers go to the file, so the second prompt is in row
  // 2.
  Run(kProgram + " > out");
  ASSERT_TRUE(term_.WaitForText(1, "> ", 5s)) << term_.Text();
  term_.Type("alpha beta");
  term_.Enter();
  term_.Type("gamma");
  term_.Keys("C-r");
  term_.Type("ph");
  ASSERT_TRUE(term_.WaitForText(2, "(reverse-i-search)`ph': alpha beta", 5s))
      << term_.Text();
  // The search text must start in the first column, over the "> " and not after it.
  EXPECT_EQ(term_.Row(2).substr(0, 2), "(r");
  term_.Keys("C-g");
  ASSERT_TRUE(term_.WaitFor(
      [&] {
        // Trimmed and compared whole, so a remainder of the longer search text to the right of
        // "gamma" would fail the test.
        std::string r = term_.Row(2);
        return r.substr(0, r.find_last_not_of(' ') + 1) == "> gamma";
      },
      5s))
      << term_.Text();
  term_.Keys("M-BSpace C-r");
  term_.Type("al");
  // The search for "al" stops at the start of "alpha beta". M-f ends it and moves past "alpha",
  // then M-d kills " beta". The two Ctrl-Y below put that back twice, giving "alpha beta beta".
  term_.Keys("M-f M-d");
  ASSERT_TRUE(term_.WaitFor(
      [&] {
        std::string r = term_.Row(2);
        return r.substr(0, r.find_last_not_of(' ') + 1) == "> alpha";
      },
      5s))
      << term_.Text();
  term_.Keys("C-y C-y Enter C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(BrainLines(),
            (std::vector<std::string>{"alpha beta", "alpha beta beta"}));
}

TEST_F(KeysTest, LineModeOnATerminalSurvivesCtrlZ) {
  Reset();
  // A shell with job control, as a user has one.
  term_.Start("env PS1='$ ' bash --norc --noprofile -i");
  ASSERT_TRUE(term_.WaitForText(1, "$ ", 5s)) << term_.Text();
  term_.Type("cd " + Quote(dir_.path()));
  term_.Enter();
  term_.Type(kProgram + " > out; echo status=$?");
  term_.Enter();
  ASSERT_TRUE(term_.WaitFor(
      [&] { return term_.Text().find("\n> ") != std::string::npos; }, 5s))
      << term_.Text();
  term_.Type("hel");
  ASSERT_TRUE(term_.WaitFor(
      [&] { return term_.Text().find("\n> hel") != std::string::npos; }, 5s))
      << term_.Text();
  term_.Keys("C-z");
  ASSERT_TRUE(term_.WaitFor(
      [&] { return term_.Text().find("Stopped") != std::string::npos; }, 5s))
      << term_.Text();
  // The shell has its terminal back as it gave it.
  term_.Type("stty -a | grep -o ' icanon' ; fg");
  term_.Enter();
  // The prompt and the line again, as they were, with the cursor after it.
  ASSERT_TRUE(term_.WaitFor(
      [&] {
        // The "> hel" from before the stop is still on the screen. Searching from the end and
        // asking for a place after " icanon" makes the redrawn one count.
        std::string t = term_.Text();
        return t.find(" icanon") != std::string::npos &&
               t.rfind("> hel") > t.find(" icanon");
      },
      5s))
      << term_.Text();
  int row = 0, col = 0;
  term_.Cursor(&row, &col);
  // Two characters of prompt and three of "hel" put the cursor in column 6, counted from 1.
  EXPECT_EQ(col, 6);
  // The raw mode is back: keys edit the line once, and echo nothing twice.
  term_.Keys("Left 'x' End 'lo'");
  // From "hel", Left and "x" give "hexl", and End and "lo" give "hexllo".
  ASSERT_TRUE(term_.WaitFor(
      [&] { return term_.Text().find("> hexllo") != std::string::npos; }, 5s))
      << term_.Text();
  term_.Enter();
  term_.Type("cut");
  ASSERT_TRUE(term_.WaitFor(
      [&] { return term_.Text().find("> cut") != std::string::npos; }, 5s))
      << term_.Text();
  // Ctrl-C: the shell's prompt goes on a line of its own.
  term_.Keys("C-c");
  ASSERT_TRUE(term_.WaitFor(
      [&] {
        // The row right after "> cut" must start with the shell's prompt, so no "status=" row may
        // come between. The npos checks stand before the compare, which relies on a real position.
        const std::string t = term_.Text();
        const size_t cut = t.find("> cut");
        const size_t next = t.find('\n', cut);
        return cut != std::string::npos && next != std::string::npos &&
               t.compare(next + 1, 2, "$ ") == 0;
      },
      5s))
      << term_.Text();
  // "cut" was dropped with Ctrl-C and must not be kept.
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"hexllo"});
}

TEST_F(KeysTest, AltChordsAndCtrlSDoNoHarm) {
  Reset();
  // The terminal's settings are saved on both sides of the run for comparison. The sleep keeps the
  // session open after the program has ended.
  Run("stty -g > before; " + kProgram + "; echo $? > exit_status; " +
      "stty -g > after; exec sleep 60");
  WaitForPrompt();
  term_.Type("a");
  term_.Keys("M-x M-y C-s");
  term_.Type("b");  // would not show while the output is frozen
  ASSERT_TRUE(WaitForEcho("ab")) << term_.Text();
  term_.Keys("C-s");
  // A terminating signal after Ctrl-S ends the program promptly and gives
  // the terminal back with its flow control.
  int pid = ProgramPid();
  // kill with 0 or a negative number would signal a whole group of processes, so the test stops
  // here unless it has a real one.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  // "after" is created last, so exit_status has been written once it exists.
  ASSERT_TRUE(term_.WaitFor([&] { return dir_.Exists("after"); }, 5s))
      << term_.Text();
  // 143 is 128 + 15, the shell's way of reporting a death by SIGTERM.
  EXPECT_EQ(File("exit_status"), "143\n");
  EXPECT_EQ(dir_.Read("before"), dir_.Read("after"));
}

TEST_F(KeysTest, LineModeOnATerminalEditsTheLineAndShowsTheHelp) {
  Reset();
  Run(kProgram + " > out");
  ASSERT_TRUE(term_.WaitForText(1, "> ", 5s)) << term_.Text();
  term_.Type("wrld");
  // Three Lefts from the end of "wrld" stop after the "w", where "o" makes "world". Home and "hi "
  // then leave the cursor three characters into the line.
  term_.Keys("Left Left Left 'o' Home 'hi '");
  ASSERT_TRUE(term_.WaitForText(1, "> hi world", 5s)) << term_.Text();
  int row = 0, col = 0;
  term_.Cursor(&row, &col);
  EXPECT_EQ(col, 6);  // after "> hi "
  term_.Keys("F1");
  ASSERT_TRUE(term_.WaitFor(
      [&] { return term_.Text().find("Keys: Left") != std::string::npos; }, 5s))
      << term_.Text();
  term_.Keys("End '!' Enter Up M-x");
  // The first and the last match differ when the line is there twice, as sent and as recalled.
  // With none, both searches give npos and the wait goes on.
  ASSERT_TRUE(term_.WaitFor(
      [&] {
        std::string t = term_.Text();
        return t.rfind("> hi world!") != t.find("> hi world!");
      },
      5s))
      << term_.Text();
  term_.Keys("C-u C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"hi world!"});
  // The whole file is compared, so a prompt, a help text or an escape sequence on standard output
  // would show up here.
  EXPECT_EQ(File("out"),
            "Hello and welcome to Quorvin\nHello and welcome to Quorvin\n"
            "Quorvin " +
                kVersion +
                " - a talking persona by the Quorvin authors\n"
                "News and newer versions: https://quorvin.example.org/\n");
}

TEST_F(KeysTest, ADumbTerminalReadsPlainlyAndNoSequenceLandsInTheLine) {
  Reset();
  Run("TERM=dumb " + kProgram + " 2>err");
  // Standard error goes to a file in this run, so the prompt is looked for there. The exact match
  // also rules out a message before it.
  ASSERT_TRUE(term_.WaitFor([&] { return File("err") == "> "; }, 5s));
  term_.Type("a");
  // Each of these keys sends an escape sequence. None of its bytes may end up between the "a" and
  // the "b".
  term_.Keys("M-x Left Up F5");
  term_.Type("b");
  term_.Enter();
  term_.Keys("C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(BrainLines(), std::vector<std::string>{"ab"});
}

TEST_F(KeysTest, AnUnknownTerminalTypeIsNamedOnce) {
  // err is all that standard error may hold. The complaint about "foo" is due when both input and
  // output are the terminal: with input from /dev/null there is not even a prompt, and with output
  // into a pipe there is the prompt alone.
  const struct {
    std::string run;
    std::string err;
  } cases[] = {
      {"TERM=foo " + kProgram + " 2>err",
       "quorvin: terminal type 'foo' is unknown here; talking in lines\n> \n"},
      {"TERM=dumb " + kProgram + " 2>err", "> \n"},
      {"env -u TERM " + kProgram + " 2>err", "> \n"},
      {"TERM=foo " + kProgram + " 2>err < /dev/null", ""},
      {"TERM=foo " + kProgram + " 2>err | cat", "> \n"},
  };
  for (const auto& c : cases) {
    // Files left by the round before would satisfy the waits below at once.
    Shell("rm -f " + Quote(dir_.File("exit_status")) + " " +
          Quote(dir_.File("err")));
    Reset();
    Run(c.run);
    // The result is not checked, because the /dev/null case prints no prompt and simply uses up
    // the three seconds.
    term_.WaitFor([&] { return File("err").find("> ") != std::string::npos; },
                  3s);
    term_.Keys("C-d");
    ASSERT_TRUE(WaitEnded()) << c.run << "\n" << term_.Text();
    EXPECT_EQ(File("err"), c.err) << c.run;
    term_.Stop();
  }
}

TEST_F(KeysTest, AFirstRunThatCannotWriteSaysSoAndEndsWithOne) {
  const bool root = ::geteuid() == 0;
  if (root && !HaveCommand("setpriv"))
    GTEST_SKIP() << "running as root without setpriv to drop privileges";
  // Permission bits do not hold root back, so as root the program runs as nobody.
  const std::string as =
      root ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  // The directory above gets 755 so that nobody can pass through it to the read-only one.
  Shell("mkdir " + Quote(dir_.File("ro")) + " && chmod 555 " +
        Quote(dir_.File("ro")) + " && chmod 755 " + Quote(dir_.path()));
  // The shell opens err before setpriv drops the privileges, and in the parent directory, which
  // can still be written.
  Run("(cd ro && " + as + kProgram + " 2>../err)");
  // The notice names the first failure and counts the other three files, the ones listed on
  // standard error at the end.
  ASSERT_TRUE(term_.WaitForText(kNoticeAt.row,
                                "brain32.dat: Permission denied +3", 10s))
      << term_.Text();
  term_.Type("hello");
  term_.Enter();
  Answered();
  term_.Keys("C-d");
  ASSERT_TRUE(WaitEnded()) << term_.Text();
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_EQ(File("err"),
            "quorvin: brain32.dat: Permission denied; not set up, 1 line not "
            "kept\n"
            "quorvin: talk32.dat: Permission denied; not set up\n"
            "quorvin: tranh32.dat: Permission denied; not set up\n"
            "quorvin: trans32.dat: Permission denied; not set up\n");
  // In line mode each failure is said as it happens, then again at the end.
  int status = 0;
  // The order of the redirections matters: standard error joins the pipe first, then standard
  // output alone is thrown away.
  std::string err = Shell("cd " + Quote(dir_.File("ro")) + " && echo hi | " +
                              as + kProgram + " 2>&1 >/dev/null",
                          &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            "quorvin: brain32.dat: Permission denied\n");
}

// Run directly, not through tmux: what becomes of the output decides.
int Spawn(const std::string& dir, int out_fd, int in_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  // Changes the directory in the child alone. It happens before the program is looked up, so a
  // relative kProgram would be resolved from dir.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  char* argv[] = {const_cast<char*>(kProgram.c_str()), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, kProgram.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The caller gets -1 if nothing was started, otherwise the raw wait status, to be read with
  // WIFSIGNALED and its kin.
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(KeysTest, OutputThatCannotBeWrittenEndsTheRunAndSaysSo) {
  Reset();
  int status = 0;
  // Writes to /dev/full fail with "no space left", while standard error still reaches the test
  // through the pipe.
  std::string err =
      Shell("cd " + Quote(dir_.path()) + " && printf 'hello\\n#Fbye\\n' | " +
                kProgram + " 2>&1 >/dev/full",
            &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "quorvin: standard output: No space left on device\n");
  EXPECT_TRUE(dir_.Read("brain32.dat").empty());  // stopped at the greeting
  EXPECT_TRUE(dir_.Read("trans32.dat").empty());

  // A pipe nobody reads still ends the program with SIGPIPE.
  int out[2], in[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(in), 0);
  ::close(out[0]);
  // Six bytes fit in the pipe's buffer, so the write finishes before there is a reader. Closing
  // the end afterwards gives the program its end of input.
  ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
  ::close(in[1]);
  // An ignored signal stays ignored in a spawned program, and the write would then return an error
  // instead of ending it. The default has to be set before Spawn.
  std::signal(SIGPIPE, SIG_DFL);
  int st = Spawn(dir_.path(), out[1], in[0]);
  ::close(out[1]);
  ::close(in[0]);
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGPIPE);
}

}  // namespace
}  // namespace quorvin
