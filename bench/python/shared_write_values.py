#!/usr/bin/env python3
"""Peak memory of writing one row-independent value into many records.

A value that does not depend on the row (here the parameter `$big`, a list
of `--ints` integers) has one stored form for the whole statement: each
clause that writes it per row (CREATE node and relationship maps, SET p.x,
SET p = {...}, SET p += {...}, MERGE's map and its ON CREATE / ON MATCH
SET, FOREACH bodies) should convert it once and share it, so that the peak
is what the records take, as when the value is first bound with WITH. Each
form runs at two row counts, its direct form beside its WITH form, each in
a fresh process: the growth of the peak resident memory (VmHWM) over what
the process held before the statement (the database built, `$big` made).
The last column is the direct form's peak over the WITH form's: near 1
when the value is shared, growing with the rows when each row converts it.

    python3 bench/python/shared_write_values.py                # 250 and 1000 rows
    python3 bench/python/shared_write_values.py --rows 100 400 --ints 100000
    python3 bench/python/shared_write_values.py --only merge --python <other build's python>
"""
from __future__ import annotations

import argparse
import json
import subprocess
import sys

# name: (setup run before the measure, its statements split at ";", direct
# form, WITH form). `$n` is the row count; setup statements get no `$big`.
FORMS = {
    "create node": (
        None,
        "UNWIND range(1, $n) AS i CREATE (:P {i: i, l: $big})",
        "WITH $big AS b UNWIND range(1, $n) AS i CREATE (:P {i: i, l: b})",
    ),
    "create rel": (
        "CREATE (:A {k: 1}), (:A {k: 2})",
        "MATCH (a:A {k: 1}), (b:A {k: 2}) UNWIND range(1, $n) AS i CREATE (a)-[:R {i: i, l: $big}]->(b)",
        "WITH $big AS x MATCH (a:A {k: 1}), (b:A {k: 2}) UNWIND range(1, $n) AS i "
        "CREATE (a)-[:R {i: i, l: x}]->(b)",
    ),
    "create rel key": (
        "CREATE INDEX FOR (n:A) ON (n.k);CREATE (:A {k: 1}), (:A {k: 2})",
        "UNWIND range(1, $n) AS i MATCH (a:A {k: 1}), (b:A {k: 2}) CREATE (a)-[:R {i: i, l: $big}]->(b)",
        "WITH $big AS x UNWIND range(1, $n) AS i MATCH (a:A {k: 1}), (b:A {k: 2}) "
        "CREATE (a)-[:R {i: i, l: x}]->(b)",
    ),
    "set prop": (
        "UNWIND range(1, $n) AS i CREATE (:P {i: i})",
        "MATCH (p:P) SET p.l = $big",
        "WITH $big AS b MATCH (p:P) SET p.l = b",
    ),
    "set =": (
        "UNWIND range(1, $n) AS i CREATE (:P {i: i})",
        "MATCH (p:P) SET p = {i: p.i, l: $big}",
        "WITH $big AS b MATCH (p:P) SET p = {i: p.i, l: b}",
    ),
    "set +=": (
        "UNWIND range(1, $n) AS i CREATE (:P {i: i})",
        "MATCH (p:P) SET p += {l: $big}",
        "WITH $big AS b MATCH (p:P) SET p += {l: b}",
    ),
    "merge on create": (
        None,
        "UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON CREATE SET p.l = $big",
        "WITH $big AS b UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON CREATE SET p.l = b",
    ),
    "merge on match": (
        "UNWIND range(1, $n) AS i CREATE (:P {i: i})",
        "UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON MATCH SET p.l = $big",
        "WITH $big AS b UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON MATCH SET p.l = b",
    ),
    "merge map": (
        None,
        "UNWIND range(1, $n) AS i MERGE (:P {i: i, l: $big})",
        "WITH $big AS b UNWIND range(1, $n) AS i MERGE (:P {i: i, l: b})",
    ),
    "foreach create": (
        None,
        "FOREACH (i IN range(1, $n) | CREATE (:P {i: i, l: $big}))",
        "WITH $big AS b FOREACH (i IN range(1, $n) | CREATE (:P {i: i, l: b}))",
    ),
    "foreach set": (
        "UNWIND range(1, $n) AS i CREATE (:P {i: i})",
        "MATCH (p:P) WITH collect(p) AS ps FOREACH (p IN ps | SET p.l = $big)",
        "WITH $big AS b MATCH (p:P) WITH b, collect(p) AS ps FOREACH (p IN ps | SET p.l = b)",
    ),
}

CHILD = r"""
import json, sys
from zelk_python._native import Database

def hwm_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])

setup, query, n, ints = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
db = Database()
for statement in filter(None, setup.split(";")):
    db.execute(statement, {"n": n})
big = list(range(ints))
base = hwm_kib()
db.execute(query, {"n": n, "big": big})
grown = hwm_kib() - base
count = db.execute("MATCH (x) WHERE x.l IS NOT NULL RETURN count(*) AS c")["rows"][0]["c"]
count += db.execute("MATCH ()-[r]->() WHERE r.l IS NOT NULL RETURN count(*) AS c")["rows"][0]["c"]
print(json.dumps({"peak_mib": grown / 1024, "written": count}))
"""


def run(python: str, setup: str | None, query: str, n: int, ints: int) -> dict:
    done = subprocess.run([python, "-c", CHILD, setup or "", query, str(n), str(ints)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip()[-300:]}
    return json.loads(done.stdout)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, nargs="+", default=[250, 1000])
    ap.add_argument("--ints", type=int, default=100_000)
    ap.add_argument("--only", help="run the forms whose name holds this text")
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()
    print(f"$big: {args.ints} ints; peak growth in MiB, each run in a fresh process")
    print(f"{'form':<16} {'rows':>6} {'direct':>9} {'WITH':>9} {'ratio':>6}")
    for name, (setup, direct, with_form) in FORMS.items():
        if args.only and args.only not in name:
            continue
        for n in args.rows:
            a = run(args.python, setup, direct, n, args.ints)
            b = run(args.python, setup, with_form, n, args.ints)
            if "error" in a or "error" in b:
                print(f"{name:<16} {n:>6} failed: {a.get('error') or b.get('error')}")
                continue
            if a["written"] != n or b["written"] != n:
                print(f"{name:<16} {n:>6} wrote {a['written']} and {b['written']} records, not {n}")
            ratio = a["peak_mib"] / max(b["peak_mib"], 1.0)
            print(f"{name:<16} {n:>6} {a['peak_mib']:9.0f} {b['peak_mib']:9.0f} {ratio:6.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
