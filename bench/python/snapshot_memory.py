#!/usr/bin/env python3
"""Peak memory of saving and loading snapshots beside the graph's own memory,
each operation in a fresh process.

    python3 bench/python/snapshot_memory.py [--nodes 200000]
        [--python /path/to/python]   # another build's interpreter, for before/after

The graph: `--nodes` nodes, each with a string of about 100 characters, a
list of 10 to 16 integers and a float (the issue's scale is 2,000,000). It
is built once and saved as a plain snapshot file; every measuring process
loads that file first (its resident growth is the graph's memory), then
returns freed heap to the system (malloc_trim), resets its peak
(/proc/self/clear_refs) and runs one operation: save to a
file or to bytes, load from a file or from bytes (read into Python before
the measure starts), plain, gzip or encrypted with a raw key. Reported: the
operation's peak resident growth over what the process held just before it
(VmHWM - VmRSS), in MiB and as a multiple of the graph's memory, and the
wall time. Saving to a file should peak at no more than 1x, loading from a
file at no more than 2x (the graph itself counted); saving to bytes adds
the bytes returned. Two more loads read the plain file into a database
opened with `Database.open_wal`: one whose log records the loaded graph
as one commit (`log`), one that checkpoints it to a snapshot file
(`checkpoint`).
"""
from __future__ import annotations

import argparse, os, subprocess, sys, tempfile

from memory_probe import PRELUDE, run

BUILD = r"""
import sys
from zelk_python._native import Database
n = int(sys.argv[2])
db = Database()
text = "abcdefghij" * 10
step = 100000
for start in range(0, n, step):
    db.execute(
        "UNWIND range($a, $b) AS i "
        "CREATE (:N {s: $t + toString(i), l: [k IN range(0, 9 + i % 7) | i * 31 + k], f: i / 7.0})",
        {"a": start, "b": min(n, start + step) - 1, "t": text})
db.save_snapshot(sys.argv[1])
"""

CHILD = PRELUDE + r"""
import json, os, time
from zelk_python._native import Database
RAW_KEY = {"type": "raw_key", "keyId": "k", "key": list(range(32))}
OPTIONS = {"plain": {}, "gzip": {"compression": "gzip"}, "encrypted": {"encryption": RAW_KEY}}

op, kind, plain_path, variant_path, out_path = sys.argv[1:6]
if op == "load" and kind == "log":
    # A database whose log records the loaded graph as one commit.
    db = Database.open_wal(out_path + ".log")
elif op == "load" and kind == "checkpoint":
    # A database that checkpoints the loaded graph to a snapshot file.
    db = Database.open_wal(out_path + ".log", {"snapshot_dir": out_path + ".snapshots"})
else:
    db = Database()
settle()
before_graph, _ = status()
graph_kib = 0
if op == "save":
    db.load_snapshot(plain_path)
    settle()
    graph_kib = status()[0] - before_graph
data = None
settle()
before_data, _ = status()
if op == "load" and kind == "bytes":
    with open(variant_path, "rb") as f:
        data = f.read()
settle()
base, _ = status()
reset_peak()
start = time.perf_counter()
if op == "save":
    if kind == "file":
        db.save_snapshot(out_path, options=OPTIONS[sys.argv[6]])
    else:
        result = db.save_snapshot(options=OPTIONS[sys.argv[6]])
        returned = len(result)
else:
    creds = RAW_KEY if sys.argv[6] == "encrypted" else None
    db.load_snapshot(data if data is not None else variant_path, options=creds)
took = time.perf_counter() - start
now, peak = status()
if op == "load":
    del data
    settle()
    graph_kib = status()[0] - before_data
print(json.dumps({"graph_mib": graph_kib / 1024, "peak_mib": (peak - base) / 1024, "seconds": took,
                  "returned_mib": (returned / 2**20) if op == "save" and kind == "bytes" else 0}))
"""


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=200000)
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "plain.snap")
        subprocess.run([args.python, "-c", BUILD, plain, str(args.nodes)], check=True)
        # The load inputs, each written by the build measured.
        variants = {}
        for variant in ("plain", "gzip", "encrypted"):
            path = os.path.join(tmp, variant + ".snap")
            run(args.python, CHILD, "save", "file", plain, "", path, variant)
            variants[variant] = path
        print(f"{args.nodes} nodes; plain snapshot {os.path.getsize(plain) / 2**20:.0f} MiB, "
              f"gzip {os.path.getsize(variants['gzip']) / 2**20:.0f} MiB", flush=True)
        for op in ("save", "load"):
            kinds = ("file", "bytes") if op == "save" else ("file", "bytes", "log", "checkpoint")
            for kind in kinds:
                for variant in ("plain", "gzip", "encrypted") if kind in ("file", "bytes") else ("plain",):
                    out = os.path.join(tmp, f"out-{op}-{kind}-{variant}")
                    r = run(args.python, CHILD, op, kind, plain, variants[variant], out, variant)
                    if "error" in r:
                        print(f"{op:4} {kind:10} {variant:9} failed: {r['error']}", flush=True)
                        continue
                    extra = f", bytes returned {r['returned_mib']:.0f} MiB" if r["returned_mib"] else ""
                    if kind in ("log", "checkpoint"):
                        # What the database keeps beside the graph (log
                        # buffers) is not the graph: the ratio is to the
                        # graph a plain load holds.
                        extra += f", holds {r['graph_mib']:.0f} MiB after"
                        r["graph_mib"] = graph_mib
                    else:
                        graph_mib = r["graph_mib"]
                    ratio = r["peak_mib"] / r["graph_mib"] if r["graph_mib"] else float("nan")
                    print(f"{op:4} {kind:10} {variant:9} graph {r['graph_mib']:7.0f} MiB  "
                          f"peak +{r['peak_mib']:7.0f} MiB ({ratio:4.2f}x)  {r['seconds']:6.2f} s{extra}",
                          flush=True)


if __name__ == "__main__":
    main()
