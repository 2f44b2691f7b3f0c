// The program served over TCP as its units serve it: the units themselves
// (systemd-analyze), many clients at once through systemd-socket-activate
// under strace (every system call within the service's filter), a client
// that stops reading while others go on, and the ways a client ends a
// connection early, each with its status, its line on standard error and
// the program's peak memory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "driver/conversation.h"
#include "tmux_terminal.h"

namespace quorvin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// QUORVIN_PROGRAM runs the suite against another build (a Release one, for
// the memory bound).
const std::string kProgram = std::getenv("QUORVIN_PROGRAM")
                                 ? std::getenv("QUORVIN_PROGRAM")
                                 : QUORVIN_BINARY;
const std::string kKb = QUORVIN_KB_BINARY;
const std::string kGreeting = "Hello and welcome to Quorvin";

// The peak resident memory a connection may take, in KiB. A sanitizer's
// runtime alone takes more, so a sanitized program is not held to it; the
// suite runs once more on a Release build that is.
long MemoryLimitKib() {
  if (std::getenv("QUORVIN_PROGRAM") != nullptr) return 8 * 1024;
  return QUORVIN_SANITIZED ? 0 : 8 * 1024;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The brain records' texts, in file order.
std::vector<std::string> Memories(const TempDir& dir) {
  std::vector<uint8_t> bytes = dir.Read("brain32.dat");
  std::vector<std::string> out;
  for (size_t at = 0; at + 255 <= bytes.size(); at += 255)
    out.emplace_back(reinterpret_cast<const char*>(&bytes[at + 1]), bytes[at]);
  return out;
}

bool CheckClean(const TempDir& dir, std::string* report) {
  int status = -1;
  *report = Shell(kKb + " -C " + Quote(dir.path()) + " check 2>&1", &status);
  return status == 0;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A TCP connection to the loopback port; rcvbuf, when not 0, is set before
// connecting, so that the window the peer sees is that small.
int Connect(int port, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n =
        ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the server ends the connection (a reset counts as an end),
// until `lines` line feeds have come when it is not 0, or until the guard
// runs out.
std::string Receive(int fd, size_t lines = 0,
                    std::chrono::seconds guard = 60s) {
  std::string out;
  const auto until = Clock::now() + guard;
  while (Clock::now() < until) {
    if (lines > 0 &&
        static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >= lines)
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A client of the test's own: sends everything, ends its side and reads
// until the server closes.
std::string Talk(int port, const std::string& text) {
  int fd = Connect(port);
  if (fd < 0) return "(no connection)";
  SendAll(fd, text);
  ::shutdown(fd, SHUT_WR);
  std::string out = Receive(fd);
  ::close(fd);
  return out;
}

std::string TalkWithSocat(int port, const std::string& in_file) {
  return Shell("socat -t 60 - TCP:127.0.0.1:" + std::to_string(port) + " < " +
               Quote(in_file) + " 2>&1");
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir,
            int in_fd, int out_fd, const std::string& err_file,
            const std::vector<std::string>& env = {}) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err, 2);
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/task/" +
                                 std::to_string(pid) + "/children"));
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

// systemd-socket-activate --accept --inetd on a free loopback port, in dir:
// each connection is the program with the connection as its standard input
// and output, as the socket unit makes it. With a trace file it runs under
// strace -f, which follows every connection's process.
class Activator {
 public:
  Activator(const TempDir& dir, const std::vector<std::string>& env,
            const std::string& trace = "")
      : port_(FreePort()), log_(dir.File("activator.log")) {
    std::vector<std::string> argv;
    if (!trace.empty()) argv = {"strace", "-f", "-qq", "-o", trace};
    for (const char* a : {"systemd-socket-activate", "--accept", "--inetd"})
      argv.push_back(a);
    argv.push_back("--listen=127.0.0.1:" + std::to_string(port_));
    for (const std::string& e : env) argv.push_back("--setenv=" + e);
    argv.push_back(kProgram);
    int null = ::open("/dev/null", O_RDWR);
    top_ = Spawn(argv, dir.path(), null, null, log_);
    ::close(null);
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until &&
           ReadText(log_).find("Listening on") == std::string::npos)
      std::this_thread::sleep_for(20ms);
    activator_ = top_;
    if (!trace.empty()) {
      std::vector<pid_t> c = ChildrenOf(top_);
      activator_ = c.empty() ? -1 : c.front();
    }
  }
  ~Activator() {
    if (activator_ > 0) ::kill(activator_, SIGTERM);
    int status;
    ::waitpid(top_, &status, 0);
  }
  bool listening() const {
    return ReadText(log_).find("Listening on") != std::string::npos;
  }
  int port() const { return port_; }
  pid_t pid() const { return activator_; }
  std::string log() const { return ReadText(log_); }
  // "died with code N" for every connection that has ended, in order.
  std::vector<int> Codes() const {
    std::vector<int> out;
    static const std::regex died("Child [0-9]+ died with code ([0-9]+)");
    const std::string text = log();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), died);
         it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1]));
    return out;
  }

 private:
  int port_;
  std::string log_;
  pid_t top_ = -1;
  pid_t activator_ = -1;
};

