#!/usr/bin/env python3
"""Clause chains at n and 4n on every road: a chain of n OPTIONAL MATCHes,
CALL subqueries or comma-separated parts must cost O(n) in time and memory.

  python3 bench/python/clause_chains.py                    # every shape, every road
  python3 bench/python/clause_chains.py --only call --roads stream
  python3 bench/python/clause_chains.py --scale 0.5        # every n a half

Each shape is one statement of n clauses over one (:A)-[:R]->(:B). It runs
at n and at 4n, each in a fresh process, on each road (execute, stream,
transaction, profile), and the line shows for both the CPU time of the call,
the growth of the peak resident memory (VmHWM) during it, and the ratios of
the two lengths: near 4 when the cost is linear, near 16 when it is
quadratic. Building the graph is left out of both figures; parsing and
planning the statement are in them.

The machines are shared and noisy: read the ratios, not the absolute
times.
"""
from __future__ import annotations

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory_probe import PRELUDE, growth, run  # noqa: E402

# name: (statement builder source, n)
SHAPES = {
    "optional": ('"MATCH (a:A) " + "".join(f"OPTIONAL MATCH (a)-[:R]->(b{i}) " for i in range(n)) + "RETURN count(*) AS c"',
                 750),
    "call": ('"UNWIND [1] AS v " + "".join(f"CALL {{ WITH v RETURN v + {i} AS w{i} }} " for i in range(n)) + "RETURN count(*) AS c"',
             750),
    "comma": ('"MATCH " + ", ".join(f"(a{i}:A)" for i in range(n)) + " RETURN count(*) AS c"', 750),
}
ROADS = ("execute", "stream", "transaction", "profile")

CHILD = PRELUDE + r'''
import json, sys, time
from zelk_python import Database
builder, n, road = sys.argv[1], int(sys.argv[2]), sys.argv[3]
text = eval(builder, {"n": n})
db = Database()
db.execute("CREATE (:A)-[:R]->(:B)")
settle(); base = status()[0]; reset_peak()
start = time.process_time()
if road == "execute":
    rows = db.execute(text)["rows"]
elif road == "stream":
    rows = list(db.stream(text))
elif road == "transaction":
    rows = db.transaction([{"query": text}])[0]["rows"]
else:
    rows = db.profile(text)["metrics"]["total_rows"]
cpu = time.process_time() - start
peak = status()[1]
print(json.dumps({"cpu": cpu, "peak_kib": peak - base}))
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="comma-separated shape names")
    parser.add_argument("--roads", help="comma-separated roads")
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every n")
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose module is measured")
    args = parser.parse_args()
    names = args.only.split(",") if args.only else list(SHAPES)
    roads = args.roads.split(",") if args.roads else list(ROADS)
    print(f"{'shape':9} {'road':12} {'n':>6} {'cpu s':>8} {'peak MiB':>9} | {'4n':>6} {'cpu s':>8} "
          f"{'peak MiB':>9} | {'time x':>6} {'mem x':>6}")
    for name in names:
        builder, base_n = SHAPES[name]
        n = max(1, int(base_n * args.scale))
        for road in roads:
            small = run(args.python, CHILD, builder, n, road)
            large = run(args.python, CHILD, builder, 4 * n, road)
            if "error" in small or "error" in large:
                print(f"{name:9} {road:12} error: {small.get('error') or large.get('error')}")
                continue
            time_x, mem_x = growth(small, large)
            print(f"{name:9} {road:12} {n:6} {small['cpu']:8.3f} {small['peak_kib'] / 1024:9.1f} | "
                  f"{4 * n:6} {large['cpu']:8.3f} {large['peak_kib'] / 1024:9.1f} | "
                  f"{time_x:6.1f} {mem_x:6.1f}", flush=True)


if __name__ == "__main__":
    main()
