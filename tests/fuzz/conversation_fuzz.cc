// A whole run of the program over fuzzed data files and keystrokes, on the
// in-memory files and console. Whatever the files held and whatever was
// typed: the run ends normally (1 when a write was lost or a file stood in
// the way), records already on disk stay as they were, appends land on whole
// records, and every rule written has both halves.
#include <cstdint>
#include <cstring>

#include "driver/conversation.h"
#include "fuzz_input.h"
#include "testing/memory_console.h"
#include "testing/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin;
  fuzz::Input in(data, size);
  MemoryFileSystem fs;
  const char* names[] = {"talk32.dat", "brain32.dat", "trans32.dat",
                         "tranh32.dat"};
  const size_t limits[] = {255 * 6, 255 * 40, 99 * 40, 50};
  std::vector<uint8_t> before[4];
  for (int i = 0; i < 4; ++i) {
    before[i] = in.Part(limits[i]);
    // An empty part is a missing file, now and then.
    if (!before[i].empty() || (size + i) % 3 != 0) fs.Put(names[i], before[i]);
  }
  const std::string keys = in.Rest(1500);

  Globals g;
  MemoryConsole con;
  con.Type(keys);
  const int status = RunQuorvin(g, con, fs, "");
  // 1 exactly for a run that lost a write (a missing or full file) or
  // ended with a problem standing (a file not there, replies missing).
  FUZZ_CHECK(status == 0 || status == 1);
  FUZZ_CHECK((status == 1) == (g.lost.any() || !g.problems.empty()));

  auto grew_whole = [&](int i, size_t record) {
    const std::vector<uint8_t>& now = fs.File(names[i]).bytes;
    const size_t whole = before[i].size() / record * record;
    FUZZ_CHECK(now.size() >= whole);
    FUZZ_CHECK(whole == 0 ||
               std::memcmp(now.data(), before[i].data(), whole) == 0);
    if (now.size() != before[i].size()) FUZZ_CHECK(now.size() % record == 0);
    return whole / record;
  };
  if (fs.Exists("brain32.dat")) {
    const size_t old = grew_whole(1, 255);
    const std::vector<uint8_t>& b = fs.File("brain32.dat").bytes;
    for (size_t r = old; r < b.size() / 255; ++r)
      FUZZ_CHECK(b[r * 255] <= 99);  // a typed line is at most 99
  }
  if (fs.Exists("trans32.dat")) {
    const size_t old = grew_whole(2, 99);
    const std::vector<uint8_t>& t = fs.File("trans32.dat").bytes;
    const std::vector<uint8_t>& k = fs.File("tranh32.dat").bytes;
    for (size_t r = old; r < t.size() / 99; ++r) {
      FUZZ_CHECK(r < k.size());
      FUZZ_CHECK(k[r] >= 128 && k[r] <= 133);
      FUZZ_CHECK(t[r * 99] <= 99);
    }
    // The kinds of the rules that were there stay as they were.
    for (size_t r = 0; r < old && r < before[3].size() && r < k.size(); ++r)
      FUZZ_CHECK(k[r] == before[3][r]);
  }
  if (fs.Exists("talk32.dat")) {
    // Only the five replies are ever written.
    const std::vector<uint8_t>& t = fs.File("talk32.dat").bytes;
    FUZZ_CHECK(t.size() <= std::max<size_t>(before[0].size(), 1275));
    if (before[0].size() > 1275)
      FUZZ_CHECK(std::memcmp(t.data() + 1275, before[0].data() + 1275,
                             before[0].size() - 1275) == 0);
  }
  return 0;
}
