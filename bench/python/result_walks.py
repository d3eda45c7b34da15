#!/usr/bin/env python3
"""The walks every result row gets before it reaches Python (hydration and
the nesting measure), at n and 4n, on each interpreter given, in one run.

    python3 bench/python/result_walks.py [--rows 4000] [--levels 2000]
        [--python /path/to/python ...]   # other builds' interpreters

Two workloads, in a child process per interpreter:
  rows     `MATCH (p:P) RETURN [p.k, [p.name, {a: [1, 2, {b: p.k}]}]] AS v`
           (and `RETURN p AS v`) over n and 4n nodes: microseconds of the
           calling thread's CPU per row, best of 5, conversion included
           (4n stays below the 20,000 rows where reads go parallel);
  doubled  `profile` of a value built by doubling, [a, a] at each of n and
           4n levels (2^n paths over n + 1 lists; profile hydrates and
           measures the row but converts nothing), around a number and
           around a node: milliseconds per statement, best of 5. A build
           whose walks follow every path never ends here: each child has a
           timeout, reported as "timeout".
"""
from __future__ import annotations

import argparse, json, subprocess, sys

CHILD = r"""
import json, sys, time
from zelk_python import Database
workload, n = sys.argv[1], int(sys.argv[2])

def best(run, times=5):
    out = []
    for _ in range(times):
        c = time.thread_time()
        run()
        out.append(time.thread_time() - c)
    return min(out)

db = Database()
if workload.startswith("rows"):
    db.execute("UNWIND range(1, $n) AS i CREATE (:P {k: i, name: 'n' + toString(i)})", {"n": n})
    q = {"rows nested": "MATCH (p:P) RETURN [p.k, [p.name, {a: [1, 2, {b: p.k}]}]] AS v",
         "rows node": "MATCH (p:P) RETURN p AS v"}[workload]
    print(best(lambda: db.execute(q)) / n * 1e6)
else:
    db.execute("CREATE (:N {k: 1})")
    leaf = {"doubled number": "[1]", "doubled node": "[n]"}[workload]
    q = f"MATCH (n:N) RETURN reduce(a = {leaf}, i IN range(1, {n}) | [a, a]) AS v"
    print(best(lambda: db.profile(q)) * 1e3)
"""

WORKLOADS = (("rows nested", "rows", "us/row"), ("rows node", "rows", "us/row"),
             ("doubled number", "levels", "ms"), ("doubled node", "levels", "ms"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=4000)
    ap.add_argument("--levels", type=int, default=2000)
    ap.add_argument("--python", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=60)
    args = ap.parse_args()
    pythons = [sys.executable] + args.python
    print(f"{'workload':24}" + "".join(f"{py[-40:]:>42}" for py in pythons))
    for name, size, unit in WORKLOADS:
        base = getattr(args, size)
        for n in (base, 4 * base):
            cells = []
            for py in pythons:
                try:
                    done = subprocess.run([py, "-c", CHILD, name, str(n)], capture_output=True, text=True,
                                          timeout=args.timeout, check=True)
                    cells.append(f"{float(done.stdout.split()[-1]):.3f} {unit}")
                except subprocess.TimeoutExpired:
                    cells.append(f"timeout ({args.timeout:g} s)")
            print(f"{name + ' ' + str(n):24}" + "".join(f"{c:>42}" for c in cells), flush=True)


if __name__ == "__main__":
    main()
