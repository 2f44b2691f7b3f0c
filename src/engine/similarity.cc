/*
 * Scores agreement by counting equal positions, less the first text's blank pairs, over its
 * length, and clears or fills NUL-padded text buffers.
 */
#include "engine/similarity.h"

#include <algorithm>
#include <cstring>

#include "engine/similarity_count.h"

namespace quorvin {

double CHECKSIM(const Str255& first, const Str255& second) {
  const int n = first.length();
  // Positions past the second text's end hold no character and never match.
  int count =
      CountEqual(first.data(), second.data(), std::min(n, second.length()));
  // This can go below zero: "a  b" against an empty text gives 0 - 1, a score of -25.
  count -= PlainBlankPairs(first.data(), n);
  return SimilarityScore(count, n);
}

void RESETTEXT(TEXTTYPE& block) {
  std::memset(block.chars, 0, sizeof block.chars);
}

void RESETTEXT(Str255& s) {
  int length = s.length();
  std::memset(s.mutable_data(), 0, 255);
  s.SetLength(length);
}

TEXTTYPE SMARTEQUAL(const Str255& s) {
  TEXTTYPE block;
  // The block starts uninitialised, so without this the positions past the text would be
  // indeterminate.
  RESETTEXT(block);
  std::memcpy(block.chars, s.data(), static_cast<size_t>(s.length()));
  return block;
}

}  // namespace quorvin
