#!/usr/bin/env bash
# Builds the kcplot command and runs it on its built-in demo sheet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kcplot_tool
out=${1:-build/release/kcplot-demo.kcn}
build/release/bin/kcplot demo "$out"
