#!/usr/bin/env bash
# Times importing and drawing the SVG sample with kcplot against rsvg-convert drawing it, as
# whole processes over the same files, and reports the peak memory per file (bench/svg_speed.py,
# through /usr/bin/time).
# Fetches the corpus and builds the release kcplot first. Settings: KCPLOT_BIN (a kcplot to time;
# nothing is built then), KCPLOT_SVG_COUNT (files, default 3000), KCPLOT_SVG_SEED,
# KCPLOT_SVG_ROUNDS (default 3). Figures as JSON in build/svg-judge/bench.json.
set -euo pipefail
cd "$(dirname "$0")/.."
KCPLOT_WITH_SVG_CORPUS=1 scripts/deps.sh
scripts/fetch-svg-corpus.sh >/dev/null
kcplot=${KCPLOT_BIN:-build/release/bin/kcplot}
if [ -z "${KCPLOT_BIN:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target kcplot_tool -j 8 >/dev/null
fi
if ! "$kcplot" help 2>/dev/null | grep -qw import; then
  echo "bench-svg: $kcplot has no import command" >&2
  exit 1
fi
mkdir -p build/svg-judge
sample=build/svg-judge/bench-sample.txt
python3 scripts/svg-sample.py --count "${KCPLOT_SVG_COUNT:-3000}" --seed "${KCPLOT_SVG_SEED:-16}" \
  -o "$sample" >&2
python3 bench/svg_speed.py --sample "$sample" --kcplot "$kcplot" \
  --rounds "${KCPLOT_SVG_ROUNDS:-3}" --json build/svg-judge/bench.json "$@"
