#!/usr/bin/env bash
# Builds the project and runs every test twice: a normal optimised build,
# then a build under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

# Every option the runs rely on is passed, so a build folder configured
# otherwise before (the demo turns the tests off in build/) is set right
# again; and a run that finds no tests fails instead of passing.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=ON \
  -DORVANE_BUILD_BENCH=ON -DORVANE_SANITIZE=OFF -DORVANE_TSAN=OFF
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_BUILD_TESTS=ON \
  -DORVANE_BUILD_BENCH=OFF -DORVANE_SANITIZE=ON -DORVANE_TSAN=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
