#!/usr/bin/env python3
"""What the upkeep of an HNSW vector index costs a write, and what building
an index over existing vectors costs, for one build or several side by side.

  python3 bench/python/hnsw_upkeep.py                                # this interpreter's module
  python3 bench/python/hnsw_upkeep.py --python old=<old build>/bin/python \\
      --python main=<main>/bin/python --python new=.venv/bin/python
  python3 bench/python/hnsw_upkeep.py --build-n 20000 --only build   # a quick build

Writes: `--n` vectors (default 20,000) of 16 FLOAT32 coordinates under a
cosine HNSW index with m 16 and ef_construction 100, in memory, the nodes
found by an equality index on `id`. The first n - `--writes` are created and
indexed by CREATE VECTOR INDEX; then `--writes` single CREATEs of a new
node, `--writes` replacements (`MATCH (n:I {id: $id}) SET n.e = CAST($e AS
VECTOR<FLOAT32>(16))`) of random nodes and `--writes` removals (`REMOVE
n.e`) are timed one statement at a time. Prints the median milliseconds per
statement, the process CPU seconds of each phase, and recall@10 of 100
queries against the exact answer (ORDER BY vector.similarity).

With `--in-place` each kind of write runs as one transaction of its
`--writes` statements instead: after its first writes the transaction's
graph holds the index alone, so the upkeep changes the lists in place, not
copies of them (the copy path is what single statements take). Shown is the
mean of a statement (the transaction's CPU time over its statements), as a
transaction's statements cannot be timed one by one.

Build: `--build-n` nodes (default 100,000) holding 128-coordinate vectors,
then CREATE VECTOR INDEX (cosine, m 30, ef_construction 200) timed until
the index answers a query: wall seconds and the process CPU seconds (every
worker thread's). A build whose wall time grows while its CPU time does not
does work on one thread that the workers could share.

Each measurement runs in a fresh process of the interpreter named; the
builds take turns, round by round (`--rounds`), and the median round is
shown with each figure's ratio to the first build named. The machines are
shared and noisy: compare figures from one run.
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

WRITE_DIM = 16
BUILD_DIM = 128


def vector_index(name, dim, m, ef_construction):
    return (f"CREATE VECTOR INDEX {name} FOR (n:I) ON (n.e) OPTIONS {{indexConfig: {{"
            f"`vector.dimensions`: {dim}, `vector.similarity_function`: 'cosine', "
            f"`vector.indexProvider`: 'hnsw', `vector.hnsw.m`: {m}, "
            f"`vector.hnsw.ef_construction`: {ef_construction}}}}}")


def random_vector(rnd, dim):
    return [rnd.random() - 0.5 for _ in range(dim)]


def load(db, rnd, first, count, dim):
    """Creates nodes first .. first+count-1 of label I with random vectors."""
    batch = 5000
    for start in range(first, first + count, batch):
        rows = [{"id": i, "e": random_vector(rnd, dim)} for i in range(start, min(start + batch, first + count))]
        db.execute(f"UNWIND $rows AS r CREATE (:I {{id: r.id, e: CAST(r.e AS VECTOR<FLOAT32>({dim}))}})",
                   {"rows": rows})


def recall_at_10(db, rnd, dim, queries):
    """Recall@10 of the index against the exact ranking."""
    hits = 0
    for _ in range(queries):
        q = random_vector(rnd, dim)
        approx = db.execute("CALL db.index.vector.queryNodes('vi', 10, $q) YIELD node RETURN node.id AS id",
                            {"q": q})["rows"]
        exact = db.execute(f"MATCH (n:I) WHERE n.e IS NOT NULL "
                           f"RETURN n.id AS id ORDER BY vector.similarity(n.e, CAST($q AS VECTOR<FLOAT32>({dim}))) "
                           f"DESC, id LIMIT 10", {"q": q})["rows"]
        hits += len({r["id"] for r in approx} & {r["id"] for r in exact})
    return hits / (10 * queries)


def timed_each(db, statements):
    """Runs (query, params) pairs one at a time: the median milliseconds of
    one (the calling thread's CPU time, which runs the statement: steadier
    than wall time on a busy machine) and the process CPU seconds of all."""
    times = []
    cpu = time.process_time()
    for query, params in statements:
        t = time.thread_time()
        db.execute(query, params)
        times.append(time.thread_time() - t)
    return statistics.median(times) * 1e3, time.process_time() - cpu


def timed_transaction(db, statements):
    """Runs (query, params) pairs as one transaction: the mean milliseconds
    of one (the calling thread's CPU time) and the process CPU seconds."""
    cpu = time.process_time()
    t = time.thread_time()
    db.transaction([{"query": query, "params": params} for query, params in statements])
    mean = (time.thread_time() - t) / len(statements)
    return mean * 1e3, time.process_time() - cpu


def child_writes(args):
    from zelk_python import Database

    rnd = random.Random(20)
    db = Database()
    db.execute("CREATE INDEX FOR (n:I) ON (n.id)")
    base = args.n - args.writes
    load(db, rnd, 0, base, WRITE_DIM)
    db.execute(vector_index("vi", WRITE_DIM, 16, 100))
    db.execute("CALL db.index.vector.queryNodes('vi', 1, $q) YIELD node RETURN node",
               {"q": random_vector(rnd, WRITE_DIM)})
    out = {}
    timed = timed_transaction if args.in_place else timed_each
    cast = f"CAST($e AS VECTOR<FLOAT32>({WRITE_DIM}))"
    inserts = [(f"CREATE (:I {{id: $id, e: {cast}}})", {"id": base + i, "e": random_vector(rnd, WRITE_DIM)})
               for i in range(args.writes)]
    out["insert ms"], out["insert cpu s"] = timed(db, inserts)
    replacements = [(f"MATCH (n:I {{id: $id}}) SET n.e = {cast}",
                     {"id": rnd.randrange(args.n), "e": random_vector(rnd, WRITE_DIM)})
                    for _ in range(args.writes)]
    out["replace ms"], out["replace cpu s"] = timed(db, replacements)
    out["recall@10"] = recall_at_10(db, rnd, WRITE_DIM, 100)
    removals = [("MATCH (n:I {id: $id}) REMOVE n.e", {"id": i})
                for i in rnd.sample(range(args.n), args.writes)]
    out["remove ms"], out["remove cpu s"] = timed(db, removals)
    held = db.execute("MATCH (n:I) WHERE n.e IS NOT NULL RETURN count(n) AS c")["rows"][0]["c"]
    found = db.execute("CALL db.index.vector.queryNodes('vi', $k, $q) YIELD node RETURN count(node) AS c",
                       {"k": held, "q": random_vector(rnd, WRITE_DIM)})["rows"][0]["c"]
    assert found == held, (found, held)
    return out


def child_build(args):
    from zelk_python import Database

    rnd = random.Random(30)
    db = Database()
    load(db, rnd, 0, args.build_n, BUILD_DIM)
    q = random_vector(rnd, BUILD_DIM)
    wall, cpu = time.perf_counter(), time.process_time()
    db.execute(vector_index("vi", BUILD_DIM, 30, 200))
    db.execute("CALL db.index.vector.queryNodes('vi', 1, $q) YIELD node RETURN node", {"q": q})
    out = {"build wall s": time.perf_counter() - wall, "build cpu s": time.process_time() - cpu}
    if args.build_recall:
        out["recall@10"] = recall_at_10(db, rnd, BUILD_DIM, args.build_recall)
    return out


def run_child(python, part, args):
    cmd = [python, os.path.abspath(__file__), "--child", part, "--n", str(args.n), "--writes", str(args.writes),
           "--build-n", str(args.build_n), "--build-recall", str(args.build_recall)]
    if args.in_place:
        cmd.append("--in-place")
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{python} {part}: exit {done.returncode}\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--python", action="append", default=[],
                        help="LABEL=INTERPRETER whose zelk_python module is measured (repeatable)")
    parser.add_argument("--only", choices=["writes", "build"])
    parser.add_argument("--n", type=int, default=20_000, help="vectors of the writes part")
    parser.add_argument("--writes", type=int, default=2_000, help="timed statements of each kind")
    parser.add_argument("--build-n", type=int, default=100_000, help="vectors of the build part")
    parser.add_argument("--build-recall", type=int, default=0, help="queries of a recall check after the build")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--in-place", action="store_true",
                        help="each kind of write as one transaction: the upkeep changes the index in place")
    parser.add_argument("--child", choices=["writes", "build"], help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        print(json.dumps((child_writes if args.child == "writes" else child_build)(args)))
        return

    builds = [p.split("=", 1) if "=" in p else (p, p) for p in args.python] or [("this", sys.executable)]
    parts = [args.only] if args.only else ["writes", "build"]
    for part in parts:
        if part == "writes":
            per = "one transaction per kind, mean" if args.in_place else "median"
            print(f"writes: {args.n} vectors x {WRITE_DIM}, cosine, m 16, ef_construction 100; "
                  f"{args.writes} statements of each kind, {per} ms per statement")
        else:
            print(f"build: {args.build_n} vectors x {BUILD_DIM}, cosine, m 30, ef_construction 200")
        figures = {label: [] for label, _ in builds}
        for _ in range(args.rounds):
            for label, python in builds:
                figures[label].append(run_child(python, part, args))
        first = None
        for label, _ in builds:
            rounds = figures[label]
            med = {k: statistics.median(r[k] for r in rounds) for k in rounds[0]}
            first = first or med
            cells = []
            for k, v in med.items():
                ratio = f" ({v / first[k]:.2f}x)" if first[k] and k != "recall@10" else ""
                cells.append(f"{k} {v:.4g}{ratio}")
            print(f"  {label:>6}: " + ", ".join(cells))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