// ---------------------------------------------------------------- the units

class UnitsTest : public ::testing::Test {
 protected:
  // The units as installed, the service starting the program under test.
  void SetUp() override {
    ASSERT_EQ(ReadText(QUORVIN_UNIT_DIR "/quorvin.socket").empty(), false);
    std::string socket = ReadText(QUORVIN_UNIT_DIR "/quorvin.socket");
    std::string service = ReadText(QUORVIN_UNIT_DIR "/quorvin@.service.in");
    const std::string at = "@bindir@/quorvin";
    ASSERT_NE(service.find("ExecStart=" + at), std::string::npos);
    service.replace(service.find(at), at.size(), kProgram);
    std::ofstream(dir_.File("quorvin.socket")) << socket;
    std::ofstream(dir_.File("quorvin@.service")) << service;
    // Documentation= must name a page man finds.
    Shell("mkdir -p " + Quote(dir_.File("man/man1")) + " && cp " +
          Quote(QUORVIN_MAN_PAGE) + " " + Quote(dir_.File("man/man1/")));
    service_ = service;
  }
  TempDir dir_;
  std::string service_;
};

TEST_F(UnitsTest, VerifyCleanly) {
  int status = -1;
  std::string out = Shell("cd " + Quote(dir_.path()) +
                              " && MANPATH=" + Quote(dir_.File("man")) +
                              " systemd-analyze verify ./quorvin.socket "
                              "./quorvin@.service 2>&1",
                          &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
}

TEST_F(UnitsTest, ServiceExposureIsTwoOrLess) {
  int status = -1;
  std::string out = Shell("cd " + Quote(dir_.path()) +
                              " && systemd-analyze security --offline=yes "
                              "--threshold=20 ./quorvin@.service 2>&1",
                          &status);
  EXPECT_EQ(status, 0) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m,
                                std::regex("exposure level for [^:]*: "
                                           "([0-9]+\\.[0-9])")))
      << out;
  EXPECT_LE(std::stod(m[1]), 2.0) << out;
  std::cout << "exposure " << m[1] << "\n";
}

// What the socket and the service promise a client and an administrator.
TEST_F(UnitsTest, SayWhatTheyServe) {
  const std::string socket = ReadText(dir_.File("quorvin.socket"));
  for (const char* setting :
       {"\nAccept=yes\n", "\nMaxConnections=64\n",
        "\nMaxConnectionsPerSource=8\n", "\nListenStream=7523\n"})
    EXPECT_NE(socket.find(setting), std::string::npos) << setting;
  for (const char* setting :
       {"\nUser=quorvin\n", "\nStateDirectory=quorvin\n",
        "\nWorkingDirectory=/var/lib/quorvin\n", "\nUMask=0007\n",
        "\nStandardInput=socket\n", "\nStandardOutput=socket\n",
        "\nStandardError=journal\n", "\nDocumentation=man:quorvin(1)\n",
        "\nEnvironment=QUORVIN_IDLE_SECONDS=600\n"})
    EXPECT_NE(service_.find(setting), std::string::npos) << setting;
  // Every status a connection's end gives counts as success.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(service_, m,
                                std::regex("\nSuccessExitStatus=([^\n]*)\n")));
  std::set<std::string> success;
  std::istringstream words(m[1].str());
  for (std::string w; words >> w;) success.insert(w);
  for (const char* s : {"3", "4", "5", "6", "7", "143", "SIGPIPE"})
    EXPECT_EQ(success.count(s), 1u) << s;
}

