#!/usr/bin/env bash
# Builds the release configuration with the benchmarks, runs them, writes the raw results as
# JSON into build/release/bench/ and prints the ratio table: each case against its floor or peer,
# measured in the same process, with the goal it is held to: the median over the repetitions
# and its spread. Repetitions run in random order (KCPLOT_BENCH_REPETITIONS, 5 unless set).
# Extra arguments go to every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
KCPLOT_WITH_BENCH=1 scripts/deps.sh
cmake --preset release -DKCPLOT_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target kcplot_bench -j 8 >&2
out=build/release/bench
for b in "$out"/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name" >&2
  "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
       --benchmark_min_time=0.2 --benchmark_repetitions="${KCPLOT_BENCH_REPETITIONS:-5}" \
       --benchmark_enable_random_interleaving=true "$@" >&2
done
python3 scripts/bench_ratios.py "$out"/bench_*.json
