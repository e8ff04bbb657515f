#!/usr/bin/env bash
# Checks that every tracked C and C++ source is as clang-format (.clang-format) writes it;
# names each file that is not. `clang-format -i FILE` formats one.
# SPDX-License-Identifier: MIT
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang-format
git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror
echo "format: every tracked source is clang-format clean"
