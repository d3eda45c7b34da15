#!/usr/bin/env python3
"""Long statements at two lengths: the cost of each step must follow the
statement's length, not its square.

  python3 bench/python/long_statements.py                  # every shape at n and 4n
  python3 bench/python/long_statements.py --only hops,explain_hops
  python3 bench/python/long_statements.py --scale 0.25     # every n a quarter

Each shape is one statement that grows by one element per step (a column,
a map entry, a UNION branch, a WITH, a hop, a list element, a clause, ...).
It runs at n and at 4n, each in a fresh process, and the line shows for
both the CPU time of the call, the growth of the peak resident memory
(VmHWM) during it, that growth per element, and the ratios of the two
lengths: near 4 when the cost is linear, near 16 when it is quadratic.
Setup (the chain graph of the hop shapes) is left out of both figures.

The machines are shared and noisy: read the ratios, not the absolute
times; sizes below a few tens of milliseconds are dominated by noise.
"""
from __future__ import annotations

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory_probe import PRELUDE, run  # noqa: E402

# name: (statement builder source, n, road, setup source)
#   road: "execute" runs the statement, "explain" explains it.
#   setup: statements run before the measure, with {"n": n}.
CHAIN = ["CREATE INDEX FOR (c:C) ON (c.i)",
         "UNWIND range(0, $n) AS i CREATE (:C {i: i})",
         "UNWIND range(0, $n - 1) AS i MATCH (a:C {i: i}), (b:C {i: i + 1}) CREATE (a)-[:R]->(b)"]
SHAPES = {
    "columns": ('"RETURN " + ", ".join(f"{i} AS c{i}" for i in range(n))', 10000, "execute", None),
    "columns_ordered": ('"UNWIND [1, 2] AS x RETURN " + ", ".join(f"x + {i} AS c{i}" for i in range(n)) + " ORDER BY c0"',
                        5000, "execute", None),
    "columns_grouped": ('"UNWIND [1, 2] AS x RETURN " + ", ".join(f"x + {i} AS c{i}" for i in range(n)) + ", count(*) + 1 AS n"',
                        5000, "execute", None),
    "aggregates": ('"UNWIND [1, 2] AS x RETURN " + ", ".join(f"sum(x + {i}) AS s{i}" for i in range(n))', 5000, "execute", None),
    "aggregates_ordered": ('"UNWIND [1, 2] AS x RETURN " + ", ".join(f"sum(x + {i}) AS s{i}" for i in range(n)) + " ORDER BY " + ", ".join(f"sum(x + {i})" for i in range(n))',
                           5000, "execute", None),
    "distinct_ordered": ('"UNWIND [1, 2] AS x RETURN DISTINCT " + ", ".join(f"x + {i} AS k{i}" for i in range(n)) + " ORDER BY " + ", ".join(f"x + {i}" for i in range(n))',
                         5000, "execute", None),
    "with_columns": ('"WITH " + ", ".join(f"{i} AS c{i}" for i in range(n)) + " RETURN c0"', 10000, "execute", None),
    "map": ('"RETURN size(keys({" + ", ".join(f"k{i}: {i}" for i in range(n)) + "})) AS c"', 40000, "execute", None),
    "list": ('"RETURN size([" + ", ".join(str(i) for i in range(n)) + "]) AS c"', 200000, "execute", None),
    "string_list": ('"RETURN size([" + ", ".join("\'s" + str(i) + "\'" for i in range(n)) + "]) AS c"', 100000, "execute", None),
    "in_list": ('"UNWIND [1] AS x RETURN x IN [" + ", ".join(str(i) for i in range(n)) + "] AS c"', 100000, "execute", None),
    "pair_lists": ('"RETURN size([" + ", ".join(f"[{i}, {i + 1}]" for i in range(n)) + "]) AS c"', 50000, "execute", None),
    "arguments": ('"RETURN coalesce(" + ", ".join(str(i) for i in range(n)) + ") AS c"', 20000, "execute", None),
    "case": ('"RETURN CASE " + " ".join(f"WHEN {i} = -1 THEN {i}" for i in range(n)) + " ELSE 0 END AS c"',
             10000, "execute", None),
    "parameters": ('"RETURN size([" + ", ".join(f"$p{i}" for i in range(n)) + "]) AS c"', 10000, "execute", None),
    "union_all": ('" UNION ALL ".join(f"RETURN {i} AS c" for i in range(n))', 1000, "execute", None),
    "union": ('" UNION ".join(f"RETURN {i} AS c" for i in range(n))', 1000, "execute", None),
    "with_chain": ('"WITH 0 AS v " + "WITH v + 1 AS v " * n + "RETURN v"', 1000, "execute", None),
    "unwind_chain": ('" ".join(f"UNWIND [1] AS x{i}" for i in range(n)) + " RETURN count(*) AS c"', 2000, "execute", None),
    "set_chain": ('"CREATE (a:A) " + " ".join(f"SET a.p{i} = {i}" for i in range(n))', 1000, "execute", None),
    "set_items": ('"CREATE (a:A) SET " + ", ".join(f"a.p{i} = {i}" for i in range(n))', 5000, "execute", None),
    "create_parts": ('"CREATE " + ", ".join(f"(:P {{i: {i}}})" for i in range(n))', 2500, "execute", None),
    "match_parts": ('"MATCH " + ", ".join(f"(a{i}:Missing)" for i in range(n)) + " RETURN count(*) AS c"', 500, "execute", None),
    "hops": ('"MATCH (a:C {i: 0})" + "-[:R]->()" * n + " RETURN count(*) AS c"', 1000, "execute", CHAIN),
    "explain_hops": ('"MATCH (a:C {i: 0})" + "-[:R]->()" * n + " RETURN count(*) AS c"', 2000, "explain", None),
    "order_items": ('"UNWIND [1, 2] AS x RETURN x ORDER BY " + ", ".join(f"x + {i}" for i in range(n))', 5000, "execute", None),
    "limit_chain": ('"WITH 0 AS v " + "WITH v + 1 AS v LIMIT 1 " * n + "RETURN v"', 500, "execute", None),
    "order_chain": ('"WITH 0 AS v " + "WITH v + 1 AS v ORDER BY v " * n + "RETURN v"', 500, "execute", None),
    "optional_chain": ('"MATCH (a:C {i: 0}) " + " ".join(f"OPTIONAL MATCH (a)-[:R{i}]->(b{i})" for i in range(n)) + " RETURN count(*) AS c"',
                       1000, "execute", CHAIN),
    "call_chain": ('"WITH 1 AS v " + " ".join("CALL { WITH v RETURN v + 1 AS w } WITH w AS v" for i in range(n)) + " RETURN v"',
                   250, "execute", None),
    "merge_chain": ('" ".join(f"MERGE (a{i}:M {{i: {i}}})" for i in range(n))', 500, "execute", None),
    "foreach_body": ('"FOREACH (x IN [1] | " + " ".join(f"CREATE (:F {{i: {i}}})" for i in range(n)) + ")"', 2500, "execute", None),
    "where_hops": ('"MATCH (a:C {i: 0})" + "".join(f"-[r{i}:R]->()" for i in range(n)) + " WHERE " + " AND ".join(f"r{i}.w IS NULL" for i in range(n)) + " RETURN count(*) AS c"',
                   250, "execute", CHAIN),
}

