#!/usr/bin/env python3
"""SET items: the everyday `MATCH ... SET` per row, and long runs of items
that read the entity they write, at two lengths.

  python3 bench/python/set_items.py                       # both parts
  python3 bench/python/set_items.py --instructions        # per-row part only
  python3 bench/python/set_items.py --instructions --base-python /old/.venv/bin/python
  python3 bench/python/set_items.py --growth --only items,wide --scale 2

--instructions counts, with callgrind, the instructions per row of
`MATCH (p:P) SET ...` over --nodes nodes (one item, three items, four items
two of which read the node, and SET p += $m), beside the instructions per
row of `UNWIND ... CREATE (:Q {a: 1, b: 2, c: "x"})`, and prints each
statement's figure relative to that CREATE. A child process makes the
nodes and runs the statement --times times (the first run writes each key
anew, the later ones overwrite it); a child that only makes the nodes is
subtracted, so neither the start-up nor the set-up counts. --python names the interpreter whose module
is measured; --base-python another build's, measured in the same run.

--growth times the shapes whose cost followed the square of their length
before: n items of one SET, each reading the item before it; n items
`s.q_i = s.p_i + 1` on a node holding p0 ... p(n-1); n SET clauses, each
reading the key the clause before wrote. Each length runs in a fresh
process; a line gives the least CPU seconds of three runs and the rise of
peak resident memory (VmHWM) at n and 4n, then the ratios: about 4 for a
linear cost, about 16 for a quadratic one. Building the node, parsing and
planning are not counted.

Compare ratios rather than absolute times, as other processes share the
machine.
"""
from __future__ import annotations

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callgrind_count  # noqa: E402
from memory_probe import PRELUDE, growth, run  # noqa: E402

# The per-row statements, the first the measure of the others.
PER_ROW = {
    "create": 'UNWIND range(1, $n) AS i CREATE (:Q {a: 1, b: 2, c: "x"})',
    "1 item": "MATCH (p:P) SET p.a = 1",
    "3 items": 'MATCH (p:P) SET p.a = 1, p.b = 2, p.c = "x"',
    "4 reading": 'MATCH (p:P) SET p.a = p.k, p.b = p.k + 1, p.c = "x", p.d = p.a * 2',
    "+= $m": "MATCH (p:P) SET p += $m",
}
PER_ROW_SETUP = "UNWIND range(1, $n) AS i CREATE (:P {k: i})"
PER_ROW_CHILD = r'''
import sys
from zelk_python import Database
text, n, times = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
db = Database()
db.execute(sys.argv[4], {"n": n})
params = {"n": n, "m": {"a": 1, "b": 2, "c": "x"}}
for _ in range(times):
    db.execute(text, params)
'''


def instructions(python, text, n, times):
    """Instructions of a child process (all its threads) that makes the
    nodes and runs `text` `times` times, counted by callgrind."""
    return callgrind_count.instructions([python, "-c", PER_ROW_CHILD, text, str(n), str(times), PER_ROW_SETUP])


def per_row(python, text, n, times, tries):
    """The least, over `tries`, of the instructions per row of `times`
    runs beyond the set-up."""
    best = None
    for _ in range(tries):
        diff = instructions(python, text, n, times) - instructions(python, text, n, 0)
        best = diff if best is None else min(best, diff)
    return best / (times * n)


# name: (set-up builder, statement builder, n), both Python expressions over n.
SHAPES = {
    "items": ('["CREATE (:A)"]',
              '"MATCH (a:A) SET a.p0 = 0, " + ", ".join(f"a.p{i} = a.p{i - 1} + 1" for i in range(1, n))',
              3000),
    "wide": ('["CREATE (:S {" + ", ".join(f"p{i}: {i}" for i in range(n)) + "})"]',
             '"MATCH (s:S) SET " + ", ".join(f"s.q{i} = s.p{i} + 1" for i in range(n))',
             1000),
    "clauses": ('["CREATE (:A)"]',
                '"MATCH (a:A) SET a.p0 = 0 " + " ".join(f"SET a.p{i} = a.p{i - 1} + 1" for i in range(1, n))',
                750),
    "rel_items": ('["CREATE (:A)-[:R]->(:B)"]',
                  '"MATCH ()-[r:R]->() SET r.p0 = 0, " + ", ".join(f"r.p{i} = r.p{i - 1} + 1" for i in range(1, n))',
                  3000),
}

GROWTH_CHILD = PRELUDE + r'''
import json, sys, time
from zelk_python import Database
n = int(sys.argv[3])
setup, text = eval(sys.argv[1], {"n": n}), eval(sys.argv[2], {"n": n})
db = Database()
for statement in setup:
    db.execute(statement)
db.explain(text)
settle(); base = status()[0]; reset_peak()
cpus = []
for _ in range(3):
    start = time.process_time()
    db.execute(text)
    cpus.append(time.process_time() - start)
peak = status()[1]
print(json.dumps({"cpu": min(cpus), "peak_kib": peak - base}))
'''


def measure(python, name, n):
    setup, text, _ = SHAPES[name]
    return run(python, GROWTH_CHILD, setup, text, n)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose module is measured")
    parser.add_argument("--base-python", help="with --instructions: another build's interpreter beside it")
    parser.add_argument("--instructions", action="store_true", help="the per-row part only")
    parser.add_argument("--growth", action="store_true", help="the growth part only")
    parser.add_argument("--nodes", type=int, default=20000, help="with --instructions: the :P nodes")
    parser.add_argument("--times", type=int, default=3, help="with --instructions: runs counted")
    parser.add_argument("--tries", type=int, default=1, help="with --instructions: the least of this many")
    parser.add_argument("--only", help="with --growth: comma-separated shape names")
    parser.add_argument("--scale", type=float, default=1.0, help="with --growth: multiplies every n")
    args = parser.parse_args()
    both = not args.instructions and not args.growth
    if args.instructions or both:
        pythons = [("this", args.python)] + ([("base", args.base_python)] if args.base_python else [])
        print(f"{'statement':12} " + " ".join(f"{label + ' instr/row':>17} {'/create':>8}" for label, _ in pythons))
        figures = {}
        for name, text in PER_ROW.items():
            figures[name] = [per_row(python, text, args.nodes, args.times, args.tries) for _, python in pythons]
            cells = " ".join(f"{f:17.1f} {f / c:8.2f}" for f, c in zip(figures[name], figures["create"]))
            print(f"{name:12} {cells}", flush=True)
    if args.growth or both:
        names = args.only.split(",") if args.only else list(SHAPES)
        print(f"{'shape':10} {'n':>6} {'cpu s':>8} {'peak MiB':>9} | {'4n':>6} {'cpu s':>8} {'peak MiB':>9} |"
              f" {'time x':>6} {'mem x':>6}")
        for name in names:
            n = max(2, int(SHAPES[name][2] * args.scale))
            figures = [measure(args.python, name, k) for k in (n, 4 * n)]
            failed = [f["error"] for f in figures if "error" in f]
            if failed:
                print(f"{name:10} error: {failed[0]}", flush=True)
                continue
            cells = " | ".join(f"{k:6} {f['cpu']:8.3f} {f['peak_kib'] / 1024:9.1f}"
                               for k, f in zip((n, 4 * n), figures))
            time_x, mem_x = growth(*figures)
            print(f"{name:10} {cells} | {time_x:6.1f} {mem_x:6.1f}", flush=True)


if __name__ == "__main__":
    main()
