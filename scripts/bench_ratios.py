#!/usr/bin/env python3
"""Prints the ratio table of the benchmarks from their JSON results: each case against its floor
or peer measured in the same run, with the goal it is held to and whether its median meets it.

Every benchmark runs several repetitions (and is registered more than once, interleaved with its
floor or peer), so each name has a list of times per item. A ratio is taken per pair: the k-th
run of the case over the k-th run of its floor, in the order they ran. The table shows the
median of those ratios and, in brackets, their smallest and largest."""
import json
import statistics
import sys


def load(paths):
    """Times per item (ns) of every run, in run order, and the counters of every name."""
    times, counters = {}, {}
    for path in paths:
        with open(path) as f:
            text = f.read()
        # A benchmark program whose filter matched nothing leaves its output empty.
        if not text.strip():
            continue
        runs = json.loads(text)["benchmarks"]
        for r in runs:
            if r.get("run_type") == "aggregate" or r.get("error_occurred"):
                continue
            name = r["run_name"] if "run_name" in r else r["name"]
            name = name.split("/iterations:")[0].split("/repeats:")[0]
            rate = r.get("items_per_second")
            if rate:
                times.setdefault(name, []).append(1e9 / rate)
            for key in ("bytes_per_point", "malloc_bytes_per_point", "font_bytes",
                        "png_bytes_per_point", "svg_bytes_per_point", "svg_over_png_peak",
                        "png_peak_mib", "svg_peak_mib", "cairo_svg_over_png_peak", "streamed",
                        "allocations_per_chunk"):
                if key in r:
                    counters.setdefault(name, {})[key] = r[key]
    return times, counters


class Ratio:
    def __init__(self, values):
        self.median = statistics.median(values)
        self.low, self.high = min(values), max(values)


def ratio(times, name, against):
    a, b = times.get(name), times.get(against)
    if not a or not b:
        return None
    n = min(len(a), len(b))
    return Ratio([a[i] / b[i] for i in range(n)])


def difference(times, name, against):
    """Time per item above the floor's, run by run: what the code adds to the memory's cost."""
    a, b = times.get(name), times.get(against)
    if not a or not b:
        return None
    n = min(len(a), len(b))
    return Ratio([a[i] - b[i] for i in range(n)])


def above_floor(times, name, floor, unit):
    """Time per item above the floor's, over the unit's time, run by run: the work a case does
    beyond what memory costs at its size, in units of the work it does where memory costs
    nearly nothing."""
    a, b, u = times.get(name), times.get(floor), times.get(unit)
    if not a or not b or not u:
        return None
    n = min(len(a), len(b), len(u))
    return Ratio([(a[i] - b[i]) / u[i] for i in range(n)])


def single(times, name, scale=1.0):
    t = times.get(name)
    return Ratio([v * scale for v in t]) if t else None


