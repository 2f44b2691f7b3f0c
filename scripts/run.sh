#!/bin/sh
# Builds the program if needed and starts it in the current directory; the
# program sets up a directory it has never run in by itself.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" run
if [ ! -x "$top/build/quorvin" ]; then echo "Building quorvin..." >&2; fi
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target quorvin >/dev/null
exec "$top/build/quorvin" "$@"
