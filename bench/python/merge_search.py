#!/usr/bin/env python3
"""MERGE of a pattern with one bound node, over n and 4n rows: the cost per
row must not grow with what earlier rows made.

  python3 bench/python/merge_search.py                 # every form at 2,000 and 8,000 rows
  python3 bench/python/merge_search.py --only tail_bound --scale 2
  python3 bench/python/merge_search.py --python /work/base/.venv/bin/python

Each form loads n interfaces (:Interface {id}), each with a list of ports
[80, 443, id % 50 + 1000], then runs one statement that merges a Port and
the interface's EXPOSES relationship to it, in a fresh process per size.
Every row finds the same Port 80 (and 443), whose list of EXPOSES grows by
one per row: a search that walks that list makes the statement quadratic.

Forms:
  tail_bound   MATCH (i:Interface) MERGE (p:Port {port: 80})<-[:EXPOSES]-(i)
               (the unbound Port is written first, the bound interface last)
  head_bound   MATCH (i:Interface) MERGE (i)-[:EXPOSES]->(p:Port {port: 80})
  foreach      MATCH (i:Interface) FOREACH (portNo IN i.ports |
                 MERGE (port:Port {port: portNo})<-[:EXPOSES]-(i))
  both_bound   MATCH (p:Port {port: 80}) MATCH (i:Interface)
                 MERGE (p)<-[:EXPOSES]-(i)   (the Port is bound too)
  rerun        tail_bound run twice: the second run matches every row

The line shows for both sizes the CPU time of the statement and the growth
of the peak resident memory (VmHWM) during it (of the run of least CPU
time of --repeat), and their ratios: near 4
when the cost is linear, near 16 when it is quadratic. Loading the
interfaces is left out of both figures.

With --instructions it counts instead, under callgrind, the instructions
per row of everyday MERGE statements (the statement alone, 20,000 rows):
a node merged by key, and the relationship between two bound nodes made
and then matched; give --base-python to put another
build's figures beside them:

  python3 bench/python/merge_search.py --instructions --base-python /work/base/.venv/bin/python

The machines are shared and noisy: read the ratios, not the absolute
times.
"""
from __future__ import annotations

import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory_probe import PRELUDE, growth, run  # noqa: E402

TAIL = "MATCH (i:Interface) MERGE (p:Port {port: 80})<-[:EXPOSES]-(i)"
FORMS = {
    "tail_bound": ([], TAIL),
    "head_bound": ([], "MATCH (i:Interface) MERGE (i)-[:EXPOSES]->(p:Port {port: 80})"),
    "foreach": ([], "MATCH (i:Interface) FOREACH (portNo IN i.ports | "
                    "MERGE (port:Port {port: portNo})<-[:EXPOSES]-(i))"),
    "both_bound": (["CREATE (:Port {port: 80})"],
                   "MATCH (p:Port {port: 80}) MATCH (i:Interface) MERGE (p)<-[:EXPOSES]-(i)"),
    "rerun": ([TAIL], TAIL),
}

CHILD = PRELUDE + r'''
import json, sys, time
from zelk_python import Database
n, setup, text = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
db = Database()
db.execute("CREATE INDEX FOR (p:Port) ON (p.port)")
db.execute("UNWIND range(1, $n) AS k CREATE (:Interface {id: k, ports: [80, 443, k % 50 + 1000]})",
           {"n": n})
for statement in setup:
    db.execute(statement)
settle(); base = status()[0]; reset_peak()
start = time.process_time()
db.execute(text)
cpu = time.process_time() - start
peak = status()[1]
rels = db.execute("MATCH ()-[r:EXPOSES]->() RETURN count(r) AS c")["rows"][0]["c"]
print(json.dumps({"cpu": cpu, "peak_kib": peak - base, "rels": rels}))
'''


