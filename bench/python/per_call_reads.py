#!/usr/bin/env python3
"""Per-call reads from Python, timed the way a caller loop sees them.

  python3 bench/python/per_call_reads.py                     # 100k persons, 1M KNOWS
  python3 bench/python/per_call_reads.py --persons 1000000 --rels 10000000

Each call runs one statement with a random key and turns its rows into
tuples, as a program reading results does:
  hop1    MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b)
  lookup  MATCH (p:Person {id: $id}) RETURN p.name, p.age, p.city
Prints the best of --rounds rounds of --ops calls, in microseconds per call.

--like-harness times the calls as the peer harness does instead: the same
1,000 keys in every round, a clock read and a kept result per call, and the
caches overwritten before each round (there another engine runs between two
rounds); it prints the median round and the median call. On the same build
this reads about 1 us per call more than the default loop: the harness's
rounds start with the graph's lines out of the caches, and its loop runs
about 2,500 more instructions per call.
The machines are shared: compare two builds run alternately on the same
machine (ratios), not absolute figures. For repeatable figures count
instructions instead, over the calls alone (the load runs worker threads,
whose counts vary from run to run by more than thousands of calls):

  valgrind --tool=callgrind --instr-atstart=no python3 per_call_reads.py \
      --only hop1 --calls 2000 --instrument-calls

turns instrumentation on just before the calls and off after them (through
callgrind_control, whose own start adds about 400,000 instructions): run
--calls 2000 and 4000 and divide the difference of the totals by 2000. Add
`--cache-sim=yes` and --cold to count last-level misses with the caches
overwritten before every 1,000 calls, as the harness leaves them.
"""

import argparse
import gc
import os
import random
import statistics
import subprocess
import time
from array import array

from zelk_python._native import Database

from scans_hops import load  # the harness-shaped graph

QUERIES = {
    "hop1": "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b)",
    "lookup": "MATCH (p:Person {id: $id}) RETURN p.name, p.age, p.city",
}


def evict_caches(size=64 << 20):
    """Writes a buffer larger than the last-level cache, one byte a line."""
    junk = bytearray(size)
    junk[::64] = b"\x01" * (size // 64)


def instrument(wanted, state):
    """Turns callgrind's instrumentation of this process on or off."""
    if wanted:
        subprocess.run(["callgrind_control", "-i", state, str(os.getpid())],
                       check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--persons", type=int, default=100_000)
    ap.add_argument("--rels", type=int, default=1_000_000)
    ap.add_argument("--ops", type=int, default=5000, help="calls per round")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--calls", type=int, default=0,
                    help="run only this many calls of --only (for instruction counts)")
    ap.add_argument("--only", default="", help="comma-separated workload names")
    ap.add_argument("--instrument-calls", action="store_true",
                    help="with --calls under callgrind: instrument only the calls (see above)")
    ap.add_argument("--cold", action="store_true",
                    help="with --calls: 1,000 keys repeated, caches overwritten before each 1,000 calls")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--like-harness", action="store_true",
                    help="time rounds as the peer harness does (see above)")
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    db = Database()
    load(db, args.persons, args.rels, rnd)

    def run(query, params):
        res = db.execute(query, params)
        return [tuple(row.get(c) for c in res["columns"]) for row in res["rows"]]

    names = [w for w in QUERIES if not args.only or w in args.only.split(",")]
    gc.collect()
    for name in names:
        query = QUERIES[name]
        if args.calls:
            if args.cold:
                keys = [{"id": rnd.randrange(args.persons)} for _ in range(1000)]
                keys = [keys[i % 1000] for i in range(args.calls)]
            else:
                keys = [{"id": rnd.randrange(args.persons)} for _ in range(args.calls)]
            instrument(args.instrument_calls, "on")
            for i, p in enumerate(keys):
                if args.cold and i % 1000 == 0:
                    evict_caches()
                run(query, p)
            instrument(args.instrument_calls, "off")
            continue
        if args.like_harness:
            keys = [{"id": rnd.randrange(args.persons)} for _ in range(1000)]
            run(query, keys[0])
            rounds, calls = [], []
            for _ in range(args.rounds):
                evict_caches()
                results, lat, clock = [], array("d"), time.perf_counter
                gc.disable()
                t0 = prev = clock()
                for p in keys:
                    results.append(run(query, p))
                    now = clock()
                    lat.append(now - prev)
                    prev = now
                gc.enable()
                rounds.append((prev - t0) / len(keys) * 1e6)
                calls.extend(lat)
            print(f"{name:8s} {statistics.median(rounds):7.2f} us per call (median round), "
                  f"{statistics.median(calls) * 1e6:.2f} us median call")
            continue
        best = float("inf")
        for _ in range(args.rounds):
            keys = [{"id": rnd.randrange(args.persons)} for _ in range(args.ops)]
            gc.disable()
            t0 = time.perf_counter()
            for p in keys:
                run(query, p)
            best = min(best, (time.perf_counter() - t0) / len(keys) * 1e6)
            gc.enable()
        print(f"{name:8s} {best:7.2f} us per call")


if __name__ == "__main__":
    main()
