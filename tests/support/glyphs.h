// Golden screens written in plain characters: each stands for the code page
// 437 byte the window manager draws.
//   # dark shade (desktop)   . light shade (shadow)
//   [ ] { } corners ╔ ╗ ╚ ╝   = double horizontal   | double vertical
#ifndef QUORVIN_TESTS_SUPPORT_GLYPHS_H_
#define QUORVIN_TESTS_SUPPORT_GLYPHS_H_

#include <string>

namespace quorvin::testing {

inline std::string Glyphs(const std::string& plain) {
  std::string out;
  for (char c : plain) {
    switch (c) {
      case '#':
        out.push_back('\xB2');
        break;
      case '.':
        out.push_back('\xB0');
        break;
      case '[':
        out.push_back('\xC9');
        break;
      case ']':
        out.push_back('\xBB');
        break;
      case '{':
        out.push_back('\xC8');
        break;
      case '}':
        out.push_back('\xBC');
        break;
      case '=':
        out.push_back('\xCD');
        break;
      case '|':
        out.push_back('\xBA');
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// n copies of a colour pair as CellScreen::RowColors writes it.
inline std::string Pairs(const char* pair, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += pair;
  return out;
}

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_SUPPORT_GLYPHS_H_
