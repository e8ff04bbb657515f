# Compares our encoder and decoder with other lossless coders on a folder of WAV files: bash bench/compare.sh FOLDER [options]
# shellcheck shell=bash
# Writes docs/benchmark.md, docs/benchmark-encode.png and docs/benchmark-decode.png; --help lists the options.
# Needs python3 and, for the coders and charts, the Debian packages flac, wavpack, ffmpeg, zstd,
# gnuplot-nox, diffutils and time; it names what is missing, and installs it with --install.
# SPDX-License-Identifier: MIT
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if ! command -v python3 >/dev/null 2>&1; then
    for arg in "$@"; do
        if [[ "$arg" == "--install" ]]; then
            if [[ "$(id -u)" == 0 ]]; then sudo=(); else sudo=(sudo); fi
            "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq python3
        fi
    done
    command -v python3 >/dev/null 2>&1 || { echo "missing program: python3 (apt-get install python3)" >&2; exit 2; }
fi

exec python3 "$here/compare.py" "$@"
