#!/usr/bin/env bash
# Layers run one way: kclinear <- kcutil <- kcogl <- fontfile <- platform <- kcplot <- render,
# import <- tools and examples. A file may include a header of its own layer or of a layer
# below; the renderer, the importers, the tools and the examples only public headers (include/).
# Refused here: an include that reaches up, across (render and import are peers), or, from
# those upper layers, into another layer's private headers. Tests, benchmarks and fuzzers
# reach internals on purpose and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

rank_of() { # the layer a file belongs to, as "rank name"
  case $1 in
    include/kclinear/* | src/host/kclinear/*) echo "0 kclinear" ;;
    include/kcutil/* | src/host/kcutil/*) echo "1 kcutil" ;;
    include/kcogl/* | src/host/kcogl/*) echo "2 kcogl" ;;
    src/fontfile/*) echo "3 fontfile" ;;
    src/host/platform/*) echo "4 platform" ;;
    include/kcplot/* | src/lib/kcplot/*) echo "5 kcplot" ;;
    include/kcplot_render/* | src/render/*) echo "6 render" ;;
    include/kcplot_import/* | src/import/*) echo "6 import" ;;
    src/tools/* | examples/*) echo "7 tools" ;;
    *) echo "" ;;
  esac
}

# The layer of an included header, "rank name public|private", or nothing for a system or
# third-party header. The sfnt header is the font-file layer's, published with the library's
# because the library exports that code; the export marks go with it.
header_of() {
  case $1 in
    kcplot/KcPlMemoryFile.h | kcplot/KcPlExport.h) echo "3 fontfile public" ;;
    kclinear/*) echo "0 kclinear public" ;;
    kcutil/*) echo "1 kcutil public" ;;
    kcogl/*) echo "2 kcogl public" ;;
    kcplot/*) echo "5 kcplot public" ;;
    kcplot_render/*) echo "6 render public" ;;
    kcplot_import/*) echo "6 import public" ;;
    */*) echo "" ;;
    *) # a private header, by where it lives: beside the includer, or elsewhere in the tree
      local dir path
      dir=$(dirname "$2")
      if [ -f "$dir/$1" ]; then path=$dir/$1; else path=$(grep -m1 -E "(^|/)$1\$" <<<"$files" || true); fi
      [ -n "$path" ] || return 0
      local where
      where=$(rank_of "$path")
      [ -n "$where" ] && echo "$where private" ;;
  esac
}

files=$(git ls-files --cached --others --exclude-standard include src examples | grep -E '\.(h|hpp|cpp|cc|c)$')
status=0
while IFS= read -r file; do
  read -r rank layer <<<"$(rank_of "$file")" || true
  [ -n "${rank:-}" ] || continue
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    number=${line%%:*}
    header=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
    info=$(header_of "$header" "$file")
    [ -n "$info" ] || continue
    read -r hrank hlayer hkind <<<"$info"
    bad=""
    if [ "$hlayer" = "$layer" ]; then
      continue
    elif [ "$hrank" -gt "$rank" ]; then
      bad="reaches up into $hlayer"
    elif [ "$hrank" -eq "$rank" ]; then
      bad="reaches across into $hlayer"
    elif [ "$rank" -ge 6 ] && [ "$hkind" = private ]; then
      bad="uses a private header of $hlayer"
    fi
    if [ -n "$bad" ]; then
      echo "check-layers: $file:$number ($layer) $bad: $header" >&2
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done <<<"$files"
if [ "$status" -eq 0 ]; then
  echo "check-layers: every include runs down the layers"
fi
exit "$status"
