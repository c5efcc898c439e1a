#!/usr/bin/python3
"""Judges the SVG importer on real files: draws each file of a sample list (scripts/svg-sample.py)
with rsvg-convert (the oracle), resvg (the second opinion, @resvg/resvg-js) and kcplot, all at one
width, composited on white, and counts the pixels whose largest channel differs by more than
32/255. A file is within 1 % when at most 1 % of its pixels differ from the oracle's.

Files the two oracles disagree on by more than 1 % are not scored; files that use filters or text
are reported apart (scored, but not in the main share). With --asan the file is also imported by
the AddressSanitizer build of kcplot, and crashes, sanitizer reports and leaks are counted.

--w3c judges the W3C SVG 1.1 tests of librsvg's suite against their reference PNGs, each at the
reference's own width, and writes the per-test table (docs/import-w3c.md by default).

Writes results.json and results.csv (one record per file) and summary.txt into --out, prints the
summary, and exits 1 when --fail-on-crash finds a crash or leak or the share within 1 % falls
below --min-within. Needs Debian's python3-numpy and python3-pil (KCPLOT_WITH_SVG_CORPUS=1
scripts/deps.sh), hence /usr/bin/python3 rather than whichever python3 comes first."""
import argparse
import csv
import gzip
import json
import multiprocessing
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHANNEL_TOLERANCE = 32   # out of 255, on the largest channel difference of a pixel
WITHIN = 0.01            # share of pixels that may differ for a file to be within
DRAW_TIMEOUT = 60        # seconds, for each drawing of one file

# Constructs worth naming when a file differs and kcplot said nothing about why: the first one
# present, in this order, is given as its likely cause.
CONSTRUCTS = ["foreignObject", "switch", "mask", "pattern", "marker", "image", "clipPath",
              "arc", "circle", "radialGradient", "linearGradient", "symbol", "use", "style", "svg-nested",
              "dasharray"]
ANIMATION = {"animate", "set", "animateTransform", "animateMotion", "animateColor"}


def default_kcplot():
    return os.environ.get("KCPLOT_BIN") or os.path.join(ROOT, "build/release/bin/kcplot")


def default_asan_kcplot():
    return os.environ.get("KCPLOT_ASAN_BIN") or os.path.join(ROOT, "build/asan/bin/kcplot")


def corpus_dir():
    return os.environ.get("KCPLOT_CORPUS_DIR") or os.path.expanduser("~/.cache/kcplot/svg")


def npm_dir():
    return os.environ.get("KCPLOT_NPM_DIR") or os.path.expanduser("~/.cache/kcplot/npm")


# --- what a file uses -------------------------------------------------------------------------

TAG = re.compile(rb"<([A-Za-z_][\w.-]*:)?([A-Za-z_][\w.-]*)")
FILTER_USE = re.compile(rb"filter\s*(=\s*[\"']\s*url|:\s*url)")
# Path data holds no letters but its commands (and the exponent's e): an A is an arc.
ARC_USE = re.compile(rb"\sd\s*=\s*(\"[^\"]*[Aa][^\"]*\"|'[^']*[Aa][^']*')")
DASH_USE = re.compile(rb"stroke-dasharray\s*[=:]\s*[\"']?\s*[\d.]")


def svg_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError):
            pass
    return data


def features(path):
    """The element names a file uses, with 'filter' and 'text' set when it uses them."""
    data = svg_text(path)
    names = {m.group(2).decode("latin1") for m in TAG.finditer(data)}
    found = set()
    if "filter" in names or FILTER_USE.search(data):
        found.add("filter")
    if names & {"text", "tspan", "textPath"}:
        found.add("text")
    if names & ANIMATION:
        found.add("animation")
    if "script" in names:
        found.add("script")
    for c in CONSTRUCTS:
        if c in names:
            found.add(c)
    if names & {"circle", "ellipse"}:
        found.add("circle")
    if ARC_USE.search(data):
        found.add("arc")
    if DASH_USE.search(data):
        found.add("dasharray")
    if data.count(b"<svg") + data.count(b":svg") > 1:
        found.add("svg-nested")
    return sorted(found)


# --- drawing ------------------------------------------------------------------------------------

