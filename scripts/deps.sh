#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test kcplot. As root it runs
# apt-get; otherwise it prints the command to run and fails. Opt-ins: KCPLOT_WITH_BENCH=1 (Google
# Benchmark), KCPLOT_WITH_M32=1 (the 32-bit build: g++-multilib and the i386 libraries, which
# adds the i386 architecture to dpkg), KCPLOT_WITH_MINGW=1 (the Windows cross-build),
# KCPLOT_WITH_WINE=1 (the 64-bit Windows build, and wine64 and wine32 to run the suites of both
# Windows builds, which adds the i386 architecture to dpkg), KCPLOT_WITH_FUZZ=1 (clang 14 and its
# libFuzzer runtime for the fuzz preset), KCPLOT_WITH_WEBFONTS=1 (npm and
# brotli for scripts/fetch-webfonts.sh), KCPLOT_WITH_DOCS=1 (Doxygen for the API reference, the
# docs target), KCPLOT_WITH_SVG_CORPUS=1 (what the SVG importer is judged with: rsvg-convert,
# node and npm for resvg and the npm icon sets, Debian's numpy and Pillow for /usr/bin/python3,
# GNU time for the memory figures). The font packages are those the real-font tests read.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev binutils
          libpng-dev libfreetype-dev fonts-dejavu-core eot-utils opentype-sanitizer
          python3-fonttools libcairo2-dev libglu1-mesa-dev libfontconfig-dev
          libharfbuzz-dev fonts-noto-core poppler-utils librsvg2-bin
          fonts-liberation2 fonts-cantarell fonts-noto-cjk
          libpugixml-dev zlib1g-dev libjpeg62-turbo-dev)
# Debian's libeot: the oracle the MicroType Express decoder's fonts are compared with.
packages+=(libeot-dev)
if [ "${KCPLOT_WITH_BENCH:-0}" = 1 ]; then
  packages+=(libbenchmark-dev)
fi
add_i386=0
needs_i386() { dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1; }
if [ "${KCPLOT_WITH_M32:-0}" = 1 ]; then
  packages+=(g++-multilib libpng-dev:i386 libfreetype-dev:i386 libgtest-dev:i386
            libgmock-dev:i386)
  needs_i386
fi
if [ "${KCPLOT_WITH_MINGW:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
fi
if [ "${KCPLOT_WITH_WINE:-0}" = 1 ]; then
  # wine32 is wine's 32-bit loader: without it wine64 runs no 32-bit program.
  packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 wine32:i386)
  needs_i386
fi
if [ "${KCPLOT_WITH_WEBFONTS:-0}" = 1 ]; then
  # An npm or brotli of another origin serves as well.
  command -v npm >/dev/null || packages+=(npm)
  /usr/bin/python3 -c 'import brotli' 2>/dev/null || packages+=(python3-brotli)
fi
if [ "${KCPLOT_WITH_DOCS:-0}" = 1 ]; then
  packages+=(doxygen)
fi
if [ "${KCPLOT_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

if [ "${KCPLOT_WITH_SVG_CORPUS:-0}" = 1 ]; then
  packages+=(librsvg2-bin python3-numpy python3-pil time)
  # A node from elsewhere (with its own npm) is kept; Debian's comes with npm apart.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  [ "$add_i386" = 1 ] && dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "kcplot needs these Debian packages: ${missing[*]}" >&2
  [ "$add_i386" = 1 ] && echo "first add the architecture:  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
  echo "install them with:  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
