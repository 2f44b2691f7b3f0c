// import against what it promises, whatever the bytes: it either refuses
// and leaves every file as it was, or only appends rules and memories and
// sets replies in place, leaves no journal, and what it wrote exports as
// a whole export (its end line last) that imports again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "kb/tool.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Record(const std::string& text, size_t size) {
  std::string r(size, ' ');
  r[0] = static_cast<char>(text.size());
  r.replace(1, text.size(), text);
  return r;
}

const char* const kFiles[] = {"brain32.dat", "trans32.dat", "tranh32.dat",
                              "talk32.dat"};

// A small persona: two memories, a happy rule and a pattern, the replies.
void Persona(const fs::path& dir) {
  Write(dir / "brain32.dat",
        Record("Bob is my friend", 255) + Record("I saw Bob", 255));
  Write(dir / "trans32.dat",
        Record("good boy", 99) + Record("my name is #1", 99));
  Write(dir / "tranh32.dat", std::string("\x83\x80", 2));
  std::string talk;
  for (const char* r : {"hi", "sad", "very sad", "happy", "very happy"})
    talk += Record(r, 255);
  Write(dir / "talk32.dat", talk);
}

int Kb(const std::vector<std::string>& args, const std::string& in,
       std::string* out) {
  std::istringstream input(in);
  std::ostringstream output, errors;
  const int status = quorvin::kb::RunKb(args, input, output, errors);
  *out = output.str();
  return status;
}

const fs::path& Dir(const char* name) {
  static const fs::path base = [] {
    fs::path p = fs::temp_directory_path() /
                 ("quorvin-import-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  static fs::path a = base / "a", b = base / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  return std::string(name) == "a" ? a : b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fs::path& dir = Dir("a");
  Persona(dir);
  std::string before[4];
  for (int i = 0; i < 4; ++i) before[i] = Read(dir / kFiles[i]);

  std::string out;
  const int status = Kb({"-C", dir.string(), "import", "-"}, input, &out);
  FUZZ_CHECK(status == 0 || status == 1 || status == 2);
  FUZZ_CHECK(!fs::exists(dir / "quorvin.journal"));
  std::string after[4];
  for (int i = 0; i < 4; ++i) after[i] = Read(dir / kFiles[i]);
  if (status != 0) {
    for (int i = 0; i < 4; ++i) FUZZ_CHECK(after[i] == before[i]);
    return 0;
  }
  // Appends only, for the memories and the rules; the replies in place.
  for (int i = 0; i < 3; ++i)
    FUZZ_CHECK(after[i].compare(0, before[i].size(), before[i]) == 0);
  FUZZ_CHECK(after[3].size() == before[3].size());
  FUZZ_CHECK(after[1].size() / 99 == after[2].size());

  // What it accepted, exported, is an export it accepts again.
  std::string exported;
  FUZZ_CHECK(Kb({"-C", dir.string(), "export"}, "", &exported) == 0);
  // Whole, as its last line says.
  const std::string end = "{\"type\":\"end\"}\n";
  FUZZ_CHECK(exported.size() >= end.size() &&
             exported.compare(exported.size() - end.size(), end.size(), end) ==
                 0);
  const fs::path& again = Dir("b");
  for (const char* f : kFiles) Write(again / f, "");
  Write(again / "talk32.dat", std::string(5 * 255, ' '));
  std::string ignored;
  FUZZ_CHECK(Kb({"-C", again.string(), "import", "-"}, exported, &ignored) ==
             0);
  return 0;
}
