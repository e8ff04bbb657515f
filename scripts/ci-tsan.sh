#!/usr/bin/env bash
# Builds under ThreadSanitizer and runs the tests that start worker threads.
# BUILD_DIR (default build-tsan) and TSAN_TESTS (a ctest -R regex) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tsan}
tests=${TSAN_TESTS:-Thread|Pipeline|Batch|Golden|Damage|Interrupt|RoundTrip}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEX_SANITIZE=thread >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "$tests"
