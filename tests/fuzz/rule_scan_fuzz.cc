// PROCESS, with its chunked rule scan and fast kernels, against a plain
// PROCESS that reads the files' bytes rule by rule and scores with the
// definition of CHECKSIM: the same action code, the same line, the same
// files and the same pattern shown at the place given. The rules and
// memories made from the line include near misses (runs that end as a
// captured word does but for its first byte) and many patterns.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pattern.h"
#include "engine/process.h"
#include "fuzz_input.h"
#include "screen/primitives.h"
#include "testing/memory_console.h"
#include "testing/memory_file.h"

namespace {

// Not where the program shows it: the place is the caller's to give.
constexpr quorvin::ScreenPos kPatternAt = {12, 3};

using namespace quorvin;

double PlainCheckSim(const uint8_t* first, int n, const uint8_t* second,
                     int m) {
  if (n == 0) return 0.0;
  int points = 0;
  for (int i = 0; i < n; ++i) {
    if (i < m && first[i] == second[i]) ++points;
    if (first[i] == ' ' && i + 1 < n && first[i + 1] == ' ') --points;
  }
  return static_cast<double>(points) / n * 100.0;
}

int16_t PlainFindit(const Str255& word, const std::vector<uint8_t>& brain) {
  int16_t found = -1;
  const int m = word.length();
  for (size_t r = 0; r + 255 <= brain.size() && r / 255 < 32767; r += 255) {
    const uint8_t* text = brain.data() + r + 1;
    const int n = std::min<int>(brain[r], 254);
    for (int i = 0; i + m <= n; ++i) {
      if (std::memcmp(text + i, word.data(), m) == 0 &&
          (i + m == n || text[i + m] == ' ')) {
        found = static_cast<int16_t>(r / 255);
        break;
      }
    }
  }
  return found;
}

int16_t PlainProcess(ShortString<99>& line, MemoryFileSystem& fs,
                     FILESOBJECT& files, Console& con) {
  const int16_t next = LASTREC(files, 1);
  int16_t code = 0;
  if (line.length() >= 2 && line.at(1) == '#') {
    const uint8_t c = line.at(2);
    RULESOBJECT rule;
    if (c >= '1' && c <= '5') {
      PUTREC(files.TALKFILE, static_cast<int16_t>(c - '1'),
             line.Sub(3, line.length()));
      code = -1;
    } else if (c == 'A' || c == 'B' || c == 'C' || c == 'D' || c == 'F') {
      const int k = c == 'F' ? 4 : c - 'A';
      rule.TEXT = line.Sub(3, line.length());
      rule.KIND = static_cast<uint8_t>(129 + k);
      PUTREC(files, next, rule);
      code = static_cast<int16_t>(2 + k);
    } else if (c == 'E') {
      line = line.Sub(3, line.length());
      TXT2STRI(Str255(line), rule.TEXT);
      QBLOCATE(con, kPatternAt);
      con.Write(rule.TEXT.data(), rule.TEXT.length());
      rule.KIND = 128;
      PUTREC(files, next, rule);
      code = 1;
    }
  }
  const std::vector<uint8_t>& trans = fs.File("trans32.dat").bytes;
  const std::vector<uint8_t>& kinds = fs.File("tranh32.dat").bytes;
  const std::vector<uint8_t>& brain = fs.File("brain32.dat").bytes;
  const size_t rules =
      std::min({trans.size() / 99, kinds.size(), size_t{32767}});
  double best = 0.0;
  for (size_t n = 0; n < rules; ++n) {
    const uint8_t* rec = trans.data() + n * 99;
    const int text_length = std::min<int>(rec[0], 98);
    const uint8_t kind = kinds[n];
    const double score = PlainCheckSim(line.data(), line.length(), rec + 1,
                                       std::min(text_length, line.length()));
    if (score > best) {
      best = score;
      if (best > 80 && kind >= 129 && kind <= 133) code = kind - 127;
    }
    if (kind == 128) {
      Str255 pattern, captured;
      pattern.Assign(rec + 1, text_length);
      STRI2TXT(pattern, Str255(line), captured);
      const int16_t found =
          captured.empty() ? -1 : PlainFindit(captured, brain);
      if (found >= 0) {
        const uint8_t* b = brain.data() + found * 255;
        line.Assign(b + 1, std::min<int>(b[0], 99));
        code = 1;
      }
    }
  }
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  MemoryFileSystem fast_fs, plain_fs;
  const char* names[] = {"talk32.dat", "brain32.dat", "trans32.dat",
                         "tranh32.dat"};
  const size_t limits[] = {255 * 6, 255 * 64, 99 * 64, 70};
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> bytes = in.Part(limits[i]);
    fast_fs.Put(names[i], bytes);
    plain_fs.Put(names[i], bytes);
  }
  // Pattern rules made from the line itself, one for each of its words
  // that the picks name, and brain lines that end in some of those words:
  // several rules fit and capture different words, found and not.
  const std::vector<uint8_t> picks = in.Part(16);
  ShortString<99> fast_line(in.Rest(99));
  ShortString<99> plain_line = fast_line;
  if (!picks.empty()) {
    const std::string line(fast_line.view());
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == ' ') starts.push_back(i + 1);
    std::vector<uint8_t> trans, kinds, brain;
    for (uint8_t pick : picks) {
      const size_t at = starts[pick % starts.size()];
      const size_t end = std::min(line.find(' ', at), line.size());
      std::string rule = line.substr(0, at) + "#1" + line.substr(end);
      rule.resize(std::min<size_t>(rule.size(), 98));
      trans.push_back(static_cast<uint8_t>(rule.size()));
      trans.insert(trans.end(), rule.begin(), rule.end());
      trans.resize(trans.size() + 98 - rule.size(), ' ');
      kinds.push_back(pick & 0x80 ? 131 : 128);
      auto remember = [&](std::string rec) {
        rec.resize(std::min<size_t>(rec.size(), 254));
        brain.push_back(static_cast<uint8_t>(rec.size()));
        brain.insert(brain.end(), rec.begin(), rec.end());
        brain.resize(brain.size() + 254 - rec.size(), ' ');
      };
      const std::string word = line.substr(at, end - at);
      if (pick & 0x40) remember("x" + word);
      // Near misses: runs that end in the word's last bytes but one, its
      // first byte changed or missing, many times over.
      if ((pick & 0x20) && word.size() > 1) {
        std::string tail = word.substr(1), rec;
        std::string changed = word;
        changed[0] = static_cast<char>(changed[0] ^ 1);
        while (rec.size() < 254) rec += (pick & 1 ? tail : changed) + " ";
        remember(rec);
      }
      // Many patterns: the rule again with one byte changed, which may or
      // may not fit.
      if (pick & 0x10) {
        for (int v = 0; v < 8 && !rule.empty(); ++v) {
          std::string other = rule;
          other[(pick + 7 * v) % other.size()] = "ab #1?"[v % 6];
          trans.push_back(static_cast<uint8_t>(other.size()));
          trans.insert(trans.end(), other.begin(), other.end());
          trans.resize(trans.size() + 98 - other.size(), ' ');
          kinds.push_back(128);
        }
      }
    }
    for (MemoryFileSystem* fs : {&fast_fs, &plain_fs}) {
      auto append = [&](const char* name, const std::vector<uint8_t>& more) {
        std::vector<uint8_t> bytes = fs->File(name).bytes;
        bytes.insert(bytes.end(), more.begin(), more.end());
        fs->Put(name, bytes);
      };
      append("trans32.dat", trans);
      append("tranh32.dat", kinds);
      append("brain32.dat", brain);
    }
  }

  FILESOBJECT fast_files, plain_files;
  OpenDataFiles(fast_fs, fast_files);
  OpenDataFiles(plain_fs, plain_files);
  MemoryConsole fast_con, plain_con;
  const int16_t fast = PROCESS(fast_line, fast_files, fast_con, kPatternAt);
  const int16_t plain =
      PlainProcess(plain_line, plain_fs, plain_files, plain_con);
  FUZZ_CHECK(fast == plain);
  FUZZ_CHECK(fast_line == plain_line);
  for (const char* n : names)
    FUZZ_CHECK(fast_fs.File(n).bytes == plain_fs.File(n).bytes);
  FUZZ_CHECK(fast_con.screen().RowText(kPatternAt.row) ==
             plain_con.screen().RowText(kPatternAt.row));
  return 0;
}
