// A model of a shell's line editor (readline in emacs mode, as bash's
// `read -e` runs it with the history of the lines read before), for the
// keys the program's line editor knows: the oracle of the differential
// tests. Written in readline's own terms (a history list with an offset
// and a saved line, a kill ring, "the last command was a kill", an
// incremental search context), on std::string, apart from the product.
//
// Keys are tokens; Bytes() gives the bytes a terminal sends for each, and
// TmuxKeys() the same bytes for `tmux send-keys -H`.
#ifndef QUORVIN_TESTS_SCREEN_READLINE_MODEL_H_
#define QUORVIN_TESTS_SCREEN_READLINE_MODEL_H_

#include <random>
#include <string>
#include <vector>

namespace quorvin::testing {

enum class Tok {
  kText,  // the token's text, typed
  kLeft,
  kRight,
  kHome,
  kEnd,
  kBackspace,
  kDelete,
  kCtrlA,
  kCtrlB,
  kCtrlD,
  kCtrlE,
  kCtrlF,
  kCtrlK,
  kCtrlU,
  kCtrlW,
  kUp,
  kDown,
  kCtrlP,
  kCtrlN,
  kAltB,
  kAltF,
  kCtrlLeft,
  kCtrlRight,
  kAltD,
  kAltBackspace,
  kCtrlY,
  kCtrlT,
  kCtrlR,
  kCtrlG,
  kCtrlL,
  kEnter,
};

struct Token {
  Tok tok;
  std::string text;  // kText: code page 437 bytes
};

// The bytes a terminal sends (UTF-8 for text).
std::string Bytes(const std::vector<Token>& keys);
// A readable form, for failure messages.
std::string Describe(const std::vector<Token>& keys);

// What the lines typed with keys come to: every line Enter gives, and
// "<EOF>" when Ctrl-D on an empty line ends the input (nothing after it is
// read). Lines are code page 437 bytes.
std::vector<std::string> ModelLines(const std::vector<Token>& keys);

// Keys past the 100 lines the recall keeps (Up and Ctrl-R at the oldest),
// then a line of 252 characters worked on by words, kills and yanks.
std::vector<Token> LongKeys();

// Random keys: lines of text mixed with every key above, each line ended by
// Enter, lines kept to max_line characters (keys that would go past are
// dropped), then Ctrl-D.
std::vector<Token> RandomKeys(std::mt19937& rng, int lines, int max_line);

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_SCREEN_READLINE_MODEL_H_
