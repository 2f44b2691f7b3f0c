#!/bin/sh
# Builds the program alone in a Release tree of its own (no sanitizers) and
# runs the connection-end tests against it, where each is held to the
# memory bound.
# usage: serve_release.sh CMAKE SOURCE_DIR WORK_DIR CXX SERVE_TESTS
set -eu
cmake=$1 source=$2 work=$3 cxx=$4 tests=$5
log="$work.log"
if ! { "$cmake" -S "$source" -B "$work" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF -DQUORVIN_BENCH=OFF &&
       "$cmake" --build "$work" -j4 --target quorvin; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
QUORVIN_PROGRAM="$work/quorvin" exec "$tests" --gtest_filter='ServeEndTest.*'
