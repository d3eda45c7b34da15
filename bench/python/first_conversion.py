#!/usr/bin/env python3
"""The conversion of a bulk parameter list in a fresh process, where nothing
the conversion writes has been faulted in yet (the persons statement of a
load at 100,000 rows is the process's first bulk statement).

    python3 bench/python/first_conversion.py [--runs 7] [--rows 100000]
        [--python /path/to/python]   # another build's interpreter, for before/after

Each run is a child process that builds 100,000 person dicts (as the peer
harness's generator shapes them), then runs `RETURN 1` given the list twice:
the first call is the cold one, the second reuses what the first freed. Per
call it reports the wall time, the calling thread's CPU time and its minor
page faults. Medians over the runs.
"""
from __future__ import annotations

import argparse, json, statistics, subprocess, sys

CHILD = r"""
import json, sys, time
from zelk_python import _native as z
n = int(sys.argv[1])
def own_faults():
    s = open("/proc/thread-self/stat").read()
    return int(s[s.rindex(")") + 2:].split()[7])
rows = [{"id": i, "name": f"Person{i}", "age": 18 + i % 60, "city": f"City{i % 100}"} for i in range(n)]
db = z.Database()
db.execute("RETURN 1")
out = []
for _ in range(2):
    f, c, t = own_faults(), time.thread_time(), time.perf_counter()
    db.execute("RETURN 1", {"rows": rows})
    out.append({"wall": time.perf_counter() - t, "cpu": time.thread_time() - c, "faults": own_faults() - f})
print(json.dumps(out))
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()
    runs = []
    for _ in range(args.runs):
        res = subprocess.run([args.python, "-c", CHILD, str(args.rows)], check=True, capture_output=True,
                             text=True)
        r = json.loads(res.stdout.strip().splitlines()[-1])
        runs.append(r)
        print("  ".join(f"{name}: {x['wall'] * 1e3:6.2f} ms (cpu {x['cpu'] * 1e3:6.2f}, faults {x['faults']})"
                        for name, x in zip(("cold", "warm"), r)), flush=True)
    for i, name in enumerate(("cold", "warm")):
        med = lambda f: statistics.median(r[i][f] for r in runs)
        print(f"median {name}: {med('wall') * 1e3:.2f} ms, cpu {med('cpu') * 1e3:.2f} ms, "
              f"faults {med('faults'):.0f} per {args.rows} rows")


if __name__ == "__main__":
    main()