def run(argv, timeout=DRAW_TIMEOUT, env=None):
    """(exit code or 'timeout', stderr text, seconds)."""
    start = time.monotonic()
    try:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=timeout, env=env)
        return p.returncode, p.stderr.decode("utf-8", "replace"), time.monotonic() - start
    except subprocess.TimeoutExpired as e:
        err = (e.stderr or b"").decode("utf-8", "replace")
        return "timeout", err, time.monotonic() - start


class Resvg:
    """One resvg process per worker, fed a file a line (scripts/svg-resvg.js)."""

    def __init__(self, module_dir):
        self.module_dir = module_dir
        self.proc = None

    def start(self):
        env = dict(os.environ, NODE_PATH=os.path.join(self.module_dir, "node_modules"))
        self.proc = subprocess.Popen(["node", os.path.join(ROOT, "scripts/svg-resvg.js")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)

    def draw(self, svg, png, width):
        if self.proc is None or self.proc.poll() is not None:
            self.start()
        try:
            self.proc.stdin.write(f"{svg}\t{png}\t{width}\n".encode())
            self.proc.stdin.flush()
            ready, _, _ = select.select([self.proc.stdout], [], [], DRAW_TIMEOUT)
            if not ready:
                raise TimeoutError("timeout")
            answer = self.proc.stdout.readline().decode().strip()
        except (OSError, TimeoutError) as e:
            self.proc.kill()
            self.proc.wait()
            self.proc = None
            return str(e) or "resvg crashed"
        if not answer:
            self.proc = None
            return "resvg crashed"
        return None if answer == "ok" else answer[len("error "):]


def on_white(png):
    """The picture as an RGB array of floats, composited on white; None if it cannot be read."""
    try:
        with Image.open(png) as im:
            rgba = np.asarray(im.convert("RGBA"), dtype=np.float32)
    except (OSError, ValueError):
        return None
    alpha = rgba[:, :, 3:4] / 255.0
    return rgba[:, :, :3] * alpha + 255.0 * (1.0 - alpha)


def differing_share(a, b):
    """The share of pixels whose largest channel differs by more than the tolerance. Sizes one
    pixel apart (rounding of the other side) compare on their common part; others are wholly
    different."""
    if a is None or b is None:
        return None
    ha, wa = a.shape[:2]
    hb, wb = b.shape[:2]
    if abs(ha - hb) > 1 or abs(wa - wb) > 1:
        return 1.0
    h, w = min(ha, hb), min(wa, wb)
    diff = np.abs(a[:h, :w] - b[:h, :w]).max(axis=2)
    return float((diff > CHANNEL_TOLERANCE).sum()) / float(h * w)


def first_line(text):
    for line in text.splitlines():
        line = line.strip()
        if line:
            return line[:200]
    return ""


NUMBERS = re.compile(r"\b\d+\b")


def reported_kinds(stderr, svg):
    """The lines kcplot printed about what it did not draw, with counts and the file's name
    taken out so that equal kinds tally together."""
    kinds = []
    for line in stderr.splitlines():
        line = line.strip()
        if not line or "Sanitizer" in line or line.startswith("==") or line.startswith("#"):
            continue
        line = line.replace(svg, "FILE")
        if line.startswith("kcplot: FILE: "):
            line = line[len("kcplot: FILE: "):]
        kinds.append(NUMBERS.sub("N", line)[:160])
    return kinds


def sanitizer_verdict(code, stderr):
    """ok, refused, crash, leak or timeout for one run of the sanitizer build."""
    if code == "timeout":
        return "timeout"
    if "ERROR: LeakSanitizer" in stderr or "still live at exit" in stderr:
        return "leak"
    if "ERROR: AddressSanitizer" in stderr or "runtime error:" in stderr or \
            "Sanitizer" in stderr or code < 0 or code == 86:
        return "crash"
    return "ok" if code == 0 else "refused"


def run_message(code, stderr):
    """What ended a run that did not succeed: the sanitizer's finding, the signal, or the
    command's own first line."""
    for line in stderr.splitlines():
        found = re.search(r"ERROR: \w+Sanitizer: [\w-]+", line)
        if found:
            return found.group(0)
        if "runtime error:" in line:
            return line.strip()[:200]
    if isinstance(code, int) and code < 0:
        try:
            return "killed by " + signal.Signals(-code).name
        except ValueError:
            return f"killed by signal {-code}"
    if code == "timeout":
        return "no answer in time"
    return first_line(stderr)


WORKER = {}


def worker_init(options):
    WORKER.update(options)
    WORKER["resvg"] = Resvg(options["npm"]) if options["use_resvg"] else None


def judge(job):
    """Draws one file three ways and gives its record."""
    index, source, rel = job
    o = WORKER
    svg = os.path.join(o["corpus"], rel)
    work = os.path.join(o["out"], "png", f"{index:05d}")
    rec = {"index": index, "source": source, "path": rel, "features": [], "width": o["width"]}
    try:
        rec["features"] = features(svg)
    except OSError as e:
        rec.update(verdict="unreadable", cause=str(e))
        return rec
    width = o["width"]
    suite_reference = None
    if o["w3c"]:
        # Drawn at the width of the suite's reference, which is also held against kcplot's
        # picture for the table (the text of the tests makes it differ from any renderer whose
        # fonts are not the suite's: the verdict is taken against rsvg-convert on this machine).
        suite_reference = on_white(os.path.splitext(svg)[0] + "-ref.png")
        width = suite_reference.shape[1] if suite_reference is not None else 480
        rec["width"] = width
    kc_png, rsvg_png, resvg_png = work + "-kcplot.png", work + "-rsvg.png", work + "-resvg.png"

    # The importer under the sanitizers: crashes, sanitizer reports and leaks.
    if o["asan"]:
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=86:abort_on_error=0",
                   UBSAN_OPTIONS="print_stacktrace=1:exitcode=86")
        kcn = work + ".kcn"
        code, err, secs = run([o["asan"], "import", svg, "-o", kcn], timeout=4 * DRAW_TIMEOUT,
                              env=env)
        rec["import"] = sanitizer_verdict(code, err)
        rec["import_seconds"] = round(secs, 3)
        if rec["import"] not in ("ok",):
            rec["import_message"] = run_message(code, err.replace(svg, "FILE"))
        if rec["import"] in ("crash", "leak"):
            with open(work + "-asan.txt", "w", encoding="utf-8") as f:
                f.write(err)
        if os.path.exists(kcn):
            os.remove(kcn)

    # kcplot, or rsvg-convert standing in for it while the importer is away.
    if o["stand_in"]:
        argv = ["rsvg-convert", "-w", str(width), "-f", "png", "-o", kc_png, svg]
    else:
        argv = [o["kcplot"], "render", svg, "-o", kc_png, "--width", str(width)]
    code, err, secs = run(argv)
    rec["render_seconds"] = round(secs, 3)
    rec["kcplot_reported"] = reported_kinds(err, svg) if code == 0 else []
    mine = on_white(kc_png) if code == 0 else None
    if code != 0:
        crashed = code == "timeout" or code < 0
        rec["render"] = "timeout" if code == "timeout" else ("crash" if crashed else "refused")
        rec["render_message"] = run_message(code, err.replace(svg, "FILE"))
    else:
        rec["render"] = "ok" if mine is not None else "unreadable PNG"

    if suite_reference is not None:
        share = differing_share(suite_reference, mine)
        rec["reference_share"] = None if share is None else round(share, 5)
    code, err, _ = run(["rsvg-convert", "-w", str(width), "-f", "png", "-o", rsvg_png, svg])
    reference = on_white(rsvg_png) if code == 0 else None
    if reference is None:
        rec.update(verdict="not scored", cause="oracle failed: " + first_line(err))
        return finish(rec, work, keep=False)
    if o["use_resvg"] and not o["w3c"]:
        failure = WORKER["resvg"].draw(svg, resvg_png, width)
        second = on_white(resvg_png) if failure is None else None
        agree = differing_share(reference, second)
        rec["oracles_share"] = None if agree is None else round(agree, 5)
        if agree is None or agree > WITHIN:
            rec.update(verdict="not scored",
                       cause="oracles disagree" if agree is not None
                       else "second opinion failed: " + (failure or "unreadable PNG"))
            # The kcplot share is still worth keeping for a look at the file.
            share = differing_share(reference, mine)
            rec["share"] = None if share is None else round(share, 5)
            return finish(rec, work, keep=False)

    if rec["render"] != "ok":
        rec.update(verdict="kcplot failed", cause=f"{rec['render']}: {rec.get('render_message', '')}")
        return finish(rec, work, keep=True)
    share = differing_share(reference, mine)
    rec["share"] = round(share, 5)
    if share <= WITHIN:
        rec["verdict"] = "within"
        rec["cause"] = ""
    else:
        rec["verdict"] = "differs"
        rec["cause"] = likely_cause(rec, reference, mine)
        if o["w3c"] and o["notext"] and "text" in rec["features"]:
            rec["share_without_text"] = share_without_text(svg, work, width)
    return finish(rec, work, keep=rec["verdict"] != "within")


