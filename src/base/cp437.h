// Code page 437 and Unicode: the one table the terminal backend shows cells
// through, and its reverse for typed characters. A library of its own, so
// that programs without a screen (the knowledge tool) show texts the same
// way.
#ifndef QUORVIN_BASE_CP437_H_
#define QUORVIN_BASE_CP437_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvin {

// The Unicode character code page 437 byte b is shown as. Byte 0 is a blank;
// 0x01-0x1F and 0x7F are their glyphs, never control characters.
char32_t Cp437ToUnicode(uint8_t b);

// The code page 437 byte a typed character is stored as: printable ASCII as
// itself, and the characters of 0x80-0xFF. Returns -1 for a character that
// has no such code (control characters included).
int UnicodeToCp437(char32_t c);

// The same table made one-to-one, for texts that leave the program and come
// back (the knowledge tool's exports): byte 0 is U+0000 rather than a blank,
// and the reverse covers all 256 bytes, the glyphs of 0x01-0x1F and 0x7F
// included. The reverse returns -1 for a character not in the table.
char32_t Cp437ToUnicodeExact(uint8_t b);
int UnicodeToCp437Exact(char32_t c);

// A plain-ASCII stand-in for b, for a terminal that cannot show Unicode;
// the box and shade characters are handled by the backend separately.
char Cp437ToAscii(uint8_t b);

// The UTF-8 form of c (below U+110000) into out, which has room for 4
// bytes; returns how many it took. What the table gives leaves the program
// through these, on the screen, in line mode and in the tool's output.
size_t EncodeUtf8(char32_t c, char* out);
void AppendUtf8(char32_t c, std::string* out);

}  // namespace quorvin

#endif  // QUORVIN_BASE_CP437_H_
