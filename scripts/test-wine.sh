#!/usr/bin/env bash
# Runs the Windows forms under wine, on wine's GDI, kernel and font-embedding services: the
# 32-bit suites (the mingw32 preset, the library's own target) under wine32, the 64-bit ones
# (mingw64) under wine64, and the installed release kcplot.exe with its kcplot.dll
# (mingw32-release) on the demo sheet once. The 32-bit configurations are built by
# scripts/build-mingw.sh (nothing is rebuilt when it has just run), the 64-bit one here.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "test-wine: $1 ($SECONDS s)"; }
KCPLOT_WITH_WINE=1 scripts/deps.sh
scripts/build-mingw.sh
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -j "$(nproc)"

# One prefix under build/ for both widths (a 64-bit prefix runs 32-bit programs too), and a
# server of its own for this run: started persistent, so that the suites' hundreds of short
# processes do not each start one, and killed when the run ends, however it ends.
wine32=/usr/lib/wine/wine
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEPREFIX="$PWD/build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
# No .NET or Gecko installers; and no explorer.exe: there is no display to give it a desktop
# window, and the one a test's process starts would outlive that process holding its output
# open, so that ctest waited for the desktop to close (a second after the last process).
export WINEDLLOVERRIDES="mscoree,mshtml=;explorer.exe=d"
say "wine server and prefix"
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2>/dev/null || true # one left by a run that was killed
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
# Creates the prefix the first time and starts its services, whose output goes to the log and
# not into the first test's.
"$wine64" wineboot </dev/null >"$WINEPREFIX/boot.log" 2>&1

# A test that fails is run once more: wine 8's 32-bit loader dies of SIGSEGV on the way out of
# about one test_kcplot.exe process in 200 to 300, after the test has passed and outside any
# Windows code (no exception is raised), with the library as it was before as well as now; a
# test that really fails fails twice.
say "32-bit suites under wine32"
ctest --preset mingw32 --timeout 300 --repeat until-pass:2
say "64-bit suites under wine64"
ctest --preset mingw64 --timeout 300 --repeat until-pass:2

# The release DLL itself, installed (scripts/build-mingw.sh), through the command on its demo
# sheet: streamed with an embedded font registered in GDI, written, read back and compared.
say "installed release kcplot.exe on the demo sheet"
kcplot="$PWD/build/mingw32-release/install/bin/kcplot.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"; "$wineserver" -k 2>/dev/null || true' EXIT
if ! (cd "$work" && "$wine32" "$kcplot" demo demo.kcn </dev/null >demo.txt 2>&1); then
  cat "$work/demo.txt"
  echo "kcplot.exe demo failed" >&2
  exit 1
fi
if [ ! -s "$work/demo.kcn" ] || ! grep -q "^everything read back equal" "$work/demo.txt"; then
  cat "$work/demo.txt"
  echo "kcplot.exe demo wrote no sheet, or not one that reads back equal" >&2
  exit 1
fi
say "kcplot.exe demo wrote $(stat -c %s "$work/demo.kcn") bytes that read back equal"
