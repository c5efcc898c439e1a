#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/ from real objects: small subsets of DejaVu fonts
# (fontTools), their Embedded OpenType files (mkeot, eot-utils), an XPS-obfuscated copy, a
# collection of two faces, the node streams of a small sheet that make_node_stream_seeds writes,
# and the MTX data and decompressed blocks of the compressed web font of tests/data/fonts
# (make_mtx_seeds). Saved inputs that once failed a target (regression-*) are kept.
# Usage: make_seeds.sh BUILD_DIR (a configured and built fuzz preset).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: make_seeds.sh BUILD_DIR}"
dejavu=/usr/share/fonts/truetype/dejavu
corpus="$here/corpus"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for face in DejaVuSans DejaVuSansMono-Bold; do
  /usr/bin/python3 -m fontTools.subset "$dejavu/$face.ttf" --text="Ab" \
    --output-file="$scratch/$face.ttf"
  mkeot "$scratch/$face.ttf" > "$scratch/$face.eot"
done

mkdir -p "$corpus"/{node_stream,rename_font,compliant_font,font_registry,mtx}
rm -f "$corpus"/{node_stream,rename_font,compliant_font,font_registry,mtx}/seed-*
"$build/fuzz/make_mtx_seeds" "$here/../tests/data/fonts/fontawesome-3.2.1-webfont.eot" \
  "$corpus/mtx/seed-fontawesome-3.2.1"
"$build/fuzz/make_node_stream_seeds" "$scratch" "$scratch/DejaVuSans.ttf"
for f in "$scratch"/sheet-*; do cp "$f" "$corpus/node_stream/seed-$(basename "$f")"; done

SCRATCH="$scratch" CORPUS="$corpus" /usr/bin/python3 - <<'PY'
import os
scratch, corpus = os.environ["SCRATCH"], os.environ["CORPUS"]
def read(name):
    with open(os.path.join(scratch, name), "rb") as f:
        return f.read()
def write(target, name, data):
    with open(os.path.join(corpus, target, "seed-" + name), "wb") as f:
        f.write(data)
guid = "0123abcd-4567-89ef-0123-456789abcdef"
digits = [c for c in guid if c in "0123456789abcdef"]
key = bytes(reversed([int(digits[i] + digits[i + 1], 16) for i in range(0, 32, 2)]))
def obfuscate(font):
    head = bytes(b ^ key[i % 16] for i, b in enumerate(font[:32]))
    return head + font[32:]
for face in ("DejaVuSans", "DejaVuSansMono-Bold"):
    ttf, eot = read(face + ".ttf"), read(face + ".eot")
    name = "Fuzzy Face".encode("utf-16-le")
    write("rename_font", face, bytes([len(name) // 2]) + name + ttf)
    write("compliant_font", face, eot)
    write("font_registry", face + "-opentype", bytes([0, 0]) + ttf)
    write("font_registry", face + "-obfuscated",
          bytes([1, len(guid)]) + guid.encode() + obfuscate(ttf))
    write("font_registry", face + "-t2embed", bytes([2 + 3 * 2, 0]) + eot)
# A collection of two faces sharing every table but their names.
from fontTools.ttLib import TTFont, TTCollection
faces = []
for family in ("Fuzzy A", "Fuzzy B"):
    f = TTFont(os.path.join(scratch, "DejaVuSans.ttf"))
    for r in f["name"].names:
        if r.nameID in (1, 4, 16):
            r.string = family
    faces.append(f)
collection = TTCollection()
collection.fonts = faces
collection.save(os.path.join(scratch, "pair.ttc"), shareTables=True)
ttc = read("pair.ttc")
name = "Fuzzy Face".encode("utf-16-le")
write("rename_font", "collection", bytes([len(name) // 2]) + name + ttc)
write("font_registry", "collection-opentype", bytes([0, 0]) + ttc)
PY
ls -l "$corpus"/*
