#!/usr/bin/env bash
# Builds everything as 32-bit x86 Linux (the m32 preset: -m32, the i386 libraries) and runs the
# whole suite, the golden file included, so that sizes, pointer widths and file bytes are those
# of the library's 32-bit target.
set -euo pipefail
cd "$(dirname "$0")/.."
KCPLOT_WITH_M32=1 scripts/deps.sh
cmake --preset m32 >/dev/null
cmake --build --preset m32 -j "$(nproc)"
ctest --preset m32
