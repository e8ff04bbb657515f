#!/usr/bin/env bash
# Times testing an archive: `orlex test` against `decoder` to a file and `flac -t`, on a folder of WAV files.
# Usage: bash bench/test_speed.sh FOLDER [BUILD_DIR] [REPETITIONS]
# Encodes every WAV file once (encoder, flac -5) into a scratch folder beside the system's
# temporary files, then runs each test command over all files REPETITIONS times (default 5),
# interleaved, and prints a markdown table of the best and the median wall time and the speed in
# MB of PCM a second. decoder writes its WAV files into the scratch folder, removed each round.
# Needs flac (Debian package flac).
# SPDX-License-Identifier: MIT
set -euo pipefail

folder=${1:?usage: bash bench/test_speed.sh FOLDER [BUILD_DIR] [REPETITIONS]}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${2:-$here/../build}
reps=${3:-5}
orlex=$build/orlex/orlex
encoder=$build/encoder/encoder
decoder=$build/decoder/decoder
threads=$(nproc)
for p in "$orlex" "$encoder" "$decoder"; do
  [ -x "$p" ] || { echo "not built: $p" >&2; exit 2; }
done
command -v flac >/dev/null || { echo "missing program: flac (apt-get install flac)" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/orlex" "$scratch/flac" "$scratch/out"
shopt -s nullglob
wavs=("$folder"/*.wav)
[ ${#wavs[@]} -gt 0 ] || { echo "no .wav files in $folder" >&2; exit 2; }
pcm=0
for w in "${wavs[@]}"; do
  name=$(basename "$w" .wav)
  "$encoder" "$w" "$scratch/orlex/$name.orlex" -mt="$threads" >/dev/null
  flac -5 -s -f -o "$scratch/flac/$name.flac" "$w"
  pcm=$((pcm + $(stat -c %s "$w") - 44))
done

orlex_test() { "$orlex" test -q "$scratch"/orlex/*.orlex >/dev/null; }
decoder_to_files() {
  for f in "$scratch"/orlex/*.orlex; do
    "$decoder" "$f" "$scratch/out/$(basename "$f" .orlex).wav" -y -mt="$threads" >/dev/null
  done
  rm -f "$scratch"/out/*.wav
}
flac_test() { flac -t -s "$scratch"/flac/*.flac; }
# flac decodes a file on one thread: as many files at once as there are hardware threads.
flac_test_parallel() { printf '%s\0' "$scratch"/flac/*.flac | xargs -0 -P "$threads" -n 1 flac -t -s; }
rows=(orlex_test decoder_to_files flac_test flac_test_parallel)
declare -A times
for ((r = 0; r < reps; r++)); do
  for row in "${rows[@]}"; do
    sync
    start=$(date +%s.%N)
    "$row"
    end=$(date +%s.%N)
    times[$row]+="$(echo "$end - $start" | bc -l) "
  done
done

label() {
  case $1 in
    orlex_test) echo "orlex test -j $threads (nothing written)" ;;
    decoder_to_files) echo "decoder -mt=$threads to WAV files" ;;
    flac_test) echo "flac -t (flac -5 files, one thread)" ;;
    flac_test_parallel) echo "flac -t, $threads files at once" ;;
  esac
}
echo "Testing ${#wavs[@]} files, $(echo "scale=1; $pcm / 1000000" | bc) MB of PCM, best and median of $reps runs, $(nproc) hardware threads, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| command | best s | median s | MB/s (best) |"
echo "|---|---:|---:|---:|"
for row in "${rows[@]}"; do
  read -r -a t <<<"${times[$row]}"
  sorted=$(printf '%s\n' "${t[@]}" | sort -g)
  best=$(echo "$sorted" | head -1)
  median=$(echo "$sorted" | sed -n "$(((${#t[@]} + 1) / 2))p")
  printf '| %s | %.3f | %.3f | %.0f |\n' "$(label "$row")" "$best" "$median" \
    "$(echo "$pcm / 1000000 / $best" | bc -l)"
done
