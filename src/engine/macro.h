// MACROPROCESS: the reply as it is shown, with the macro "#VER" replaced by
// the version. Only the first "#" of the text is looked at.
#ifndef QUORVIN_ENGINE_MACRO_H_
#define QUORVIN_ENGINE_MACRO_H_

#include "base/short_string.h"

namespace quorvin {

Str255 MACROPROCESS(const Str255& s);

}  // namespace quorvin

#endif  // QUORVIN_ENGINE_MACRO_H_
