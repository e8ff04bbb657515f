#!/usr/bin/env bash
# Builds ORLEX and runs its whole test suite (installs the build dependencies first).
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
# The Python module and its tests (pytest, run by ctest) are part of the suite.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEX_PYTHON=ON \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
# Tests labelled `long` run only when asked for: CTEST_ARGS="-L long".
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:--LE long}
