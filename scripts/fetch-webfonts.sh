#!/usr/bin/env bash
# Fetches real web fonts from npm into a cache outside the checkout, for the real-font tests
# (tests/kcplot/test_real_fonts.cpp): `npm pack` of a few packages whose licences allow it
# (OFL-1.1), of which only the fonts and the licence files are kept. WOFF and WOFF2 files,
# which no route of the library accepts (they are web containers, not document fonts), are
# converted to the plain font they hold with fontTools. The list of fonts goes to
# <cache>/webfonts/fonts.txt: one "package<TAB>path" a line.
#
# Usage: scripts/fetch-webfonts.sh [--sample]
#   --sample  a few fonts of each package (what CI runs: about 13 MB downloaded once)
# The cache is $KCPLOT_CACHE, else $XDG_CACHE_HOME/kcplot, else ~/.cache/kcplot.
set -euo pipefail
sample=0
if [ "${1:-}" = --sample ]; then
  sample=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--sample]" >&2
  exit 2
fi
command -v npm >/dev/null || { echo "fetch-webfonts: npm is needed (apt-get install npm)" >&2; exit 1; }
python=/usr/bin/python3
"$python" -c 'import fontTools.ttLib, brotli' 2>/dev/null ||
  { echo "fetch-webfonts: python3-fonttools and python3-brotli are needed" >&2; exit 1; }

cache="${KCPLOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kcplot}/webfonts"
mkdir -p "$cache/tarballs" "$cache/fonts"

# package@version, then the files kept in --sample mode (shell patterns under package/).
packages=(
  "font-awesome@4.7.0|fonts/fontawesome-webfont.ttf fonts/fontawesome-webfont.eot fonts/FontAwesome.otf"
  "source-sans-pro@3.6.0|TTF/SourceSansPro-Regular.ttf TTF/SourceSansPro-Bold.ttf TTF/SourceSansPro-It.ttf OTF/SourceSansPro-Regular.otf"
  "@fontsource/open-sans@5.3.0|files/open-sans-latin-400-normal.woff2 files/open-sans-latin-700-normal.woff files/open-sans-latin-400-italic.woff2"
)

list="$(mktemp "$cache/fonts.txt.XXXXXX")"
trap 'rm -f "$list"' EXIT
for entry in "${packages[@]}"; do
  package="${entry%%|*}"
  picks="${entry#*|}"
  name="${package%@*}"
  tarball="$cache/tarballs/$(echo "${name#@}" | tr / -)-${package##*@}.tgz"
  if [ ! -s "$tarball" ]; then
    echo "fetch-webfonts: npm pack $package"
    work="$(mktemp -d "$cache/tarballs/pack.XXXXXX")"
    (cd "$work" && npm pack --silent "$package" >/dev/null)
    mv "$work"/*.tgz "$tarball"
    rmdir "$work"
  fi
  target="$cache/fonts/$(echo "${name#@}" | tr / -)"
  rm -rf "$target"
  mkdir -p "$target"
  if [ "$sample" = 1 ]; then
    members=()
    for pick in $picks; do members+=("package/$pick"); done
  else
    mapfile -t members < <(tar tzf "$tarball" | grep -iE '\.(ttf|otf|eot|woff2?)$')
  fi
  mapfile -t licences < <(tar tzf "$tarball" | grep -iE '^package/(LICEN[CS]E|OFL)[^/]*$' || true)
  tar xzf "$tarball" -C "$target" --strip-components=1 "${members[@]}" "${licences[@]}"
  while IFS= read -r -d '' font; do
    case "$font" in
      *.woff|*.woff2)
        plain="$font.ttf"
        "$python" - "$font" "$plain" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
font.flavor = None
font.save(sys.argv[2])
PY
        printf '%s\t%s\n' "$name" "$plain" >>"$list" ;;
      *) printf '%s\t%s\n' "$name" "$font" >>"$list" ;;
    esac
  done < <(find "$target" -type f \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.eot' \
             -o -iname '*.woff' -o -iname '*.woff2' \) ! -name '*.woff.ttf' ! -name '*.woff2.ttf' -print0 | sort -z)
done
sort -o "$list" "$list"
chmod 644 "$list"
mv "$list" "$cache/fonts.txt"
trap - EXIT
echo "fetch-webfonts: $(wc -l <"$cache/fonts.txt") fonts listed in $cache/fonts.txt"
