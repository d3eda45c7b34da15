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
`--cache-sim=yes --LL=33554432,16,64` (this machine's last-level cache;
callgrind's default guess can be far larger) and --cold to count
last-level misses with the caches overwritten before every 1,000 calls, as
the harness leaves them.

--kept-params times, in one process and in alternating rounds, calls whose
parameters are a plain dict {"id": int} (a text called again with such a
dict has its int read straight from the dict) and calls whose parameters are
the same keys and values in a dict subclass (converted as any other dict):
a ratio that the machine's phase moves little.

--like-harness --per-round prints every round, each followed by a round of
a plain-Python loop over a dict graph of the same size (no engine call;
the same 1,000 keys): when a round of calls is slow and the Python round
beside it is slow too, the machine was slower then, not the engine. With
each round it prints the processor it ran on, context switches and page
faults during the round; before the rounds, how much of the process is
backed by transparent huge pages.
"""

import argparse
import gc
import os
import random
import resource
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


class Params(dict):
    """A dict subclass: its parameters are converted on every call."""


def evict_caches(size=64 << 20):
    """Writes a buffer larger than the last-level cache, one byte a line."""
    junk = bytearray(size)
    junk[::64] = b"\x01" * (size // 64)


def huge_pages_mb():
    """Resident and transparent-huge-page-backed memory of this process, MB."""
    out = {}
    try:
        with open("/proc/self/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Rss", "AnonHugePages"):
                    out[key] = int(value.split()[0]) // 1024
    except OSError:
        pass
    return out


def processor():
    """The processor this thread last ran on (Linux), or -1."""
    try:
        with open("/proc/thread-self/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[36])
    except (OSError, ValueError, IndexError):
        return -1


def python_round(keys, adjacency, alive):
    """One round of a plain-Python count over a dict graph, us per key."""
    t0 = time.perf_counter()
    out = []
    for p in keys:
        out.append(sum(1 for b in adjacency[p["id"]] if alive[b]))
    return (time.perf_counter() - t0) / len(keys) * 1e6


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
    ap.add_argument("--kept-params", action="store_true",
                    help="alternate rounds of plain and converted parameter dicts (see above)")
    ap.add_argument("--per-round", action="store_true",
                    help="with --like-harness: print each round beside a plain-Python round (see above)")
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
        if args.kept_params:
            ids = [rnd.randrange(args.persons) for _ in range(args.ops)]
            plain = [{"id": i} for i in ids]
            converted = [Params(id=i) for i in ids]
            best = {"plain": [], "converted": []}
            for _ in range(args.rounds):
                for label, keys in (("plain", plain), ("converted", converted)):
                    gc.disable()
                    t0 = time.perf_counter()
                    for p in keys:
                        run(query, p)
                    best[label].append((time.perf_counter() - t0) / len(keys) * 1e6)
                    gc.enable()
            a, b = statistics.median(best["plain"]), statistics.median(best["converted"])
            print(f"{name:8s} plain dict {a:6.2f} us, dict subclass {b:6.2f} us per call (median rounds), "
                  f"ratio {a / b:.3f}")
            continue
        if args.like_harness:
            keys = [{"id": rnd.randrange(args.persons)} for _ in range(1000)]
            run(query, keys[0])
            rounds, calls = [], []
            if args.per_round:
                adjacency = {i: [rnd.randrange(args.persons) for _ in range(max(1, args.rels // args.persons))]
                             for i in range(args.persons)}
                alive = dict.fromkeys(range(args.persons), True)
                print(f"{name}: process memory {huge_pages_mb()} MB")
            for k in range(args.rounds):
                evict_caches()
                before, cpu = resource.getrusage(resource.RUSAGE_SELF), processor()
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
                if args.per_round:
                    after = resource.getrusage(resource.RUSAGE_SELF)
                    plain = python_round(keys, adjacency, alive)
                    print(f"  round {k:2d} {rounds[-1]:6.2f} us per call; plain Python {plain:6.2f} us "
                          f"(ratio {rounds[-1] / plain:.2f}); cpu {cpu}->{processor()}, "
                          f"switches {after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw}, "
                          f"faults {after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt}")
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
