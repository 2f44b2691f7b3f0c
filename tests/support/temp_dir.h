// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
#ifndef QUORVIN_TESTS_SUPPORT_TEMP_DIR_H_
#define QUORVIN_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvin::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so it needs a string of our own that it may
    // change.
    std::string templ =
        (std::filesystem::temp_directory_path() / "quorvin-test-XXXXXX")
            .string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    // With an error code remove_all does not throw when it cannot remove something; an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // A missing file reads as empty, so use Exists to tell the two apart.
  std::vector<uint8_t> Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // Truncates and refills the file under the name without replacing it, so descriptors already
    // open see the new bytes.
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(File(name));
  }

 private:
  std::string path_;
};

// A record as the program writes it: length byte, text, blank filler.
inline std::vector<uint8_t> Record(const std::string& text, size_t size) {
  // For example, Record("one", 99) is the byte 3, the three letters and 95 blanks.
  std::vector<uint8_t> rec(size, ' ');
  rec[0] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size() && i + 1 < size; ++i)
    rec[i + 1] = static_cast<uint8_t>(text[i]);
  return rec;
}

inline std::vector<uint8_t> Concat(
    std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_SUPPORT_TEMP_DIR_H_
