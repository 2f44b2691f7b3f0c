// Runs quorvin-kb in-process on a temporary directory and builds data files
// byte by byte, for the tool's tests.
#ifndef QUORVIN_TESTS_KB_KB_FIXTURE_H_
#define QUORVIN_TESTS_KB_KB_FIXTURE_H_

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/temp_dir.h"
#include "kb/tool.h"
#include "store/config.h"
#include "store/posix_file.h"

namespace quorvin::testing {

struct KbResult {
  int status = -1;
  std::string out;
  std::string err;
};

// quorvin-kb run in-process with -C dir before args, input as its
// standard input.
inline KbResult RunKbIn(const TempDir& dir, std::vector<std::string> args,
                        const std::string& input = "") {
  args.insert(args.begin(), {"-C", dir.path()});
  std::istringstream in(input);
  std::ostringstream out, err;
  KbResult r;
  r.status = kb::RunKb(args, in, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

struct RuleBytes {
  std::string text;  // code page 437 bytes
  uint8_t kind;
};

class KbTest : public ::testing::Test {
 protected:
  KbResult Kb(std::vector<std::string> args, const std::string& input = "") {
    return RunKbIn(dir_, std::move(args), input);
  }

  // The files as `quorvin -c` leaves them.
  void Reset() {
    PosixFileSystem fs(dir_.path());
    FILESOBJECT files;
    OpenDataFiles(fs, files);
    CONFIG(fs, files);
    CloseDataFiles(files);
  }

  void WriteRules(const std::vector<RuleBytes>& rules) {
    std::vector<uint8_t> texts, kinds;
    for (const RuleBytes& r : rules) {
      std::vector<uint8_t> rec = Record(r.text, 99);
      texts.insert(texts.end(), rec.begin(), rec.end());
      kinds.push_back(r.kind);
    }
    dir_.Write("trans32.dat", texts);
    dir_.Write("tranh32.dat", kinds);
  }
  void WriteMemories(const std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    for (const std::string& l : lines) {
      std::vector<uint8_t> rec = Record(l, 255);
      bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    dir_.Write("brain32.dat", bytes);
  }

  // Every file's bytes, to show that a command wrote nothing.
  std::vector<std::vector<uint8_t>> AllBytes() {
    std::vector<std::vector<uint8_t>> all;
    for (const char* n :
         {"talk32.dat", "brain32.dat", "trans32.dat", "tranh32.dat"})
      all.push_back(dir_.Read(n));
    return all;
  }

  TempDir dir_;
};

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_KB_KB_FIXTURE_H_