// ------------------------------------------------ the service's call filter

// The system calls a SystemCallFilter= item stands for, groups expanded.
void Expand(const std::string& item, std::set<std::string>* out) {
  if (item.empty() || item[0] != '@') {
    out->insert(item);
    return;
  }
  std::istringstream in(Shell("systemd-analyze syscall-filter " + item));
  std::string line;
  std::getline(in, line);  // the group's own name
  while (std::getline(in, line)) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.empty() || line[0] == '#') continue;
    Expand(line, out);
  }
}

// What the service's SystemCallFilter= lines allow: the first, an allow
// list, less every "~" list after it.
std::set<std::string> AllowedCalls(const std::string& service) {
  std::set<std::string> allowed, denied;
  std::istringstream in(service);
  for (std::string line; std::getline(in, line);) {
    const std::string key = "SystemCallFilter=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    const bool deny = !value.empty() && value[0] == '~';
    if (deny) value.erase(0, 1);
    std::istringstream items(value);
    for (std::string item; items >> item;)
      Expand(item, deny ? &denied : &allowed);
  }
  for (const std::string& d : denied) allowed.erase(d);
  return allowed;
}

// The calls each process made after it became the program, by name, from
// the trace of strace -f.
std::map<std::string, int> CallsOfProgram(const std::string& trace,
                                          int* processes) {
  std::map<std::string, int> calls;
  std::set<std::string> ours;
  static const std::regex call("^([0-9]+) +([a-z0-9_]+)\\(");
  std::istringstream in(ReadText(trace));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    const std::string pid = m[1];
    if (m[2] == "execve" &&
        line.find("execve(\"" + kProgram + "\"") != std::string::npos)
      ours.insert(pid);
    if (ours.count(pid) != 0) ++calls[m[2]];
  }
  *processes = static_cast<int>(ours.size());
  return calls;
}

// ------------------------------------------------- many clients at once

TEST(ServeTest, SixtyFourClientsAtOnceEachGetEveryReplyAndKeepEveryLine) {
  ASSERT_EQ(Shell("for c in socat systemd-socket-activate strace; do "
                  "command -v $c; done | wc -l"),
            "3\n")
      << "socat, systemd and strace are needed (scripts/deps.sh test)";
  TempDir dir;
  const std::string trace = dir.File("trace");
  Activator activator(dir, {"ASAN_OPTIONS=detect_leaks=0"}, trace);
  ASSERT_TRUE(activator.listening()) << activator.log();
  // No connection before them: each of the 64 may find the directory
  // empty, and the first runs must set it up once between them.

  constexpr int kClients = 64;
  constexpr int kLines = 100;
  std::vector<std::string> sent[kClients];
  std::vector<std::string> got(kClients);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int c = 0; c < kClients; ++c) {
    std::string text;
    const char* end = c % 3 == 0 ? "\r\n" : "\n";
    for (int l = 0; l < kLines; ++l) {
      sent[c].push_back("client " + std::to_string(c) + " says line " +
                        std::to_string(l));
      text += sent[c].back() + end;
    }
    // Half of them socat, half the test's own.
    if (c % 2 == 0) {
      const std::string in = dir.File("in" + std::to_string(c));
      std::ofstream(in, std::ios::binary) << text;
      clients.emplace_back(
          [&, c, in] { got[c] = TalkWithSocat(activator.port(), in); });
    } else {
      clients.emplace_back(
          [&, c, text] { got[c] = Talk(activator.port(), text); });
    }
  }
  for (std::thread& t : clients) t.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<std::string> expected(kLines + 1, kGreeting);
  expected.emplace_back(kBannerCredit);
  expected.emplace_back(kBannerAddress);
  int replies = 0;
  for (int c = 0; c < kClients; ++c) {
    std::vector<std::string> lines = Lines(got[c]);
    EXPECT_EQ(lines, expected) << "client " << c << (c % 2 ? "" : " (socat)");
    replies += static_cast<int>(lines.size()) - 3;
  }
  std::vector<std::string> memories = Memories(dir);
  std::multiset<std::string> kept(memories.begin(), memories.end());
  int lines_kept = 0;
  for (int c = 0; c < kClients; ++c)
    for (const std::string& line : sent[c]) {
      EXPECT_EQ(kept.count(line), 1u) << line;
      lines_kept += static_cast<int>(kept.count(line));
    }
  EXPECT_EQ(memories.size(), static_cast<size_t>(kClients * kLines));
  for (const std::string& m : memories)
    EXPECT_EQ(m.find('\r'), std::string::npos) << m;
  std::string report;
  EXPECT_TRUE(CheckClean(dir, &report)) << report;
  std::vector<int> codes = activator.Codes();
  EXPECT_EQ(codes, std::vector<int>(kClients, 0)) << activator.log();
  std::cout << kClients << " clients: " << lines_kept << " lines kept, "
            << replies << " replies, " << seconds << " s under strace\n";

  // Every call the conversations made is one the service lets through.
  int processes = 0;
  std::map<std::string, int> calls = CallsOfProgram(trace, &processes);
  EXPECT_EQ(processes, kClients);
  std::set<std::string> allowed =
      AllowedCalls(ReadText(QUORVIN_UNIT_DIR "/quorvin@.service.in"));
  ASSERT_GT(allowed.size(), 100u);
  ASSERT_GT(calls.size(), 10u);
  for (const auto& [name, count] : calls)
    EXPECT_EQ(allowed.count(name), 1u)
        << name << " (" << count << " calls) is not in the service's filter";
}

