#!/usr/bin/env python3
"""Scan and expansion workloads through the Python module, timed from Python.

  python3 bench/python/scans_hops.py                      # 100k persons, 1M KNOWS
  python3 bench/python/scans_hops.py --persons 1000000 --rels 10000000
  python3 bench/python/scans_hops.py --only groupby,topk --rounds 20

The graph is the peer harness's shape (persons with id, name, age and one of
50 cities; KNOWS with since; an index on Person.id), loaded once. Workloads:
  filter   MATCH (p:Person) WHERE p.age > 50 AND p.name STARTS WITH 'A' RETURN count(*)
  groupby  count and avg(age) grouped by city, ordered by city
  topk     id and age of the 10 oldest, ties by id
  hop1     1-hop count with a label test on the neighbours, per call
  hop2     2-hop distinct count, per call
  varlen   *1..3 distinct count, per call
Scans print the median time of --rounds runs, the hops the mean and p50 per
call. Compare ratios between two builds measured the same way on the same
machine (the machines are shared), not absolute figures.
"""

import argparse
import random
import statistics
import sys
import time

from zelk_python._native import Database

from end_to_end import per_call

SCANS = {
    "filter": "MATCH (p:Person) WHERE p.age > 50 AND p.name STARTS WITH 'A' RETURN count(*)",
    "groupby": "MATCH (p:Person) RETURN p.city AS city, count(*) AS n, avg(p.age) AS mean_age ORDER BY city",
    "topk": "MATCH (p:Person) RETURN p.id AS id, p.age AS age ORDER BY age DESC, id ASC LIMIT 10",
}
HOPS = {
    "hop1": "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b)",
    "hop2": "MATCH (:Person {id: $id})-[:KNOWS]->(:Person)-[:KNOWS]->(c:Person) RETURN count(DISTINCT c)",
    "varlen": "MATCH (:Person {id: $id})-[:KNOWS*1..3]->(b:Person) RETURN count(DISTINCT b)",
}
SYLLABLES = "al an ar ba bel cor da del el en fa gor ha in is ka la li lo ma mi na no or".split()


def load(db, n, m, rnd, batch=100_000):
    cities = [f"City{i}" for i in range(50)]
    db.execute("CREATE INDEX person_id FOR (p:Person) ON (p.id)")
    for lo in range(0, n, batch):
        rows = [{"id": i, "name": "".join(rnd.choice(SYLLABLES) for _ in range(2)).capitalize(),
                 "age": rnd.randint(18, 90), "city": rnd.choice(cities)}
                for i in range(lo, min(n, lo + batch))]
        db.execute("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})",
                   {"rows": rows})
    for lo in range(0, m, batch):
        rows = [{"src": rnd.randrange(n), "dst": rnd.randrange(n), "since": rnd.randint(1990, 2024)}
                for _ in range(lo, min(m, lo + batch))]
        db.execute("UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) "
                   "CREATE (a)-[:KNOWS {since: r.since}]->(b)", {"rows": rows})


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--persons", type=int, default=100_000)
    ap.add_argument("--rels", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=15, help="runs per scan")
    ap.add_argument("--ops", type=int, default=3000, help="calls per hop workload")
    ap.add_argument("--only", default="", help="comma-separated workload names")
    ap.add_argument("--seed", type=int, default=42)
    args = ap.parse_args()
    only = set(filter(None, args.only.split(",")))
    rnd = random.Random(args.seed)
    db = Database()
    t0 = time.perf_counter()
    load(db, args.persons, args.rels, rnd)
    print(f"{'load':8s} {time.perf_counter() - t0:9.2f} s")

    for name, query in SCANS.items():
        if only and name not in only:
            continue
        db.execute(query)
        times = []
        for _ in range(args.rounds):
            t = time.perf_counter()
            db.execute(query)
            times.append(time.perf_counter() - t)
        print(f"{name:8s} {statistics.median(times) * 1e3:9.3f} ms median"
              f"   min {min(times) * 1e3:9.3f} ms")

    for name, query in HOPS.items():
        if only and name not in only:
            continue
        ops = args.ops if name == "hop1" else max(1, args.ops // (4 if name == "hop2" else 20))
        params = [{"id": rnd.randrange(args.persons)} for _ in range(ops)]
        for p in params[:50]:
            db.execute(query, p)
        r = per_call(db, query, params)
        print(f"{name:8s} {1e6 / r['ops_per_s']:9.2f} us mean"
              f"   p50 {r['p50_us']:9.2f} us   p99 {r['p99_us']:9.2f} us")
    db.close()


if __name__ == "__main__":
    sys.exit(main())
