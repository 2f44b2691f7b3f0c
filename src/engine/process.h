// PROCESS: one typed line through the persona's mind. Carries out a command
// line (#1-#5 replace a canned reply, #A-#F teach a rule), then scores the
// line against every rule, and returns the action code, one of ActionCode
// (store/rules.h).
// line may be replaced: by the sample after #E, by a recalled brain record.
#ifndef QUORVIN_ENGINE_PROCESS_H_
#define QUORVIN_ENGINE_PROCESS_H_

#include <cstdint>

#include "base/short_string.h"
#include "screen/console.h"
#include "screen/primitives.h"
#include "store/files.h"

namespace quorvin {

// A pattern taught with #E is shown at pattern_at on con, in the current
// colours. Reads the rule files (and, for each pattern rule that captures a
// word, brain32.dat) afresh; keeps nothing between calls.
int16_t PROCESS(ShortString<99>& line, FILESOBJECT& files, Console& con,
                ScreenPos pattern_at);

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_PROCESS_H_