TEXT_ELEMENT = re.compile(rb"<text\b[^>]*/>|<text\b.*?</text\s*>", re.S)


def share_without_text(svg, work, width):
    """The share of differing pixels once both renderers draw the file without its text
    elements: the W3C tests carry text, and fonts would hide what the rest of a test shows. The
    copy is drawn from a folder that links the test's own (its images), so that relative
    references still resolve."""
    copy = os.path.join(WORKER["notext"], os.path.basename(svg))
    with open(copy + ".tmp", "wb") as f:
        f.write(TEXT_ELEMENT.sub(b"", svg_text(svg)))
    os.replace(copy + ".tmp", copy)
    mine, oracle = work + "-notext-kcplot.png", work + "-notext-rsvg.png"
    a, _, _ = run([WORKER["kcplot"], "render", copy, "-o", mine, "--width", str(width)])
    b, _, _ = run(["rsvg-convert", "-w", str(width), "-f", "png", "-o", oracle, copy])
    share = None
    if a == 0 and b == 0:
        share = differing_share(on_white(oracle), on_white(mine))
    for f in (copy, mine, oracle):
        if os.path.exists(f):
            os.remove(f)
    return None if share is None else round(share, 5)


def link_w3c_folder(corpus, out):
    """OUT/notext/svg1.1 with links to everything beside the tests but the tests themselves,
    and OUT/notext with links to what is beside svg1.1, for share_without_text."""
    tests = None
    with open(os.path.join(corpus, "index.tsv"), encoding="utf-8") as f:
        for line in f:
            source, rel = line.rstrip("\n").split("\t", 1)
            if source == "w3c":
                tests = os.path.dirname(os.path.join(corpus, rel))
                break
    top = os.path.join(out, "notext")
    shutil.rmtree(top, ignore_errors=True)
    here = os.path.join(top, os.path.basename(tests))
    os.makedirs(here)
    for folder, into in ((tests, here), (os.path.dirname(tests), top)):
        for name in os.listdir(folder):
            if not name.endswith(".svg") and not os.path.exists(os.path.join(into, name)):
                os.symlink(os.path.join(folder, name), os.path.join(into, name))
    return here


