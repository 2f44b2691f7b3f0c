/*
 * Gathers the characters a line of input lost and turns them into one line of text. Add sorts each
 * character by its reason into a small set of distinct values, and Describe walks the reasons in a
 * fixed order, naming the first few of each and counting the rest. The sets last until Clear, so
 * they have to be emptied between lines for each text to speak of one line alone.
 */
#include "screen/left_out.h"

#include <cstdio>

#include "screen/keys.h"

namespace quorvin {
namespace {

// Appends to out at *len, never past size - 1.
void Put(char* out, size_t size, size_t* len, const char* text) {
  while (*text != '\0' && *len + 1 < size) out[(*len)++] = *text++;
  // Needs *len < size on entry: this terminator is written even when no character fitted. Text
  // that does not fit is cut without a sign.
  out[*len] = '\0';
}

// One character as the text names it.
void Name(uint8_t why, char32_t ch, char* name, size_t size) {
  switch (why) {
    case left_out::kControl: {
      const char* word = nullptr;
      switch (ch) {
        case 0x00:
          word = "a NUL";
          break;
        case 0x09:
          word = "a tab";
          break;
        case 0x0B:
          word = "a vertical tab";
          break;
        case 0x0C:
          word = "a form feed";
          break;
        case 0x1B:
          word = "an escape";
          break;
        default:
          break;
      }
      if (word != nullptr) {
        std::snprintf(name, size, "%s (U+%04X)", word,
                      static_cast<unsigned>(ch));
      } else {
        // Adding '@' turns the code back into the key typed with Ctrl: 0x13 gives 0x40 + 0x13, so
        // "Ctrl-S (U+0013)".
        std::snprintf(name, size, "Ctrl-%c (U+%04X)",
                      static_cast<char>('@' + (ch & 0x1F)),
                      static_cast<unsigned>(ch));
      }
      return;
    }
    case left_out::kNotUtf8:
      std::snprintf(name, size, "0x%02X", static_cast<unsigned>(ch));
      return;
    default:
      std::snprintf(name, size, "U+%04X", static_cast<unsigned>(ch));
      return;
  }
}

}  // namespace

void LeftOut::Add(uint8_t why, char32_t ch) {
  // why indexes kinds_, so a code past the last reason is dropped here.
  if (why > left_out::kNotUtf8) return;
  Kind& k = kinds_[why];
  for (int i = 0; i < k.count; ++i)
    if (k.seen[i] == ch) return;
  // A 33rd distinct character is not stored; the flag only records that the count is no longer
  // exact.
  if (k.count == kKept) {
    k.overflow = true;
    return;
  }
  k.seen[k.count++] = ch;
}

bool LeftOut::empty() const {
  for (const Kind& k : kinds_)
    if (k.count > 0) return false;
  return true;
}

void LeftOut::Clear() {
  for (Kind& k : kinds_) k = Kind();
}

size_t LeftOut::Describe(int line, char* out, size_t size) const {
  size_t len = 0;
  if (size == 0) return 0;
  out[0] = '\0';
  char part[64];
  std::snprintf(part, sizeof part, "line %d: ", line);
  Put(out, size, &len, part);
  bool first_kind = true;
  for (uint8_t why :
       {left_out::kNoCode, left_out::kControl, left_out::kNotUtf8}) {
    const Kind& k = kinds_[why];
    if (k.count == 0) continue;
    if (!first_kind) Put(out, size, &len, "; ");
    first_kind = false;
    Put(out, size, &len, "left out ");
    const bool many = k.count > 1 || k.overflow;
    if (why == left_out::kNotUtf8)
      Put(out, size, &len, many ? "bytes " : "byte ");
    // Six distinct characters without overflow give named 4 and others 2: "A, B, C, D and 2 more".
    // Three give "A, B and C", as " and " joins the last name only when nothing follows it.
    const int named = k.count < kNamed ? k.count : kNamed;
    const int others = k.count - named;
    for (int i = 0; i < named; ++i) {
      if (i > 0)
        Put(out, size, &len,
            i == named - 1 && others == 0 && !k.overflow ? " and " : ", ");
      Name(why, k.seen[i], part, sizeof part);
      Put(out, size, &len, part);
    }
    // After an overflow the true number is unknown, so none is given.
    if (k.overflow) {
      Put(out, size, &len, " and more");
    } else if (others > 0) {
      std::snprintf(part, sizeof part, " and %d more", others);
      Put(out, size, &len, part);
    }
    switch (why) {
      case left_out::kControl:
        Put(out, size, &len, ": control characters are not kept");
        break;
      case left_out::kNotUtf8:
        Put(out, size, &len,
            many ? ", which are not UTF-8" : ", which is not UTF-8");
        break;
      default:
        Put(out, size, &len, ", which code page 437 cannot hold");
        break;
    }
  }
  return len;
}

}  // namespace quorvin
