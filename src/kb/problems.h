// The damage check that check and stats report: one line per problem, in
// the order of kReportOrder (talk32.dat, brain32.dat, trans32.dat,
// tranh32.dat).
#ifndef QUORVIN_KB_PROBLEMS_H_
#define QUORVIN_KB_PROBLEMS_H_

#include <string>
#include <vector>

#include "kb/knowledge.h"

namespace quorvin::kb {

// A file that is missing or cannot be read, and why; a partial record at a
// file's end; a rule's text without its kind or the reverse; a length byte
// larger than its record can hold; more records than the program reads (32767);
// fewer than five replies; a kind that never applies.
std::vector<std::string> FindProblems(const Knowledge& k);

}  // namespace quorvin::kb

#endif  // QUORVIN_KB_PROBLEMS_H_
