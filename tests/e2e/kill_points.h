// A command killed at each system call that changes a file, one kill a run,
// through strace's fault injection, and what the next program to open the
// directory finds there: the state before the command or the state after
// it, never a third.
#ifndef QUORVIN_TESTS_E2E_KILL_POINTS_H_
#define QUORVIN_TESTS_E2E_KILL_POINTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::testing {

// The four data files of a directory, in FILESOBJECT's order: each one's
// bytes, or nothing where the name is not there.
struct DataFilesState {
  std::optional<std::vector<uint8_t>> files[4];
  bool operator==(const DataFilesState&) const = default;
};
DataFilesState TakeState(const std::string& dir);
// "brain32.dat 510, trans32.dat 198, tranh32.dat 2, talk32.dat missing".
std::string Describe(const DataFilesState& state);

// Copies the regular files of from (not the folders) into to, made anew.
void CopyFiles(const std::string& from, const std::string& to);

bool StraceWorks();

// A shell command line run in dir; its exit status (128 + n for a signal),
// its standard output and standard error.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};
Ran RunIn(const std::string& dir, const std::string& command);

// What a program that opens the directory first makes of it: what it
// printed, how it ended, the files it left and whether a journal is left.
struct Opening {
  Ran ran;
  DataFilesState state;
  bool journal_left = false;
  bool operator==(const Opening& o) const {
    return ran.status == o.ran.status && ran.out == o.ran.out &&
           ran.err == o.ran.err && state == o.state &&
           journal_left == o.journal_left;
  }
};
Opening Open(const std::string& dir, const std::string& opener);

// One kill: the system call, its count, what was found after it.
struct KillPoint {
  std::string call;
  int n = 0;
  bool found_old = false;
  bool found_new = false;
};

// "12 kills (pwrite64 3, ftruncate 2, ...); 11 found as before, 1 as after".
std::string Summary(const std::vector<KillPoint>& points);

// Runs command (a shell command line) in copies of fixture, killed at the
// n-th pwrite64, ftruncate, fsync or unlink, n = 1, 2, ... until it is no
// longer killed (at most max_n), and at every openat that creates a file.
// After each kill, opener runs in the killed copy and must find exactly
// what it finds in an untouched copy of fixture or in a copy where command
// ran to its end. Failures are reported as the test's; returns the points
// at which the command died.
std::vector<KillPoint> KillAtEveryChange(const std::string& fixture,
                                         const std::string& command,
                                         const std::string& opener,
                                         int max_n = 12);

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_E2E_KILL_POINTS_H_