def reported_drawing(rec):
    """What kcplot reported it did not draw, less the elements it does not know: those are ones
    no renderer draws (editor metadata, SVG 1.2 drafts, a test suite's own), kept in the record
    but no cause of a difference."""
    return [k for k in rec.get("kcplot_reported", [])
            if not re.search(r"\belement \S+ \(N\)$", k)]


def likely_cause(rec, reference, mine):
    drawn = reported_drawing(rec)
    if drawn:
        return "kcplot reported: " + drawn[0]
    if reference.shape[:2] != mine.shape[:2] and differing_share(reference, mine) == 1.0:
        return "size: %dx%d against %dx%d" % (mine.shape[1], mine.shape[0],
                                              reference.shape[1], reference.shape[0])
    for c in CONSTRUCTS:
        if c in rec["features"]:
            return f"uses {c}"
    return "plain shapes and paints"


def finish(rec, work, keep):
    if not (keep and WORKER["keep_differing"]):
        for suffix in ("-kcplot.png", "-rsvg.png", "-resvg.png"):
            if os.path.exists(work + suffix):
                os.remove(work + suffix)
    return rec


# --- the report ---------------------------------------------------------------------------------

def percent(n, d):
    return "n/a" if d == 0 else f"{100.0 * n / d:.2f} %"


def group_of(rec):
    """scored, filter or text (reported apart), or None (not scored)."""
    if rec.get("verdict") in ("not scored", "unreadable"):
        return None
    if "filter" in rec["features"]:
        return "filter"
    if "text" in rec["features"]:
        return "text"
    return "scored"


