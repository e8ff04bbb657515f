#!/usr/bin/env bash
# Runs every shell command of the README's Usage section, as written, in a scratch folder.
#
# Usage: readme_commands_test.sh README.md ENCODER DECODER MAKE_DEMO_WAV
#
# The commands are taken from the ```sh blocks between the "## Usage" heading and the
# next heading of that level, one command a line (a line ending in a backslash goes on),
# and run in order in one scratch folder that holds song.wav and music/ with two WAV
# files, with the built encoder and decoder first on PATH. Each command must exit with
# status 0 and print nothing (a run of ours without errors prints nothing); a command of
# ours must also change the folder, since an output that exists is skipped silently
# without -y and such a line would show nothing of what it claims.
# SPDX-License-Identifier: MIT
set -euo pipefail

readme=$1
encoder=$(realpath "$2")
decoder=$(realpath "$3")
make_demo_wav=$(realpath "$4")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/work"
ln -s "$encoder" "$scratch/bin/encoder"
ln -s "$decoder" "$scratch/bin/decoder"

# The commands: lines of the ```sh blocks of the Usage section.
commands=()
pending=""
section=0
in_block=0
while IFS= read -r line || [ -n "$line" ]; do
  if [ "$in_block" = 0 ]; then
    case "$line" in
      "## Usage"*) section=1 ;;
      "## "*) section=0 ;;
      '```sh'*) [ "$section" = 1 ] && in_block=1 ;;
    esac
    continue
  fi
  case "$line" in
    '```'*)
      in_block=0
      continue
      ;;
  esac
  if [[ "$line" == *\\ ]]; then
    pending+="${line%\\} "
    continue
  fi
  line="$pending$line"
  pending=""
  [[ "$line" =~ ^[[:space:]]*(#|$) ]] || commands+=("$line")
done <"$readme"

if [ ${#commands[@]} -eq 0 ]; then
  echo "no shell commands found in the Usage section of $readme"
  exit 1
fi

work=$scratch/work
"$make_demo_wav" "$work/song.wav"
mkdir "$work/music"
cp "$work/song.wav" "$work/music/first.wav"
# A second, shorter file: the RIFF and data sizes follow the cut.
head -c 1048620 "$work/song.wav" >"$work/music/second.wav"
printf '\x24\x00\x10\x00' | dd of="$work/music/second.wav" bs=1 seek=4 conv=notrunc status=none
printf '\x00\x00\x10\x00' | dd of="$work/music/second.wav" bs=1 seek=40 conv=notrunc status=none

snapshot() { (cd "$work" && find . -printf '%p %y %s %T@\n' | sort); }

failures=0
for command in "${commands[@]}"; do
  before=$(snapshot)
  status=0
  output=$(cd "$work" && PATH="$scratch/bin:$PATH" bash -c "$command" 2>&1) || status=$?
  problem=""
  if [ "$status" != 0 ]; then
    problem="exit status $status"
  elif [ -n "$output" ]; then
    problem="printed something"
  else
    case "$command" in
      encoder* | decoder*)
        [ "$(snapshot)" != "$before" ] || problem="changed nothing (an existing output is skipped without -y)"
        ;;
    esac
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $command"
    echo "  $problem"
    [ -z "$output" ] || printf '  output: %s\n' "$output"
    failures=$((failures + 1))
  else
    echo "ok: $command"
  fi
done

[ "$failures" = 0 ]
