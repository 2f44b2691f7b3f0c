#include "engine/macro.h"

#include "base/version.h"

namespace quorvin {

Str255 MACROPROCESS(const Str255& s) {
  Str255 out;
  int pos = 1;
  while (pos <= s.length() && s.at(pos) != '#') out.Append(s.at(pos++));
  if (s.CharIs(pos, '#') && s.CharIs(pos + 1, 'V') && s.CharIs(pos + 2, 'E') &&
      s.CharIs(pos + 3, 'R')) {
    out.Append(VERSIONCONST);
    pos += 4;
  }
  // The rest goes unchanged, a later "#VER" included: the inserted version
  // is not scanned again either.
  for (; pos <= s.length(); ++pos) out.Append(s.at(pos));
  return out;
}

}  // namespace quorvin
