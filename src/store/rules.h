// RULESOBJECT: one taught rule in memory, and the values of its KIND.
#ifndef QUORVIN_STORE_RULES_H_
#define QUORVIN_STORE_RULES_H_

#include <cstdint>

#include "base/short_string.h"

namespace quorvin {

struct RULESOBJECT {
  ShortString<99> TEXT;  // plain text, or a pattern holding "#1"
  uint8_t KIND = 0;
};

constexpr uint8_t kPatternRule = 128;
constexpr uint8_t kSadRule = 129;
constexpr uint8_t kVerySadRule = 130;
constexpr uint8_t kHappyRule = 131;
constexpr uint8_t kVeryHappyRule = 132;
constexpr uint8_t kQuitRule = 133;

inline bool IsClassRule(uint8_t kind) {
  return kind >= kSadRule && kind <= kQuitRule;
}

}  // namespace quorvin

#endif  // QUORVIN_STORE_RULES_H_
