#!/usr/bin/env python3
"""Times the SVG importer on real files as whole processes: over every file of a sample list
(scripts/svg-sample.py), `kcplot import` (to a node-stream file) and `kcplot render` (import and
draw, 256 px wide) against `rsvg-convert` drawing the same files at the same width, one process
at a time. Each round runs the three passes in turn, the order rotating from round to round so
that a drifting machine weighs on all of them alike; the figures are the median over the rounds,
with the smallest and largest beside it, and kcplot's ratio to rsvg-convert is taken round by
round. A last pass takes the peak memory of every process (max RSS, /usr/bin/time -f %M): its
median, 90th percentile and largest are printed per command. Run it through
scripts/bench-svg.sh."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def read_sample(path, corpus):
    files = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            files.append(os.path.join(corpus, line.rstrip("\n").split("\t", 1)[1]))
    return files


def run_one(argv):
    """(wall seconds, user+system seconds, exit status) of one process."""
    start = time.monotonic()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def one_pass(command, files):
    wall = cpu = 0.0
    failed = 0
    for f in files:
        w, c, code = run_one(command(f))
        wall += w
        cpu += c
        failed += code != 0
    return {"wall": wall, "cpu": cpu, "failed": failed}


def peak_memory(command, files, tmp):
    """The max RSS in KiB of each file's process, through /usr/bin/time: a child forked from
    this interpreter would count the interpreter's own pages, /usr/bin/time's are few."""
    report = os.path.join(tmp, "rss")
    rss = []
    for f in files:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command(f),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(report) as r:
            rss.append(int(r.read().split()[-1]))
    return rss


def spread(values):
    return statistics.median(values), min(values), max(values)


def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--sample", required=True)
    p.add_argument("--corpus", default=os.environ.get("KCPLOT_CORPUS_DIR")
                   or os.path.expanduser("~/.cache/kcplot/svg"))
    p.add_argument("--kcplot", required=True, help="the release build of kcplot")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--width", type=int, default=256)
    p.add_argument("--json", help="write the figures here too")
    a = p.parse_args()
    files = read_sample(a.sample, a.corpus)
    tmp = tempfile.mkdtemp(prefix="kcplot-svg-bench-")
    png, kcn = os.path.join(tmp, "out.png"), os.path.join(tmp, "out.kcn")
    w = str(a.width)
    commands = {
        "kcplot import": lambda f: [a.kcplot, "import", f, "-o", kcn],
        "kcplot render": lambda f: [a.kcplot, "render", f, "-o", png, "--width", w],
        "rsvg-convert": lambda f: ["rsvg-convert", "-w", w, "-f", "png", "-o", png, f],
    }
    names = list(commands)
    passes = {n: [] for n in names}
    for r in range(a.rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for n in order:
            passes[n].append(one_pass(commands[n], files))
        print(f"round {r + 1}/{a.rounds}: " + ", ".join(
            f"{n} {passes[n][-1]['wall']:.2f} s" for n in names), file=sys.stderr)

    rss_of = {n: peak_memory(commands[n], files, tmp) for n in names}
    n_files = len(files)
    print(f"svg speed: {n_files} files of {os.path.basename(a.sample)}, {a.rounds} rounds, "
          f"whole processes one at a time, drawn {a.width} px wide")
    print(f"{'command':16s} {'wall s: median (min .. max)':>30s} {'ms/file':>8s} "
          f"{'cpu s':>7s} {'failed':>6s}   {'max RSS KiB: median / p90 / max':>32s}")
    figures = {"files": n_files, "rounds": a.rounds, "width": a.width, "commands": {}}
    for n in names:
        walls = [x["wall"] for x in passes[n]]
        med, lo, hi = spread(walls)
        cpu = statistics.median(x["cpu"] for x in passes[n])
        rss = rss_of[n]
        failed = passes[n][-1]["failed"]
        print(f"{n:16s} {med:12.2f} ({lo:.2f} .. {hi:.2f}) {1000 * med / n_files:8.2f} "
              f"{cpu:7.2f} {failed:6d}   {statistics.median(rss):12.0f} / "
              f"{percentile(rss, 0.9):6.0f} / {max(rss):6.0f}")
        figures["commands"][n] = {"wall_median": med, "wall_min": lo, "wall_max": hi,
                                  "cpu_median": cpu, "failed": failed,
                                  "rss_median_kib": statistics.median(rss),
                                  "rss_p90_kib": percentile(rss, 0.9), "rss_max_kib": max(rss)}
    for n in ("kcplot render", "kcplot import"):
        ratios = [k["wall"] / r["wall"] for k, r in zip(passes[n], passes["rsvg-convert"])]
        med, lo, hi = spread(ratios)
        met = "met" if n == "kcplot render" and med < 1 else ("not met" if n == "kcplot render"
                                                               else "")
        goal = "goal < 1 (kcplot faster): " + met if met else "(import alone, for contrast)"
        print(f"{n} / rsvg-convert: {med:.3f} ({lo:.3f} .. {hi:.3f})  {goal}")
        figures[f"{n} / rsvg-convert"] = {"median": med, "min": lo, "max": hi}
    if a.json:
        with open(a.json + ".tmp", "w") as f:
            json.dump(figures, f, indent=1)
        os.replace(a.json + ".tmp", a.json)
    for f in (png, kcn):
        if os.path.exists(f):
            os.remove(f)
    if os.path.exists(os.path.join(tmp, "rss")):
        os.remove(os.path.join(tmp, "rss"))
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
