// What the terminal tests of the conversation share: the program under
// test, a directory of its own with a tmux pane that runs there, and the
// steps most tests take in it (set up the files, start a command line, wait
// for the prompt, say a line, read how the command ended).
#ifndef QUORVIN_TESTS_E2E_PROGRAM_FIXTURE_H_
#define QUORVIN_TESTS_E2E_PROGRAM_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "driver/layout.h"
#include "store/config.h"
#include "store/posix_file.h"
#include "tmux_terminal.h"

namespace quorvin::testing {

// QUORVIN_PROGRAM in the environment runs the suite against another build.
inline const std::string kProgram = std::getenv("QUORVIN_PROGRAM")
                                        ? std::getenv("QUORVIN_PROGRAM")
                                        : QUORVIN_BINARY;
inline const std::string kVersion = QUORVIN_VERSION;

inline bool HaveCommand(const std::string& name) {
  int status = 0;
  Shell("command -v " + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture() : term_(dir_.path()) {}

  void SetUp() override {
    ASSERT_TRUE(HaveCommand("tmux")) << "tmux is needed for the terminal tests";
  }

  // The files as `quorvin -c` leaves them, in the directory or in its
  // folder sub.
  void Reset(const std::string& sub = "") {
    PosixFileSystem fs(sub.empty() ? dir_.path() : dir_.File(sub));
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    CONFIG(fs, files);
    CloseDataFiles(files);
  }
  // Starts a shell command line in the directory; once it ends, its exit
  // status is written to a file and the pane stays as the program left it.
  void Run(const std::string& command, int width = 80, int height = 25) {
    Shell("rm -f " + Quote(dir_.File("exit_status")));
    term_.Start(command + "; echo $? > " + Quote(dir_.File("exit_status")) +
                    "; exec sleep 60",
                width, height);
  }
  bool Ended() { return dir_.Exists("exit_status"); }
  bool WaitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return term_.WaitFor([&] { return Ended(); }, timeout);
  }
  int ExitStatus() {
    return std::stoi(Shell("cat " + Quote(dir_.File("exit_status"))));
  }
  // Waits for the first prompt: the status line appears once start-up ends.
  void WaitForPrompt() {
    ASSERT_TRUE(term_.WaitForText(kVersionAt.row, "Quorvin v" + kVersion,
                                  std::chrono::seconds(15)))
        << term_.Text();
  }
  // Types a line and waits until the program has answered it with reply.
  void Say(const std::string& line, const std::string& reply) {
    term_.Type(line);
    term_.Enter();
    ASSERT_TRUE(term_.WaitForText(kReplyAt.row, Shown("\xBA") + reply,
                                  std::chrono::seconds(10)))
        << "after '" << line << "'\n"
        << term_.Text();
  }
  // The texts of brain32.dat's whole records.
  std::vector<std::string> BrainLines() {
    std::vector<uint8_t> b = dir_.Read("brain32.dat");
    std::vector<std::string> out;
    for (size_t i = 0; i + 255 <= b.size(); i += 255)
      out.emplace_back(b.begin() + i + 1, b.begin() + i + 1 + b[i]);
    return out;
  }
  // The program's process, however it was started (through setpriv,
  // strace, a subshell): the one named quorvin in the pane's session.
  int ProgramPid() {
    std::string pid = Shell("pgrep -s " + std::to_string(term_.PanePid()) +
                            " -x quorvin | head -n 1");
    return pid.empty() ? -1 : std::stoi(pid);
  }

  TempDir dir_;
  TmuxTerminal term_;
};

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_E2E_PROGRAM_FIXTURE_H_
