#!/usr/bin/env bash
# Builds ORLEX (encoder, decoder, orlex), then encodes and decodes the bundled demo piece in both modes, checks the round trip and prints the figures.
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target encoder decoder orlex_program make_demo_wav >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/make_demo_wav" "$work/demo.wav"
wav_bytes=$(stat -c %s "$work/demo.wav")
now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
printf 'Demo input: %s bytes of generated 16-bit stereo music (%.1f s)\n' "$wav_bytes" \
  "$(calc "($wav_bytes - 44) / 176400")"
printf '%-24s %12s %8s %14s %14s  %s\n' mode bytes ratio "encode MB/s" "decode MB/s" "round trip"
for mode in normal fast; do
  for threads in 1 "$(nproc)"; do
    opts=(-y "-mt=$threads")
    [ "$mode" = fast ] && enc_opts=("${opts[@]}" -fast) || enc_opts=("${opts[@]}")
    t0=$(now); "$build/encoder/encoder" "$work/demo.wav" "$work/demo.orlex" "${enc_opts[@]}"
    t1=$(now); "$build/decoder/decoder" "$work/demo.orlex" "$work/back.wav" "${opts[@]}"
    t2=$(now)
    bytes=$(stat -c %s "$work/demo.orlex")
    cmp -s "$work/demo.wav" "$work/back.wav" && check="identical" || check="DIFFERENT"
    printf '%-24s %12s %7.2f%% %14.1f %14.1f  %s\n' "$mode, $threads thread(s)" "$bytes" \
      "$(calc "100 * $bytes / $wav_bytes")" \
      "$(calc "$wav_bytes / 1000000 / ($t1 - $t0)")" \
      "$(calc "$wav_bytes / 1000000 / ($t2 - $t1)")" "$check"
    [ "$check" = identical ] || exit 1
  done
done
