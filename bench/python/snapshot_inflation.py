#!/usr/bin/env python3
"""Peak memory and time of loading compressed snapshots, each load in a
fresh process.

    python3 bench/python/snapshot_inflation.py [--gib 4] [--mb 200]
        [--python /path/to/python]   # another build's interpreter, for before/after

`bomb`: a snapshot with a valid checksum whose gzip body (about 4 MB per
GiB) inflates to `--gib` GiB of zeros; it is refused, and what is measured
is the memory and time the refusal takes. `valid`: a snapshot this engine
wrote, gzip-compressed, holding one string property of `--mb` MB; it loads.
Per load: the wall time and the growth of the process's peak resident
memory over what it held before the load. Compare ratios from one run of
two builds, not absolute figures.
"""
from __future__ import annotations

import argparse, json, os, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "python"))
from test_snapshot_inflation import snapshot_of, zero_bomb  # noqa: E402

CHILD = r"""
import json, resource, sys, time
from zelk_python._native import Database, ZelkQueryError
data = open(sys.argv[1], "rb").read()
db = Database()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
try:
    db.load_snapshot(data)
    outcome = "loaded"
except ZelkQueryError as e:
    outcome = str(e)
took = time.perf_counter() - start
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base
print(json.dumps({"outcome": outcome, "seconds": took, "peak_growth_mib": grown / 1024}))
"""


def run(python: str, path: str) -> dict:
    done = subprocess.run([python, "-c", CHILD, path], capture_output=True, text=True)
    if done.returncode != 0:
        return {"outcome": f"child failed: {done.stderr.strip()[-200:]}"}
    return json.loads(done.stdout)


def valid_snapshot(python: str, mb: int, path: str) -> None:
    code = (
        "import sys\n"
        "from zelk_python._native import Database\n"
        "db = Database()\n"
        f"text = ''.join(chr(97 + i % 26) * 4096 for i in range({mb} * 256))\n"
        "db.execute('CREATE (:Big {text: $t})', {'t': text})\n"
        "open(sys.argv[1], 'wb').write(db.save_snapshot(options={'compression': 'gzip'}))\n")
    subprocess.run([python, "-c", code, path], check=True)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--gib", type=int, default=4)
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        bomb = os.path.join(tmp, "bomb.snap")
        blocks = (args.gib << 30) // (258 * 8)
        with open(bomb, "wb") as f:
            f.write(snapshot_of(zero_bomb(blocks), 1, 0))
        valid = os.path.join(tmp, "valid.snap")
        valid_snapshot(args.python, args.mb, valid)
        for name, path in (("bomb", bomb), ("valid", valid)):
            result = run(args.python, path)
            size = os.path.getsize(path) / 1e6
            print(f"{name:6} {size:8.1f} MB file: {result.get('outcome')}; "
                  f"{result.get('seconds', float('nan')):.2f} s, "
                  f"peak +{result.get('peak_growth_mib', float('nan')):.0f} MiB", flush=True)


if __name__ == "__main__":
    main()
