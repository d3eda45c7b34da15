#!/usr/bin/env python3
"""Pattern expressions over long chains of hops, at two lengths: the cost
of matching must follow the number of hops, not its square.

  python3 bench/python/pattern_expressions.py                 # every shape at n and 4n
  python3 bench/python/pattern_expressions.py --only count,exists
  python3 bench/python/pattern_expressions.py --scale 4       # every n four times
  python3 bench/python/pattern_expressions.py --matcher-instructions --only count
  python3 bench/python/pattern_expressions.py --instructions --base-python /path/to/python

Each shape is one statement whose pattern expression (COUNT { }, EXISTS { },
a comprehension, a variable-length step) walks n hops of the chain of
long_statements.py, (:C {i: 0})-[:R]->...->(:C {i: 4n}). Both lengths run
in fresh processes; a line gives the least CPU seconds of three calls and
the rise of peak resident memory (VmHWM) in them at each, then the ratios, which are
about 4 for a linear cost and about 16 for a quadratic one. Neither figure
counts building the chain, parsing or planning.

--matcher-instructions counts, with callgrind, the instructions of the
pattern-expression match alone (the inclusive cost of match_exists_subquery
and match_pattern_comprehension) at n and 4n: a figure other processes on
the machine cannot move, where CPU time grows a little faster than the work
once the match's memory outgrows the processor's caches.

--instructions counts instead the instructions per row of a common small
pattern predicate, `MATCH (p:P) WHERE EXISTS { (p)-[:R]->() } RETURN
count(p)` over 20,000 nodes, half of them with one relationship (and its
COUNT { } and comprehension twins), counted by callgrind in a child that
runs the statement 1 and 1 + k times: the difference over k times the rows.
With --base-python the same runs on another build's interpreter in the
same invocation, for a before/after ratio.

Compare ratios rather than absolute times, as other processes share the
machine; below a few tens of milliseconds noise decides the figures.
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from long_statements import CHAIN  # noqa: E402
from memory_probe import PRELUDE, run  # noqa: E402

# name: (statement builder source over n, n)
SHAPES = {
    "count": ('"MATCH (a:C {i: 0}) RETURN COUNT { (a)" + "-[:R]->()" * n + " } AS c"', 750),
    "exists": ('"MATCH (a:C {i: 0}) RETURN EXISTS { (a)" + "-[:R]->()" * n + " } AS c"', 750),
    "exists_where": ('"MATCH (a:C {i: 0}) RETURN EXISTS { (a)" + "-[:R]->()" * (n - 1) + "-[:R]->(z) WHERE z.i = " + str(n) + " } AS c"',
                     750),
    "comprehension": ('"MATCH (a:C {i: 0}) RETURN size([(a)" + "-[:R]->()" * n + " | 1]) AS c"', 750),
    "named_hops": ('"MATCH (a:C {i: 0}) RETURN [(a)" + "".join(f"-[r{i}:R]->(x{i})" for i in range(n)) + " | x0.i] AS c"',
                   750),
    "count_large": ('"MATCH (a:C {i: 0}) RETURN COUNT { (a)" + "-[:R]->()" * n + " } AS c"', 3000),
    "exists_large": ('"MATCH (a:C {i: 0}) RETURN EXISTS { (a)" + "-[:R]->()" * n + " } AS c"', 3000),
    "comprehension_large": ('"MATCH (a:C {i: 0}) RETURN size([(a)" + "-[:R]->()" * n + " | 1]) AS c"', 3000),
    "var_length": ('"MATCH (a:C {i: 0}) RETURN [(a)-[:R*" + str(n) + "]->(z) | z.i] AS c"', 3000),
}

CHILD = PRELUDE + r'''
import json, sys, time
from zelk_python import Database
builder, n, setup = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
text = eval(builder, {"n": n})
db = Database()
for statement in setup:
    db.execute(statement, {"n": 4 * n})
db.explain(text)  # the parse and the plan are not the match
settle(); base = status()[0]; reset_peak()
cpus = []
for _ in range(3):
    start = time.process_time()
    rows = db.execute(text)["rows"]
    cpus.append(time.process_time() - start)
peak = status()[1]
print(json.dumps({"cpu": min(cpus), "peak_kib": peak - base, "rows": rows}))
'''

# The small pattern predicate and its twins, over 20,000 nodes.
SMALL = {
    "exists": "MATCH (p:P) WHERE EXISTS { (p)-[:R]->() } RETURN count(p) AS c",
    "count": "MATCH (p:P) RETURN sum(COUNT { (p)-[:R]->() }) AS c",
    "comprehension": "MATCH (p:P) RETURN sum(size([(p)-[:R]->(q) | q])) AS c",
}
SMALL_SETUP = ["UNWIND range(1, $n) AS i CREATE (p:P {i: i}) WITH p, i WHERE i % 2 = 0 CREATE (p)-[:R]->(:Q)"]
SMALL_CHILD = r'''
import sys
from zelk_python import Database
text, n, times, setup = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
db = Database()
for statement in setup:
    db.execute(statement, {"n": n})
db.execute(text)
for _ in range(times):
    db.execute(text)
'''


def measure(python, name, n):
    builder, _ = SHAPES[name]
    return run(python, CHILD, builder, n, json.dumps(CHAIN))


MATCHER_CHILD = r'''
import sys
from zelk_python import Database
text, n, setup = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
db = Database()
for statement in setup:
    db.execute(statement, {"n": 4 * n})
db.execute(text)
'''


def matcher_instructions(python, name, n):
    """The instructions callgrind counts inside the pattern-expression
    match functions for one run of the shape at n."""
    text = eval(SHAPES[name][0], {"n": n})
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", python, "-c",
                        MATCHER_CHILD, text, str(n), *CHAIN], capture_output=True, check=True)
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True,
                                text=True, check=True).stdout
    for line in report.splitlines():
        if "match_exists_subquery" in line or "match_pattern_comprehension" in line:
            return int(line.split()[0].replace(",", ""))
    raise RuntimeError("callgrind saw no pattern-expression match")


def instructions(python, text, n, times):
    """Instructions of a child process (all its threads) that runs `text`
    once plus `times` times, counted by callgrind."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", python, "-c",
                           SMALL_CHILD, text, str(n), str(times), *SMALL_SETUP],
                          capture_output=True, text=True, check=True)
    for line in done.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    raise RuntimeError("callgrind printed no instruction count")


