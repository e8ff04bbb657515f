#!/usr/bin/env bash
# Builds the programs with the trace of the pipelines' steps built in (-DORLEX_TRACE=ON, warnings
# as errors), runs an encode and a decode of a few blocks through bench/trace.py, and checks that
# the report has its coding threads and the file comes back. BUILD_DIR (default build-trace).
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-trace}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLEX_TRACE=ON -DORLEX_WERROR=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target encoder decoder
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Five blocks and a bit of a tone with noise: every step of the pipeline runs.
python3 - "$work/in.wav" <<'PY'
import math, random, struct, sys
random.seed(1)
pairs = 5 * 262144 + 1000
data = bytearray()
for i in range(pairs):
    v = int(8000 * math.sin(i * 0.01)) + random.randint(-300, 300)
    data += struct.pack("<hh", v, -v // 2)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" +
            struct.pack("<I", len(data)) + data)
PY
check() {
  local report=$1
  grep -q "coders busy" "$report" || { cat "$report"; echo "ci-trace: no code spans traced"; exit 1; }
  grep -q "blocks in flight" "$report" || { cat "$report"; echo "ci-trace: no slots traced"; exit 1; }
}
python3 "$root/bench/trace.py" --threads 2 -- "$build/encoder/encoder" "$work/in.wav" \
  "$work/in.orlex" -mt=2 >"$work/encode.txt"
check "$work/encode.txt"
python3 "$root/bench/trace.py" --threads 2 -- "$build/decoder/decoder" "$work/in.orlex" \
  "$work/out.wav" -mt=2 >"$work/decode.txt"
check "$work/decode.txt"
cmp "$work/in.wav" "$work/out.wav"
head -n 6 "$work/encode.txt"
echo "ci-trace: traced encode and decode reported and round-tripped"
