#!/usr/bin/python3
"""Makes the README's picture: one real drawing of the corpus (scripts/fetch-svg-corpus.sh), a
Tango icon by default, imported and drawn by kcplot on the left and drawn by rsvg-convert on the
right, both at one width on white, with the share of differing pixels printed (the measure of
scripts/svg-compare.py). Needs Debian's python3-pil and python3-numpy."""
import argparse
import os
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
compare = __import__("svg-compare")

ROOT = compare.ROOT
DEFAULT = "tango/usr/share/icons/Tango/scalable/apps/internet-web-browser.svg"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--svg", default=DEFAULT, help="a file, or a path inside the corpus")
    p.add_argument("--kcplot", default=compare.default_kcplot())
    p.add_argument("--width", type=int, default=192)
    p.add_argument("-o", "--output", default=os.path.join(ROOT, "docs/svg-import-example.png"))
    a = p.parse_args()
    svg = a.svg if os.path.exists(a.svg) else os.path.join(compare.corpus_dir(), a.svg)
    with tempfile.TemporaryDirectory() as tmp:
        mine, oracle = os.path.join(tmp, "kcplot.png"), os.path.join(tmp, "rsvg.png")
        for argv in ([a.kcplot, "render", svg, "-o", mine, "--width", str(a.width)],
                     ["rsvg-convert", "-w", str(a.width), "-f", "png", "-o", oracle, svg]):
            p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if p.returncode != 0:
                sys.exit(f"svg-readme-picture: {argv[0]} failed: "
                         + p.stderr.decode("utf-8", "replace").strip())
        share = compare.differing_share(compare.on_white(mine), compare.on_white(oracle))
        pictures = [Image.open(f).convert("RGBA") for f in (mine, oracle)]
        gap = a.width // 8
        height = max(im.height for im in pictures)
        sheet = Image.new("RGB", (2 * a.width + 3 * gap, height + 2 * gap), "white")
        for i, im in enumerate(pictures):
            sheet.paste(im, (gap + i * (a.width + gap), gap), im)
        tmp_out = a.output + ".tmp.png"
        sheet.save(tmp_out, optimize=True)
        os.replace(tmp_out, a.output)
    print(f"{a.output}: {os.path.relpath(svg, compare.corpus_dir())}, kcplot (left) and "
          f"rsvg-convert (right) at {a.width} px; pixels differing: {100 * share:.2f} %")


if __name__ == "__main__":
    main()
