// Rules taught straight to the files, as #A to #F would teach them, for
// fixtures that set a persona up before the program under test runs.
#ifndef QUORVIN_TESTS_SUPPORT_TEACH_H_
#define QUORVIN_TESTS_SUPPORT_TEACH_H_

#include <cstdint>
#include <initializer_list>

#include "store/files.h"

namespace quorvin::testing {

struct TaughtRule {
  const char* text;
  uint8_t kind;
};

inline void TeachRules(FILESOBJECT& files,
                       std::initializer_list<TaughtRule> rules) {
  for (const TaughtRule& r : rules) {
    RULESOBJECT rule;
    rule.TEXT.Assign(r.text);
    rule.KIND = r.kind;
    AppendRule(files, rule);
  }
}

}  // namespace quorvin::testing

#endif  // QUORVIN_TESTS_SUPPORT_TEACH_H_
