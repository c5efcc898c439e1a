#!/usr/bin/env bash
# Builds the library, the renderer and the thread test alone under ThreadSanitizer and runs the
# test: documents on several threads must come out as on one, with no report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan
