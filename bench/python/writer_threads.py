#!/usr/bin/env python3
"""Threads that write and stream writes side by side, beside 0, 1 and 3
million objects the program holds: what a write costs when it waits behind
another thread's writing stream must not grow with the program's heap.

  python3 bench/python/writer_threads.py                          # this build
  python3 bench/python/writer_threads.py --python other/bin/python  # beside another build, one table

Parts, each eight threads of 100 operations:
  - streams: each thread alternates execute("CREATE ...") and a drained
    stream("UNWIND $ids AS s CREATE ... RETURN s");
  - openings: each thread alternates execute("CREATE ...") and a writing
    stream opened with _stream_open_nowait(...) and OpeningStream.wait(),
    then drained.
The held objects are `[[i] for i in range(size)]`, made before the threads
start. Each run is a fresh process per interpreter, and measures the
process's CPU time over the operations, in microseconds per operation, the
least of three rounds; a cell is the least of three such processes, the
builds taking turns. Compare the ratios in one table: the machine is shared.
"""
from __future__ import annotations

import argparse
import subprocess
import sys

SIZES = (0, 1_000_000, 3_000_000)
PARTS = ("streams", "openings")
THREADS = 8
OPERATIONS = 100

CHILD = r'''
import sys, threading, time
from zelk_python._native import Database
part, size, threads, operations = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
held = [[i] for i in range(size)]
best = None
for run in range(3):
    db = Database()
    start = threading.Barrier(threads + 1)

    def work(t):
        ids = list(range(10))
        start.wait()
        for n in range(operations // 2):
            db.execute("CREATE (:W {t: $t, n: $n})", {"t": t, "n": n})
            query = "UNWIND $ids AS s CREATE (:S {t: $t, s: s}) RETURN s"
            if part == "streams":
                stream = db.stream(query, {"ids": ids, "t": t})
            else:
                opened = db._stream_open_nowait(query, {"ids": ids, "t": t})
                stream = opened.wait() if hasattr(opened, "wait") else opened
            assert [row["s"] for row in stream] == ids

    workers = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    cpu = time.process_time()
    start.wait()
    for w in workers:
        w.join()
    cpu = time.process_time() - cpu
    count = db.execute("MATCH (n) RETURN count(n) AS c")["rows"][0]["c"]
    assert count == threads * (operations // 2) * 11, count
    best = cpu if best is None else min(best, cpu)
assert len(held) == size
print(best / (threads * operations) * 1e6)
'''


def cell(python: str, part: str, size: int) -> float:
    done = subprocess.run([python, "-c", CHILD, part, str(size), str(THREADS), str(OPERATIONS)],
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"{python} {part} {size}: {done.stderr[-2000:]}")
    return float(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", help="another interpreter with another build, run in the same table")
    parser.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    parser.add_argument("--parts", default=",".join(PARTS))
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    builds = [sys.executable] + ([args.python] if args.python else [])
    header = f"{'part':>9} {'held':>10} {'this us/op':>11}"
    if args.python:
        header += f" {'other us/op':>12} {'ratio':>6}"
    print(header)
    for part in args.parts.split(","):
        for size in sizes:
            # Each build's least of three processes, the builds taking turns
            # so that both meet the same load.
            figures = [float("inf")] * len(builds)
            for _ in range(3):
                for i, python in enumerate(builds):
                    figures[i] = min(figures[i], cell(python, part, size))
            line = f"{part:>9} {size:>10,} {figures[0]:11.1f}"
            if args.python:
                line += f" {figures[1]:12.1f} {figures[0] / figures[1]:6.2f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
