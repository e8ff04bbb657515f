#!/usr/bin/env bash
# The damage hunt on a small scale: the demo piece damaged a few hundred ways, each decoded and
# judged block by block; fails when a block comes back wrong without a report. BUILD_DIR
# (default build-werror, a build with -DORLEX_BENCH=ON) may be set; DAMAGES (default 200).
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-werror}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLEX_BENCH=ON >/dev/null
fi
cmake --build "$build" --target orlex_damage_hunt make_demo_wav decoder orlex_program >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/make_demo_wav" "$work/demo.wav"
"$build/bench/orlex_damage_hunt" "$work/demo.wav" --blocks 8 --damages "${DAMAGES:-200}" \
  --threads 1,8 --jobs 2 --programs "$build/decoder/decoder" "$build/orlex/orlex" --every 25
