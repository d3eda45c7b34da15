#!/usr/bin/env python3
"""Variable-length hops along a chain, at 2,500, 10,000 and 20,000 hops:
the walks of n hops must cost O(n) in all, not the square of n.

  python3 bench/python/var_length_walks.py --base-python /path/to/python   # both builds, one table
  python3 bench/python/var_length_walks.py --only count,path_length --lengths 2500,10000
  python3 bench/python/var_length_walks.py --instructions --base-python /path/to/python

Each shape is one statement over the chain (:C {i: 0})-[:R {w: 1}]->...->
(:C {i: n}) whose variable-length step walks all n hops: a count in MATCH
(execute and stream), with a relationship-list variable nothing reads, a
path variable summed as length(p), undirected, incoming, under a property
map, from *0, followed by one more hop, the single shortest paths to every
node, and COUNT { }, EXISTS { } and a comprehension of the same walk. Every
length runs in a fresh process per interpreter; a cell is the least CPU
seconds of up to three calls (one when a call takes over a second), then
the ratio of the 10,000-hop figure to the 2,500-hop one: about 4 for a
linear cost, about 16 for a quadratic one. Building the chain, parsing and
planning are not counted.

--instructions counts instead, with callgrind, the instructions per row of
common short walks, `*1..3` from 200 start nodes of a random graph (2,000
nodes, 10,000 relationships), counted in a child that runs the statement 1
and 1 + k times: the difference over k times the rows. With --base-python
both builds run in the same invocation, for a before/after ratio.

Compare ratios rather than absolute times: other processes share the
machine, and below a few milliseconds noise decides the figures.
"""
from __future__ import annotations

import argparse
import json
import subprocess
import sys

CHAIN = ["CREATE INDEX FOR (c:C) ON (c.i)",
         "UNWIND range(0, $n) AS i CREATE (:C {i: i})",
         "UNWIND range(0, $n - 1) AS i MATCH (a:C {i: i}), (b:C {i: i + 1}) CREATE (a)-[:R {w: 1}]->(b)"]

# name: (statement over n, written @n; road)
SHAPES = {
    "count": ("MATCH (a:C {i: 0})-[:R*1..@n]->(b) RETURN count(*) AS c", "execute"),
    "count_stream": ("MATCH (a:C {i: 0})-[:R*1..@n]->(b) RETURN count(*) AS c", "stream"),
    "rel_list_unread": ("MATCH (a:C {i: 0})-[r:R*1..@n]->(b) RETURN count(*) AS c", "execute"),
    "path_length": ("MATCH p = (a:C {i: 0})-[:R*1..@n]->(b) RETURN sum(length(p)) AS c", "execute"),
    "path_length_stream": ("MATCH p = (a:C {i: 0})-[:R*1..@n]->(b) RETURN sum(length(p)) AS c", "stream"),
    "undirected": ("MATCH (a:C {i: 0})-[:R*1..@n]-(b) RETURN count(*) AS c", "execute"),
    "incoming": ("MATCH (a:C {i: @n})<-[:R*1..@n]-(b) RETURN count(*) AS c", "execute"),
    "rel_properties": ("MATCH (a:C {i: 0})-[:R*1..@n {w: 1}]->(b) RETURN count(*) AS c", "execute"),
    "from_zero": ("MATCH (a:C {i: 0})-[:R*0..@n]->(b) RETURN count(*) AS c", "execute"),
    "hop_after": ("MATCH (a:C {i: 0})-[:R*1..@n]->(b)-[:R]->(c) RETURN count(*) AS c", "execute"),
    "shortest": ("MATCH p = shortestPath((a:C {i: 0})-[:R*1..@n]->(b)) RETURN sum(length(p)) AS c", "execute"),
    "count_subquery": ("MATCH (a:C {i: 0}) RETURN COUNT { (a)-[:R*1..@n]->() } AS c", "execute"),
    "exists": ("MATCH (a:C {i: 0}) RETURN EXISTS { (a)-[:R*1..@n]->(z) WHERE z.i = @n } AS c", "execute"),
    "comprehension": ("MATCH (a:C {i: 0}) RETURN size([(a)-[:R*1..@n]->(z) | z.i]) AS c", "execute"),
}

CHILD = r'''
import json, sys, time
from zelk_python import Database
n, shapes, setup = int(sys.argv[1]), json.loads(sys.argv[2]), json.loads(sys.argv[3])
db = Database()
for statement in setup:
    db.execute(statement, {"n": n})
out = {}
for name, (text, road) in shapes.items():
    text = text.replace("@n", str(n))
    db.explain(text)  # the parse and the plan are not the walk
    cpus = []
    while len(cpus) < 3 and (not cpus or min(cpus) < 1.0):
        start = time.process_time()
        rows = db.execute(text)["rows"] if road == "execute" else list(db.stream(text))
        cpus.append(time.process_time() - start)
    out[name] = {"cpu": min(cpus), "rows": rows}
print(json.dumps(out))
'''

