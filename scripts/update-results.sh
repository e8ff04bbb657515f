#!/usr/bin/env bash
# Rewrites tests/data/results.csv (size and hash of what the encoder writes) after a change of the output that is meant.
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target orlex_e2e_tests
ORLEX_WRITE_RESULTS=1 "$build/tests/orlex_e2e_tests" --gtest_filter='EncoderResults.*'
git -C "$root" diff --stat -- tests/data/results.csv