CHILD = PRELUDE + r'''
import json, sys, time
from zelk_python import Database
builder, n, road, setup = sys.argv[1], int(sys.argv[2]), sys.argv[3], json.loads(sys.argv[4])
text = eval(builder, {"n": n})
params = {f"p{i}": i for i in range(n)} if "$p0" in text else {}
db = Database()
for statement in setup:
    db.execute(statement, {"n": n})
settle(); base = status()[0]; reset_peak()
start = time.process_time()
if road == "explain":
    db.explain(text)
else:
    db.execute(text, params)
cpu = time.process_time() - start
peak = status()[1]
print(json.dumps({"cpu": cpu, "peak_kib": peak - base, "bytes": len(text)}))
'''


def measure(python, name, n):
    builder, _, road, setup = SHAPES[name]
    return run(python, CHILD, builder, n, road, json.dumps(setup or []))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="comma-separated shape names")
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every n")
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose module is measured")
    parser.add_argument("--json", action="store_true", help="one JSON object per shape")
    args = parser.parse_args()
    names = args.only.split(",") if args.only else list(SHAPES)
    print(f"{'shape':16} {'n':>7} {'cpu s':>8} {'peak MiB':>9} {'B/elem':>7} | {'4n':>7} {'cpu s':>8} "
          f"{'peak MiB':>9} {'B/elem':>7} | {'time x':>6} {'mem x':>6}")
    for name in names:
        n = max(1, int(SHAPES[name][1] * args.scale))
        small = measure(args.python, name, n)
        large = measure(args.python, name, 4 * n)
        if "error" in small or "error" in large:
            print(f"{name:16} error: {small.get('error') or large.get('error')}")
            continue
        if args.json:
            print(json.dumps({"shape": name, "n": n, "small": small, "large": large}))
            continue
        def cols(m, k):
            return (f"{k:7} {m['cpu']:8.3f} {m['peak_kib'] / 1024:9.1f} "
                    f"{m['peak_kib'] * 1024 / k:7.0f}")
        time_ratio = large["cpu"] / small["cpu"] if small["cpu"] > 0 else float("nan")
        mem_ratio = large["peak_kib"] / small["peak_kib"] if small["peak_kib"] > 0 else float("nan")
        print(f"{name:16} {cols(small, n)} | {cols(large, 4 * n)} | {time_ratio:6.1f} {mem_ratio:6.1f}",
              flush=True)


if __name__ == "__main__":
    main()
