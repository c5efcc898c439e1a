#!/usr/bin/env python3
"""Prints each benchmark's time per item against its floor or smallest size, from the JSON."""
import json
import re
import sys
from collections import defaultdict


def per_item_ns(run):
    rate = run.get("items_per_second")
    return 1e9 / rate if rate else None


def main(paths):
    for path in paths:
        with open(path) as f:
            runs = [r for r in json.load(f)["benchmarks"] if r.get("run_type") != "aggregate"]
        best = defaultdict(lambda: None)
        for r in runs:
            t = per_item_ns(r)
            if t is not None and (best[r["name"]] is None or t < best[r["name"]]):
                best[r["name"]] = t
        print(path)
        floors = {n: t for n, t in best.items() if "Floor" in n}
        families = defaultdict(dict)
        for name, t in best.items():
            m = re.match(r"([^/]+)(?:/(\d+))?", name)
            families[m.group(1)][int(m.group(2) or 0)] = t
        for family, sizes in families.items():
            smallest = sizes[min(sizes)]
            for size, t in sorted(sizes.items()):
                line = f"  {family:32s} {size or '':>8} {t:10.2f} ns/item"
                if floors and "Floor" not in family:
                    floor = min(floors.values())
                    line += f"   x{t / floor:6.2f} of the floor"
                elif len(sizes) > 1:
                    line += f"   x{t / smallest:6.2f} of size {min(sizes)}"
                print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
