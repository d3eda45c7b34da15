#!/usr/bin/env python3
"""End-to-end workloads through the Python module, timed from Python.

  python3 bench/python/end_to_end.py                 # 100k persons, 1M KNOWS
  python3 bench/python/end_to_end.py --persons 10000 --rels 100000 --wal

Workloads: UNWIND bulk load of person maps (and of the KNOWS relationships),
point lookup by an indexed property (p50 and p99 per call), 1-hop and 2-hop
counts from random start persons, a *1..3 path count, a count grouped by a
property, and single-statement autocommit CREATEs. Figures are per run on a
shared machine: compare ratios (against a peer or a previous commit in the
same run), not absolute times.
"""

import argparse
import os
import random
import statistics
import sys
import tempfile
import time

from zelk_python._native import Database

CITIES = [f"city{i}" for i in range(50)]


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def per_call(db, query, params_list):
    times = []
    for params in params_list:
        t0 = time.perf_counter()
        db.execute(query, params)
        times.append(time.perf_counter() - t0)
    times.sort()
    return {
        "ops_per_s": len(times) / sum(times),
        "p50_us": times[len(times) // 2] * 1e6,
        "p99_us": times[min(len(times) - 1, int(len(times) * 0.99))] * 1e6,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--persons", type=int, default=100_000)
    ap.add_argument("--rels", type=int, default=1_000_000)
    ap.add_argument("--batch", type=int, default=100_000)
    ap.add_argument("--ops", type=int, default=2000, help="calls per per-call read workload")
    ap.add_argument("--writes", type=int, default=10_000)
    ap.add_argument("--wal", action="store_true", help="a write-ahead-logged database in a temp dir")
    ap.add_argument("--seed", type=int, default=42)
    args = ap.parse_args()

    rnd = random.Random(args.seed)
    n, m = args.persons, args.rels
    tmp = tempfile.mkdtemp(prefix="zelk-bench-") if args.wal else None
    db = Database.open_wal(os.path.join(tmp, "wal")) if args.wal else Database()
    db.execute("CREATE INDEX person_id FOR (p:Person) ON (p.id)")

    results = {}
    persons = [{"id": i, "name": f"p{i}", "age": rnd.randint(18, 90), "city": rnd.choice(CITIES)}
               for i in range(n)]
    secs, _ = timed(lambda: [db.execute(
        "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})",
        {"rows": persons[lo:lo + args.batch]}) for lo in range(0, n, args.batch)])
    results["load persons (maps/s)"] = n / secs
    rels = [{"src": rnd.randrange(n), "dst": rnd.randrange(n), "since": rnd.randint(1990, 2024)}
            for _ in range(m)]
    secs, _ = timed(lambda: [db.execute(
        "UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) "
        "CREATE (a)-[:KNOWS {since: r.since}]->(b)",
        {"rows": rels[lo:lo + args.batch]}) for lo in range(0, m, args.batch)])
    results["load KNOWS (maps/s)"] = m / secs
    assert db.node_count == n and db.relationship_count == m, repr(db)

    starts = [{"id": rnd.randrange(n)} for _ in range(args.ops)]
    results["lookup"] = per_call(db, "MATCH (p:Person {id: $id}) RETURN p.name, p.age, p.city", starts)
    results["hop1"] = per_call(db, "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b)", starts)
    results["hop2"] = per_call(
        db, "MATCH (:Person {id: $id})-[:KNOWS]->(:Person)-[:KNOWS]->(c:Person) RETURN count(DISTINCT c)",
        starts[: max(1, args.ops // 4)])
    results["varlen *1..3"] = per_call(
        db, "MATCH (:Person {id: $id})-[:KNOWS*1..3]->(b:Person) RETURN count(DISTINCT b)",
        starts[: max(1, args.ops // 20)])
    results["groupby"] = per_call(
        db, "MATCH (p:Person) RETURN p.city AS city, count(*) AS n ORDER BY city", [None] * 10)

    writes = [{"id": n + i, "name": f"w{i}", "age": 30, "city": "x"} for i in range(args.writes)]
    results["create (autocommit)"] = per_call(
        db, "CREATE (:Person {id: $id, name: $name, age: $age, city: $city})", writes)

    for name, value in results.items():
        if isinstance(value, dict):
            print(f"{name:24s} {value['ops_per_s']:12,.0f} ops/s   p50 {value['p50_us']:9.1f} us"
                  f"   p99 {value['p99_us']:9.1f} us")
        else:
            print(f"{name:24s} {value:12,.0f}")
    db.close()


if __name__ == "__main__":
    sys.exit(main())
