#!/usr/bin/env bash
# Builds the project and runs the main job against a virtual camera.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"
exec build/tools/orvane-demo "$@"
