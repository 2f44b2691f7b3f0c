#include "mood/mood.h"

namespace quorvin {

double MOODTYPE::MOOD() const { return HAPPINESS / SADNESS * 100.0; }

Str255 MOODTYPE::STATE() const {
  const double m = MOOD();
  // Each test that holds replaces the earlier choice; a NaN mood fails none
  // of the "not above" exits below and so reads as the top band.
  const char* label = "          ";
  if (!(m <= 20)) label = "Very Bad!";
  if (!(m <= 40)) label = "Bad";
  if (!(m <= 50)) label = "OK";
  if (!(m <= 60)) label = "Good";
  if (!(m <= 80)) label = "Great!";
  if (!(m <= 100)) label = "Excellent!";
  return Str255(label);
}

bool MOODTYPE::DEPRESS() const { return MOOD() < 30.0; }

void MOODTYPE::CLOSETOONE() {
  if (HAPPINESS > 1.0) HAPPINESS = HAPPINESS / 1.0000001;
  if (SADNESS > 1.0) SADNESS = SADNESS / 1.0000001;
}

}  // namespace quorvin
