#!/usr/bin/env bash
# Cross-builds the 32-bit Windows form with MinGW-w64, warnings as errors: the debug
# configuration (the mingw32 preset: kcplot.dll with its import library, the host layers, the
# kcplot command and the test programs, which scripts/test-wine.sh runs under wine32) and the
# optimised one (mingw32-release: the DLL and the command, no tests), installed with
# cmake --install into build/mingw32-release/install. Then checks that each DLL's export table
# holds the exported classes and template instantiations. Nothing here runs a Windows program.
set -euo pipefail
cd "$(dirname "$0")/.."
KCPLOT_WITH_MINGW=1 scripts/deps.sh
objdump=$(command -v i686-w64-mingw32-objdump)
for preset in mingw32 mingw32-release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  cmake -DLIBRARY="build/$preset/src/lib/kcplot/kcplot.dll" -DOBJDUMP="$objdump" \
        -P tests/check_exports.cmake
done
cmake --install build/mingw32-release >/dev/null