def summary(records, a):
    lines = []
    out = lines.append
    n = len(records)
    kind = "W3C SVG 1.1 tests" if a.w3c else \
        f"files of {os.path.basename(a.sample)}"
    drawer = "rsvg-convert standing in for kcplot" if a.stand_in else a.kcplot
    out(f"svg judge: {n} {kind}; kcplot: {drawer}")
    at = "the suite reference's width" if a.w3c else f"{a.width} px wide"
    out(f"  compared at {at} on white; a pixel differs when "
        f"its largest channel differs by more than {CHANNEL_TOLERANCE}/255; within = at most "
        f"{WITHIN:.0%} of pixels")
    if a.asan:
        counts = tally(r.get("import", "not run") for r in records)
        ok = counts.get("ok", 0)
        clean = n - counts.get("crash", 0) - counts.get("leak", 0) - counts.get("timeout", 0)
        out(f"import under ASan ({a.asan}):")
        out(f"  no crash, no leak: {clean} of {n} ({percent(clean, n)}; goal >= 99.5 %); "
            f"imported: {ok} ({percent(ok, n)})")
        out("  " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
        refused = [r for r in records if r.get("import") not in ("ok", "not run")]
        for cause, count in tally(f"{r['import']}: " + simplify(r.get("import_message", ""))
                                  for r in refused).most_common(20):
            out(f"  {count:6d}  {cause}")
    render = tally(r.get("render", "not run") for r in records)
    out("render: " + ", ".join(f"{k} {v}" for k, v in sorted(render.items())))
    not_scored = [r for r in records if group_of(r) is None]
    out(f"not scored: {len(not_scored)}")
    for cause, count in tally(simplify(r.get("cause", "")) for r in not_scored).most_common():
        out(f"  {count:6d}  {cause}")
    groups = {}
    for r in records:
        g = group_of(r)
        if g:
            groups.setdefault(g, []).append(r)
    scored = groups.get("scored", [])
    within = sum(1 for r in scored if r["verdict"] == "within")
    out(f"scored (no filter, no text): {len(scored)}; within 1 %: {within} "
        f"({percent(within, len(scored))}; goal >= 95 %)")
    for g in ("filter", "text"):
        rs = groups.get(g, [])
        w = sum(1 for r in rs if r["verdict"] == "within")
        out(f"apart, using {g}: {len(rs)}; within 1 %: {w} ({percent(w, len(rs))})")
        for cause, count in tally(simplify(r.get("cause", "")) for r in rs
                                  if r["verdict"] != "within").most_common():
            out(f"  {count:6d}  {cause}")
    rest = [r for r in scored if r["verdict"] != "within"]
    if rest:
        out("scored files not within 1 %, by cause:")
        for cause, count in tally(simplify(r.get("cause", "")) for r in rest).most_common():
            out(f"  {count:6d}  {cause}")
    out("by source (scored / within 1 %):")
    for source in sorted({r["source"] for r in records}):
        rs = [r for r in scored if r["source"] == source]
        w = sum(1 for r in rs if r["verdict"] == "within")
        out(f"  {source:10s} {len(rs):5d} / {w:5d}  {percent(w, len(rs))}")
    return lines, (within / len(scored) if scored else None)


def simplify(cause):
    return re.sub(r"\d+x\d+ against \d+x\d+", "WxH against WxH", cause)[:120]


def tally(items):
    from collections import Counter
    return Counter(items)


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def w3c_table(records, path, a):
    """docs/import-w3c.md: one row per test."""
    def result(r):
        if r.get("import") in ("crash", "leak", "timeout") or r.get("render") in ("crash", "timeout"):
            return "fails", r.get("import") if r.get("import") in ("crash", "leak", "timeout") \
                else r.get("render")
        if r.get("verdict") == "within":
            return "pass", ""
        if r.get("verdict") == "kcplot failed":
            return "not supported", r.get("render_message", "")
        if r.get("verdict") == "differs":
            if reported_drawing(r):
                return "not supported", "; ".join(reported_drawing(r))
            return "differs", ""
        return "not scored", r.get("cause", "")

    rows = sorted(records, key=lambda r: os.path.basename(r["path"]))
    counts = tally(result(r)[0] for r in rows)
    text_only = sum(1 for r in rows if result(r)[0] in ("differs", "not supported")
                    and r.get("share_without_text") is not None
                    and r["share_without_text"] <= WITHIN)
    text = ["# The W3C SVG 1.1 tests",
            "",
            "The SVG 1.1 tests that librsvg's test package (`librsvg2-tests`) ships, each imported "
            "and drawn by `kcplot render` at the width of the suite's reference PNG and held "
            "against `rsvg-convert`'s drawing on the same machine, both composited on white: a "
            "test passes when at most 1 % of its pixels differ by more than 32/255 in their "
            "largest channel. *Not supported* means kcplot refused the file or reported what it "
            "did not draw; *differs* means it drew the test otherwise without saying why; *fails* "
            "means a crash, a sanitizer report, a leak or a timeout. Nearly every test carries "
            "text, which depends on the fonts each renderer finds: a test that differs is drawn "
            "once more by both without its text elements, and the share is shown under "
            "*without text*. The last column holds kcplot's picture against the suite's own "
            "reference PNG, for a look: the reference was drawn with fonts this machine may "
            "lack, so that even `rsvg-convert` differs from it by a few per cent.",
            "",
            "Regenerate with `scripts/svg-judge.sh w3c` (after `scripts/fetch-svg-corpus.sh`).",
            "",
            "Totals: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())) +
            f" of {len(rows)}; of those that differ or are not supported, {text_only} are within "
            "1 % without their text.",
            "",
            "| test | result | differing from rsvg-convert | without text | from the reference "
            "| note |",
            "|---|---|---|---|---|---|"]

    def shown(share):
        return "" if share is None else f"{100 * share:.2f} %"

    for r in rows:
        res, note = result(r)
        note = note.replace(" (N)", "").replace("|", "\\|")
        name = os.path.splitext(os.path.basename(r["path"]))[0]
        text.append(f"| {name} | {res} | {shown(r.get('share'))} | "
                    f"{shown(r.get('share_without_text'))} | "
                    f"{shown(r.get('reference_share'))} | {note} |")
    write_atomic(path, "\n".join(text) + "\n")


def read_sample(path):
    jobs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            source, rel = line.rstrip("\n").split("\t", 1)
            jobs.append((len(jobs), source, rel))
    return jobs


def w3c_jobs(corpus):
    jobs = []
    with open(os.path.join(corpus, "index.tsv"), encoding="utf-8") as f:
        for line in f:
            source, rel = line.rstrip("\n").split("\t", 1)
            if source == "w3c":
                jobs.append((len(jobs), source, rel))
    return jobs


def resvg_available(module_dir):
    if os.environ.get("KCPLOT_NO_RESVG") == "1":
        return False, "KCPLOT_NO_RESVG=1"
    if shutil.which("node") is None:
        return False, "no node"
    if not os.path.isdir(os.path.join(module_dir, "node_modules/@resvg/resvg-js")):
        if shutil.which("npm") is None:
            return False, "no npm"
        os.makedirs(module_dir, exist_ok=True)
        p = subprocess.run(["npm", "install", "--prefix", module_dir, "--no-audit", "--no-fund",
                            "--silent", "@resvg/resvg-js@2.6.2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if p.returncode != 0:
            return False, "npm install @resvg/resvg-js failed: " + first_line(
                p.stderr.decode("utf-8", "replace"))
    return True, ""


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--sample", help="the list of files (scripts/svg-sample.py)")
    p.add_argument("--w3c", action="store_true", help="judge the W3C tests against their references")
    p.add_argument("--w3c-table", default=os.path.join(ROOT, "docs/import-w3c.md"),
                   help="the table --w3c writes")
    p.add_argument("--kcplot", default=default_kcplot(), help="the kcplot command (release build)")
    p.add_argument("--asan", nargs="?", const=default_asan_kcplot(), default=None,
                   help="also import every file with this AddressSanitizer build of kcplot")
    p.add_argument("--stand-in", action="store_true",
                   help="draw with rsvg-convert in kcplot's place (to try the plumbing)")
    p.add_argument("--no-resvg", action="store_true", help="leave the second opinion out")
    p.add_argument("--corpus", default=corpus_dir())
    p.add_argument("--width", type=int, default=256)
    p.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    p.add_argument("--out", default=os.path.join(ROOT, "build/svg-judge"))
    p.add_argument("--keep-differing", action="store_true",
                   help="keep the three pictures of every file not within 1 %% in OUT/png")
    p.add_argument("--fail-on-crash", action="store_true",
                   help="exit 1 on any crash, sanitizer report, leak or timeout")
    p.add_argument("--min-within", type=float, default=None,
                   help="exit 1 when the scored share within 1 %% is below this (0..1)")
    a = p.parse_args()
    if not a.w3c and not a.sample:
        p.error("give --sample LIST or --w3c")
    if shutil.which("rsvg-convert") is None and not a.w3c:
        sys.exit("svg-compare: no rsvg-convert (KCPLOT_WITH_SVG_CORPUS=1 scripts/deps.sh)")
    if not a.stand_in and not os.access(a.kcplot, os.X_OK):
        sys.exit(f"svg-compare: no kcplot at {a.kcplot} (build it, or give --kcplot)")
    if a.asan and not os.access(a.asan, os.X_OK):
        sys.exit(f"svg-compare: no sanitizer build of kcplot at {a.asan} (scripts/test.sh asan)")

    use_resvg = False
    if not a.w3c and not a.no_resvg:
        use_resvg, why = resvg_available(npm_dir())
        if not use_resvg:
            print(f"svg-compare: no second opinion ({why}); judging against rsvg-convert alone",
                  file=sys.stderr)

    jobs = w3c_jobs(a.corpus) if a.w3c else read_sample(a.sample)
    os.makedirs(os.path.join(a.out, "png"), exist_ok=True)
    notext = link_w3c_folder(a.corpus, a.out) if a.w3c and not a.stand_in else None
    options = {"corpus": a.corpus, "out": a.out, "width": a.width, "w3c": a.w3c,
               "kcplot": a.kcplot, "asan": a.asan, "stand_in": a.stand_in,
               "use_resvg": use_resvg, "npm": npm_dir(), "keep_differing": a.keep_differing,
               "notext": notext}
    start = time.monotonic()
    records = []
    with multiprocessing.Pool(a.jobs, initializer=worker_init, initargs=(options,)) as pool:
        for i, rec in enumerate(pool.imap_unordered(judge, jobs, chunksize=4), 1):
            records.append(rec)
            if sys.stderr.isatty() and i % 50 == 0:
                print(f"\r{i}/{len(jobs)}", end="", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    records.sort(key=lambda r: r["index"])
    elapsed = time.monotonic() - start

    lines, share = summary(records, a)
    if not use_resvg and not a.w3c:
        lines.insert(1, "  (no second opinion: resvg was not available)")
    lines.append(f"took {elapsed:.0f} s with {a.jobs} jobs")
    name = "w3c" if a.w3c else "results"
    write_atomic(os.path.join(a.out, f"{name}.json"), json.dumps(records, indent=1) + "\n")
    fields = ["index", "source", "path", "verdict", "cause", "share", "oracles_share", "import",
              "render", "features", "kcplot_reported", "import_seconds", "render_seconds"]
    tmp = os.path.join(a.out, f"{name}.csv.tmp")
    with open(tmp, "w", newline="", encoding="utf-8") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in records:
            row = dict(r)
            row["features"] = " ".join(r.get("features", []))
            row["kcplot_reported"] = " | ".join(r.get("kcplot_reported", []))
            w.writerow(row)
    os.replace(tmp, os.path.join(a.out, f"{name}.csv"))
    write_atomic(os.path.join(a.out, f"{name}-summary.txt"), "\n".join(lines) + "\n")
    if a.w3c:
        w3c_table(records, a.w3c_table, a)
        lines.append(f"table: {a.w3c_table}")
    print("\n".join(lines))

    failed = False
    if a.fail_on_crash:
        bad = [r for r in records if r.get("import") in ("crash", "leak", "timeout")
               or r.get("render") in ("crash", "timeout")]
        for r in bad:
            print(f"svg-compare: {r.get('import') if r.get('import') in ('crash', 'leak', 'timeout') else r.get('render')}: "
                  f"{r['path']}", file=sys.stderr)
        failed |= bool(bad)
    if a.min_within is not None and (share is None or share < a.min_within):
        print(f"svg-compare: within 1 %: {'none scored' if share is None else f'{share:.2%}'}, "
              f"below the floor of {a.min_within:.2%}", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