# Short walks on a random graph: per row instructions.
SMALL = {
    "count": "UNWIND range(0, 199) AS i MATCH (a:P {i: i})-[:R*1..3]->(b) RETURN count(*) AS c",
    "count_stream": "UNWIND range(0, 199) AS i MATCH (a:P {i: i})-[:R*1..3]->(b) RETURN count(*) AS c",
    "undirected": "UNWIND range(0, 199) AS i MATCH (a:P {i: i})-[:R*1..2]-(b) RETURN count(*) AS c",
    "rel_list": "UNWIND range(0, 199) AS i MATCH (a:P {i: i})-[r:R*1..3]->(b) RETURN sum(size(r)) AS c",
    "path_length": "UNWIND range(0, 199) AS i MATCH p = (a:P {i: i})-[:R*1..3]->(b) RETURN sum(length(p)) AS c",
    "hop_after": "UNWIND range(0, 199) AS i MATCH (a:P {i: i})-[:R*1..2]->(b)-[:R]->(c) RETURN count(*) AS c",
    "count_subquery": "UNWIND range(0, 199) AS i MATCH (a:P {i: i}) RETURN sum(COUNT { (a)-[:R*1..3]->() }) AS c",
}
SMALL_CHILD = r'''
import random, sys
from zelk_python import Database
text, road, times = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(7)
db = Database()
db.execute("CREATE INDEX FOR (p:P) ON (p.i)")
db.execute("UNWIND range(0, 1999) AS i CREATE (:P {i: i})")
edges = [[rng.randrange(2000), rng.randrange(2000)] for _ in range(10000)]
db.execute("UNWIND $e AS e MATCH (a:P {i: e[0]}), (b:P {i: e[1]}) CREATE (a)-[:R]->(b)", {"e": edges})
def once():
    return db.execute(text)["rows"] if road == "execute" else list(db.stream(text))
rows = once()
for _ in range(times):
    once()
print(rows[0]["c"])
'''
# The rows each small statement makes: the walks (or the relationships
# summed, for the shapes that sum per walk, counted by a twin).
ROW_COUNTS = {
    "rel_list": SMALL["count"],
    "path_length": SMALL["count"],
    "count_subquery": SMALL["count"],
}


def measure(python, n, names):
    shapes = {name: SHAPES[name] for name in names}
    done = subprocess.run([python, "-c", CHILD, str(n), json.dumps(shapes), json.dumps(CHAIN)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip()[-300:]}
    return json.loads(done.stdout)


def instructions(python, text, road, times):
    """Instructions of a child process that runs `text` once plus `times`
    times, counted by callgrind, and the statement's answer."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", python, "-c",
                           SMALL_CHILD, text, road, str(times)], capture_output=True, text=True, check=True)
    for line in done.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1]), int(done.stdout.split()[-1])
    raise RuntimeError("callgrind printed no instruction count")


def per_row(python, name, times):
    text = SMALL[name]
    road = "stream" if name.endswith("_stream") else "execute"
    more, _ = instructions(python, text, road, times)
    base, _ = instructions(python, text, road, 0)
    # The walks a statement makes, from the plain count over the same walks.
    rows = int(subprocess.run([python, "-c", SMALL_CHILD, ROW_COUNTS.get(name, text), "execute", "0"],
                              capture_output=True, text=True, check=True).stdout.split()[-1])
    return (more - base) / (times * rows), rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="comma-separated shape names")
    parser.add_argument("--lengths", default="2500,10000,20000", help="comma-separated hop counts")
    parser.add_argument("--python", default=sys.executable, help="the interpreter whose module is measured")
    parser.add_argument("--base-python", help="another build's interpreter, measured beside it")
    parser.add_argument("--instructions", action="store_true",
                        help="instructions per row of short walks on a random graph instead")
    parser.add_argument("--times", type=int, default=3, help="with --instructions: runs counted")
    args = parser.parse_args()
    pythons = [("this", args.python)] + ([("base", args.base_python)] if args.base_python else [])
    if args.instructions:
        names = args.only.split(",") if args.only else list(SMALL)
        print(f"{'statement':16} {'rows':>7} " + " ".join(f"{label + ' instr/row':>16}" for label, _ in pythons)
              + ("   this/base" if len(pythons) == 2 else ""))
        for name in names:
            figures = [per_row(python, name, args.times) for _, python in pythons]
            ratio = f"   {figures[0][0] / figures[1][0]:9.3f}" if len(figures) == 2 else ""
            print(f"{name:16} {figures[0][1]:7} " + " ".join(f"{f:16.1f}" for f, _ in figures) + ratio,
                  flush=True)
        return
    names = args.only.split(",") if args.only else list(SHAPES)
    lengths = [int(x) for x in args.lengths.split(",")]
    results = {(label, n): measure(python, n, names) for label, python in pythons for n in lengths}
    head = " ".join(f"{label + ' ' + str(n):>12}" for n in lengths for label, _ in pythons)
    growth = " ".join(f"{label + ' x':>8}" for label, _ in pythons)
    print(f"{'shape':20} {head} | {growth}   (x: {lengths[1]} over {lengths[0]} hops)")
    for name in names:
        cells, ratios = [], []
        for n in lengths:
            for label, _ in pythons:
                r = results[(label, n)]
                cells.append(f"{'error':>12}" if "error" in r else f"{r[name]['cpu']:12.3f}")
        for label, _ in pythons:
            small, large = results[(label, lengths[0])], results[(label, lengths[1])]
            if "error" in small or "error" in large:
                ratios.append(f"{'-':>8}")
            else:
                ratios.append(f"{large[name]['cpu'] / max(small[name]['cpu'], 1e-6):8.1f}")
        answers = {json.dumps(results[(label, n)][name]["rows"]) for label, _ in pythons for n in lengths[:1]
                   if "error" not in results[(label, n)]}
        agree = "" if len(answers) <= 1 else "   ANSWERS DIFFER"
        print(f"{name:20} {' '.join(cells)} | {' '.join(ratios)}{agree}", flush=True)
    for key, r in results.items():
        if "error" in r:
            print(f"{key}: {r['error']}")


if __name__ == "__main__":
    main()
