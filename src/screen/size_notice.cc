/*
 * Formats the notice into the caller's buffer and wraps it, trying ever shorter wordings until one
 * fits. The lines are views into that buffer, so a copied SizeNotice would still point at the
 * original's text.
 */
#include "screen/size_notice.h"

#include <cstdio>

namespace quorvin {
namespace {

// Greedy wrap at blanks; a word longer than the width is cut. Returns the
// number of lines needed, filling at most max_lines.
int Wrap(std::string_view text, int width, int max_lines,
         std::string_view* lines) {
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos == text.size()) break;
    size_t end = pos;
    size_t last_fit = pos;
    while (end < text.size()) {
      size_t word_end = text.find(' ', end);
      if (word_end == std::string_view::npos) word_end = text.size();
      if (static_cast<int>(word_end - pos) > width) break;
      last_fit = word_end;
      end = word_end + 1;
    }
    // Not even the first word fitted, so it is cut: at width 5, "needed" gives "neede" and "d".
    if (last_fit == pos) last_fit = pos + static_cast<size_t>(width);
    if (last_fit > text.size()) last_fit = text.size();
    // Lines past max_lines are still counted, which tells the caller that the text did not fit.
    if (count < max_lines) lines[count] = text.substr(pos, last_fit - pos);
    ++count;
    pos = last_fit;
  }
  return count;
}

}  // namespace

void WrapSizeNotice(int cols, int rows, int width, int max_lines,
                    SizeNotice* out) {
  if (width < 1) width = 1;
  if (max_lines > SizeNotice::kMaxLines) max_lines = SizeNotice::kMaxLines;
  if (max_lines < 1) max_lines = 1;
  const char* forms[] = {"Quorvin needs an 80x25 terminal (this one is %dx%d)",
                         "Quorvin needs 80x25, not %dx%d", "80x25 needed"};
  for (const char* form : forms) {
    // The last form uses neither number; printf ignores surplus arguments.
    int n = std::snprintf(out->text, sizeof out->text, form, cols, rows);
    std::string_view text(out->text, n < 0 ? 0 : static_cast<size_t>(n));
    int need = Wrap(text, width, max_lines, out->part);
    // If even the last form is too long, its first max_lines lines stay.
    out->count = need < max_lines ? need : max_lines;
    if (need <= max_lines) return;
  }
}

}  // namespace quorvin
