#!/usr/bin/env python3
"""The costs that come with writing streams decided by their holders.

  python3 bench/python/stream_holders.py                       # every part, n and 4n
  python3 bench/python/stream_holders.py --part rows --n 50000  # one part, one size
  python3 bench/python/stream_holders.py --python other/bin/python   # the same in another build too

Parts:
  - rows: a writing stream of n rows taken by a `for` loop (each row notes
    where it was taken), in nanoseconds per row;
  - opens: n reading streams of one row opened and drained (the stream
    objects are collected types), in microseconds per stream;
  - decision: a write on the thread that alone holds a writing stream,
    refused, beside n live objects the search for the stream's holders
    passes over, in milliseconds per refusal.
With --python, each part runs in that interpreter too, in the same run, and
the ratio of the two is printed. Figures are per run on a shared machine:
compare the ratios, not the times.
"""

import argparse
import subprocess
import sys
import threading
import time

from zelk_python._native import Database, ZelkQueryError

ROUNDS = 5


def best_of(fn):
    best = float("inf")
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def rows(n):
    db = Database()
    query = "UNWIND range(1, $n) AS i CREATE (:W {i: i}) RETURN i"

    def run():
        taken = 0
        for _ in db.stream(query, {"n": n}):
            taken += 1
        assert taken == n

    return best_of(run) / n * 1e9


def opens(n):
    db = Database()

    def run():
        for _ in range(n):
            for _ in db.stream("RETURN 1 AS x"):
                pass

    return best_of(run) / n * 1e6


def decision(n):
    db = Database()
    live = [{"i": i} for i in range(n)]
    done = threading.Event()
    other = threading.Thread(target=done.wait)  # another thread runs Python code
    other.start()
    s = db.stream("UNWIND range(1, 3) AS i CREATE (:W {i: i}) RETURN i")
    next(s)

    def run():
        try:
            db.execute("CREATE (:X)")
        except ZelkQueryError:
            return
        raise AssertionError("not refused")

    took = best_of(run)
    s.close()
    done.set()
    other.join()
    assert len(live) == n
    return took * 1e3


PARTS = {"rows": (rows, 50_000, "ns/row"), "opens": (opens, 20_000, "us/stream"), "decision": (decision, 200_000, "ms")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--part", choices=list(PARTS))
    parser.add_argument("--n", type=int)
    parser.add_argument("--python", help="another interpreter to run the same parts in")
    parser.add_argument("--quiet", action="store_true", help="print the figure only")
    args = parser.parse_args()
    parts = [args.part] if args.part else list(PARTS)
    for part in parts:
        fn, base, unit = PARTS[part]
        for n in [args.n] if args.n else [base, 4 * base]:
            figure = fn(n)
            if args.quiet:
                print(figure)
                continue
            line = f"{part:>8} n={n:>8,}: {figure:10.3f} {unit}"
            if args.python:
                other = subprocess.run(
                    [args.python, __file__, "--part", part, "--n", str(n), "--quiet"],
                    capture_output=True, text=True, check=True,
                )
                theirs = float(other.stdout)
                line += f"   other build {theirs:10.3f} {unit}   ratio {figure / theirs:.3f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
