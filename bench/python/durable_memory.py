#!/usr/bin/env python3
"""Peak and held memory of the durable roads beside the graph's own memory,
each operation in a fresh process.

    python3 bench/python/durable_memory.py [--scale 1.0]
        [--python /path/to/python]   # another build's interpreter, for before/after
        [--only container ...]       # only these reads (log, container, file,
                                     # bytes, write), e.g. for a quick look

Two graphs: small records (400,000 nodes, each with an int, a string of
about 100 characters, a list of 10 to 16 ints and a float) and long lists
(200 nodes, each with a list of 100,000 ints). "The graph" is what the same
data takes when built in a `Database()` (resident growth once the build is
over). Each graph is written once as a log-only database
(`Database.open_wal(dir)`), as a database container (`Database("g",
{"database_dir": d})`, closed, so the container holds it as its snapshot
frame) and as a plain snapshot file; then each of these is read back in a
fresh process: the log reopened, the container opened, the snapshot loaded
from the file and from bytes (read into Python before the measure starts).
Reported for each: the peak resident growth over what the process held
just before (VmHWM - VmRSS after a reset), what it still holds afterwards
as a program sees it, and what of that is alive (once freed heap is
returned with malloc_trim), in MiB and as a multiple of the graph (whose
own figure is taken the same way). Targets: a peak of at most 2x the graph,
a hold of at most 1.3x.

Then a logged write beside the same write in memory: 2,000 nodes holding a
20,000-int list each, then `MATCH (n:S) SET n.l = n.l + [2]`, in a
`Database()` and in a `Database.open_wal` database. Target: the logged
write peaks at no more than 1.5x the write in memory.

`--scale` multiplies every node count (not the list lengths), so that
`--scale 0.05` runs in seconds.
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile

from memory_probe import PRELUDE, run

# The graphs, built by one statement per batch: (label, statement, nodes per
# batch, list length).
DATA = r"""
import gc, json, time
from zelk_python._native import Database
TEXT = "abcdefghij" * 10
GRAPHS = {
    "small": ("UNWIND range($a, $b) AS i CREATE (:N {i: i, s: $t + toString(i), "
              "l: [k IN range(0, 9 + i % 7) | i * 31 + k], f: i / 7.0})", 100000, 0),
    "lists": ("UNWIND range($a, $b) AS i CREATE (:L {l: range(i, i + $len - 1)})", 10, 100000),
    "write": ("UNWIND range($a, $b) AS i CREATE (:S {l: range(i, i + $len - 1)})", 100, 20000),
}
WRITE = "MATCH (n:S) SET n.l = n.l + [2]"

def build(db, graph, n):
    statement, step, length = GRAPHS[graph]
    for start in range(0, n, step):
        db.execute(statement, {"a": start, "b": min(n, start + step) - 1, "t": TEXT, "len": length})

def mib(kib):
    return kib / 1024
"""

# Writes graph `argv[1]` of `argv[2]` nodes as a snapshot file, a log
# directory and a container, under the folder `argv[3]`.
PREPARE = PRELUDE + DATA + r"""
graph, n, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
db = Database()
build(db, graph, n)
db.save_snapshot(folder + "/graph.snap")
db.close()
db = Database.open_wal(folder + "/log")
build(db, graph, n)
db.close()
db = Database("g", {"database_dir": folder + "/container"})
build(db, graph, n)
db.close()
print("{}")
"""

# One measured operation: argv[1] names it, argv[2] the graph, argv[3] its
# node count, argv[4] the folder PREPARE wrote.
MEASURE = PRELUDE + DATA + r"""
op, graph, n, folder = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
data = None
db = None
settle()
before = status()[0]
if op == "bytes":
    with open(folder + "/graph.snap", "rb") as f:
        data = f.read()
if op in ("file", "bytes", "build", "write memory"):
    db = Database()
elif op == "write log":
    db = Database.open_wal(folder + "/write-log")
if op.startswith("write"):
    build(db, graph, n)