// ------------------------------------------------------- the slow reader

// What a process is blocked in: the number /proc/PID/syscall begins with
// (1 is write), or -1 while it runs.
// Whether pid waits for its socket to take more of a reply: in line mode
// the only poll of one descriptor (the wait for input has two).
bool BlockedWriting(pid_t pid) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/syscall"));
  std::string number, fds, count;
  in >> number >> fds >> count;
  return number == std::to_string(SYS_poll) && count == "0x1";
}

TEST(ServeTest, AClientThatStopsReadingHoldsNobodyElseUp) {
  TempDir dir;
  Activator activator(dir, {});
  ASSERT_TRUE(activator.listening()) << activator.log();
  // The longest greeting a line can teach, in characters that take three
  // bytes each on the wire, so that replies fill the buffers soon.
  std::string block;
  for (int i = 0; i < 97; ++i) block += "\u2588";
  std::string taught = Talk(activator.port(), "#1" + block + "\n");
  ASSERT_EQ(Lines(taught).size(), 4u) << taught;
  ASSERT_EQ(Lines(taught)[1], block);

  // The teaching connection's process gone, the next child is the slow one.
  const auto reaped = Clock::now() + 5s;
  while (!ChildrenOf(activator.pid()).empty() && Clock::now() < reaped)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ChildrenOf(activator.pid()).empty());
  int slow = Connect(activator.port(), 4096);
  ASSERT_GE(slow, 0);
  ::fcntl(slow, F_SETFL, ::fcntl(slow, F_GETFL) | O_NONBLOCK);
  pid_t server = -1;
  int sent = 0;
  size_t bytes = 0;
  const auto start = Clock::now();
  const auto guard = start + 10s;
  std::string pending;
  while (Clock::now() < guard) {
    if (server < 0) {
      std::vector<pid_t> c = ChildrenOf(activator.pid());
      if (!c.empty()) server = c.front();
    }
    if (server > 0 && BlockedWriting(server)) break;
    if (pending.empty()) pending = "slow line " + std::to_string(sent) + "\n";
    ssize_t n = ::send(slow, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes += static_cast<size_t>(n);
      pending.erase(0, static_cast<size_t>(n));
      if (pending.empty()) ++sent;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_GT(server, 0);
  ASSERT_TRUE(BlockedWriting(server))
      << "not blocked in write after " << sent << " lines";
  const double block_seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  // The lines it had answered before it blocked, the teaching one aside.
  const size_t answered = Memories(dir).size() - 1;

  // While it waits, the others talk and the tool rewrites the brain file.
  const auto others = Clock::now();
  std::vector<std::string> got(8);
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&, c] {
      std::string text;
      for (int l = 0; l < 10; ++l)
        text += "normal " + std::to_string(c) + " " + std::to_string(l) + "\n";
      got[c] = Talk(activator.port(), text);
    });
  int forget_status = -1;
  std::string forget = Shell(
      kKb + " -C " + Quote(dir.path()) + " forget --match 'slow line 0' 2>&1",
      &forget_status);
  for (std::thread& t : clients) t.join();
  const double others_seconds =
      std::chrono::duration<double>(Clock::now() - others).count();
  EXPECT_EQ(forget_status, 0) << forget;
  for (int c = 0; c < 8; ++c) {
    std::vector<std::string> lines = Lines(got[c]);
    ASSERT_EQ(lines.size(), 13u) << got[c];
    EXPECT_EQ(lines[10], block);
    EXPECT_EQ(lines[12], kBannerAddress);
  }
  EXPECT_TRUE(BlockedWriting(server)) << "the slow reader's server moved on";
  EXPECT_LT(others_seconds, 10.0);
  ::close(slow);
  std::cout << "slow reader: blocked in write after " << sent << " lines ("
            << bytes << " bytes) sent, " << answered << " answered, in "
            << block_seconds << " s; 8 clients and a forget finished in "
            << others_seconds << " s\n";
}

