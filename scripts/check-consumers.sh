#!/usr/bin/env bash
# Builds a small host project against kcplot three ways: installed with find_package, installed
# with pkg-config, and as a subdirectory of the host's own build; with CMake, a host of the
# reference renderer (kcplot::render) and of the SVG importer (kcplot::import, also through
# pkg-config) too. The README's first program is extracted, built against the installed package
# (component render, and kcplot-render through pkg-config) and run; the installed command tells
# the package's version; a component that is not installed fails a required search.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release --target kcplot kcplot_render kcplot_import kcplot_tool >/dev/null
cmake --install build/release --prefix "$work/prefix" >/dev/null

for doc in README.md LICENSE CHANGELOG.md file-format.md; do
  [ -f "$work/prefix/share/doc/kcplot/$doc" ] ||
    { echo "check-consumers: share/doc/kcplot/$doc is not installed" >&2; exit 1; }
done

version=$(sed -n 's/^project(kcplot VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$("$work/prefix/bin/kcplot" --version)" = "kcplot $version" ] ||
  { echo "check-consumers: kcplot --version does not say $version" >&2; exit 1; }

# The README's first program: the C++ block of its section "A first sheet".
awk '/^## A first sheet/ { section = 1 } section && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit } inside { print }' README.md > "$work/first.cpp"
[ -s "$work/first.cpp" ] || { echo "check-consumers: no first program in README.md" >&2; exit 1; }

cmake -S tests/consumer -B "$work/find" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DKCPLOT_COMPONENTS=render -DKCPLOT_EXTRA_PROGRAM="$work/first.cpp" >/dev/null
cmake --build "$work/find" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/find/consumer"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/find/render_consumer"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/find/import_consumer"
mkdir "$work/first"
(cd "$work/first" && LD_LIBRARY_PATH="$work/prefix/lib" "$work/find/extra_program")
[ "$(head -c 8 "$work/first/first.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
  { echo "check-consumers: the README program drew no PNG" >&2; exit 1; }
echo "readme program: ok"

if cmake -S tests/consumer -B "$work/nosuch" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
     -DKCPLOT_COMPONENTS=nosuch >/dev/null 2>&1; then
  echo "check-consumers: a component that is not installed was found" >&2
  exit 1
fi

libdir=$(find "$work/prefix" -name kcplot.pc -printf '%h\n' | head -n 1)
PKG_CONFIG_PATH="$libdir" c++ -std=c++17 tests/consumer/consumer.cpp \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs kcplot) -o "$work/pc-consumer"
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pc-consumer"
PKG_CONFIG_PATH="$libdir" c++ -std=c++17 tests/consumer/import_consumer.cpp \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs --static kcplot-import) \
  -o "$work/pc-import-consumer"
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pc-import-consumer"
PKG_CONFIG_PATH="$libdir" c++ -std=c++17 "$work/first.cpp" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs kcplot-render) -o "$work/pc-first"
(cd "$work/first" && LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pc-first")

cmake -S tests/consumer -B "$work/sub" -G Ninja -DKCPLOT_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/sub" >/dev/null
"$work/sub/consumer"
"$work/sub/render_consumer"
"$work/sub/import_consumer"
