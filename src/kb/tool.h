// quorvin-kb: lists, checks, exports, imports and forgets what the
// persona's four data files hold, safely while conversations run on them.
//
// RunKb takes the arguments after the program name and returns the exit
// status: 0 done, 1 problems found or the command refused to act, 2 bad
// usage or unreadable input. Errors go to err as "quorvin-kb: ..." lines.
#ifndef QUORVIN_KB_TOOL_H_
#define QUORVIN_KB_TOOL_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvin::kb {

int RunKb(const std::vector<std::string>& args, std::istream& in,
          std::ostream& out, std::ostream& err);

}  // namespace quorvin::kb

#endif  // QUORVIN_KB_TOOL_H_
