/*
 * Tests crash recovery by comparing outcomes. KillAtEveryChange runs the command to its end in one
 * copy of the fixture, leaves another untouched, and lets the opener loose on both to get two
 * reference Openings. It then starts the command under strace in a fresh copy for each planned
 * kill and opens what is left with the same opener. The result has to equal one of the references
 * in output, exit status, files and journal. RunIn carries every shell command, and TakeState
 * reads the files for each comparison.
 */
#include "kill_points.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../support/temp_dir.h"
#include "tmux_terminal.h"

namespace quorvin::testing {
namespace {

// The position here is the index into DataFilesState::files, so TakeState and Describe agree on
// which file is which.
const char* const kNames[] = {"brain32.dat", "trans32.dat", "tranh32.dat",
                              "talk32.dat"};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The counts, among a run's openat calls, of those that may create a file.
std::vector<int> CreatingOpens(const std::string& fixture,
                               const std::string& command) {
  TempDir scratch;
  const std::string dir = scratch.File("dry");
  CopyFiles(fixture, dir);
  const std::string trace = scratch.File("trace");
  // The trace is written beside the directory, not in it, so it never mixes with the command's
  // files. Leak detection is off because LeakSanitizer does not work under ptrace.
  RunIn(dir, "ASAN_OPTIONS=detect_leaks=0 strace -o " + Quote(trace) +
                 " -e trace=openat " + command);
  std::istringstream lines(ReadText(trace));
  std::vector<int> out;
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(") == std::string::npos) continue;
    // Every openat is counted, creating or not, because strace's when= counts them all. If the
    // third and fifth of five calls carry O_CREAT, the result is {3, 5}.
    ++count;
    if (line.find("O_CREAT") != std::string::npos) out.push_back(count);
  }
  return out;
}

}  // namespace

DataFilesState TakeState(const std::string& dir) {
  DataFilesState s;
  for (int i = 0; i < 4; ++i) {
    const std::string path = dir + "/" + kNames[i];
    std::error_code ec;
    // symlink_status does not follow links, so a link under one of these names counts as missing.
    // An empty file is still present, with zero bytes.
    if (!std::filesystem::is_regular_file(
            std::filesystem::symlink_status(path, ec)))
      continue;
    std::ifstream in(path, std::ios::binary);
    s.files[i] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return s;
}

std::string Describe(const DataFilesState& state) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += ", ";
    out += std::string(kNames[i]) + " " +
           (state.files[i] ? std::to_string(state.files[i]->size())
                           : std::string("missing"));
  }
  return out;
}

void CopyFiles(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  for (const auto& e : std::filesystem::directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    std::filesystem::copy_file(
        e.path(), to + "/" + e.path().filename().string(),
        std::filesystem::copy_options::overwrite_existing);
  }
}

bool StraceWorks() {
  int status = 0;
  Shell("strace -o /dev/null true >/dev/null 2>&1", &status);
  return status == 0;
}

Ran RunIn(const std::string& dir, const std::string& command) {
  Ran r;
  // Standard error goes to a file next to dir, so that it cannot show up among the files under
  // test.
  const std::string err =
      dir + "/../" + std::filesystem::path(dir).filename().string() + ".stderr";
  std::string out = Shell("cd " + Quote(dir) + " && { " + command + "; } 2>" +
                          Quote(err) + "; echo \"<$?>\"");
  // The status is the last thing echoed, so the search runs from the end and the command may print
  // '<' itself. "hi\n<137>\n" gives status 137 and output "hi\n". Without a mark the status stays
  // -1.
  const size_t mark = out.rfind('<');
  if (mark != std::string::npos) {
    r.status = std::atoi(out.c_str() + mark + 1);
    out.erase(mark);
  }
  r.out = out;
  r.err = ReadText(err);
  std::filesystem::remove(err);
  return r;
}

Opening Open(const std::string& dir, const std::string& opener) {
  Opening o;
  o.ran = RunIn(dir, opener);
  // Taken after the opener has run, so any recovery it does is part of what is compared.
  o.state = TakeState(dir);
  o.journal_left = std::filesystem::exists(
      std::filesystem::symlink_status(dir + "/quorvin.journal"));
  return o;
}

