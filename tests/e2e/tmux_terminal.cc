/*
 * Drives a tmux server by running the tmux program for its operations and reading what it prints.
 * The methods build an argument string, Tmux adds the private socket and the configuration, and
 * Shell runs the line and hands back output and exit status. Start has to bring up the session
 * named main before typing or reading can work; Stop ends that session, while the destructor ends
 * the server. Capture parses text and escape sequences into cells, which Row and Text turn back
 * into UTF-8. WaitFor polls, since the program in the pane draws in its own time.
 */
#include "tmux_terminal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/cp437.h"

namespace quorvin::testing {
namespace {

// Curses colour numbers back to the text console's palette.
int Palette(int curses) {
  // Curses has red as 1 and blue as 4, the text console the reverse, so the table swaps those two
  // bits. The bright bit is carried over: curses 9 gives kBase[1] + 8 = 12.
  static const int kBase[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (curses < 0 || curses > 15) return -1;
  return kBase[curses & 7] + (curses & 8);
}

// What a character in the terminal's line-drawing set (switched to with SO,
// back with SI) shows as: the VT100 letters the program's frames and shades
// use.
char32_t LineDrawing(char32_t c) {
  switch (c) {
    case 'a':
      return U'\u2592';  // ▒
    case 'j':
      return U'\u2518';  // ┘
    case 'k':
      return U'\u2510';  // ┐
    case 'l':
      return U'\u250C';  // ┌
    case 'm':
      return U'\u2514';  // └
    case 'n':
      return U'\u253C';  // ┼
    case 'q':
      return U'\u2500';  // ─
    case 't':
      return U'\u251C';  // ├
    case 'u':
      return U'\u2524';  // ┤
    case 'v':
      return U'\u2534';  // ┴
    case 'w':
      return U'\u252C';  // ┬
    case 'x':
      return U'\u2502';  // │
    case '0':
      return U'\u2588';  // █
    default:
      return c;
  }
}

}  // namespace

// Reads until end of file before pclose, so the command can't block on a full pipe. A command that
// did not exit normally gives status -1; when popen fails, status is not written.
std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped quote and opens it again, so a'b becomes 'a'\''b'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

std::string Shown(const std::string& cp437) {
  std::string out;
  for (char c : cp437)
    AppendUtf8(Cp437ToUnicode(static_cast<uint8_t>(c)), &out);
  return out;
}

TmuxTerminal::TmuxTerminal(std::string dir) : dir_(std::move(dir)) {
  // Process id and counter together give each object its own socket, even when several share a
  // directory.
  static std::atomic<int> counter{0};
  socket_ = dir_ + "/tmux-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++);
  std::ofstream conf(dir_ + "/tmux.conf");
  // exit-empty off: Stop then Start would otherwise race the server's own
  // exit after its last session, and the new session can die with it.
  conf << "set -s exit-empty off\n"
          "set -g default-terminal tmux-256color\n"
          "set -g status off\n"
          "set -g escape-time 0\n"
          "set -g monitor-bell on\n";
}

// With exit-empty off the server outlives its last session, so it has to be killed explicitly.
TmuxTerminal::~TmuxTerminal() { Tmux("kill-server"); }

// The shell sees args as they are, so callers must Quote free text. Error output is dropped;
// failure shows only in status or as missing output.
std::string TmuxTerminal::Tmux(const std::string& args, int* status) {
  return Shell("tmux -S " + Quote(socket_) + " -f " +
                   Quote(dir_ + "/tmux.conf") + " " + args + " 2>/dev/null",
               status);
}

void TmuxTerminal::Start(const std::string& command, int width, int height) {
  // A session that did not come up (a server still going away, a loaded
  // machine) is started again rather than left for the test to time out on.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Tmux("new-session -d -s main -x " + std::to_string(width) + " -y " +
         std::to_string(height) + " -c " + Quote(dir_) +
         " -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 " + Quote(command));
    if (HasSession()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool TmuxTerminal::HasSession() {
  int status = 0;
  Tmux("has-session -t main", &status);
  return status == 0;
}

// The -l stops tmux from reading text such as "Enter" as a key name, and -- lets text begin with a
// dash.
void TmuxTerminal::Type(const std::string& text) {
  Tmux("send-keys -t main -l -- " + Quote(text));
}
void TmuxTerminal::Enter() { Tmux("send-keys -t main Enter"); }
// Left unquoted so that the shell splits "C-a x" into two keys.
void TmuxTerminal::Keys(const std::string& keys) {
  Tmux("send-keys -t main " + keys);
}
void TmuxTerminal::Resize(int width, int height) {
  Tmux("resize-window -t main -x " + std::to_string(width) + " -y " +
       std::to_string(height));
}

void TmuxTerminal::Stop() { Tmux("kill-session -t main"); }

std::vector<std::vector<ScreenCell>> TmuxTerminal::Capture() {
  std::string raw = Tmux("capture-pane -p -e -N -t main");
  std::vector<std::vector<ScreenCell>> rows(1);
  // Colours and attributes are kept outside the loop because they hold until changed, across row
  // ends too.
  int fg = -1, bg = -1;
  bool bold = false, reverse = false;
  bool line_drawing = false;
  for (size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    if (c == 0x0E || c == 0x0F) {  // SO, SI
      line_drawing = c == 0x0E;
      ++i;
      continue;
    }
    if (c == 0x1B && i + 1 < raw.size() && raw[i + 1] == '[') {
      size_t end = raw.find_first_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
      // An escape sequence cut off before its final letter ends the parse.
      if (end == std::string::npos) break;
      if (raw[end] == 'm') {
        std::vector<int> params;
        std::string num;
        // Runs up to and including the m, which closes the last number. An empty number counts as
        // 0, so a bare ESC[m resets everything.
        for (size_t k = i + 2; k <= end; ++k) {
          char d = raw[k];
          if (d >= '0' && d <= '9') {
            num.push_back(d);
          } else {
            params.push_back(num.empty() ? 0 : std::stoi(num));
            num.clear();
          }
        }
        for (size_t k = 0; k < params.size(); ++k) {
          int p = params[k];
          if (p == 0) {
            fg = bg = -1;
            bold = reverse = false;
          } else if (p == 1)
            bold = true;
          else if (p == 22)
            bold = false;
          else if (p == 7)
            reverse = true;
          else if (p == 27)
            reverse = false;
          else if (p >= 30 && p <= 37)
            fg = p - 30;
          else if (p == 39)
            fg = -1;
          else if (p >= 40 && p <= 47)
            bg = p - 40;
          else if (p == 49)
            bg = -1;
          else if (p >= 90 && p <= 97)
            fg = p - 90 + 8;
          else if (p >= 100 && p <= 107)
            bg = p - 100 + 8;
          else if ((p == 38 || p == 48) && k + 2 < params.size() &&
                   params[k + 1] == 5) {
            (p == 38 ? fg : bg) = params[k + 2];
            // Steps over the two numbers just used; otherwise 38;5;1 would also turn on bold.
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    // UTF-8: the lead byte gives the length and top bits, each later byte six more. E2 96 92 goes
    // 0x2, 0x96, 0x2592.
    char32_t cp = c;
    int len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    for (int k = 1; k < len && i + k < raw.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
    i += len;
    ScreenCell cell;
    cell.ch = line_drawing ? LineDrawing(cp) : cp;
    // Bold text in one of the eight basic colours counts as bright: bold red, 1, becomes 9 and
    // then palette 12. The background is not brightened.
    cell.fg = Palette(fg < 8 && fg >= 0 && bold ? fg + 8 : fg);
    cell.bg = Palette(bg);
    cell.bold = bold;
    cell.reverse = reverse;
    rows.back().push_back(cell);
  }
  // The newline after the last line opened a row that holds nothing. With no output at all, this
  // leaves no rows.
  if (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string TmuxTerminal::Styled() {
  return Tmux("capture-pane -p -e -N -t main");
}

// Takes a fresh capture on each call; a row outside the screen gives an empty string.
std::string TmuxTerminal::Row(int r) {
  auto rows = Capture();
  std::string out;
  if (r < 1 || r > static_cast<int>(rows.size())) return out;
  for (const ScreenCell& c : rows[r - 1]) AppendUtf8(c.ch, &out);
  return out;
}

std::string TmuxTerminal::Text() {
  if (!HasSession()) return "(no terminal: the tmux session is gone)\n";
  std::string out;
  for (const auto& row : Capture()) {
    for (const ScreenCell& c : row) AppendUtf8(c.ch, &out);
    out.push_back('\n');
  }
  return out;
}

void TmuxTerminal::Cursor(int* row, int* col) {
  std::istringstream in(Tmux("display -p -t main '#{cursor_y} #{cursor_x}'"));
  in >> *row >> *col;
  // tmux counts rows and columns from 0, callers from 1.
  ++*row;
  ++*col;
}

bool TmuxTerminal::BellRang() {
  return Tmux("display -p -t main '#{window_bell_flag}'") == "1\n";
}

int TmuxTerminal::PanePid() {
  std::string s = Tmux("display -p -t main '#{pane_pid}'");
  return s.empty() ? -1 : std::stoi(s);
}

bool TmuxTerminal::WaitFor(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, for a condition that came true during the final sleep; a zero timeout still
  // tests once.
  return pred();
}

bool TmuxTerminal::WaitForText(int row, const std::string& text,
                               std::chrono::milliseconds timeout) {
  return WaitFor([&] { return Row(row).find(text) != std::string::npos; },
                 timeout);
}

}  // namespace quorvin::testing
