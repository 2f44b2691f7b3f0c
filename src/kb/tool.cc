#include "kb/tool.h"

#include <signal.h>

#include <charconv>
#include <istream>
#include <ostream>

#include "base/version.h"
#include "kb/command.h"
#include "kb/text.h"
#include "store/posix_file.h"
#include "store/rules.h"

namespace quorvin::kb {
namespace {

struct Tool {
  const char* name;
  const char* usage;  // the arguments after the name
  const char* help;   // one line
  int (*run)(Context&, const Args&);
};

constexpr Tool kTools[] = {
    {"list", "[replies|rules|memories] [--kind KIND] [--match TEXT]",
     "show the records, numbered, one a line", List},
    {"stats", "", "count the records per file and per kind", Stats},
    {"check", "[--repair]",
     "report damage; --repair mends what needs no guessing", Check},
    {"forget", "rule N... | memory N... | --match TEXT  [--dry-run]",
     "remove rules or memories and close the gap", Forget},
    {"export", "[FILE]", "write everything as JSON Lines (default: stdout)",
     Export},
    {"import", "FILE|-",
     "append the rules and memories of an export, set "
     "its replies",
     Import},
};

void Usage(std::ostream& o) {
  o << "usage: quorvin-kb [-C DIR] COMMAND [ARGS]\n"
       "       quorvin-kb --help | --version\n\n"
       "Works on ";
  for (size_t i = 0; i < std::size(kDataFiles); ++i)
    o << (i == 0                          ? ""
          : i + 1 < std::size(kDataFiles) ? ", "
                                          : " and ")
      << kDataFiles[i].name;
  o << " in DIR\n(default: the current directory).\n\ncommands:\n";
  for (const Tool& t : kTools) {
    o << "  " << t.name << (*t.usage ? " " : "") << t.usage << "\n      "
      << t.help << "\n";
  }
  o << "\nkinds:";
  for (const RuleKindInfo& k : kRuleKinds) o << " " << k.name;
  o << "\n";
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

int RunKb(const std::vector<std::string>& args, std::istream& in,
          std::ostream& out, std::ostream& err) {
  Context c{in, out, err, ".", {}, {}};
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      Usage(out);
      return kDone;
    }
    if (a == "--version") {
      out << "quorvin-kb " << VERSIONCONST << "\n";
      return kDone;
    }
    if (a == "-C") {
      if (++i == args.size()) return Fail(c, kMisused, "-C needs a directory");
      c.dir = args[i];
    } else if (a.rfind("-C", 0) == 0) {
      c.dir = a.substr(2);
    } else {
      break;
    }
  }
  if (i == args.size()) {
    Usage(err);
    return kMisused;
  }
  for (const Tool& t : kTools) {
    if (args[i] != t.name) continue;
    PosixFileSystem fs(c.dir);
    OpenDataFiles(fs, c.files);
    Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    int status = t.run(c, rest);
    CloseDataFiles(c.files);
    // What the command printed goes out before a held-back signal ends it.
    out.flush();
    err.flush();
    c.held.reset();
    return status;
  }
  return Fail(c, kMisused,
              "'" + args[i] + "' is no command; see quorvin-kb --help");
}

}  // namespace quorvin::kb
