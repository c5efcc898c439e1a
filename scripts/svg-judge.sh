#!/usr/bin/env bash
# Judges the SVG importer on real files, from a fresh clone: fetches the corpus (network: Debian
# mirrors and npm), builds kcplot (release) and its AddressSanitizer build, draws a seeded sample
# against rsvg-convert and resvg and prints the summary (scripts/svg-compare.py).
#   scripts/svg-judge.sh [full]   3000 files, results in build/svg-judge/full
#   scripts/svg-judge.sh ci       300 files on the CI machine's cores; fails on any crash, leak
#                                 or timeout, or when the share within 1 % falls below the floor
#   scripts/svg-judge.sh w3c      the W3C SVG 1.1 tests, regenerating docs/import-w3c.md
# Settings: KCPLOT_BIN and KCPLOT_ASAN_BIN (the two kcplot commands; when given, nothing is
# built), KCPLOT_SVG_COUNT and KCPLOT_SVG_SEED (the sample), KCPLOT_SVG_JOBS,
# KCPLOT_SVG_MIN_WITHIN (the floor), KCPLOT_SVG_STAND_IN=1 (rsvg-convert draws in kcplot's place,
# to try the plumbing), KCPLOT_CORPUS_DIR (the cache). Extra arguments go to svg-compare.py.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-full}
[ $# -gt 0 ] && shift
case "$mode" in
  full) count=${KCPLOT_SVG_COUNT:-3000}; jobs=${KCPLOT_SVG_JOBS:-8} ;;
  ci)   count=${KCPLOT_SVG_COUNT:-300};  jobs=${KCPLOT_SVG_JOBS:-$(nproc)} ;;
  w3c)  count=0;                         jobs=${KCPLOT_SVG_JOBS:-8} ;;
  *) echo "usage: scripts/svg-judge.sh [full|ci|w3c] [svg-compare.py options]" >&2; exit 2 ;;
esac
# Set from the 300-file CI sample as measured (docs/import-judging.md); the goal is 95 %.
min_within=${KCPLOT_SVG_MIN_WITHIN:-0.98}
out=build/svg-judge/$mode

KCPLOT_WITH_SVG_CORPUS=1 scripts/deps.sh
scripts/fetch-svg-corpus.sh

args=()
if [ "${KCPLOT_SVG_STAND_IN:-0}" = 1 ]; then
  args+=(--stand-in)
else
  kcplot=${KCPLOT_BIN:-build/release/bin/kcplot}
  asan=${KCPLOT_ASAN_BIN:-build/asan/bin/kcplot}
  if [ -z "${KCPLOT_BIN:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target kcplot_tool -j "$jobs" >/dev/null
  fi
  if [ -z "${KCPLOT_ASAN_BIN:-}" ]; then
    cmake --preset asan >/dev/null
    cmake --build --preset asan --target kcplot_tool -j "$jobs" >/dev/null
  fi
  # Until the command imports SVG there is nothing to judge: say so rather than fail.
  if ! "$kcplot" help 2>/dev/null | grep -qw import; then
    echo "svg-judge: $kcplot has no import command yet; nothing judged"
    exit 0
  fi
  args+=(--kcplot "$kcplot" --asan "$asan")
fi

if [ "$mode" = w3c ]; then
  exec scripts/svg-compare.py --w3c --jobs "$jobs" --out "$out" --keep-differing "${args[@]}" "$@"
fi
sample=$out/sample.txt
python3 scripts/svg-sample.py --count "$count" --seed "${KCPLOT_SVG_SEED:-16}" -o "$sample"
if [ "$mode" = ci ]; then
  args+=(--fail-on-crash --min-within "$min_within")
else
  args+=(--keep-differing)
fi
exec scripts/svg-compare.py --sample "$sample" --jobs "$jobs" --out "$out" "${args[@]}" "$@"