settle()
base = status()[0]
reset_peak()
start = time.perf_counter()
if op == "build":
    build(db, graph, n)
elif op == "log":
    db = Database.open_wal(folder + "/log")
elif op == "container":
    db = Database("g", {"database_dir": folder + "/container"})
elif op == "file":
    db.load_snapshot(folder + "/graph.snap")
elif op == "bytes":
    db.load_snapshot(data)
else:
    db.execute(WRITE)
took = time.perf_counter() - start
peak = status()[1]
data = None
# What the process holds afterwards as a program sees it (the bytes read
# for a load are gone by now), then what is alive once freed heap is given
# back to the system.
gc.collect()
since = before if op == "bytes" else base
held = status()[0] - since
settle()
live = status()[0] - since
print(json.dumps({"peak_mib": mib(peak - base), "held_mib": mib(held), "live_mib": mib(live),
                  "seconds": took}))
"""

READS = (("log", "reopen the log"), ("container", "open the container"),
         ("file", "load snapshot file"), ("bytes", "load snapshot bytes"))


def measure(python, op, graph, n, folder):
    r = run(python, MEASURE, op, graph, n, folder)
    if "error" in r:
        print(f"  {op}: failed: {r['error']}", flush=True)
        return None
    return r


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--only", nargs="+", choices=[op for op, _ in READS] + ["write"],
                    help="run only these rows (the graph's own figure is always taken)")
    args = ap.parse_args()
    count = lambda n: max(1, round(n * args.scale))
    with tempfile.TemporaryDirectory() as tmp:
        for graph, n, title in (("small", count(400000), "small records"),
                                ("lists", count(200), "long lists")):
            folder = os.path.join(tmp, graph)
            os.mkdir(folder)
            built = measure(args.python, "build", graph, n, folder)
            if built is None:
                continue
            own = built["held_mib"]
            done = run(args.python, PREPARE, graph, n, folder)
            if "error" in done:
                print(f"{title}: preparing failed: {done['error']}", flush=True)
                continue
            snap = os.path.getsize(os.path.join(folder, "graph.snap")) / 2**20
            print(f"{title}, {n} nodes: the graph holds {own:.0f} MiB (built in {built['seconds']:.1f} s); "
                  f"snapshot file {snap:.0f} MiB", flush=True)
            for op, what in READS:
                if args.only and op not in args.only:
                    continue
                r = measure(args.python, op, graph, n, folder)
                if r is None:
                    continue
                print(f"  {what:20} peak +{r['peak_mib']:6.0f} MiB ({r['peak_mib'] / own:5.2f}x)  "
                      f"holds +{r['held_mib']:6.0f} MiB ({r['held_mib'] / own:5.2f}x)  "
                      f"live +{r['live_mib']:6.0f} MiB ({r['live_mib'] / own:5.2f}x)  "
                      f"{r['seconds']:6.2f} s", flush=True)
        print("targets: peak <= 2x the graph, holds <= 1.3x", flush=True)
        if args.only and "write" not in args.only:
            return

        n = count(2000)
        folder = os.path.join(tmp, "write")
        os.mkdir(folder)
        print(f"write over {n} nodes with 20000-int lists: MATCH (n:S) SET n.l = n.l + [2]", flush=True)
        peaks = {}
        for op in ("write memory", "write log"):
            r = measure(args.python, op, "write", n, folder)
            if r is None:
                continue
            peaks[op] = r["peak_mib"]
            print(f"  {op:20} peak +{r['peak_mib']:6.0f} MiB  holds +{r['held_mib']:6.0f} MiB  "
                  f"live +{r['live_mib']:6.0f} MiB  {r['seconds']:6.2f} s", flush=True)
        if len(peaks) == 2 and peaks["write memory"] > 0:
            print(f"  logged / in memory: {peaks['write log'] / peaks['write memory']:.2f}x (target <= 1.5x)",
                  flush=True)


if __name__ == "__main__":
    main()
