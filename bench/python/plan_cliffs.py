#!/usr/bin/env python3
"""No cliff at any plan length or pattern shape, each build in one run:

  python3 bench/python/plan_cliffs.py                                  # this build
  python3 bench/python/plan_cliffs.py --python <other>/bin/python ... # beside others
  python3 bench/python/plan_cliffs.py --only streams --rows 5000

streams  CPU of draining a stream of n chained operators (WITH steps,
         OPTIONAL MATCHes, or CALLs each with a WITH) over --rows rows
         against execute of the same statement, on the main thread and on a
         256 KiB thread, either side of the length (about 445 steps, 440 on
         the small thread) past which a pull runs on a helper thread: the
         ratio stream / execute should stay near 1 at every length.
limits   CPU of 70 OPTIONAL MATCH, CALL or WITH clauses over --limit-rows
         rows, without a LIMIT, with a LIMIT that cuts nothing, and with
         SKIP half LIMIT 1 (the best of three rounds each): the second near
         the first, the third near half.
walks    CPU of MATCH (a)-[:R*1..N]->(m)-[:R*1..2]->(b) RETURN count(*) on a
         chain at N and 4N hops: near 4 times when the second walk's
         uniqueness test costs a constant per step, near 16 when it reads
         the first walk per row.

Each build runs in a fresh process per section. The machines are shared
and noisy: read the ratios, not the absolute times.
"""
from __future__ import annotations

import argparse
import json
import subprocess
import sys

CHILD = r'''
import json, sys, threading, time
from zelk_python import Database
section, args = sys.argv[1], json.loads(sys.argv[2])

def cpu(f):
    start = time.process_time()
    out = f()
    return time.process_time() - start, out

out = []
if section == "streams":
    db = Database()
    rows = args["rows"]
    db.execute("CREATE (:A)")
    def chain(shape, n):
        if shape == "OPTIONAL MATCH":
            return (f"UNWIND range(1, {rows}) AS v " + " ".join(f"OPTIONAL MATCH (a{i}:A)" for i in range(n))
                    + " RETURN v")
        if shape == "CALL":
            return (f"UNWIND range(1, {rows}) AS v "
                    + "CALL { WITH v RETURN v + 1 AS w } WITH v " * (n // 2) + "RETURN v")
        return (f"UNWIND range(1, {rows}) AS v0 " + " ".join(f"WITH v{i} + 1 AS v{i + 1}" for i in range(n))
                + f" RETURN v{n} AS v")
    def run(stack):
        for shape, n in [(shape, n) for shape in args["shapes"] for n in args["steps"]]:
            text = chain(shape, n)
            db.execute(text + " LIMIT 1")  # planned once before timing
            streamed, got = cpu(lambda: sum(1 for _ in db.stream(text)))
            executed, rows_ = cpu(lambda: len(db.execute(text)["rows"]))
            assert got == rows_ == rows, (got, rows_)
            out.append({"stack": stack, "shape": shape, "n": n, "stream": streamed, "execute": executed})
    run("main")
    threading.stack_size(256 * 1024)
    worker = threading.Thread(target=run, args=("256 KiB",))
    worker.start()
    worker.join()
elif section == "limits":
    db = Database()
    n = args["rows"]
    db.execute("UNWIND range(1, $n) AS i CREATE (:A {i: i})-[:R]->(:B {i: i})", {"n": n})
    shapes = {
        "OPTIONAL MATCH": "MATCH (a:A) " + "".join(f"OPTIONAL MATCH (a)-[:R]->(b{i}) " for i in range(70))
                          + "RETURN a.i AS v",
        "CALL": "MATCH (a:A) WITH a.i AS v " + "".join(f"CALL {{ WITH v RETURN v + {i} AS w{i} }} "
                                                       for i in range(70)) + "RETURN v",
        "WITH": "MATCH (a:A) WITH a.i AS v0 " + " ".join(f"WITH v{i} + 1 AS v{i + 1}" for i in range(70))
                + " RETURN v70 AS v",
    }
    variants = (("none", ""), ("limit", f" LIMIT {n}"), ("skip", f" SKIP {n // 2} LIMIT 1"))
    for name, text in shapes.items():
        row = {"shape": name}
        # The best of three rounds, the variants taking turns (the first
        # round plans each text).
        for _ in range(3):
            for key, suffix in variants:
                took, got = cpu(lambda: db.execute(text + suffix)["rows"])
                assert len(got) == (1 if key == "skip" else n)
                row[key] = min(row.get(key, took), took)
        out.append(row)
else:
    for hops in args["hops"]:
        db = Database()
        db.execute("CREATE INDEX FOR (c:C) ON (c.i)")
        db.execute("UNWIND range(0, $n + 3) AS i CREATE (:C {i: i})", {"n": hops})
        db.execute("UNWIND range(0, $n + 2) AS i MATCH (a:C {i: i}), (b:C {i: i + 1}) CREATE (a)-[:R]->(b)",
                   {"n": hops})
        text = f"MATCH (a:C {{i: 0}})-[:R*1..{hops}]->(m)-[:R*1..2]->(b) RETURN count(*) AS c"
        took, got = cpu(lambda: db.execute(text)["rows"])
        assert got == [{"c": 2 * hops}], got
        streamed, got = cpu(lambda: list(db.stream(text)))
        out.append({"hops": hops, "execute": took, "stream": streamed})
        db.close()
print(json.dumps(out))
'''


