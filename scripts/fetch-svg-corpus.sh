#!/usr/bin/env bash
# Fetches the real SVG files the importer is judged on into a cache outside the checkout
# ($KCPLOT_CORPUS_DIR, default ~/.cache/kcplot/svg): three Debian icon themes and the W3C SVG 1.1
# tests of librsvg's test package (with their reference PNGs), through apt-get download and
# dpkg -x (no root needed), and two npm icon sets through npm pack. Versions are pinned where the
# source allows it, so that a seeded sample names the same files on every machine. Each source is
# fetched once (a .done stamp beside it); a fetch that fails leaves no stamp and is retried.
# Writes index.tsv (source, path relative to the cache, one unique file by content per line,
# sorted) and prints the counts.
set -euo pipefail
cache=${KCPLOT_CORPUS_DIR:-$HOME/.cache/kcplot/svg}
tabler_version=${KCPLOT_TABLER_VERSION:-3.57.0}
bootstrap_version=${KCPLOT_BOOTSTRAP_ICONS_VERSION:-1.13.2}
mkdir -p "$cache/download"
cd "$cache"

fetch_deb() {  # fetch_deb NAME PACKAGE
  local name=$1 package=$2
  [ -f "$name/.done" ] && return 0
  rm -rf "$name" "download/$name"
  mkdir -p "download/$name"
  if ! (cd "download/$name" && apt-get download -q "$package" >/dev/null 2>&1); then
    # A fresh machine may have no package lists yet; as root they are fetched once.
    if [ "$(id -u)" = 0 ] && [ "${lists_updated:-0}" = 0 ]; then
      lists_updated=1
      apt-get update -qq >/dev/null 2>&1 || true
      (cd "download/$name" && apt-get download -q "$package" >/dev/null 2>&1) && ok=1 || ok=0
    else
      ok=0
    fi
    if [ "$ok" = 0 ]; then
      echo "fetch-svg-corpus: apt-get download $package failed (no network, or no package list: apt-get update)" >&2
      return 1
    fi
  fi
  rm -rf "$name.tmp" && mkdir -p "$name.tmp"
  dpkg -x "download/$name"/*.deb "$name.tmp"
  mv "$name.tmp" "$name"
  dpkg-deb -f "download/$name"/*.deb Version >"$name/.done"
}

fetch_npm() {  # fetch_npm NAME PACKAGE@VERSION
  local name=$1 package=$2
  [ -f "$name/.done" ] && return 0
  rm -rf "$name" "download/$name"
  mkdir -p "download/$name"
  (cd "download/$name" && npm pack --silent "$package" >/dev/null 2>&1) || {
    echo "fetch-svg-corpus: npm pack $package failed (no network?)" >&2
    return 1
  }
  rm -rf "$name.tmp" && mkdir -p "$name.tmp"
  tar -xzf "download/$name"/*.tgz -C "$name.tmp"
  mv "$name.tmp" "$name"
  echo "$package" >"$name/.done"
}

w3c_dir=w3c/usr/libexec/installed-tests/RSVG/fixtures/reftests/svg1.1
fetch_deb adwaita adwaita-icon-theme
fetch_deb breeze breeze-icon-theme
fetch_deb tango tango-icon-theme
fetch_deb w3c librsvg2-tests
fetch_npm tabler "@tabler/icons@$tabler_version"
fetch_npm bootstrap "bootstrap-icons@$bootstrap_version"

# The files of each source: regular .svg and .svgz files only (the themes link sizes to one
# another), in the folders that hold the drawings, not the packages' sprites and category copies.
list() {  # list NAME DIR [FIND OPTIONS]
  local name=$1; shift
  find "$@" -type f \( -name '*.svg' -o -name '*.svgz' \) -printf "$name\t%p\n"
}
{
  list adwaita adwaita/usr/share/icons
  list breeze breeze/usr/share/icons
  list tango tango/usr/share/icons
  list w3c "$w3c_dir" -maxdepth 1
  list tabler tabler/package/icons
  list bootstrap bootstrap/package/icons
} | LC_ALL=C sort -t "$(printf '\t')" -k2,2 >index.all.tsv

# One file per content: the first path in sorted order keeps it, so the index is the same on
# every machine that fetched the same versions.
cut -f2 index.all.tsv | tr '\n' '\0' | xargs -0 sha1sum >index.sha1
paste index.all.tsv index.sha1 | awk -F'\t' '{ split($3, h, " "); if (!(h[1] in seen)) { seen[h[1]] = 1; print $1 "\t" $2 } }' \
  >index.tsv.tmp
mv index.tsv.tmp index.tsv
rm -f index.all.tsv index.sha1

echo "corpus: $cache"
cut -f1 index.tsv | sort | uniq -c | awk '{ printf "  %-10s %6d files\n", $2, $1; n += $1 } END { printf "  %-10s %6d files\n", "total", n }'
echo "  w3c reference PNGs: $(find "$w3c_dir" -maxdepth 1 -name '*-ref.png' | wc -l)"
