// Texts of the data files (code page 437 bytes) to and from UTF-8.
//
// Two mappings, both through the screen's code page 437 table: one for
// showing a text on a terminal, where no byte may act as a control, and a
// one-to-one one for exports, where every byte must come back.
#ifndef QUORVIN_KB_TEXT_H_
#define QUORVIN_KB_TEXT_H_

#include <string>
#include <string_view>

namespace quorvin::kb {

// The text as the screen shows it, in UTF-8, with each blank of a leading or
// trailing run shown as U+2423 (a blank at an edge changes what a rule
// matches, and a terminal would not show it). The result holds no byte below
// 0x20.
std::string Shown(std::string_view cp437);

// Every byte as its own character (byte 0 as U+0000), in UTF-8.
std::string ExactUtf8(std::string_view cp437);

// The reverse of ExactUtf8. On success fills *cp437 and returns true; on
// failure says why in *why (bad UTF-8, or a character that code page 437
// lacks) and returns false.
bool FromExactUtf8(std::string_view utf8, std::string* cp437, std::string* why);

}  // namespace quorvin::kb

#endif  // QUORVIN_KB_TEXT_H_
