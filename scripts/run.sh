#!/bin/sh
# Builds the two programs if needed (without the tests and the benchmark)
# and starts the conversation in the current directory; the program sets up
# a directory it has never run in by itself. quorvin-kb is then in build/
# beside it.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" run
if [ ! -x "$top/build/quorvin" ] || [ ! -x "$top/build/quorvin-kb" ]; then
  echo "Building quorvin and quorvin-kb..." >&2
fi
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DQUORVIN_BENCH=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target quorvin quorvin-kb >/dev/null
exec "$top/build/quorvin" "$@"
