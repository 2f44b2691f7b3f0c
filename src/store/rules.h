// RULESOBJECT: one taught rule in memory, and the one table of what a rule
// can be: the command letter that teaches it, its KIND byte, its name, and
// the action code PROCESS gives when it is taught or applies. PROCESS, the
// knowledge tool and the manual all read that table; nothing copies it.
#ifndef QUORVIN_STORE_RULES_H_
#define QUORVIN_STORE_RULES_H_

#include <cstdint>
#include <string_view>

#include "base/short_string.h"

namespace quorvin {

struct RULESOBJECT {
  ShortString<99> TEXT;  // plain text, or a pattern holding "#1"
  uint8_t KIND = 0;
};

// PROCESS's action codes, as the conversation loop dispatches on them.
enum ActionCode : int16_t {
  kReplyEdited = -1,  // a canned reply was replaced; handled as kNothing
  kNothing = 0,       // nothing recognised: the line is filed
  kReplyReady = 1,    // the line holds the reply (a recall, or #E's text)
  kSadCode = 2,
  kVerySadCode = 3,
  kHappyCode = 4,
  kVeryHappyCode = 5,
  kQuitCode = 6,
};

constexpr uint8_t kPatternRule = 128;
constexpr uint8_t kSadRule = 129;
constexpr uint8_t kVerySadRule = 130;
constexpr uint8_t kHappyRule = 131;
constexpr uint8_t kVeryHappyRule = 132;
constexpr uint8_t kQuitRule = 133;

struct RuleKindInfo {
  uint8_t letter;         // the command character after "#"
  uint8_t kind;           // the KIND byte on disk
  std::string_view name;  // as the knowledge tool and its exports write it
  ActionCode code;        // when taught, or when the rule applies
};

// In KIND order. A KIND byte found in none of these never applies.
inline constexpr RuleKindInfo kRuleKinds[] = {
    {'E', kPatternRule, "pattern", kReplyReady},
    {'A', kSadRule, "sad", kSadCode},
    {'B', kVerySadRule, "very-sad", kVerySadCode},
    {'C', kHappyRule, "happy", kHappyCode},
    {'D', kVeryHappyRule, "very-happy", kVeryHappyCode},
    {'F', kQuitRule, "quit", kQuitCode},
};

// The entry for a command character, a KIND byte or a name; nullptr when
// there is none.
constexpr const RuleKindInfo* KindByLetter(uint8_t letter) {
  for (const RuleKindInfo& k : kRuleKinds)
    if (k.letter == letter) return &k;
  return nullptr;
}
constexpr const RuleKindInfo* KindByByte(uint8_t kind) {
  for (const RuleKindInfo& k : kRuleKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}
constexpr const RuleKindInfo* KindByName(std::string_view name) {
  for (const RuleKindInfo& k : kRuleKinds)
    if (k.name == name) return &k;
  return nullptr;
}

inline bool IsClassRule(uint8_t kind) {
  return kind >= kSadRule && kind <= kQuitRule;
}

// The action code of a class rule; the caller has checked IsClassRule.
constexpr ActionCode ClassCode(uint8_t kind) { return KindByByte(kind)->code; }

}  // namespace quorvin

#endif  // QUORVIN_STORE_RULES_H_
