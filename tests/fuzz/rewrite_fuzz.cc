// Rewrites of small fuzzed files, a fuzzed sequence of them, stopped at a
// fuzzed change by a kill or a power cut (keeping a fuzzed part of what was
// not synced), then the directory opened afresh, its own recovery perhaps
// stopped too: the files are exactly what they were before the rewrite in
// flight or exactly what it makes of them, and no journal is left. A
// rewrite nothing stops leaves exactly what its edit made, and loses none
// of it to a power cut.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "store/config.h"
#include "store/journal.h"
#include "store/rewrite.h"
#include "testing/crash_file_system.h"

namespace {

using namespace quorvin;
using Image = CrashFileSystem::Image;

const char* const kNames[4] = {"brain32.dat", "trans32.dat", "tranh32.dat",
                               "talk32.dat"};
constexpr size_t kSizes[4] = {255, 99, 1, 255};

std::vector<uint8_t> Rec(const std::string& text, size_t size) {
  std::vector<uint8_t> rec(size, ' ');
  rec[0] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size() && i + 1 < size; ++i)
    rec[i + 1] = static_cast<uint8_t>(text[i]);
  return rec;
}

void Add(std::vector<uint8_t>& b, const std::vector<uint8_t>& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// One rewrite's edit, from two fuzz bytes. Files that are not there are
// left alone; only the reset makes them.
struct Op {
  uint8_t what;
  uint8_t arg;
  bool reset() const { return what % 8 == 7; }
};

void Edit(const Op& op, FilesContent& c) {
  const int arg = op.arg;
  auto records = [&](int i) { return c.bytes[i].size() / kSizes[i]; };
  switch (op.what % 8) {
    case 0:  // forget a memory
      if (c.present[0] && records(0) > 0) {
        const size_t k = arg % records(0);
        c.bytes[0].erase(c.bytes[0].begin() + k * 255,
                         c.bytes[0].begin() + (k + 1) * 255);
      }
      break;
    case 1:  // forget a rule, both halves
      if (c.present[1] && c.present[2] && records(1) > 0) {
        const size_t k = arg % records(1);
        c.bytes[1].erase(c.bytes[1].begin() + k * 99,
                         c.bytes[1].begin() + (k + 1) * 99);
        if (k < c.bytes[2].size()) c.bytes[2].erase(c.bytes[2].begin() + k);
      }
      break;
    case 2:  // import memories
      if (c.present[0])
        for (int n = 0; n <= arg % 3; ++n)
          Add(c.bytes[0], Rec("m" + std::to_string(arg + n), 255));
      break;
    case 3:  // import a rule, and a reply with it
      if (c.present[1] && c.present[2]) {
        Add(c.bytes[1], Rec("r" + std::to_string(arg), 99));
        c.bytes[2].push_back(static_cast<uint8_t>(128 + arg % 6));
      }
      if (c.present[3] && c.bytes[3].size() >= 5 * 255) {
        const std::vector<uint8_t> reply = Rec("t" + std::to_string(arg), 255);
        std::copy(reply.begin(), reply.end(),
                  c.bytes[3].begin() + (arg % 5) * 255);
      }
      break;
    case 4:  // repair: whole records only, the rule halves paired
      for (int i = 0; i < 4; ++i)
        if (c.present[i] && (arg >> i) & 1)
          c.bytes[i].resize(records(i) * kSizes[i]);
      if (c.present[1] && c.present[2] && (arg & 16) &&
          c.bytes[2].size() > records(1))
        c.bytes[2].resize(records(1));
      break;
    case 5:  // a few bytes changed anywhere
    case 6: {
      const int i = arg % 4;
      if (!c.present[i] || c.bytes[i].empty()) break;
      const size_t at = (arg * 37u) % c.bytes[i].size();
      for (size_t k = at; k < c.bytes[i].size() && k < at + 1 + arg % 7; ++k)
        c.bytes[i][k] ^= static_cast<uint8_t>(arg | 1);
      break;
    }
    default:
      break;
  }
}

FilesContent ContentOf(const Image& image) {
  FilesContent c;
  for (int i = 0; i < 4; ++i) {
    auto it = image.find(kNames[i]);
    if (it == image.end()) continue;
    c.present[i] = true;
    c.bytes[i] = it->second;
  }
  return c;
}

// What the rewrite must leave.
Image Model(const Image& before, const Op& op) {
  Image after;
  if (op.reset()) {
    for (int i = 0; i < 3; ++i) after[kNames[i]] = {};
    for (std::string_view t : {GREETING, SAD, VERYSAD, HAPPY, VERYHAPPY})
      Add(after[kNames[3]], Rec(std::string(t), 255));
    return after;
  }
  FilesContent c = ContentOf(before);
  Edit(op, c);
  for (int i = 0; i < 4; ++i)
    if (c.present[i]) after[kNames[i]] = c.bytes[i];
  return after;
}

void Rewrite(CrashFileSystem& fs, const Op& op) {
  FILESOBJECT files;
  OpenDataFiles(fs, files);
  if (op.reset()) {
    CONFIG(fs, files);
  } else {
    RewriteRequest request;
    request.needs = 0;
    RewriteFiles(fs, files, request, [&](FilesContent& c) {
      Edit(op, c);
      return true;
    });
  }
  CloseDataFiles(files);
}

Image Cut(const CrashFileSystem& fs, uint8_t mode, uint32_t mask,
          size_t landed) {
  switch (mode % 4) {
    case 0:
      return fs.AfterKill();
    case 1:
      return fs.AfterPowerCut();
    default:
      return fs.AfterPartialCut(
          [mask](int n) { return (mask >> (n % 32)) & 1; },
          mode % 4 == 3 ? landed : SIZE_MAX);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::vector<uint8_t> there = in.Part(1);
  Image before;
  const size_t max[4] = {255 * 5, 99 * 5, 8, 255 * 5};
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> bytes = in.Part(max[i]);
    if (there.empty() || !((there[0] >> i) & 1)) before[kNames[i]] = bytes;
  }
  const std::vector<uint8_t> ops_bytes = in.Part(16);
  const std::vector<uint8_t> crash = in.Part(12);
  auto byte = [&](size_t k) -> uint32_t {
    return k < crash.size() ? crash[k] : 0;
  };
  std::vector<Op> ops;
  for (size_t k = 0; k + 1 < ops_bytes.size(); k += 2)
    ops.push_back({ops_bytes[k], ops_bytes[k + 1]});

  // The run nothing stops: each rewrite leaves its model's state, durable.
  std::vector<Image> states = {before};
  std::vector<int> done = {0};  // changes made once rewrite i returned
  CrashFileSystem clean(before);
  for (const Op& op : ops) {
    Rewrite(clean, op);
    states.push_back(Model(states.back(), op));
    done.push_back(clean.changes());
    FUZZ_CHECK(clean.AfterKill() == states.back());
    FUZZ_CHECK(clean.AfterPowerCut() == states.back());
  }

  // The same run stopped.
  const int total = clean.changes();
  const int point = static_cast<int>((byte(0) | byte(1) << 8) % (total + 1));
  const bool torn = point > 0 && (byte(2) & 1) &&
                    clean.log()[point - 1].rfind("write ", 0) == 0;
  CrashFileSystem crashed(before);
  if (torn) {
    crashed.StopInside(point, byte(3));
  } else {
    crashed.StopAfter(point);
  }
  for (const Op& op : ops) Rewrite(crashed, op);
  const Image raw =
      Cut(crashed, static_cast<uint8_t>(byte(4)),
          byte(5) | byte(6) << 8 | byte(7) << 16 | byte(8) << 24, byte(9));

  // Rewrites 0 to r - 1 were whole when the world stopped; r was in flight.
  const int whole = torn ? point - 1 : point;
  size_t r = 0;
  while (r + 1 < done.size() && done[r + 1] <= whole) ++r;
  auto old_or_new = [&](const Image& image) {
    return image == states[r] ||
           (r + 1 < states.size() && image == states[r + 1]);
  };

  CrashFileSystem opener(raw);
  FUZZ_CHECK(OpenAfresh(opener));
  const Image recovered = opener.AfterKill();
  FUZZ_CHECK(recovered.count(kJournalName) == 0);
  FUZZ_CHECK(old_or_new(recovered));

  // The recovery stopped as well, and the directory opened once more.
  if (opener.changes() > 0) {
    CrashFileSystem again(raw);
    again.StopAfter(static_cast<int>(byte(10) % opener.changes()));
    OpenAfresh(again);
    CrashFileSystem last(Cut(again, static_cast<uint8_t>(byte(11)),
                             byte(5) | byte(8) << 8, byte(9)));
    FUZZ_CHECK(OpenAfresh(last));
    FUZZ_CHECK(last.AfterKill() == recovered);
  }
  return 0;
}
