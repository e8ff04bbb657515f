#!/usr/bin/env bash
# Installs the Debian packages that building and testing ORLEX need (only those missing).
# SPDX-License-Identifier: MIT
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libxxhash-dev libgtest-dev libzstd-dev python3 "$@")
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