def per_row(python, text, n, times, tries):
    """The least, over `tries`, of the instructions per row of `times`
    runs beyond the first."""
    best = None
    for _ in range(tries):
        diff = instructions(python, text, n, times) - instructions(python, text, n, 0)
        best = diff if best is None else min(best, diff)
    return best / (times * n)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="comma-separated shape names")
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every n")
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose module is measured")
    parser.add_argument("--matcher-instructions", action="store_true",
                        help="callgrind's count of the match alone at n and 4n instead")
    parser.add_argument("--instructions", action="store_true",
                        help="instructions per row of the small pattern predicates instead")
    parser.add_argument("--base-python", help="with --instructions: another build's interpreter beside it")
    parser.add_argument("--nodes", type=int, default=20000, help="with --instructions: the :P nodes")
    parser.add_argument("--times", type=int, default=5, help="with --instructions: runs counted")
    parser.add_argument("--tries", type=int, default=1, help="with --instructions: the least of this many")
    args = parser.parse_args()
    if args.instructions:
        pythons = [("this", args.python)] + ([("base", args.base_python)] if args.base_python else [])
        print(f"{'statement':14} " + " ".join(f"{label + ' instr/row':>18}" for label, _ in pythons)
              + ("   ratio" if len(pythons) == 2 else ""))
        for name, text in SMALL.items():
            figures = [per_row(python, text, args.nodes, args.times, args.tries) for _, python in pythons]
            ratio = f"   {figures[0] / figures[1]:5.3f}" if len(figures) == 2 else ""
            print(f"{name:14} " + " ".join(f"{f:18.1f}" for f in figures) + ratio, flush=True)
        return
    names = args.only.split(",") if args.only else list(SHAPES)
    if args.matcher_instructions:
        print(f"{'shape':20} {'n':>7} {'instructions':>14} | {'4n':>7} {'instructions':>14} | {'x':>6}")
        for name in names:
            n = max(1, int(SHAPES[name][1] * args.scale))
            small, large = (matcher_instructions(args.python, name, k) for k in (n, 4 * n))
            print(f"{name:20} {n:7} {small:14,} | {4 * n:7} {large:14,} | {large / small:6.2f}", flush=True)
        return
    print(f"{'shape':20} {'n':>7} {'cpu s':>8} {'peak MiB':>9} | {'4n':>7} {'cpu s':>8} {'peak MiB':>9} |"
          f" {'time x':>6} {'mem x':>6}")
    for name in names:
        n = max(1, int(SHAPES[name][1] * args.scale))
        figures = [measure(args.python, name, k) for k in (n, 4 * n)]
        failed = [f["error"] for f in figures if "error" in f]
        if failed:
            print(f"{name:20} error: {failed[0]}", flush=True)
            continue
        cells = " | ".join(f"{k:7} {f['cpu']:8.3f} {f['peak_kib'] / 1024:9.1f}" for k, f in zip((n, 4 * n), figures))
        growth = [figures[1][key] / figures[0][key] if figures[0][key] > 0 else float("nan")
                  for key in ("cpu", "peak_kib")]
        print(f"{name:20} {cells} | {growth[0]:6.1f} {growth[1]:6.1f}", flush=True)


if __name__ == "__main__":
    main()
