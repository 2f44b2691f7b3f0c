#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, the real-terminal ones included. JOBS caps the parallelism
# (default: one per processor).
set -eu
jobs="${JOBS:-$(nproc)}"
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUORVIN_SANITIZE=ON \
  -DBUILD_TESTING=ON -DQUORVIN_BENCH=ON >/dev/null
cmake --build build-test -j"$jobs"
cd build-test
ctest --output-on-failure -j"$jobs"
