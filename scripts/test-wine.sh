#!/usr/bin/env bash
# Cross-builds the 64-bit Windows form (the mingw64 preset) and runs its suites under wine64,
# on wine's GDI, kernel and font-embedding services. Wine runs no 32-bit programs without its
# 32-bit part, so the 32-bit DLL is only built (scripts/build-mingw.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
KCPLOT_WITH_WINE=1 scripts/deps.sh
export WINEPREFIX="$PWD/build/mingw64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# The wine server this run starts ends with it.
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -j "$(nproc)"
ctest --preset mingw64
