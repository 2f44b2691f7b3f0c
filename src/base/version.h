// The version shown on the status line, the start-up and shutdown screens and
// the closing banner, and put in place of the reply macro "#VER".
#ifndef QUORVIN_BASE_VERSION_H_
#define QUORVIN_BASE_VERSION_H_

#include <string_view>

namespace quorvin {

constexpr std::string_view VERSIONCONST = "0.1.5";

}  // namespace quorvin

#endif  // QUORVIN_BASE_VERSION_H_
