#!/usr/bin/env bash
# Builds a small host project against kcplot three ways: installed with find_package, installed
# with pkg-config, and as a subdirectory of the host's own build; with CMake, a host of the
# reference renderer (kcplot::render) and of the SVG importer (kcplot::import, also through
# pkg-config) too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release --target kcplot kcplot_render kcplot_import kcplot_tool >/dev/null
cmake --install build/release --prefix "$work/prefix" >/dev/null

cmake -S tests/consumer -B "$work/find" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/find" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/find/consumer"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/find/render_consumer"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/find/import_consumer"

libdir=$(find "$work/prefix" -name kcplot.pc -printf '%h\n' | head -n 1)
PKG_CONFIG_PATH="$libdir" c++ -std=c++17 tests/consumer/consumer.cpp \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs kcplot) -o "$work/pc-consumer"
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pc-consumer"
PKG_CONFIG_PATH="$libdir" c++ -std=c++17 tests/consumer/import_consumer.cpp \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs --static kcplot-import) \
  -o "$work/pc-import-consumer"
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pc-import-consumer"

cmake -S tests/consumer -B "$work/sub" -G Ninja -DKCPLOT_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/sub" >/dev/null
"$work/sub/consumer"
"$work/sub/render_consumer"
"$work/sub/import_consumer"
