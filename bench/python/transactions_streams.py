#!/usr/bin/env python3
"""Transactions and query streams through the Python module, timed from Python.

  python3 bench/python/transactions_streams.py              # in memory
  python3 bench/python/transactions_streams.py --wal        # write-ahead-logged
  python3 bench/python/transactions_streams.py --rows 200000

Workloads:
  - transactions of 1, 10 and 100 single-node CREATE statements: statements
    per second, and the ratio to the same CREATEs run one by one with execute;
  - a reading stream of --rows rows (UNWIND range): rows per second, and the
    ratio to execute of the same query (which builds every row dict at once);
  - a writing stream that creates and returns --rows / 10 nodes, against
    execute of the same statement.
Figures are per run on a shared machine: compare the ratios, not the times.
"""

import argparse
import os
import sys
import tempfile
import time

from zelk_python._native import Database


def open_db(args, tmp, name):
    if args.wal:
        return Database.open_wal(os.path.join(tmp, name))
    return Database()


def best_of(n, fn):
    best = float("inf")
    for _ in range(n):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def bench_transactions(args, tmp):
    print("transactions of CREATE statements")
    for size in (1, 10, 100):
        statements = [{"query": "CREATE (:T {i: $i})", "params": {"i": i}} for i in range(size)]
        batches = max(1, args.statements // size)
        db = open_db(args, tmp, f"tx{size}")
        tx_time = best_of(3, lambda: [db.transaction(statements) for _ in range(batches)])
        db.close()
        db = open_db(args, tmp, f"auto{size}")
        auto_time = best_of(
            3, lambda: [db.execute(s["query"], s["params"]) for _ in range(batches) for s in statements]
        )
        db.close()
        n = batches * size
        print(
            f"  {size:>3} per transaction: {n / tx_time:>10,.0f} statements/s"
            f"  (execute one by one: {n / auto_time:>10,.0f}/s, ratio {auto_time / tx_time:.2f})"
        )


def bench_streams(args, tmp):
    rows = args.rows
    db = open_db(args, tmp, "streams")
    query = "UNWIND range(1, $n) AS i RETURN i"
    params = {"n": rows}
    stream_time = best_of(3, lambda: sum(1 for _ in db.stream(query, params)))
    execute_time = best_of(3, lambda: len(db.execute(query, params)["rows"]))
    print(
        f"reading stream of {rows:,} rows: {rows / stream_time:,.0f} rows/s"
        f"  (execute: {rows / execute_time:,.0f} rows/s; stream/execute rate {execute_time / stream_time:.2f})"
    )
    n = max(1, rows // 10)
    write = "UNWIND range(1, $n) AS i CREATE (x:W {i: i}) RETURN x.i AS i"

    def streamed():
        assert sum(1 for _ in db.stream(write, {"n": n})) == n
        db.execute("MATCH (w:W) DETACH DELETE w")

    def executed():
        assert len(db.execute(write, {"n": n})["rows"]) == n
        db.execute("MATCH (w:W) DETACH DELETE w")

    w_stream, w_execute = best_of(3, streamed), best_of(3, executed)
    print(
        f"writing stream of {n:,} rows (and their deletion): {n / w_stream:,.0f} rows/s"
        f"  (execute: {n / w_execute:,.0f} rows/s; stream/execute rate {w_execute / w_stream:.2f})"
    )
    db.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--statements", type=int, default=5_000, help="CREATE statements per transaction workload")
    ap.add_argument("--wal", action="store_true", help="write-ahead-logged databases in a temp dir")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        bench_transactions(args, tmp)
        bench_streams(args, tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
