#!/usr/bin/env python3
"""The conversion of Python parameters and their release, alone.

  python3 bench/python/param_conversion.py                 # 100k-row lists, 1-key dicts
  python3 bench/python/param_conversion.py --rows 100000 --repeat 20

Runs `RETURN 1` with a parameter the statement never reads, so the time is
the conversion of the parameter into engine values, the statement's fixed
cost and the release of the converted values at the statement's end:

  persons  a list of {"id": int, "name": str, "age": int, "city": str} dicts
  knows    a list of {"src": int, "dst": int, "since": int} dicts
  small    {"id": int} as the per-call reads pass it (one call per row)

`RETURN 1` without parameters is measured too and subtracted, so the figures
are nanoseconds per row (per call for `small`) of conversion plus release.
For the lists, the calling thread's own CPU time per call is printed too:
the part of the conversion that holds the interpreter lock, less what other
threads take off it. The dicts are built once, outside the timing. Best of
--repeat.
"""

import argparse
import time

from zelk_python._native import Database


def best(fn, repeat):
    return best_with_cpu(fn, repeat)[0]


def best_with_cpu(fn, repeat):
    """The least wall time and the least calling-thread CPU time of `repeat` calls."""
    times, cpus = [], []
    for _ in range(repeat):
        t0, c0 = time.perf_counter(), time.thread_time()
        fn()
        times.append(time.perf_counter() - t0)
        cpus.append(time.thread_time() - c0)
    return min(times), min(cpus)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=15)
    ap.add_argument("--calls", type=int, default=200_000)
    args = ap.parse_args()

    db = Database()
    n = args.rows
    persons = [{"id": i, "name": f"person{i}", "age": 18 + i % 60, "city": f"city{i % 50}"} for i in range(n)]
    knows = [{"src": i, "dst": (i * 7919) % n, "since": 2000 + i % 25} for i in range(n)]

    base = best(lambda: db.execute("RETURN 1"), args.repeat * 20)
    for name, rows in (("persons", persons), ("knows", knows)):
        params = {"rows": rows}
        t, cpu = best_with_cpu(lambda: db.execute("RETURN 1", params), args.repeat)
        print(f"{name:8s} convert+release {1e9 * (t - base) / n:7.1f} ns/row  ({t * 1e3:.2f} ms per {n} rows, "
              f"calling thread cpu {cpu * 1e3:.2f} ms)")

    keys = [{"id": i} for i in range(1000)]
    calls = args.calls

    def small():
        ex = db.execute
        for i in range(calls):
            ex("RETURN 1", keys[i % 1000])

    def none():
        ex = db.execute
        for i in range(calls):
            ex("RETURN 1")

    t_small = best(small, max(3, args.repeat // 3))
    t_none = best(none, max(3, args.repeat // 3))
    print(f"small    convert+release {1e9 * (t_small - t_none) / calls:7.1f} ns/call "
          f"(call with {{'id': int}} {1e9 * t_small / calls:.0f} ns, without {1e9 * t_none / calls:.0f} ns)")


if __name__ == "__main__":
    main()
