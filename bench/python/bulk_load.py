#!/usr/bin/env python3
"""Bulk loading through UNWIND, and the memory each loaded record takes.

  python3 bench/python/bulk_load.py                            # 100k persons, 1M KNOWS, in memory
  python3 bench/python/bulk_load.py --persons 1000000 --rels 10000000
  python3 bench/python/bulk_load.py --mode wal                 # also: file
  python3 bench/python/bulk_load.py --rels 0 --repeat 3        # persons only, best of 3 loads

Loads persons (id, name, age, city; one label; an equality index on id) with
`UNWIND $rows AS r CREATE (:Person {...})`, then KNOWS relationships (one
integer property) matched by key with
`UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) CREATE ...`,
in batches of --batch maps. Prints records per second for each phase, the
conversion of the parameter list alone (`UNWIND $rows AS r RETURN count(*)`),
and the resident memory each phase added per record (RSS after gc, so the
figures include allocator overhead). The machines are shared and noisy:
compare ratios between two builds measured the same way, not absolute figures.
"""

import argparse
import gc
import os
import random
import shutil
import tempfile
import time

from zelk_python._native import Database

SYLLABLES = ("al an ar ba bel cor da del el en fa gor ha in is ka la li lo ma mi na no or "
             "ra ri sa se ta ti to ul va ve za zo").split()
CITIES = [f"{SYLLABLES[i % len(SYLLABLES)].capitalize()}{SYLLABLES[(i * 7) % len(SYLLABLES)]}ville{i}" for i in range(50)]

PERSONS = "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})"
KNOWS = ("UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) "
         "CREATE (a)-[:KNOWS {since: r.since}]->(b)")


def rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def open_db(mode, tmp):
    if mode == "wal":
        return Database.open_wal(os.path.join(tmp, "wal"))
    if mode == "file":
        return Database("bench", {"database_dir": tmp})
    return Database()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--persons", type=int, default=100_000)
    ap.add_argument("--rels", type=int, default=1_000_000)
    ap.add_argument("--batch", type=int, default=100_000)
    ap.add_argument("--mode", choices=("memory", "wal", "file"), default="memory")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--repeat", type=int, default=1,
                    help="load the persons this many times into fresh databases; report the best rate")
    args = ap.parse_args()

    rnd = random.Random(args.seed)
    n, m, b = args.persons, args.rels, args.batch
    tmp = tempfile.mkdtemp(prefix="zelk-bulk-") if args.mode != "memory" else None
    try:
        db = open_db(args.mode, tmp)
        db.execute("CREATE INDEX person_id FOR (p:Person) ON (p.id)")

        def person_rows(lo, hi):
            return [{"id": i, "name": "".join(rnd.choice(SYLLABLES) for _ in range(2)).capitalize(),
                     "age": rnd.randint(18, 90), "city": rnd.choice(CITIES)} for i in range(lo, hi)]

        def rel_rows(hi_lo):
            lo, hi = hi_lo
            return [{"src": rnd.randrange(n), "dst": rnd.randrange(n), "since": rnd.randint(1990, 2024)}
                    for _ in range(lo, hi)]

        # Parameter conversion alone (the list converted, not read), then the
        # UNWIND row road over it, and a field of each row read; one batch of
        # each shape, best of three.
        def per_map(query, probe):
            best = float("inf")
            for _ in range(3):
                t0 = time.perf_counter()
                db.execute(query, {"rows": probe})
                best = min(best, time.perf_counter() - t0)
            return best / len(probe)

        probe = person_rows(0, min(b, n))
        only_person = per_map("RETURN 1 AS c", probe)
        conv_person = per_map("UNWIND $rows AS r RETURN count(*) AS c", probe)
        field_person = per_map("UNWIND $rows AS r RETURN sum(r.age) AS c", probe)
        probe = rel_rows((0, min(b, m)))
        only_rel = per_map("RETURN 1 AS c", probe) if probe else 0.0
        conv_rel = per_map("UNWIND $rows AS r RETURN count(*) AS c", probe) if probe else 0.0
        del probe

        def phase(query, count, make):
            total, mem0 = 0.0, None
            gc.collect()
            mem0 = rss_bytes()
            for lo in range(0, count, b):
                rows = make((lo, min(lo + b, count)))
                t0 = time.perf_counter()
                db.execute(query, {"rows": rows})
                total += time.perf_counter() - t0
                del rows
            gc.collect()
            return count / total, (rss_bytes() - mem0) / max(count, 1)

        p_rate, p_bytes = phase(PERSONS, n, lambda r: person_rows(*r))
        # Further person loads, each into a fresh database (same mode): the
        # best rate counts, as the machine is shared and noisy.
        for again in range(1, args.repeat):
            db.close()
            if tmp:
                shutil.rmtree(tmp, ignore_errors=True)
                os.makedirs(tmp)
            db = open_db(args.mode, tmp)
            db.execute("CREATE INDEX person_id FOR (p:Person) ON (p.id)")
            rate, _ = phase(PERSONS, n, lambda r: person_rows(*r))
            p_rate = max(p_rate, rate)
        r_rate, r_bytes = phase(KNOWS, m, rel_rows) if m else (float("inf"), 0.0)
        assert db.node_count == n and db.relationship_count == m, repr(db)
        print(f"mode {args.mode}, {n:,} persons, {m:,} KNOWS, batches of {b:,}")
        print(f"  convert $rows     person maps {only_person * 1e6:.3f} us/map, rel maps {only_rel * 1e6:.3f} us/map")
        print(f"  UNWIND $rows      person maps {conv_person * 1e6:.3f} us/map, rel maps {conv_rel * 1e6:.3f} us/map"
              f" (count); sum(r.age) {field_person * 1e6:.3f} us/map")
        print(f"  load persons      {p_rate:>12,.0f} records/s   {p_bytes:7.1f} B/node (RSS)")
        print(f"  load KNOWS        {r_rate:>12,.0f} records/s   {r_bytes:7.1f} B/relationship (RSS)")
        if m:
            print(f"  load overall      {(n + m) / (n / p_rate + m / r_rate):>12,.0f} records/s")
        db.close()
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
