// The notice a terminal smaller than the screen shows: the size the program
// needs and the size it has, word-wrapped to whatever room there is.
#ifndef QUORVIN_SCREEN_SIZE_NOTICE_H_
#define QUORVIN_SCREEN_SIZE_NOTICE_H_

#include <cstddef>
#include <string_view>

namespace quorvin {

struct SizeNotice {
  static constexpr int kMaxLines = 8;
  char text[96];                     // every line points into this
  std::string_view part[kMaxLines];  // the lines, top to bottom
  int count = 0;
};

// Wraps the notice for a terminal of cols x rows into lines of at most
// width characters (at least 1), breaking at blanks, and never more than
// max_lines of them (at most SizeNotice::kMaxLines): when the whole text
// does not fit it takes a shorter one, and as a last resort cuts it. With
// width 18 and 5 lines, the room a 20x5 terminal leaves, the whole text
// fits.
void WrapSizeNotice(int cols, int rows, int width, int max_lines,
                    SizeNotice* out);

}  // namespace quorvin

#endif  // QUORVIN_SCREEN_SIZE_NOTICE_H_
