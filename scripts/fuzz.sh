#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, libFuzzer with ASan + UBSan) and runs every fuzz target for
# a bounded time from its seed corpus under fuzz/corpus/<target>/; new inputs collect under
# build/fuzz/corpus/<target>/ and crashes under build/fuzz/artifacts/ (the renderer's target
# starts from the node-stream seeds). Each input has a time
# limit, and leaks are checked. Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] (default 60).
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
mkdir -p build/fuzz/artifacts
failed=()
for target in "${targets[@]}"; do
  work="build/fuzz/corpus/$target"
  seeds="$(seeds_of "$target")"
  mkdir -p "$work"
  log="build/fuzz/fuzz_$target.log"
  echo "== fuzz_$target: $seconds s"
  if build/fuzz/fuzz/"fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len="$(max_len_of "$target")" -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
       "$work" "$seeds" >"$log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "   ${runs:-?} executions, corpus $(ls "$work" | wc -l) new + $(ls "$seeds" | wc -l) seed inputs"
  else
    failed+=("$target")
    grep -E "ERROR|SUMMARY|kcplot fuzz|Test unit written" "$log" | head -20 || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (logs: build/fuzz/fuzz_<target>.log)" >&2
  exit 1
fi
