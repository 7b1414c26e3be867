#!/usr/bin/env bash
# Builds the project and runs every test twice: a normal optimised build,
# then a build under AddressSanitizer and UndefinedBehaviorSanitizer; in
# between, the model tests of SDK builds for two other cameras of the family.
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

# SDK builds for three other members of the family, with their model tests
# only: a colour camera (MT9F002: mosaic frames through the demosaic, white
# balance and colour filters), a monochrome camera of another sensor group
# (VK7D: a text-speaking head that sends 16-bit samples only) and the
# converter box (VX1A: three samples per pixel, grey as their luminance,
# colour as the samples themselves). The rooms that do not name the model
# come from the compiler cache of the build above.
for model in 0x3020 0x3180 0x3130; do
  cmake -S . -B "build-model-$model" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=OFF -DORVANE_SANITIZE=OFF -DORVANE_TSAN=OFF \
    -DORVANE_MODEL_PRODUCT_ID="$model"
  cmake --build "build-model-$model" -j "$jobs" --target test_model
  ctest --test-dir "build-model-$model/tests/model" --output-on-failure --no-tests=error -j "$jobs"
done

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_BUILD_TESTS=ON \
  -DORVANE_BUILD_BENCH=OFF -DORVANE_SANITIZE=ON -DORVANE_TSAN=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
