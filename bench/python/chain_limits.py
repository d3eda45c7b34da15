#!/usr/bin/env python3
"""What the first rows of a long chain cost: LIMIT 1, and a stream's first
row then close(), over chains of n WITH steps, must cost about what they
cost at 10 steps, whatever n (the 64 chained operators at which the
executor once computed a statement whole included), with no memory growth;
a whole result costs O(n) per row; LIMIT 1 over ten OPTIONAL MATCHes costs
a row's work, not the whole result's.

  python3 bench/python/chain_limits.py                            # this build
  python3 bench/python/chain_limits.py --against <other>/bin/python
  python3 bench/python/chain_limits.py --rows 200000 --steps 10,70

Each build runs in a fresh process per row count over (:P {i}) nodes:
  limit1 s     CPU of `... RETURN v LIMIT 1` through execute;
  first s      CPU of a stream's first row and its close();
  first MiB    the growth of the peak resident memory (VmHWM) over them;
  whole s      CPU of the whole result of a stream (the pull pipeline) and
               of execute, at the smallest row count only; per step and row
               in the last column, which stays flat when a chain costs O(n)
               per row.
Then ten OPTIONAL MATCH (a)-[:R]->(bi) over 20,000 (:A) rows, execute, with
and without LIMIT 1. With --against, every figure of the other build comes
in a column beside this one's, and their ratio (other / this).

The machines are shared and noisy: read the ratios, not the absolute
times. Building the graph is left out; parsing and planning are in.
"""
from __future__ import annotations

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory_probe import PRELUDE, run  # noqa: E402

CHILD = PRELUDE + r'''
import json, sys, time
from zelk_python import Database
rows, steps, whole_steps = int(sys.argv[1]), json.loads(sys.argv[2]), json.loads(sys.argv[3])

def chain(n):
    return ("MATCH (p:P) WITH p.i AS v0 " + " ".join(f"WITH v{i} + 1 AS v{i + 1}" for i in range(n))
            + f" RETURN v{n} AS v")

def cpu(f):
    start = time.process_time()
    out = f()
    return time.process_time() - start, out

db = Database()
db.execute("UNWIND range(1, $n) AS i CREATE (:P {i: i})", {"n": rows})
db.execute(chain(1) + " LIMIT 1")  # the first statement's one-time costs
out = {}
for n in steps:
    text = chain(n)
    limit1, got = cpu(lambda: db.execute(text + " LIMIT 1")["rows"])
    assert got == [{"v": n + 1}], got
    settle(); base = status()[0]; reset_peak()
    def first():
        stream = db.stream(text)
        row = next(stream)
        stream.close()
        return row
    first_s, row = cpu(first)
    assert row == {"v": n + 1}, row
    out[f"chain {n}"] = {"limit1": limit1, "first": first_s, "first_mib": (status()[1] - base) / 1024}
for n in whole_steps:
    text = chain(n)
    streamed, count = cpu(lambda: sum(1 for _ in db.stream(text)))
    executed, got = cpu(lambda: len(db.execute(text)["rows"]))
    assert count == got == rows
    out[f"whole {n}"] = {"stream": streamed, "execute": executed}
db.close()

db = Database()
db.execute("UNWIND range(1, 20000) AS i CREATE (:A {i: i})-[:R]->(:B)")
text = "MATCH (a:A) " + " ".join(f"OPTIONAL MATCH (a)-[:R]->(b{i})" for i in range(10)) + " RETURN a.i AS i, b9 AS b"
every, got = cpu(lambda: len(db.execute(text)["rows"]))
limit1, one = cpu(lambda: len(db.execute(text + " LIMIT 1")["rows"]))
assert (got, one) == (20000, 1)
out["optional"] = {"every": every, "limit1": limit1}
print(json.dumps(out))
'''


def measure(python, rows, steps, whole_steps):
    return run(python, CHILD, rows, json.dumps(steps), json.dumps(whole_steps))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", default="200000,1000000", help="comma-separated row counts")
    parser.add_argument("--steps", default="10,59,60,70,300", help="comma-separated WITH step counts")
    parser.add_argument("--whole", default="10,300", help="steps of the whole-result runs")
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose module is measured")
    parser.add_argument("--against", help="another build's interpreter, measured in the same run")
    args = parser.parse_args()
    counts = [int(x) for x in args.rows.split(",")]
    steps = [int(x) for x in args.steps.split(",")]
    whole = [int(x) for x in args.whole.split(",")]
    builds = [("this", args.python)] + ([("other", args.against)] if args.against else [])
    results = {}
    for i, rows in enumerate(counts):
        for name, python in builds:
            got = measure(python, rows, steps, whole if i == 0 else [])
            if "error" in got:
                sys.exit(f"{name} ({python}), {rows} rows: {got['error']}")
            results[(name, rows)] = got

    def line(label, values, unit="s"):
        cells = " ".join(f"{v:10.3f}" if v is not None else f"{'-':>10}" for v in values)
        ratio = ""
        if len(values) == 2:
            # A figure under half a millisecond is read as half a millisecond.
            floor = 0.5 if unit == "ns" else 0.0005
            mark = ">" if values[0] < floor else " "
            ratio = f" {mark}{values[1] / max(values[0], floor):8.1f}x"
        print(f"{label:50} {cells}{ratio}  {unit}")

    header = " ".join(f"{n:>10}" for n, _ in builds)
    print(f"{'':50} {header}{'  other/this' if args.against else ''}")
    for rows in counts:
        for n in steps:
            for key, label, unit in (("limit1", "LIMIT 1", "s"), ("first", "first row + close", "s"),
                                     ("first_mib", "first row + close, peak growth", "MiB")):
                line(f"{rows:>8} rows, {n:3} steps: {label}",
                     [results[(b, rows)][f"chain {n}"][key] for b, _ in builds], unit)
    rows = counts[0]
    for n in whole:
        for key in ("stream", "execute"):
            values = [results[(b, rows)][f"whole {n}"][key] for b, _ in builds]
            line(f"{rows:>8} rows, {n:3} steps: whole, {key}", values)
            per = [v / (rows * n) * 1e9 for v in values]
            line(f"{'':>8}       {n:3} steps: whole, {key}, per row-step", per, "ns")
    for key, label in (("every", "every row"), ("limit1", "LIMIT 1")):
        line(f"10 OPTIONAL MATCH x 20,000 rows: {label}",
             [results[(b, counts[0])]["optional"][key] for b, _ in builds])


if __name__ == "__main__":
    main()