// ------------------------------------------------- the connection's ends

// VmHWM of a running process once it runs the program, or 0 (before its
// exec it is still a copy of the test).
long HighWaterKib(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (std::filesystem::read_symlink(proc + "/exe", ec) !=
      std::filesystem::canonical(kProgram, ec))
    return 0;
  std::istringstream in(ReadText(proc + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Ended {
  int status = -1;    // the exit status, or -1 if it did not end in time
  long peak_kib = 0;  // the peak resident memory
  std::string error;  // what it wrote on standard error
};

// The served program, and a descriptor of its end of the connection (for
// its send queue), for a client that watches the server's side.
struct Served {
  pid_t pid = -1;
  int conn = -1;
};

// Runs the program in dir on a TCP connection of the test's own, handed
// over as an inetd-style activator hands it (standard input and output),
// with env added; client talks on the other end, and is closed after.
Ended ServeOne(const TempDir& dir, const std::vector<std::string>& env,
               const std::function<void(int)>& client, int rcvbuf = 0,
               Served* served = nullptr) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int fd = Connect(ntohs(addr.sin_port), rcvbuf);
  int conn = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  pid_t pid =
      Spawn({kProgram}, dir.path(), conn, conn, dir.File("stderr"), env);
  if (served != nullptr) *served = {pid, ::dup(conn)};
  ::close(conn);
  // The program's own high-water mark, read while it runs: a child's
  // rusage would count the pages of the test it was forked from.
  std::atomic<bool> ended{false};
  std::atomic<long> peak{0};
  std::thread watch([&] {
    while (!ended) {
      long kib = HighWaterKib(pid);
      if (kib > peak) peak = kib;
      std::this_thread::sleep_for(2ms);
    }
  });
  client(fd);
  ::close(fd);
  Ended out;
  const auto until = Clock::now() + 20s;
  siginfo_t info{};
  while (Clock::now() < until) {
    info.si_pid = 0;
    // Ended, and not yet reaped, so that its pid still names it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    std::this_thread::sleep_for(5ms);
  }
  if (info.si_pid != pid) ::kill(pid, SIGKILL);
  ended = true;
  watch.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (info.si_pid == pid)
    out.status =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.peak_kib = peak;
  out.error = ReadText(dir.File("stderr"));
  return out;
}

void ExpectEnd(const Ended& end, int status, const std::string& line) {
  EXPECT_EQ(end.status, status) << end.error;
  EXPECT_EQ(end.error, "quorvin: connection ended: " + line + "\n");
  if (MemoryLimitKib() > 0) {
    EXPECT_GT(end.peak_kib, 0) << "never seen running";
    EXPECT_LT(end.peak_kib, MemoryLimitKib());
  }
  std::cout << "status " << end.status << ", peak " << end.peak_kib << " KiB\n";
}

TEST(ServeEndTest, ALineOfMoreThan4096BytesEndsTheConnection) {
  TempDir dir;
  std::string before, after;
  Ended end = ServeOne(dir, {}, [&](int fd) {
    SendAll(fd, "first\r\n" + std::string(4096, 'x') + "\n");
    before = Receive(fd, 3);
    // The line before the long one in the same send is still answered.
    SendAll(fd, "last\n" + std::string(4097, 'y') + "\nnot read\n");
    after = Receive(fd, 0, 10s);
  });
  ExpectEnd(end, 3,
            "more than 4096 bytes without a line end; that line was not "
            "kept");
  EXPECT_EQ(before, kGreeting + "\n" + kGreeting + "\n" + kGreeting + "\n");
  EXPECT_EQ(after, kGreeting + "\n");
  std::string kept(99, 'x');
  EXPECT_EQ(Memories(dir), (std::vector<std::string>{"first", kept, "last"}));
}

TEST(ServeEndTest, AClientLeavingMidLineKeepsNothingOfIt) {
  TempDir dir;
  std::string got;
  Ended end = ServeOne(dir, {}, [&](int fd) {
    SendAll(fd, "a whole line\r\nhalf a li");
    ::shutdown(fd, SHUT_WR);
    got = Receive(fd, 0, 10s);
  });
  ExpectEnd(end, 4,
            "the client left in the middle of a line; that line was not kept");
  EXPECT_EQ(got, kGreeting + "\n" + kGreeting + "\n");
  EXPECT_EQ(Memories(dir), std::vector<std::string>{"a whole line"});
}

// On a pipe the last line is still taken without its line end, as before.
TEST(ServeEndTest, APipeStillTakesItsLastUnendedLine) {
  TempDir dir;
  int status = -1;
  Shell("cd " + Quote(dir.path()) + " && printf 'whole\\nhalf' | " +
            Quote(kProgram) + " >/dev/null 2>&1",
        &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Memories(dir), (std::vector<std::string>{"whole", "half"}));
}

TEST(ServeEndTest, NoInputForTheIdleTimeEndsTheConnection) {
  TempDir dir;
  std::string got;
  const auto start = Clock::now();
  Ended end = ServeOne(dir, {"QUORVIN_IDLE_SECONDS=1"}, [&](int fd) {
    SendAll(fd, "hello\nstill typing");
    got = Receive(fd, 0, 10s);
  });
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  ExpectEnd(end, 5, "no input for 1 s");
  EXPECT_GE(seconds, 1.0);
  EXPECT_EQ(got, kGreeting + "\n" + kGreeting + "\n");
  EXPECT_EQ(Memories(dir), std::vector<std::string>{"hello"});
}

// Ended the idle time after the server's socket last took a byte of a
// reply, not twice that or more: a write that took part of its bytes does
// not start the wait anew.
TEST(ServeEndTest, AReplyNotReadForTheIdleTimeEndsTheConnection) {
  TempDir dir;
  std::vector<std::string> sent;
  Served served;
  Clock::time_point last_taken{}, ended{};
  Ended end = ServeOne(
      dir, {"QUORVIN_IDLE_SECONDS=2"},
      [&](int fd) {
        // Lines until the server stops taking them; never a reply read.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string pending;
        int queued = 0;  // in the server's send queue
        const auto until = Clock::now() + 15s;
        while (Clock::now() < until) {
          int now_queued = 0;
          ::ioctl(served.conn, SIOCOUTQ, &now_queued);
          if (now_queued > queued) last_taken = Clock::now();
          queued = now_queued;
          siginfo_t info{};
          if (::waitid(P_PID, static_cast<id_t>(served.pid), &info,
                       WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == served.pid) {
            ended = Clock::now();
            break;
          }
          if (pending.empty()) {
            sent.push_back("unread " + std::to_string(sent.size()));
            pending = sent.back() + "\n";
          }
          ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
          if (n > 0) {
            pending.erase(0, static_cast<size_t>(n));
            continue;
          }
          if (n < 0 && errno != EAGAIN) break;
          std::this_thread::sleep_for(2ms);
        }
        ::close(served.conn);
      },
      4096, &served);
  ExpectEnd(end, 6, "the client read no reply for 2 s");
  ASSERT_NE(ended, Clock::time_point{});
  ASSERT_NE(last_taken, Clock::time_point{});
  const double waited =
      std::chrono::duration<double>(ended - last_taken).count();
  std::cout << "ended " << waited << " s after the last byte taken\n";
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 3.0) << "the wait started again after a partial write";
  // Whole lines only, in the order sent.
  std::vector<std::string> kept = Memories(dir);
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LE(kept.size(), sent.size());
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], sent[i]);
  std::string report;
  EXPECT_TRUE(CheckClean(dir, &report)) << report;
}

}  // namespace
}  // namespace quorvin::testing
