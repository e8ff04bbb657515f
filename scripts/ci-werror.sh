#!/usr/bin/env bash
# Builds everything, benchmarks included, as the README's Release build with warnings as
# errors, and runs the tests of that build. BUILD_DIR (default build-werror) may be set.
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-werror}
bash "$root/scripts/install-deps.sh" libbenchmark-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLEX_WERROR=ON \
  -DORLEX_BENCH=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE long
