#!/usr/bin/env bash
# Builds the API reference (build/release/docs/html) with Doxygen and fails on any warning about
# the public headers.
set -euo pipefail
cd "$(dirname "$0")/.."
KCPLOT_WITH_DOCS=1 scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target docs
