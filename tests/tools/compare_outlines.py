# Compares a font decoded from compressed data with the TrueType font it was made from, with
# fontTools: the same glyph order, character map and metrics, and every glyph the same outline
# (points, on-curve flags, contour ends, components). Usage: compare_outlines.py DECODED ORIGINAL;
# exit status 0 when they agree, 1 (with what differs) otherwise.
import sys
from fontTools.ttLib import TTFont

decoded, original = TTFont(sys.argv[1]), TTFont(sys.argv[2])
problems = []
if decoded.getGlyphOrder() != original.getGlyphOrder():
    print("glyph order")
    sys.exit(1)
if decoded["cmap"].getBestCmap() != original["cmap"].getBestCmap():
    problems.append("character map")
if decoded["hmtx"].metrics != original["hmtx"].metrics:
    problems.append("horizontal metrics")
a, b = decoded["glyf"], original["glyf"]
for name in original.getGlyphOrder():
    x, y = a[name], b[name]
    if x.numberOfContours != y.numberOfContours:
        problems.append("glyph %s: contours" % name)
        continue
    if x.numberOfContours == 0:
        continue
    cx, cy = x.getCoordinates(a), y.getCoordinates(b)
    if list(cx[0]) != list(cy[0]) or list(cx[1]) != list(cy[1]) or list(cx[2]) != list(cy[2]):
        problems.append("glyph %s: outline" % name)
    if x.isComposite() and [c.glyphName for c in x.components] != [c.glyphName for c in y.components]:
        problems.append("glyph %s: components" % name)
print("\n".join(problems[:20]))
sys.exit(1 if problems else 0)