# name: (setup statements, the statement counted); every row is one MERGE.
EVERYDAY = {
    "node_by_key": ([], "UNWIND range(1, $n) AS i MERGE (:P {id: i})"),
    "rel_made": (["CREATE INDEX FOR (p:P) ON (p.id)", "UNWIND range(1, $n + 1) AS i CREATE (:P {id: i})"],
                 "UNWIND range(1, $n) AS i MATCH (a:P {id: i}), (b:P {id: i + 1}) MERGE (a)-[:R]->(b)"),
    "rel_matched": (["CREATE INDEX FOR (p:P) ON (p.id)", "UNWIND range(1, $n + 1) AS i CREATE (:P {id: i})",
                     "UNWIND range(1, $n) AS i MATCH (a:P {id: i}), (b:P {id: i + 1}) CREATE (a)-[:R]->(b)"],
                    "UNWIND range(1, $n) AS i MATCH (a:P {id: i}), (b:P {id: i + 1}) MERGE (a)-[:R]->(b)"),
}

COUNTED = r'''
import json, os, subprocess, sys
from zelk_python import Database
n, setup, text = int(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
db = Database()
for statement in setup:
    db.execute(statement, {"n": n})
def instrument(state):
    subprocess.run(["callgrind_control", "-i", state, str(os.getpid())], check=True,
                   stdout=subprocess.DEVNULL)
instrument("on")
db.execute(text, {"n": n})
instrument("off")
'''


def instructions(python, n, setup, text):
    """The instructions callgrind counts in the statement alone."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=/dev/null",
                           python, "-c", COUNTED, str(n), json.dumps(setup), text],
                          capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if done.returncode != 0 or not found:
        raise RuntimeError(done.stderr.strip()[-300:])
    return int(found.group(1))


def count_everyday(args):
    n = 20000
    builds = [("this", args.python)] + ([("base", args.base_python)] if args.base_python else [])
    print(f"{'statement':12} " + " ".join(f"{name + ' instr/row':>16}" for name, _ in builds)
          + ("   this/base" if args.base_python else ""))
    for name, (setup, text) in EVERYDAY.items():
        per_row = [instructions(python, n, setup, text) / n for _, python in builds]
        ratio = f"   {per_row[0] / per_row[1]:9.3f}" if len(per_row) == 2 else ""
        print(f"{name:12} " + " ".join(f"{v:16.0f}" for v in per_row) + ratio, flush=True)


def best(args, n, setup, text):
    """The run of least CPU time of --repeat fresh processes."""
    runs = [run(args.python, CHILD, n, json.dumps(setup), text) for _ in range(args.repeat)]
    failed = [r for r in runs if "error" in r]
    return failed[0] if failed else min(runs, key=lambda r: r["cpu"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="comma-separated form names")
    parser.add_argument("--rows", type=int, default=2000, help="n (the larger size is 4n)")
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies n")
    parser.add_argument("--repeat", type=int, default=3, help="fresh processes per size (the least CPU time counts)")
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose module is measured")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions per row of everyday MERGE statements (see above)")
    parser.add_argument("--base-python", help="with --instructions: another build to count beside")
    args = parser.parse_args()
    if args.instructions:
        count_everyday(args)
        return
    names = args.only.split(",") if args.only else list(FORMS)
    n = max(1, int(args.rows * args.scale))
    print(f"{'form':11} {'n':>6} {'cpu s':>8} {'peak MiB':>9} | {'4n':>6} {'cpu s':>8} {'peak MiB':>9} "
          f"| {'time x':>6} {'mem x':>6}")
    for name in names:
        setup, text = FORMS[name]
        small, large = (best(args, k, setup, text) for k in (n, 4 * n))
        if "error" in small or "error" in large:
            print(f"{name:11} error: {small.get('error') or large.get('error')}")
            continue

        time_ratio, mem_ratio = growth(small, large)
        sizes = [f"{k:6} {m['cpu']:8.3f} {m['peak_kib'] / 1024:9.1f}" for m, k in ((small, n), (large, 4 * n))]
        print(f"{name:11} {sizes[0]} | {sizes[1]} | {time_ratio:6.1f} {mem_ratio:6.1f}", flush=True)


if __name__ == "__main__":
    main()
