// What every quorvin-kb command gets, and the commands themselves; the
// table in tool.cc dispatches to them, parses their options and prints their
// usage and help.
#ifndef QUORVIN_KB_COMMAND_H_
#define QUORVIN_KB_COMMAND_H_

#include <signal.h>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/files.h"
#include "store/rewrite.h"

namespace quorvin::kb {

constexpr int kDone = 0;
constexpr int kRefused = 1;  // also: check found problems
constexpr int kMisused = 2;  // bad usage or unreadable input

// Holds back the signals that end a program from the keyboard or the system
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM) while it lives: a rewrite stopped
// between writing the new bytes and cutting the file would leave old records
// after them. They are delivered when it goes.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t old_;
};

struct Context {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::string dir;           // where the four files are
  FILESOBJECT files;         // open on them for the command's run
  FileSystem* fs = nullptr;  // the directory, for rewrites
  // The command reads files of any size up to their record limits (list,
  // stats, check); the others refuse a file past its limit.
  bool any_size = false;
  // Set by HoldSignals; let go only once the command's output is out.
  std::optional<SignalHold> held;
};

// Called by every command once its arguments are found good, before it
// reads its input or a file: kDone, or the status of the refusal it
// printed. A directory holding none of the four files holds no persona
// (exit 2); a file past its record limit refuses every command that may
// not read or rewrite it (exit 1), naming check --repair.
int Ready(Context& c);

// Called right before a command's rewrite writes its journal, and not
// before: until then (reading an import from a terminal, or waiting for a
// conversation's lock) a signal ends it at once, with nothing changed.
void HoldSignals(Context& c);

// One all-or-nothing rewrite of the directory's files (store/rewrite.h),
// with signals held from its journal's first write. On failure, prints one
// line a failing file ("could not rewrite brain32.dat: No space left on
// device; nothing was changed", "brain32.dat: replaced while it was
// rewritten; nothing was changed") and returns false; also when the change
// was made but the directory's last sync failed ("DIR: REASON: the change
// is made but may not survive a power cut"). *result is kStopped when a
// signal ended the wait for the locks instead. With cut given (the repair),
// a file past its record limit is cut to it first and *cut says so;
// without, such a file refuses the rewrite. create_missing lets the edit
// make missing files (a repair of a part of a persona).
bool Rewrite(Context& c, unsigned needs, const FilesEdit& edit,
             RewriteResult* result, std::vector<CutTail>* cut = nullptr,
             bool create_missing = false);

// One option a command takes: --name, or --name VALUE (also --name=VALUE)
// when value names one.
struct Option {
  const char* name;
  const char* value;  // nullptr for a flag
  const char* help;
};

// A command's arguments as the parser leaves them: the operands in order,
// and every option given, in order, with its value (empty for a flag).
struct Args {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;

  bool Has(std::string_view name) const;
  // The value of the last --name given; nullptr when there was none.
  const std::string* Value(std::string_view name) const;
};

// Prints "quorvin-kb: what" to err and returns status.
int Fail(Context& c, int status, const std::string& what);

// "persona.jsonl: Permission denied": name and the reason errno gives, or
// what when errno gives none.
std::string WithReason(const std::string& name, int error, const char* what);

// A command-line TEXT (UTF-8) as the code page 437 bytes the files hold;
// false, with the reason printed, when it holds a character they cannot.
bool ArgumentText(Context& c, const std::string& arg, std::string* cp437);

// "could not rewrite brain32.dat: No space left on device": the reason a
// rewrite of f failed, as the file keeps it.
std::string CouldNotRewrite(const DataFile& f);
// Of the two rule files, the one whose rewrite failed.
const DataFile& FailedRuleFile(const FILESOBJECT& files);

// A record number of the command line; false when arg is none.
bool RecordNumber(const std::string& arg, int32_t* n);

int List(Context& c, const Args& args);
int Stats(Context& c, const Args& args);
int Check(Context& c, const Args& args);
int Forget(Context& c, const Args& args);
int Export(Context& c, const Args& args);
int Import(Context& c, const Args& args);

}  // namespace quorvin::kb

#endif  // QUORVIN_KB_COMMAND_H_
