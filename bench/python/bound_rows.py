#!/usr/bin/env python3
"""Instructions per row of the everyday statements that measure what
unfolding a value adds before they build it (a result row's values, a
DISTINCT key, a stored property), counted by callgrind, on each interpreter
given, in one run.

    python3 bench/python/bound_rows.py [--n 5000] [--times 3] [--tries 2]
        [--python /path/to/other/python ...]

Per row: (instructions of a child running the statement `times` times over
3n rows, less those of one over n rows) / (2n * times), the least of
`tries`. With several interpreters the last column is each one's ratio to
the first. n and 3n stay below the 20,000 rows where reads go parallel.
"""
from __future__ import annotations

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callgrind_count  # noqa: E402

STATEMENTS = {
    "return list column": "UNWIND range(1, $n) AS i RETURN i, [i, i + 1, 'x'] AS l",
    "return nested lists": "UNWIND range(1, $n) AS i RETURN i, [[i], {a: [i, 'x']}] AS l",
    "distinct rows": "UNWIND range(1, $n) AS i RETURN DISTINCT i AS k, 'n' + toString(i % 7) AS s",
    "create list property": "UNWIND range(1, $n) AS i CREATE (:Q {k: i, l: [i, i + 1, 'x']})",
}

CHILD = r"""
import sys
from zelk_python import Database
text, n, times = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
db = Database()
db.execute("RETURN 1 AS warm")
for _ in range(times):
    db.execute(text, {"n": n})
"""


def instructions(python, text, n, times):
    return callgrind_count.instructions([python, "-c", CHILD, text, str(n), str(times)])


def per_row(python, text, n, times, tries):
    best = None
    for _ in range(tries):
        diff = instructions(python, text, 3 * n, times) - instructions(python, text, n, times)
        best = diff if best is None else min(best, diff)
    return best / (2 * n * times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=5000)
    ap.add_argument("--times", type=int, default=3)
    ap.add_argument("--tries", type=int, default=2)
    ap.add_argument("--python", action="append", default=[])
    args = ap.parse_args()
    pythons = [sys.executable] + args.python
    print("statement".ljust(24) + "".join(f"{'build ' + str(i):>14}" for i in range(len(pythons)))
          + ("   ratio" if len(pythons) > 1 else ""))
    for name, text in STATEMENTS.items():
        figures = [per_row(p, text, args.n, args.times, args.tries) for p in pythons]
        ratios = "".join(f"  {f / figures[0]:.4f}" for f in figures[1:])
        print(name.ljust(24) + "".join(f"{f:14.1f}" for f in figures) + ratios)


if __name__ == "__main__":
    main()
