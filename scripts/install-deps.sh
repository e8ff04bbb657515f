#!/usr/bin/env bash
# Installs the Debian packages that building and testing ORLEX need (only those missing).
# SPDX-License-Identifier: MIT
set -euo pipefail
# The Python module: Debian's python3 with its headers, pybind11, numpy; pytest and soundfile
# for its tests.
packages=(g++ cmake ninja-build pkg-config libxxhash-dev libgtest-dev libzstd-dev python3
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-soundfile "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
