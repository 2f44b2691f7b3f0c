#!/bin/sh
# Builds the program if needed and starts it in the current directory. The
# first time there, it sets the directory up with `quorvin -c` first.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" run
if [ ! -x "$top/build/quorvin" ]; then echo "Building quorvin..." >&2; fi
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target quorvin >/dev/null
if [ ! -e talk32.dat ] && [ ! -e brain32.dat ] && [ ! -e trans32.dat ] && [ ! -e tranh32.dat ]; then
  "$top/build/quorvin" -c
fi
exec "$top/build/quorvin" "$@"