def run(python, section, args):
    done = subprocess.run([python, "-c", CHILD, section, json.dumps(args)], capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1:] or ["failed"]}
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--python", action="append", help="an interpreter whose module is measured (repeat)")
    parser.add_argument("--only", help="comma-separated sections: streams, limits, walks")
    parser.add_argument("--rows", type=int, default=20000, help="rows of the streams")
    parser.add_argument("--steps", default="420,450,1000,2000", help="chain lengths of the streams")
    parser.add_argument("--shapes", default="WITH,OPTIONAL MATCH,CALL",
                        help="clauses of the streams' chains: WITH, OPTIONAL MATCH, CALL")
    parser.add_argument("--limit-rows", type=int, default=100000, help="rows under the limits")
    parser.add_argument("--hops", type=int, default=10000, help="N of the walks (and 4N)")
    args = parser.parse_args()
    pythons = args.python or [sys.executable]
    sections = args.only.split(",") if args.only else ["streams", "limits", "walks"]
    for section in sections:
        if section == "streams":
            print(f"{'build':30} {'stack':8} {'clauses':15} {'ops':>6} {'stream s':>9} {'execute s':>9} {'ratio':>6}")
            for python in pythons:
                got = run(python, section, {"rows": args.rows, "steps": [int(s) for s in args.steps.split(",")],
                                            "shapes": args.shapes.split(",")})
                if "error" in got:
                    print(f"{python[-30:]:30} error: {got['error']}")
                    continue
                for r in got:
                    print(f"{python[-30:]:30} {r['stack']:8} {r['shape']:15} {r['n']:6} {r['stream']:9.3f} "
                          f"{r['execute']:9.3f} "
                          f"{r['stream'] / r['execute']:6.2f}", flush=True)
        elif section == "limits":
            print(f"{'build':30} {'clauses':15} {'none s':>8} {'LIMIT s':>8} {'ratio':>6} {'SKIP s':>8} {'ratio':>6}")
            for python in pythons:
                got = run(python, section, {"rows": args.limit_rows})
                if "error" in got:
                    print(f"{python[-30:]:30} error: {got['error']}")
                    continue
                for r in got:
                    print(f"{python[-30:]:30} {r['shape']:15} {r['none']:8.3f} {r['limit']:8.3f} "
                          f"{r['limit'] / r['none']:6.2f} {r['skip']:8.3f} {r['skip'] / r['none']:6.2f}", flush=True)
        else:
            print(f"{'build':30} {'N':>7} {'execute s':>9} {'stream s':>9} | {'4N':>7} {'execute s':>9} "
                  f"{'stream s':>9} | {'x':>5}")
            for python in pythons:
                got = run(python, section, {"hops": [args.hops, 4 * args.hops]})
                if "error" in got:
                    print(f"{python[-30:]:30} error: {got['error']}")
                    continue
                a, b = got
                print(f"{python[-30:]:30} {a['hops']:7} {a['execute']:9.3f} {a['stream']:9.3f} | {b['hops']:7} "
                      f"{b['execute']:9.3f} {b['stream']:9.3f} | {b['execute'] / max(a['execute'], 1e-9):5.1f}",
                      flush=True)


if __name__ == "__main__":
    main()
