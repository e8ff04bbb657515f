#!/usr/bin/env bash
# Builds under ThreadSanitizer and runs the tests that start worker threads.
# BUILD_DIR (default build-tsan) and TSAN_TESTS (a ctest -R regex) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tsan}
tests=${TSAN_TESTS:-'^(BlockPipeline|RoundTrip|Damage|DamagedOrlex|Batch|Interrupt|FullOutput|CommandLine|Concurrency|OutputSafety|OrlexTestCommand|OrlexConvert)\.|^Golden/|^(FirstMiddleLast/Cancel|ReadsAndWrites/FailingHost)\.'}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLEX_SANITIZE=thread >/dev/null
# Only what those tests need: the pipeline's unit tests, the programs, the end-to-end tests,
# the library's tests (cancel and failing hosts stop a pipeline while workers run).
cmake --build "$build" --target orlex_io_tests orlex_e2e_tests orlex_api_tests
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "$tests"
