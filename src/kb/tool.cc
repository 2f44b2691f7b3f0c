#include "kb/tool.h"

#include <getopt.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>

#include "base/version.h"
#include "kb/command.h"
#include "kb/output.h"
#include "kb/text.h"
#include "store/config.h"
#include "store/locks.h"
#include "store/posix_file.h"
#include "store/rewrite.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

// A lock another program holds past a moment is said on the error stream,
// so that a command waiting for it is not taken for one that hangs.
class SayLockWaits : public LockWaitListener {
 public:
  explicit SayLockWaits(std::ostream& err) : err_(err) {
    SetLockWaitListener(this);
  }
  ~SayLockWaits() override { SetLockWaitListener(nullptr); }
  void Waiting(const char* name) override {
    char line[256];
    const int n = WaitingLine(name, line, sizeof line);
    err_ << "quorvin-kb: " << std::string_view(line, n) << std::endl;
  }
  void DoneWaiting() override {}

 private:
  std::ostream& err_;
};

struct Tool {
  const char* name;
  const char* usage;  // the operands after the name
  const char* help;   // one line
  std::span<const Option> options;
  int (*run)(Context&, const Args&);
  // Reads no byte past a file's record limit and says how much lies there
  // (list, stats, check): the ways to see and mend a file of any size. The
  // others refuse such a file.
  bool any_size;
};

constexpr Option kListOptions[] = {
    {"kind", "KIND", "only the rules of this kind (see kinds), or kind byte"},
    {"match", "TEXT",
     "only the records whose text holds TEXT, as shown after the label"},
};
constexpr Option kCheckOptions[] = {
    {"repair", nullptr, "also mend what needs no guessing"},
};
constexpr Option kForgetOptions[] = {
    {"match", "TEXT",
     "every rule and memory whose text holds TEXT, as list shows it"},
    {"dry-run", nullptr, "print what would go and remove nothing"},
};
constexpr Option kImportOptions[] = {
    {"replace", nullptr,
     "first empty everything as quorvin -c does, all in one step"},
    {"no-end-line", nullptr,
     "take input without the end line: it may be cut short"},
};

constexpr Tool kTools[] = {
    {"list", "[replies|rules|memories]",
     "show the records, numbered, one a line", kListOptions, List, true},
    {"stats", "", "count the records per file and per kind", {}, Stats, true},
    {"check", "", "report damage; --repair mends what needs no guessing",
     kCheckOptions, Check, true},
    {"forget", "rule N... | memory N... | --match TEXT",
     "remove rules or memories and close the gap", kForgetOptions, Forget,
     false},
    {"export",
     "[FILE]",
     "write everything as JSON Lines (default: stdout)",
     {},
     Export,
     false},
    {"import", "FILE|-",
     "add the rules and memories of an export not already held, set its "
     "replies",
     kImportOptions, Import, false},
};

// Not a command on the files: the usage, or one command's help.
constexpr const char* kHelpCommand = "help [COMMAND]";
constexpr const char* kHelpCommandHelp = "show this usage, or COMMAND --help";

constexpr Option kHelpOption = {"help", nullptr, "show this help"};

// "list [replies|rules|memories] [--kind KIND] [--match TEXT]"
std::string Synopsis(const Tool& t) {
  std::string s = t.name;
  if (*t.usage) s += std::string(" ") + t.usage;
  for (const Option& o : t.options) {
    // An option the operands already show as a choice is not repeated.
    const std::string form = std::string("--") + o.name;
    if (std::string_view(t.usage).find(form) != std::string_view::npos)
      continue;
    s += " [" + form + (o.value ? std::string(" ") + o.value : "") + "]";
  }
  return s;
}

void KindsLine(std::ostream& o) {
  o << "kinds:";
  for (const RuleKindInfo& k : kRuleKinds) o << " " << k.name;
  o << "\n";
}

void Usage(std::ostream& o) {
  o << "usage: quorvin-kb [-C DIR] COMMAND [ARGS]\n"
       "       quorvin-kb --help | --version | COMMAND --help\n\n"
       "Works on ";
  for (size_t i = 0; i < std::size(kDataFiles); ++i)
    o << (i == 0                          ? ""
          : i + 1 < std::size(kDataFiles) ? ", "
                                          : " and ")
      << kDataFiles[i].name;
  o << " in DIR\n(default: the current directory).\n\ncommands:\n";
  for (const Tool& t : kTools)
    o << "  " << Synopsis(t) << "\n      " << t.help << "\n";
  o << "  " << kHelpCommand << "\n      " << kHelpCommandHelp << "\n";
  o << "\n";
  KindsLine(o);
}

