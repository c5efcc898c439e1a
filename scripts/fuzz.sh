#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, libFuzzer with ASan + UBSan) and runs every fuzz target for
# a bounded time from its seed corpus under fuzz/corpus/<target>/ and the inputs that once failed
# it under fuzz/regressions/<target>/; new inputs collect under build/fuzz/corpus/<target>/ and
# crashes under build/fuzz/artifacts/ (the renderer's target starts from the node-stream seeds).
# A crash is also copied into fuzz/regressions/<target>/, to be committed with its fix, so that
# every later run tries it first. Each input has a time limit, and leaks are checked. Targets
# run side by side, as many at a time as there are processors (KCPLOT_FUZZ_JOBS to choose),
# each for the same time. Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] (default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
targets=(node_stream rename_font compliant_font font_registry render mtx svg_import)
# The renderer draws sheets: it starts from the node-stream seeds.
seeds_of() { if [ "$1" = render ]; then echo fuzz/corpus/node_stream; else echo "fuzz/corpus/$1"; fi; }
# The MTX decoder's seeds are a whole compressed font and its decompressed blocks.
max_len_of() { if [ "$1" = mtx ]; then echo 65536; else echo 16384; fi; }

cd "$root"
KCPLOT_WITH_FUZZ=1 scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build build/fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
mkdir -p build/fuzz/artifacts
jobs="${KCPLOT_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}"
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1

# Runs one target; its report goes to build/fuzz/fuzz_<target>.report, the status to .status.
run_target() {
  local target="$1"
  local work="build/fuzz/corpus/$target"
  local seeds regressions="fuzz/regressions/$target"
  seeds="$(seeds_of "$target")"
  mkdir -p "$work"
  local log="build/fuzz/fuzz_$target.log" report="build/fuzz/fuzz_$target.report"
  local inputs=("$work" "$seeds")
  [ -d "$regressions" ] && inputs+=("$regressions")
  rm -f "build/fuzz/artifacts/$target-"*
  if build/fuzz/fuzz/"fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len="$(max_len_of "$target")" -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
       "${inputs[@]}" >"$log" 2>&1; then
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "   ${runs:-?} executions, corpus $(ls "$work" | wc -l) new + $(ls "$seeds" | wc -l) seed inputs" >"$report"
    echo 0 >"build/fuzz/fuzz_$target.status"
  else
    grep -E "ERROR|SUMMARY|kcplot fuzz|Test unit written" "$log" | head -20 >"$report" || true
    # Every finding stays as a regression input.
    local artifact
    for artifact in "build/fuzz/artifacts/$target-"*; do
      [ -f "$artifact" ] || continue
      mkdir -p "$regressions"
      cp "$artifact" "$regressions/$(basename "$artifact" | sed "s/^$target-//")"
      echo "   kept as $regressions/$(basename "$artifact" | sed "s/^$target-//")" >>"$report"
    done
    echo 1 >"build/fuzz/fuzz_$target.status"
  fi
}

echo "== ${#targets[@]} fuzz targets, $seconds s each, $jobs at a time"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  rm -f "build/fuzz/fuzz_$target.status"
  run_target "$target" &
done
wait || true

failed=()
for target in "${targets[@]}"; do
  echo "== fuzz_$target"
  cat "build/fuzz/fuzz_$target.report" 2>/dev/null || true
  if [ "$(cat "build/fuzz/fuzz_$target.status" 2>/dev/null || echo 1)" != 0 ]; then
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (logs: build/fuzz/fuzz_<target>.log)" >&2
  exit 1
fi
