#!/usr/bin/env python3
"""Prints the ratio table of the benchmarks from their JSON results: each case against its floor
or peer measured in the same run, with the goal it is held to and whether it is met."""
import json
import sys


def load(paths):
    """Best (smallest) time per item and the counters of every benchmark name, over all files."""
    best, counters = {}, {}
    for path in paths:
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
        for r in runs:
            if r.get("run_type") == "aggregate" or r.get("error_occurred"):
                continue
            name = r["name"].split("/iterations:")[0]
            rate = r.get("items_per_second")
            if rate:
                t = 1e9 / rate
                if name not in best or t < best[name]:
                    best[name] = t
            for key in ("bytes_per_point", "malloc_bytes_per_point", "font_bytes"):
                if key in r:
                    counters.setdefault(name, {})[key] = r[key]
    return best, counters


def ratio(best, name, against):
    if name in best and against in best:
        return best[name] / best[against]
    return None


def main(paths):
    best, counters = load(paths)
    rows = []  # (case, measure, value, unit, goal text, met or None)

    def add(case, measure, value, unit, goal=None, met=None):
        rows.append((case, measure, value, unit, goal or "", met))

    g = ratio(best, "BM_GeometryStreamPolyline", "BM_FloorVectorOfFloat")
    add("geometry stream", "stream / vector<float> floor", g, "x", "<= 3", g is not None and g <= 3)
    g = ratio(best, "BM_GeometryStreamPolyline", "BM_PeerCairoPath")
    add("geometry stream", "stream / cairo path building", g, "x", "< 1", g is not None and g < 1)

    for n in (100000, 1000000):
        r = ratio(best, f"BM_ConversionPerPath/{n}", "BM_ConversionPerPath/10000")
        add("conversion", f"per path at {n:,} / at 10,000", r, "x", "0.75 .. 1.25",
            r is not None and 0.75 <= r <= 1.25)

    for n in (10000, 100000):
        r = ratio(best, f"BM_CacheLibraryKey/{n}", "BM_CacheLibraryKey/1000")
        add("caches", f"per lookup at {n:,} / at 1,000", r, "x", "0.75 .. 1.25",
            r is not None and 0.75 <= r <= 1.25)
    r = ratio(best, "BM_CacheSpreadKey/100000", "BM_CacheSpreadKey/1000")
    add("caches", "naive spread key: 100,000 / 1,000", r, "x", "(for contrast)")

    for what, name in (("write", "BM_SheetWrite"), ("read", "BM_SheetRead")):
        r = ratio(best, name, "BM_FloorMemcpy")
        add("persistence", f"{what} 1,000,000 points / memcpy", r, "x", "<= 4",
            r is not None and r <= 4)
    b = counters.get("BM_SheetWrite", {}).get("bytes_per_point")
    add("persistence", "bytes written per point (floor 8)", b, "B", "<= 10", b is not None and b <= 10)

    b = counters.get("BM_SheetMemory", {}).get("bytes_per_point")
    add("memory", "bytes held per point (floor 8)", b, "B", "<= 12", b is not None and b <= 12)

    r = ratio(best, "BM_StatisticsPass", "BM_StatisticsValidCache")
    add("statistics", "GetTris: statistics pass / valid cache", r, "x")

    r = ratio(best, "BM_FontMemoryRoute", "BM_FloorReadFontBytes")
    add("fonts", "memory route / reading the bytes once", r, "x")

    one = "BM_DocumentsOnThreads/real_time/threads:1"
    for n in (2, 4, 8):
        r = ratio(best, one, f"BM_DocumentsOnThreads/real_time/threads:{n}")
        add("threads", f"documents per second, {n} threads / 1", r, "x", "grows with the cores")

    r = ratio(best, "BM_RenderSheet", "BM_PeerCairoStroke")
    add("renderer", "draw 1,000,000 points / cairo stroke", r, "x", "<= 3", r is not None and r <= 3)
    r = ratio(best, "BM_TessellateSheet", "BM_FloorCopyPointsToDouble")
    add("renderer", "tessellation / points into vector<double>", r, "x", "<= 40",
        r is not None and r <= 40)
    m = counters.get("BM_RenderCacheMemory", {})
    add("renderer", "cache bytes held per point (floor 16)", m.get("bytes_per_point"), "B")
    add("renderer", "  the same by malloc's count", m.get("malloc_bytes_per_point"), "B")

    for n in (30, 100):
        t = best.get(f"BM_RenderNestedTiles/{n}")
        ms = t / 1e6 if t is not None else None
        add("renderer", f"4 levels of {n} nested tiles, ms a page", ms, "", "< 100",
            ms is not None and ms < 100)

    print(f"{'case':16s} {'measure':42s} {'value':>10s}  {'goal':14s} stands")
    for case, measure, value, unit, goal, met in rows:
        shown = "   missing" if value is None else f"{value:9.2f}{unit}"
        stands = "" if not goal or goal.startswith("(") else ("met" if met else "MISSED")
        print(f"{case:16s} {measure:42s} {shown:>10s}  {goal:14s} {stands}")

    print()
    print("time per item (best run):")
    for name in sorted(best):
        print(f"  {name:36s} {best[name]:12.2f} ns")


if __name__ == "__main__":
    main(sys.argv[1:])