void CommandHelp(std::ostream& o, const Tool& t) {
  o << "usage: quorvin-kb [-C DIR] " << Synopsis(t) << "\n\n"
    << t.help << "\n\noptions:\n";
  std::vector<std::string> forms;
  size_t width = 0;
  const auto form = [](const Option& opt) {
    return std::string("--") + opt.name +
           (opt.value ? std::string(" ") + opt.value : "");
  };
  for (const Option& opt : t.options) width = std::max(width, form(opt).size());
  width = std::max(width, std::string("-h, --help").size());
  for (const Option& opt : t.options)
    o << "  " << form(opt) << std::string(width - form(opt).size() + 2, ' ')
      << opt.help << "\n";
  o << "  -h, --help" << std::string(width - 10 + 2, ' ') << kHelpOption.help
    << "\n";
  for (const Option& opt : t.options)
    if (std::string_view(opt.name) == "kind") {
      o << "\n";
      KindsLine(o);
    }
}

// getopt_long's view of a vector of arguments: argv[0] names the program
// (or the command), the rest follow.
class Argv {
 public:
  Argv(const std::string& first, const std::vector<std::string>& args,
       size_t from, size_t to)
      : strings_{first} {
    strings_.insert(strings_.end(), args.begin() + static_cast<long>(from),
                    args.begin() + static_cast<long>(to));
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// getopt_long keeps its place in globals; 0 makes it start afresh, as each
// run in a test's process must.
void ResetGetopt() {
  optind = 0;
  opterr = 0;
}

// The argument getopt_long stopped at. A short option it names in optopt;
// for a long one optopt holds the option's value (0 for an unknown one) and
// the option is the element it just passed.
std::string Offending(char** argv) {
  const bool short_option =
      optopt > 0 && optopt < 128 && optopt != 'h' && optopt != 'V';
  return short_option ? std::string("-") + static_cast<char>(optopt)
                      : std::string(argv[optind - 1]);
}

int NoCommand(Context& c, const std::string& name) {
  return Fail(c, kMisused,
              "'" + name + "' is no command; see quorvin-kb --help");
}

// "help" and "help COMMAND": the usage, or what COMMAND --help prints.
int Help(Context& c, const std::vector<std::string>& args, size_t from) {
  if (args.size() > from + 1)
    return Fail(c, kMisused, "help takes at most a COMMAND");
  if (args.size() == from || args[from] == "--help" || args[from] == "-h") {
    Usage(c.out);
    return kDone;
  }
  for (const Tool& t : kTools) {
    if (args[from] != t.name) continue;
    CommandHelp(c.out, t);
    return kDone;
  }
  return NoCommand(c, args[from]);
}

// Parses a command's own arguments into *args and returns true; or prints
// the command's help or a usage error, sets *status and returns false.
bool ParseCommand(Context& c, const Tool& t, const std::vector<std::string>& a,
                  size_t from, Args* args, int* status) {
  std::vector<option> longs;
  for (const Option& o : t.options)
    longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr,
                     1000 + static_cast<int>(&o - t.options.data())});
  longs.push_back({kHelpOption.name, no_argument, nullptr, 'h'});
  longs.push_back({nullptr, 0, nullptr, 0});
  Argv v(t.name, a, from, a.size());
  ResetGetopt();
  const std::string command = t.name;
  for (;;) {
    optopt = 0;
    int opt = getopt_long(v.argc(), v.argv(), ":h", longs.data(), nullptr);
    if (opt == -1) break;
    if (opt == 'h') {
      CommandHelp(c.out, t);
      *status = kDone;
      return false;
    }
    if (opt >= 1000) {
      const Option& o = t.options[static_cast<size_t>(opt - 1000)];
      args->options.emplace_back(o.name, o.value ? optarg : "");
      continue;
    }
    const std::string bad = Offending(v.argv());
    if (opt == ':') {
      // Only a long option gets here: the one short option takes no value.
      const std::string name = bad.substr(0, bad.find('='));
      const Option* o = nullptr;
      for (const Option& each : t.options)
        if (name == std::string("--") + each.name) o = &each;
      *status = Fail(c, kMisused,
                     name + " needs a " + (o != nullptr ? o->value : "value"));
      return false;
    }
    if (bad.rfind("--", 0) == 0 && bad.find('=') != std::string::npos) {
      const std::string name = bad.substr(0, bad.find('='));
      for (const Option& each : t.options)
        if (name == std::string("--") + each.name && each.value == nullptr) {
          *status =
              Fail(c, kMisused, command + ": " + name + " takes no value");
          return false;
        }
    }
    *status = Fail(c, kMisused, command + ": unexpected '" + bad + "'");
    return false;
  }
  for (int i = optind; i < v.argc(); ++i) args->operands.push_back(v.argv()[i]);
  return true;
}