def main(paths):
    times, counters = load(paths)
    rows = []  # (case, measure, Ratio or number or None, unit, goal text, test)

    def add(case, measure, value, unit, goal="", test=None):
        rows.append((case, measure, value, unit, goal, test))

    def at_most(limit):
        return lambda v: v <= limit

    def within(low, high):
        return lambda v: low <= v <= high

    add("geometry stream", "1000 polylines / warm float+verb floor",
        ratio(times, "BM_GeometryStreamPolylines", "BM_FloorWarmVectors"), "x", "<= 2",
        at_most(2))
    add("geometry stream", "1000 polylines / cairo move_to, line_to",
        ratio(times, "BM_GeometryStreamPolylines", "BM_PeerCairoPath"), "x", "<= 0.5",
        at_most(0.5))
    # A long polyline must be no slower per point than many short ones; faster is no fault.
    add("geometry stream", "per point: one polyline / 1000 polylines",
        ratio(times, "BM_GeometryStreamLongPolyline", "BM_GeometryStreamPolylines"), "x",
        "<= 1.25", at_most(1.25))
    add("geometry stream", "allocations a chunk, 1000 polylines",
        counters.get("BM_GeometryStreamPolylines", {}).get("allocations_per_chunk"), "")

    for n in (100000, 1000000):
        add("conversion", f"per path at {n:,} / at 10,000",
            ratio(times, f"BM_ConversionPerPath/{n}", "BM_ConversionPerPath/10000"), "x",
            "0.75 .. 1.25", within(0.75, 1.25))
    add("conversion", "10,000 paths after a 10^6 sheet / at 10,000",
        ratio(times, "BM_ConversionAfterBigSheet", "BM_ConversionPerPath/10000"), "x",
        "0.75 .. 1.25", within(0.75, 1.25))
    for n in (100000, 1000000):
        add("conversion", f"per label at {n:,} / at 10,000",
            ratio(times, f"BM_ConversionPerLabel/{n}", "BM_ConversionPerLabel/10000"), "x",
            "0.75 .. 1.25", within(0.75, 1.25))

    # Cache lookups. Constant time cannot mean equal time per lookup from 10^3 to 10^6: one random
    # read from a table the set's size costs 5-10 times more at 10^6 (main memory) than at 10^3
    # (first-level cache) by itself, whatever the set does. So each size is held against floors
    # measured at that size in the same run (bench_cache.cpp): per offer the node's values read,
    # its reference taken and given back, and one random slot read from a table the set's size,
    # either chained (each read waits for the last, so no miss overlaps another) or overlapped
    # (all independent: no lookup can be cheaper). At 10^3 everything sits in the first-level
    # cache, so a lookup there measures the set's own work; constant time means that above what
    # memory costs at N (the chained floor) a lookup does no more than that work, give or take
    # the 25 %. Going below the chained floor is no fault: consecutive lookups overlap
    # their misses. This also catches a second random read per lookup at 10^6, which a ratio to
    # the floor would hide behind the floor's own growth. The old ratios to 1,000 stay as facts.
    for n in (10000, 100000, 1000000):
        add("caches", f"per lookup at {n:,} / at 1,000",
            ratio(times, f"BM_CacheLibraryKey/{n}", "BM_CacheLibraryKey/1000"), "x",
            "(memory grows)")
        add("caches", "  chained floor, same ratio",
            ratio(times, f"BM_CacheFloorRandomSlot/{n}", "BM_CacheFloorRandomSlot/1000"), "x",
            "(memory)")
    for n in (1000, 10000, 100000, 1000000):
        add("caches", f"above chained floor at {n:,}, ns",
            difference(times, f"BM_CacheLibraryKey/{n}", f"BM_CacheFloorRandomSlot/{n}"),
            "ns", "(set's work)")
        add("caches", f"  per lookup / overlapped floor",
            ratio(times, f"BM_CacheLibraryKey/{n}", f"BM_CacheFloorOverlappedSlot/{n}"), "x",
            "(>= 1)")
    for n in (10000, 100000, 1000000):
        add("caches", f"above floor at {n:,} / lookup at 1,000",
            above_floor(times, f"BM_CacheLibraryKey/{n}", f"BM_CacheFloorRandomSlot/{n}",
                        "BM_CacheLibraryKey/1000"), "x", "<= 1.25", at_most(1.25))
    add("caches", "naive spread key: 100,000 / 1,000",
        ratio(times, "BM_CacheSpreadKey/100000", "BM_CacheSpreadKey/1000"), "x",
        "(for contrast)")

    for what, name in (("write", "BM_SheetWrite"), ("read", "BM_SheetRead")):
        add("persistence", f"{what} 1,000,000 points / memcpy",
            ratio(times, name, "BM_FloorMemcpy"), "x", "<= 2", at_most(2))
    add("persistence", "read the sheet's file / fread of it",
        ratio(times, "BM_SheetReadFile", "BM_FloorFread"), "x", "<= 2", at_most(2))
    add("persistence", "bytes written per point (floor 8)",
        counters.get("BM_SheetWrite", {}).get("bytes_per_point"), "B", "<= 10", at_most(10))

    add("memory", "bytes held per point (floor 8)",
        counters.get("BM_SheetMemory", {}).get("bytes_per_point"), "B", "<= 12", at_most(12))

    add("statistics", "statistics pass / tessellating the sheet",
        ratio(times, "BM_StatisticsSheet", "BM_TessellateSheet"), "x", "<= 0.1", at_most(0.1))
    add("statistics", "GetTris without cache / valid cache (stub)",
        ratio(times, "BM_StatisticsPass", "BM_StatisticsValidCache"), "x", "(library side)")

    add("fonts", "memory route / reading the bytes once",
        ratio(times, "BM_FontMemoryRoute", "BM_FloorReadFontBytes"), "x")

    one = "BM_DocumentsOnThreads/real_time/threads:1"
    for n in (2, 4, 8):
        add("threads", f"documents per second, {n} threads / 1",
            ratio(times, one, f"BM_DocumentsOnThreads/real_time/threads:{n}"), "x",
            "grows with the cores", lambda v: v > 1)

    add("renderer", "draw 1,000,000 points / cairo stroke",
        ratio(times, "BM_RenderSheet", "BM_PeerCairoStroke"), "x", "<= 1.5", at_most(1.5))
    add("renderer", "tessellation / points into vector<double>",
        ratio(times, "BM_TessellateSheet", "BM_FloorCopyPointsToDouble"), "x", "<= 40",
        at_most(40))
    m = counters.get("BM_RenderCacheMemory", {})
    add("renderer", "cache bytes held per point (floor 16)", m.get("bytes_per_point"), "B")
    add("renderer", "  the same by malloc's count", m.get("malloc_bytes_per_point"), "B")

    peak = counters.get("BM_ProcessPeakMemory", {})
    add("renderer", "process peak growth, PNG, per point", peak.get("png_bytes_per_point"), "B",
        "<= 9", at_most(9))

    add("svg", "write 1,000,000 points / cairo SVG surface",
        ratio(times, "BM_RenderSvg", "BM_PeerCairoSvg"), "x", "<= 1.5", at_most(1.5))
    add("svg", "bytes written per point",
        counters.get("BM_RenderSvg", {}).get("bytes_per_point"), "B")
    add("svg", "  cairo's SVG surface, per point",
        counters.get("BM_PeerCairoSvg", {}).get("bytes_per_point"), "B")
    add("svg", "process peak at 10^7 points / PNG's", peak.get("svg_over_png_peak"), "x",
        "<= 2", at_most(2))
    add("svg", "  SVG process peak growth per point", peak.get("svg_bytes_per_point"), "B")
    labelled = counters.get("BM_LabelledPeakMemory", {})
    add("svg", "10^6 points + 300 labels / cairo-only SVG",
        ratio(times, "BM_RenderLabelledSvg/1", "BM_PeerCairoLabelledSvg"), "x", "<= 1.5",
        at_most(1.5))
    add("svg", "  through cairo's SVG surface / cairo-only",
        ratio(times, "BM_RenderLabelledSvg/0", "BM_PeerCairoLabelledSvg"), "x")
    add("svg", "  streamed (1) or not (0)",
        counters.get("BM_RenderLabelledSvg/1", {}).get("streamed"), "", "1",
        lambda v: v == 1)
    add("svg", "  process peak / PNG's", labelled.get("svg_over_png_peak"), "x", "<= 2",
        at_most(2))
    add("svg", "  through cairo's surface, peak / PNG's",
        labelled.get("cairo_svg_over_png_peak"), "x")

    for n in (30, 100):
        add("renderer", f"4 levels of {n} nested tiles, ms a page",
            single(times, f"BM_RenderNestedTiles/{n}", 1e-6), "", "< 100", lambda v: v < 100)

    print(f"{'case':16s} {'measure':42s} {'median [min - max]':>26s}  {'goal':14s} stands")
    for case, measure, value, unit, goal, test in rows:
        if value is None:
            shown = "missing"
            met = False
        elif isinstance(value, Ratio):
            shown = f"{value.median:.2f}{unit} [{value.low:.2f} - {value.high:.2f}]"
            met = test(value.median) if test else None
        else:
            shown = f"{value:.2f}{unit}"
            met = test(value) if test else None
        stands = "" if test is None else ("met" if met else "MISSED")
        print(f"{case:16s} {measure:42s} {shown:>26s}  {goal:14s} {stands}")

    print()
    print("time per item, median [min - max] over the runs:")
    for name in sorted(times):
        r = Ratio(times[name])
        print(f"  {name:36s} {r.median:12.2f} ns [{r.low:.2f} - {r.high:.2f}]"
              f"  ({len(times[name])} runs)")


if __name__ == "__main__":
    main(sys.argv[1:])
