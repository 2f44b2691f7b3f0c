// MACROPROCESS against its plain reading: only the text's first "#" is
// looked at, and "#VER" there becomes the version; appending stops at 255.
#include <cstdint>
#include <string>

#include "base/version.h"
#include "engine/macro.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin;
  std::string s(reinterpret_cast<const char*>(data),
                std::min<size_t>(size, 255));
  std::string expect = s;
  size_t hash = s.find('#');
  if (hash != std::string::npos && s.compare(hash, 4, "#VER") == 0)
    expect = s.substr(0, hash) + std::string(VERSIONCONST) + s.substr(hash + 4);
  if (expect.size() > 255) expect.resize(255);
  FUZZ_CHECK(MACROPROCESS(Str255(s)).view() == expect);
  return 0;
}