std::string Summary(const std::vector<KillPoint>& points) {
  std::vector<std::pair<std::string, int>> per_call;
  int old_found = 0;
  for (const KillPoint& p : points) {
    old_found += p.found_old;
    // Only neighbouring points of the same call are merged, which relies on the points coming
    // grouped by call.
    if (per_call.empty() || per_call.back().first != p.call)
      per_call.emplace_back(p.call, 0);
    ++per_call.back().second;
  }
  std::string out = std::to_string(points.size()) + " kills (";
  for (size_t i = 0; i < per_call.size(); ++i)
    out += (i ? ", " : "") + per_call[i].first + " " +
           std::to_string(per_call[i].second);
  return out + "); " + std::to_string(old_found) + " found as before, " +
         std::to_string(points.size() - old_found) + " as after";
}

std::vector<KillPoint> KillAtEveryChange(const std::string& fixture,
                                         const std::string& command,
                                         const std::string& opener, int max_n) {
  TempDir scratch;
  const std::string old_dir = scratch.File("old"),
                    new_dir = scratch.File("new");
  CopyFiles(fixture, old_dir);
  CopyFiles(fixture, new_dir);
  // Both states are read before the opener runs, since it may change the files itself.
  const DataFilesState old_state = TakeState(old_dir);
  RunIn(new_dir, command);
  const DataFilesState new_state = TakeState(new_dir);
  EXPECT_NE(old_state, new_state) << "the command changes nothing to test";
  const Opening old_open = Open(old_dir, opener);
  const Opening new_open = Open(new_dir, opener);
  EXPECT_FALSE(old_open.journal_left);
  EXPECT_FALSE(new_open.journal_left);

  std::vector<std::pair<std::string, std::vector<int>>> plan;
  for (const char* call : {"pwrite64", "ftruncate", "fsync", "unlink"}) {
    std::vector<int> counts;
    for (int n = 1; n <= max_n; ++n) counts.push_back(n);
    plan.emplace_back(call, counts);
  }
  // These counts come from a dry run, as opens that create nothing are not worth a kill.
  plan.emplace_back("openat", CreatingOpens(fixture, command));

  std::vector<KillPoint> points;
  int run = 0;
  for (const auto& [call, counts] : plan) {
    bool survived = false;
    for (int n : counts) {
      const std::string dir = scratch.File("run" + std::to_string(run++));
      CopyFiles(fixture, dir);
      const Ran killed = RunIn(
          dir, "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=" +
                   call + " -e inject=" + call +
                   ":signal=SIGKILL:when=" + std::to_string(n) + " " + command);
      // A process killed by SIGKILL gives 128 + 9 = 137 in the shell. With three pwrite64 calls, n
      // = 1 to 3 are killed and n = 4 runs to its end, so max_n must be greater than the number of
      // calls.
      if (killed.status != 128 + 9) {
        if (call == "openat") {
          ADD_FAILURE() << "not killed at the creating openat " << n;
          continue;
        }
        // Past its last such call: it ran to its end.
        EXPECT_EQ(TakeState(dir), new_state) << call << " " << n;
        survived = true;
        break;
      }
      KillPoint p{call, n};
      const Opening found = Open(dir, opener);
      // Printed text is compared too, so an opener that prints its directory's path would match
      // neither reference.
      p.found_old = found == old_open;
      p.found_new = found == new_open;
      EXPECT_TRUE(p.found_old || p.found_new)
          << "killed at " << call << " " << n << " and opened with '" << opener
          << "': found " << Describe(found.state) << ", exit "
          << found.ran.status << (found.journal_left ? ", journal left" : "")
          << "\nprinted: " << found.ran.out << found.ran.err
          << "\nbefore: " << Describe(old_state) << ", printed "
          << old_open.ran.out << old_open.ran.err
          << "\nafter: " << Describe(new_state) << ", printed "
          << new_open.ran.out << new_open.ran.err;
      points.push_back(p);
      std::filesystem::remove_all(dir);
    }
    if (call != "openat") {
      EXPECT_TRUE(survived) << command << " still killed at " << call << " "
                            << max_n << ": raise the bound";
    }
  }
  return points;
}

}  // namespace quorvin::testing
