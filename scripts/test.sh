#!/usr/bin/env bash
# Builds a configuration (default, or the one named: release, asan) and runs its whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
# Real compressed web fonts for the MTX decoder's tests, cached; without them (no npm, no
# network) the tests use the one font of the repository.
scripts/fetch-mtx-fonts.sh >/dev/null || echo "test.sh: the MTX fonts were not fetched" >&2
ctest --preset "$preset"
