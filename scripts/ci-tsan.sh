#!/usr/bin/env bash
# Builds under ThreadSanitizer and runs the tests that start worker threads: those labelled
# `threads` (but not `long`). BUILD_DIR (default build-tsan) may be set, and CTEST_ARGS to
# choose other tests (default: -L threads -LE long).
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tsan}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEX_SANITIZE=thread >/dev/null
cmake --build "$build"
# The label is the list: a test whose executable can start threads must carry it.
python3 "$root/scripts/check-thread-label.py" "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:--L threads -LE long}
