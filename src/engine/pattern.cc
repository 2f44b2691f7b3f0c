#include "engine/pattern.h"

#include "engine/similarity.h"

namespace quorvin {
namespace {

constexpr double kPatternCheck = 80.0;

bool EndsCapture(uint8_t c) { return c == ' ' || c == '?' || c == 0; }

}  // namespace

void TXT2STRI(const Str255& text, Str255& pattern) {
  int q1 = 0;
  int q2 = 0;
  for (int i = 1; i <= text.length(); ++i) {
    if (text.at(i) == '"') {
      if (q1 == 0) q1 = i;
      q2 = i;
    }
  }
  // A sample without quotes gets its placeholder at the end.
  if (q1 == 0) q1 = q2 = text.length() + 1;
  pattern.Append(text.Sub(1, q1 - 1));
  pattern.Append("#1");
  pattern.Append(text.Sub(q2 + 1, text.length()));
}

namespace {

// The pattern's word starts, and the number of words before the
// placeholder's.
void CountStarts(const Str255& pattern, int* starts, int* k) {
  *starts = 0;
  *k = 0;
  for (int i = 1; i <= pattern.length(); ++i) {
    if (pattern.at(i) == '#' && pattern.CharIs(i + 1, '1')) *k = *starts;
    if (pattern.at(i) == ' ' && i < pattern.length() &&
        pattern.at(i + 1) != ' ')
      ++*starts;
  }
}

}  // namespace

PatternPlace PlaceOf(const Str255& pattern) {
  int starts, k;
  CountStarts(pattern, &starts, &k);
  int p = 1;
  for (int word = 0; word < k; ++word) {
    while (p <= pattern.length() && pattern.at(p) != ' ') ++p;
    ++p;
  }
  return {starts, p};
}

void STRI2TXT(const Str255& pattern, const Str255& line, Str255& captured) {
  captured.Clear();
  Str255 work(line);
  Str255 rebuilt;

  int pattern_starts, k;
  CountStarts(pattern, &pattern_starts, &k);
  int line_starts = 0;
  for (int i = 1; i < work.length(); ++i) line_starts += (work.at(i) == ' ');
  if (pattern_starts != line_starts) return;

  int p = 1;
  for (int word = 0; word < k; ++word) {
    while (p <= pattern.length() && pattern.at(p) != ' ')
      rebuilt.Append(pattern.at(p++));
    rebuilt.Append(' ');
    ++p;
  }

  // The capture starts where the placeholder word starts in the pattern;
  // the line's earlier words must have the same lengths for that to fit.
  int pos = p;
  while (pos <= work.length() && !EndsCapture(work.at(pos))) {
    rebuilt.Append(work.at(pos));
    captured.Append(work.at(pos));
    if (pos == work.length()) work.Append(0);
    ++pos;
  }
  if (pos <= work.length()) rebuilt.Append(work.at(pos));
  rebuilt.Append(pattern.Sub(p + 3, p + 3 + 100 - 1));

  if (captured.empty()) return;
  Str255 head = rebuilt.Sub(1, work.length());
  if (CHECKSIM(head, work) < kPatternCheck) captured.Clear();
}

}  // namespace quorvin
