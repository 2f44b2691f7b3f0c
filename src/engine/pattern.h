// Pattern rules: TXT2STRI turns a taught sample sentence into a pattern, the
// quoted part replaced by the placeholder "#1"; STRI2TXT fits a line to a
// pattern and gives the word that stands where the placeholder stands.
#ifndef QUORVIN_ENGINE_PATTERN_H_
#define QUORVIN_ENGINE_PATTERN_H_

#include "base/short_string.h"

namespace quorvin {

// Appends to pattern the text up to its first double quote, "#1", and the
// text after its last double quote. With one double quote, that quote alone
// becomes the placeholder; with none, the placeholder is appended after the
// whole text. Appending stops when pattern is full.
void TXT2STRI(const Str255& text, Str255& pattern);
template <int N>
void TXT2STRI(const Str255& text, ShortString<N>& pattern) {
  Str255 built(pattern);
  TXT2STRI(text, built);
  pattern = built;
}

// What a pattern fixes of every line it fits: the number of word starts
// (a blank followed by any character) such a line has, and the position,
// 1-based, where the capture starts in it.
struct PatternPlace {
  int starts;
  int at;
};
PatternPlace PlaceOf(const Str255& pattern);

// Sets captured to the word of line at the placeholder's position in
// pattern, or to empty when the line does not fit: a different number of
// word starts, nothing to capture, or a rebuilt sentence that scores below
// 80.0 against the line. The word ends at a blank, "?", NUL or the line's end.
void STRI2TXT(const Str255& pattern, const Str255& line, Str255& captured);

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_PATTERN_H_
