#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, the real-terminal ones included; then builds the fuzz
# targets with clang and fuzzes each for FUZZ_SECONDS (default 30). JOBS caps
# the parallelism (default: one per processor).
set -eu
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-30}"
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUORVIN_SANITIZE=ON \
  -DBUILD_TESTING=ON -DQUORVIN_BENCH=ON >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_SANITIZE=ON -DQUORVIN_FUZZ=ON \
  -DQUORVIN_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-fuzz -j"$jobs"
cd build-fuzz
ctest --output-on-failure -j"$jobs"
