#!/usr/bin/env python3
"""Writes a fixed, seeded sample of the SVG corpus (scripts/fetch-svg-corpus.sh) as a list: one
"SOURCE<TAB>PATH" line per file, PATH relative to the corpus folder, so that the list names the
same files on every machine that fetched the same versions.

Each source's files are sorted and shuffled with a generator seeded by the seed and the source's
name, then the sources are taken in turn, one file each, until the count is reached: the small
sources (a theme of a few hundred drawings) are not drowned by the large ones (thousands of
one-style icons), and a larger sample only adds files to a smaller one of the same seed. The W3C
tests are judged whole by scripts/svg-compare.py --w3c and are left out unless asked for."""
import argparse
import os
import random
import sys


def corpus_dir():
    return os.environ.get("KCPLOT_CORPUS_DIR") or os.path.expanduser("~/.cache/kcplot/svg")


def read_index(corpus):
    path = os.path.join(corpus, "index.tsv")
    if not os.path.exists(path):
        sys.exit(f"svg-sample: no {path}: run scripts/fetch-svg-corpus.sh first")
    by_source = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            source, rel = line.rstrip("\n").split("\t", 1)
            by_source.setdefault(source, []).append(rel)
    return by_source


def sample(by_source, count, seed):
    queues = []
    for source in sorted(by_source):
        files = sorted(by_source[source])
        random.Random(f"{seed}:{source}").shuffle(files)
        queues.append((source, files))
    chosen = []
    for i in range(max((len(files) for _, files in queues), default=0)):
        for source, files in queues:
            if i < len(files) and len(chosen) < count:
                chosen.append((source, files[i]))
    return chosen


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--count", type=int, default=3000, help="files in the sample (3000)")
    p.add_argument("--seed", type=int, default=16, help="the shuffle's seed (16)")
    p.add_argument("--with-w3c", action="store_true", help="include the W3C tests")
    p.add_argument("--corpus", default=corpus_dir(), help="the corpus folder")
    p.add_argument("-o", "--output", required=True, help="the list to write")
    a = p.parse_args()
    by_source = read_index(a.corpus)
    if not a.with_w3c:
        by_source.pop("w3c", None)
    chosen = sample(by_source, a.count, a.seed)
    os.makedirs(os.path.dirname(os.path.abspath(a.output)), exist_ok=True)
    tmp = a.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(f"# kcplot SVG sample: {len(chosen)} files, seed {a.seed}, corpus {a.corpus}\n")
        for source, rel in chosen:
            f.write(f"{source}\t{rel}\n")
    os.replace(tmp, a.output)
    counts = {}
    for source, _ in chosen:
        counts[source] = counts.get(source, 0) + 1
    print(f"sample: {len(chosen)} files (seed {a.seed}) -> {a.output}: "
          + ", ".join(f"{s} {n}" for s, n in sorted(counts.items())))


if __name__ == "__main__":
    main()
