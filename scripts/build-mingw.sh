#!/usr/bin/env bash
# Cross-builds the Windows form with MinGW-w64 (the mingw32 preset): kcplot.dll with its import
# library, the host layers, the kcplot command and the test programs (built, not run: this
# machine runs no Windows programs), warnings as errors. Then checks that the DLL's export
# table holds the exported classes and template instantiations.
set -euo pipefail
cd "$(dirname "$0")/.."
KCPLOT_WITH_MINGW=1 scripts/deps.sh
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j "$(nproc)"
cmake -DLIBRARY=build/mingw32/src/lib/kcplot/kcplot.dll \
      -DOBJDUMP="$(command -v i686-w64-mingw32-objdump)" -P tests/check_exports.cmake
