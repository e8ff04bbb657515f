#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time on its seed corpus.
# Usage: scripts/ci-fuzz.sh [seconds per target]; BUILD_DIR (default build-fuzz) and
# FUZZ_JOBS (targets run at once, default 2) and FUZZ_DOUBLE (targets given twice the time,
# separated by spaces) may be set. Fails on the first crash or hang.
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
jobs=${FUZZ_JOBS:-2}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORLEX_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
mapfile -t targets < <(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
# Everything the option configures, programs and library included, not only the targets.
cmake --build "$build" >/dev/null

# Seeds: valid payloads and files made by the generators, the kept corpora, the golden vectors.
seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/orlex_fuzz_make_corpus" "$seeds" >/dev/null
"$build/fuzz/orlex_fuzz_make_codec_seeds" "$seeds" >/dev/null

run_target() {
  local t=$1 work=$build/fuzz-runs/$1 seconds=$seconds
  [[ " ${FUZZ_DOUBLE:-} " == *" $t "* ]] && seconds=$((seconds * 2))
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  local dirs=("$work/corpus")
  for d in "$seeds/$t" "$root/fuzz/corpus/$t" "$root/tests/data/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  [ "$t" = decode_stream_fuzz ] && dirs+=("$root/tests/data/vectors")
  local status=0
  timeout $((seconds + 60)) "$build/fuzz/orlex_$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=131072 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "${dirs[@]}" >"$work/log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  if [ "$status" -eq 0 ]; then
    printf 'fuzz %-22s %8s executions in %ss, corpus %s files\n' "$t" "${runs:-?}" "$seconds" \
      "$(ls "$work/corpus" | wc -l)"
  else
    printf 'fuzz %-22s FAILED (status %s); log %s, artifacts:\n' "$t" "$status" "$work/log"
    ls "$work/artifacts" | sed 's/^/  /'
    grep -m 20 -E 'ERROR|SUMMARY|runtime error|deadly signal|Test unit written|^Base64' "$work/log" | sed 's/^/  /'
    return 1
  fi
}

# Targets run `jobs` at a time; the step fails when any of them does.
failed=0
pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