int Run(const std::vector<std::string>& args, Context& c) {
  static const option kGlobal[] = {{"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
  Argv v("quorvin-kb", args, 0, args.size());
  ResetGetopt();
  // "+": the options before the command are the tool's; the rest are the
  // command's.
  for (;;) {
    optopt = 0;
    int opt = getopt_long(v.argc(), v.argv(), "+:C:h", kGlobal, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'h':
        Usage(c.out);
        return kDone;
      case 'V':
        c.out << "quorvin-kb " << VERSIONCONST << "\n";
        return kDone;
      case 'C':
        c.dir = optarg;
        break;
      case ':':
        return Fail(c, kMisused, "-C needs a directory");
      default:
        return Fail(
            c, kMisused,
            "unexpected '" + Offending(v.argv()) + "'; see quorvin-kb --help");
    }
  }
  // The vector index of the command: getopt_long counts argv[0] too.
  const size_t at = static_cast<size_t>(optind) - 1;
  if (at >= args.size()) {
    Usage(c.err);
    return kMisused;
  }
  const std::string& name = v.argv()[optind];
  if (name == "help") return Help(c, args, at + 1);
  for (const Tool& t : kTools) {
    if (name != t.name) continue;
    Args parsed;
    int status = kDone;
    if (!ParseCommand(c, t, args, at + 1, &parsed, &status)) return status;
    // The directory itself first: a missing one is one line, not four.
    if (int e = DirectoryError(c.dir); e != 0)
      return Fail(c, kMisused, WithReason(c.dir, e, "not a directory"));
    PosixFileSystem fs(c.dir);
    c.fs = &fs;
    SayLockWaits waits(c.err);
    // Entries a rollback could not put back: their files are neither the
    // old state nor the new, so no command that follows may end as a success.
    std::vector<FileFailure> dropped;
    {
      // Opened under the directory's shared lock, so that a first run or a
      // reset still making the files is waited for.
      DirectoryLock dir(fs, LockMode::kShared);
      if (dir.error() != 0 && dir.error() != kInterrupted)
        c.err << "quorvin-kb: " << UnlockableLine(fs, dir.error()) << "\n";
      // A rewrite that died half way is undone before anything is read.
      std::vector<FileFailure> failures;
      if (!RecoverJournal(fs, &failures, &dropped)) {
        for (const FileFailure& f : failures)
          Fail(c, kMisused,
               NotObeyed(f) ? NotObeyedLine(f)
                            : FailureLine(f) +
                                  ": a rewrite was cut short and cannot be "
                                  "undone here; nothing was read");
        return kMisused;
      }
      for (const FileFailure& f : dropped) Fail(c, kMisused, FailureLine(f));
      OpenDataFiles(fs, c.files);
    }
    c.any_size = t.any_size;
    status = t.run(c, parsed);
    CloseDataFiles(c.files);
    if (!dropped.empty() && status == kDone) status = kRefused;
    return status;
  }
  return NoCommand(c, name);
}

}  // namespace

SignalHold::SignalHold() {
  sigset_t block;
  sigemptyset(&block);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void HoldSignals(Context& c) {
  if (!c.held) c.held.emplace();
}

int Ready(Context& c) {
  // A directory without any of the files is most often the wrong one: one
  // line naming it, not one a file.
  if (c.fs != nullptr && FirstRun(*c.fs))
    return Fail(c, kMisused,
                c.dir +
                    " holds no persona (none of the four data files); make "
                    "one with quorvin -c there");
  if (c.any_size) return kDone;
  int status = kDone;
  for (const DataFileInfo& info : kDataFiles) {
    DataFile& f = c.files.*info.field;
    if (const uint64_t past = PastRecordLimit(f); past != 0)
      status = Fail(c, kRefused,
                    PastLimitText(f.name, past) +
                        "; run quorvin-kb check --repair first");
  }
  return status;
}

int Fail(Context& c, int status, const std::string& what) {
  c.err << "quorvin-kb: " << what << "\n";
  return status;
}

bool ArgumentText(Context& c, const std::string& arg, std::string* cp437) {
  std::string why;
  if (FromExactUtf8(arg, cp437, &why)) return true;
  Fail(c, kMisused, "'" + arg + "': " + why);
  return false;
}

bool Rewrite(Context& c, unsigned needs, const FilesEdit& edit,
             RewriteResult* result, std::vector<CutTail>* cut,
             bool create_missing) {
  RewriteRequest request;
  request.needs = needs;
  request.cut_past_limit = cut != nullptr;
  request.create_missing = create_missing;
  request.before_change = [&c] { HoldSignals(c); };
  FileSystem& fs = c.fs != nullptr ? *c.fs : *c.files.BRAINFILE.fs;
  RewriteOutcome out = RewriteFiles(fs, c.files, request, edit);
  *result = out.result;
  if (cut != nullptr) *cut = out.cut;
  if (out.unsynced != 0) {
    Fail(c, kRefused,
         WithReason(fs.DirectoryName(), out.unsynced, "sync failed") +
             ": the change is made but may not survive a power cut");
    return false;
  }
  if (out.result != RewriteResult::kFailed) return true;
  // A cut is made before the rest and stays, whatever became of the rest.
  const std::string unchanged =
      out.cut.empty() ? "nothing was changed" : "nothing else was changed";
  for (const FileFailure& f : out.failures) {
    if (f.error == kPastRecordLimit) {
      // Grown past it since the command looked.
      const DataFileInfo* info = InfoByName(f.name);
      const uint64_t past =
          info != nullptr ? PastRecordLimit(c.files.*info->field) : 0;
      Fail(c, kRefused,
           PastLimitText(f.name, past) +
               "; run quorvin-kb check --repair first; " + unchanged);
    } else if (f.error == kReplaced) {
      Fail(c, kRefused, FailureLine(f) + "; " + unchanged);
    } else if (f.error == kReplacedAfter) {
      Fail(c, kRefused,
           FailureLine(f) + "; the change went to the file it replaced");
    } else {
      Fail(c, kRefused,
           "could not rewrite " + FailureLine(f) + "; " + unchanged);
    }
  }
  return false;
}

std::string CouldNotRewrite(const DataFile& f) {
  return "could not rewrite " +
         std::string(FailureText(f, f.last_write.value_or(Status())).view());
}

const DataFile& FailedRuleFile(const FILESOBJECT& files) {
  const std::optional<Status>& kinds = files.TRANHFILE.last_write;
  return kinds && !kinds->ok() ? files.TRANHFILE : files.TRANSFILE;
}

bool RecordNumber(const std::string& arg, int32_t* n) {
  const char* end = arg.data() + arg.size();
  auto [p, ec] = std::from_chars(arg.data(), end, *n);
  return ec == std::errc() && p == end && *n >= 0;
}

bool Args::Has(std::string_view name) const { return Value(name) != nullptr; }

const std::string* Args::Value(std::string_view name) const {
  const std::string* last = nullptr;
  for (const auto& [n, value] : options)
    if (n == name) last = &value;
  return last;
}

std::string WithReason(const std::string& name, int error, const char* what) {
  return name + ": " + (error != 0 ? std::strerror(error) : what);
}

int RunKb(const std::vector<std::string>& args, std::istream& in,
          std::ostream& out, std::ostream& err) {
  Context c{in, out, err, ".", {}, nullptr, false, {}};
  int status = Run(args, c);
  // What the command printed goes out before a held-back signal ends it;
  // output that could not go out is a failure, whatever the command did.
  out.flush();
  if (!out) {
    const int why = OutputError(out);
    Fail(c, kRefused, WithReason("standard output", why, "write failed"));
    if (status == kDone) status = kRefused;
  }
  err.flush();
  c.held.reset();
  return status;
}

}  // namespace quorvin::kb
