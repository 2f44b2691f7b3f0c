// The program's global state, in one place. The driver owns one instance for
// the whole run; the other parts take what they touch by reference.
#ifndef QUORVIN_DRIVER_GLOBALS_H_
#define QUORVIN_DRIVER_GLOBALS_H_

#include <cstdint>

#include "base/short_string.h"
#include "driver/lost_writes.h"
#include "driver/problems.h"
#include "mood/mood.h"
#include "screen/windows.h"
#include "store/files.h"

namespace quorvin {

struct Globals {
  Str255 TOSAY;           // the reply shown next, macros unexpanded
  ShortString<99> TOGET;  // the line typed this turn
  int16_t TODO = 0;       // the action code PROCESS gave for it
  FILESOBJECT FILES;
  WinTable WIN;
  MOODTYPE PERSONA;
  int16_t T = 0;      // the shutdown screen's blink counter
  LostWrites lost;    // what this run could not keep, for its end
  Problems problems;  // what stands in its way as it goes, for its end too
  // Bytes the reset cut past each file's record limit, by DataFileIndex:
  // said at the end, since they are gone for good.
  uint64_t reset_cut[kFileCount] = {};
  // Why a reset could make no file because of its directory, or 0.
  int reset_directory_error = 0;
};

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_GLOBALS_H_
