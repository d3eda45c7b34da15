#!/usr/bin/env python3
"""Wide property maps, many distinct property keys and many labels, at n and 4n.

  python3 bench/python/wide_maps_keys.py                 # every shape, n and 4n
  python3 bench/python/wide_maps_keys.py --only keys     # shapes whose name holds "keys"
  python3 bench/python/wide_maps_keys.py --scale 0.25    # every size times 0.25

Each shape runs in a fresh process at a size n and at 4n and prints the
seconds its timed step took, the peak resident memory the process gained
during it, and the ratios 4n/n of both. A cost that grows with the work
gives a time ratio near 4; a step whose cost depends on what is already
there (a sorted insert per key, a copy of a growing dictionary per new name,
a record rewritten once per key) gives 16 or more.

Shapes:
  set_replace      one node, SET x = $m with n keys (after SET x = $m once
                   with other keys, so both the removals and the sets count)
  set_merge        one node, SET x += $m with n keys, n/2 of them already held
  set_merge_rel    the same on a relationship
  create_map_param CREATE (x:N $m) with n keys
  create_map_text  CREATE (x:N {k0: 0, ...}) with n keys written in the text
                   (its parse and lowering are measured with it)
  keys_write       UNWIND $rows AS r CREATE (x:N) SET x = r, one distinct key
                   per row, in a write-ahead-logged directory
  keys_reopen_wal  Database.open_wal of that directory
  keys_reopen_file reopening a named database written the same way
  keys_snapshot    load_snapshot of a snapshot of that graph
  keys_per_transaction  n transactions each creating a node with a key new
                   to a graph that already holds n distinct keys (each
                   transaction works on a copy whose dictionary it extends)
  labels_create    CREATE (x:L0:...:Ln)
  labels_match     MATCH (x:L0:...:Ln) RETURN count(*) over one such node
  labels_set       SET x:L0:...:Ln on one node

The machines are shared and noisy: read the ratios, not the absolute times.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# (name, n): n is the smaller size; the larger is 4n.
SHAPES = [
    ("set_replace", 25000),
    ("set_merge", 25000),
    ("set_merge_rel", 25000),
    ("create_map_param", 25000),
    ("create_map_text", 25000),
    ("keys_write", 50000),
    ("keys_reopen_wal", 50000),
    ("keys_reopen_file", 50000),
    ("keys_snapshot", 50000),
    ("keys_per_transaction", 5000),
    ("labels_create", 7500),
    ("labels_match", 7500),
    ("labels_set", 7500),
]

CHILD = r'''
import json, os, resource, sys, time
from zelk_python import Database

shape, n, workdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def keyed_rows():
    return [{"key%d" % i: i} for i in range(n)]


def fill_keys(db):
    db.execute("UNWIND $rows AS r CREATE (x:N) SET x = r", {"rows": keyed_rows()})


def prepare():
    """Everything before the timed step; returns the step as a function."""
    if shape == "set_replace":
        db = Database()
        db.execute("CREATE (:N)")
        db.execute("MATCH (x:N) SET x = $m", {"m": {"old%d" % i: i for i in range(n)}})
        m = {"k%d" % i: i for i in range(n)}
        return lambda: db.execute("MATCH (x:N) SET x = $m", {"m": m})
    if shape in ("set_merge", "set_merge_rel"):
        db = Database()
        db.execute("CREATE (:N)-[:R]->(:N)")
        target = "MATCH (x:N)-[]->() " if shape == "set_merge" else "MATCH ()-[x:R]->() "
        db.execute(target + "SET x = $m", {"m": {"k%d" % i: -i for i in range(0, 2 * n, 4)}})
        m = {"k%d" % i: i for i in range(0, n)}
        return lambda: db.execute(target + "SET x += $m", {"m": m})
    if shape == "create_map_param":
        db = Database()
        m = {"k%d" % i: i for i in range(n)}
        return lambda: db.execute("CREATE (x:N $m)", {"m": m})
    if shape == "create_map_text":
        db = Database()
        text = "CREATE (x:N {" + ", ".join("k%d: %d" % (i, i) for i in range(n)) + "})"
        return lambda: db.execute(text)
    if shape == "keys_write":
        db = Database.open_wal(os.path.join(workdir, "wal"))
        rows = keyed_rows()

        def step():
            db.execute("UNWIND $rows AS r CREATE (x:N) SET x = r", {"rows": rows})
            db.close()
        return step
    if shape == "keys_reopen_wal":
        path = os.path.join(workdir, "wal")
        db = Database.open_wal(path)
        fill_keys(db)
        db.close()
        return lambda: Database.open_wal(path).close()
    if shape == "keys_reopen_file":
        db = Database("keys", {"database_dir": workdir})
        fill_keys(db)
        db.close()
        return lambda: Database("keys", {"database_dir": workdir}).close()
    if shape == "keys_snapshot":
        db = Database()
        fill_keys(db)
        data = db.save_snapshot()
        db.close()
        return lambda: Database().load_snapshot(data)
    if shape == "keys_per_transaction":
        db = Database()
        fill_keys(db)
        statements = [[{"query": "CREATE (:T {`t%d`: %d})" % (i, i)}] for i in range(n)]

        def step():
            for statement in statements:
                db.transaction(statement)
        return step
    labels = ":".join("L%d" % i for i in range(n))
    if shape == "labels_create":
        db = Database()
        return lambda: db.execute("CREATE (x:" + labels + ")")
    if shape == "labels_match":
        db = Database()
        db.execute("CREATE (x:" + labels + ")")
        return lambda: db.execute("MATCH (x:" + labels + ") RETURN count(*) AS c")
    if shape == "labels_set":
        db = Database()
        db.execute("CREATE (:N)")
        return lambda: db.execute("MATCH (x:N) SET x:" + labels)
    raise SystemExit("unknown shape " + shape)


step = prepare()
before = rss_kib()
start = time.perf_counter()
step()
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "peak_mib": max(0, peak_kib() - before) / 1024}))
'''


def run(shape, n):
    with tempfile.TemporaryDirectory() as workdir:
        out = subprocess.run([sys.executable, "-c", CHILD, shape, str(n), workdir],
                             check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default="", help="run the shapes whose name holds this text")
    parser.add_argument("--scale", type=float, default=1.0, help="multiply every size by this")
    args = parser.parse_args()
    print(f"{'shape':18} {'n':>8} {'s(n)':>9} {'s(4n)':>9} {'ratio':>6} "
          f"{'MiB(n)':>8} {'MiB(4n)':>8} {'ratio':>6}")
    for shape, n in SHAPES:
        if args.only not in shape:
            continue
        n = max(1, int(n * args.scale))
        small, large = run(shape, n), run(shape, 4 * n)
        t_ratio = large["seconds"] / max(small["seconds"], 1e-9)
        m_ratio = large["peak_mib"] / small["peak_mib"] if small["peak_mib"] > 0.5 else float("nan")
        print(f"{shape:18} {n:>8} {small['seconds']:9.3f} {large['seconds']:9.3f} {t_ratio:6.1f} "
              f"{small['peak_mib']:8.1f} {large['peak_mib']:8.1f} {m_ratio:6.1f}", flush=True)


if __name__ == "__main__":
    main()
