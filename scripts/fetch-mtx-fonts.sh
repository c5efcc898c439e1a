#!/usr/bin/env bash
# Fetches real MicroType Express compressed web fonts (Embedded OpenType files with the
# compression flag) from npm packages into the cache the MTX decoder's tests read:
# ${KCPLOT_FONT_CACHE:-~/.cache/kcplot/fonts}/mtx/. Packages already fetched are not fetched
# again. The repository carries one such font (tests/data/fonts); these add more encoders' output.
# Usage: scripts/fetch-mtx-fonts.sh
set -euo pipefail
cache="${KCPLOT_FONT_CACHE:-$HOME/.cache/kcplot/fonts}"
mkdir -p "$cache/npm" "$cache/mtx"
# package@version: the fonts inside it are under MIT or OFL terms.
packages=(bootstrap@3.4.1 font-awesome@3.2.1 font-awesome@4.0.3 font-awesome@4.2.0)
if ! command -v npm >/dev/null; then
  echo "fetch-mtx-fonts: npm is not installed; the tests use the repository's font only" >&2
  exit 0
fi
for package in "${packages[@]}"; do
  name="${package%@*}"; version="${package##*@}"
  tarball="$cache/npm/$name-$version.tgz"
  if [ ! -s "$tarball" ]; then
    (cd "$cache/npm" && npm pack --silent "$package" >/dev/null)
  fi
  scratch="$(mktemp -d)"
  tar xzf "$tarball" -C "$scratch"
  # Keep the files whose Embedded OpenType flags (offset 12, little-endian) have TTEMBED_TTCOMPRESSED (0x4).
  find "$scratch" -name '*.eot' -print0 | while IFS= read -r -d '' eot; do
    if /usr/bin/python3 -c "import struct,sys; b=open(sys.argv[1],'rb').read(16); sys.exit(0 if len(b)==16 and struct.unpack('<I',b[12:16])[0] & 4 else 1)" "$eot"; then
      # Named by content: the copies a package carries twice are kept once. The TrueType font
      # beside it, the same font uncompressed, comes along under the same name.
      target="$cache/mtx/$(basename "$eot" .eot)-$(sha256sum "$eot" | cut -c1-12)"
      cp "$eot" "$target.eot.tmp" && mv "$target.eot.tmp" "$target.eot"
      if [ -f "${eot%.eot}.ttf" ]; then
        cp "${eot%.eot}.ttf" "$target.ttf.tmp" && mv "$target.ttf.tmp" "$target.ttf"
      fi
    fi
  done
  rm -rf "$scratch"
done
ls -l "$cache/mtx"
