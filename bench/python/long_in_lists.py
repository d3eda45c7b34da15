"""`x IN list` over n rows against a list of n values, at n and 4n.

Each form tests every row against one long list value:

  param       UNWIND $ids AS x WITH x WHERE x IN $ids
  collected   the list made by collect() and carried by WITH to every row
  seek        MATCH (t:Tag) WHERE t.id IN $ids, with an index on :Tag(id)
  join        messages kept when one of their tags is among $ids (every
              tag), MATCH (m:Message)-[:HAS_TAG]->(t:Tag) WHERE t.id IN $ids
  join_with   the same with the tag ids collected into a list a WITH carries

A test that scans the list costs rows x list length (a 4n / n ratio near
16); one that probes a hash of it costs the rows (near 4). Every form runs
in a fresh process per interpreter and size; the process's CPU time of the
statement, best of --repeat runs, is shown (steadier than wall time on a
shared machine), and the answer is checked. Give several interpreters to compare builds in one run:

    .venv/bin/python bench/python/long_in_lists.py
    .venv/bin/python bench/python/long_in_lists.py --python before=/path/.venv/bin/python \\
        --python after=.venv/bin/python --sizes 4000,16000 --only param,seek
"""

import argparse
import json
import subprocess
import sys
import time

FORMS = {
    "param": "UNWIND $ids AS x WITH x WHERE x IN $ids RETURN count(*) AS c",
    "collected": ("UNWIND $ids AS i WITH collect(i) AS ids UNWIND range(1, size(ids)) AS x "
                  "WITH x, ids WHERE x IN ids RETURN count(*) AS c"),
    "seek": "MATCH (t:Tag) WHERE t.id IN $ids RETURN count(*) AS c",
    "join": ("MATCH (m:Message)-[:HAS_TAG]->(t:Tag) WHERE t.id IN $ids "
             "RETURN count(DISTINCT m) AS c"),
    "join_with": ("UNWIND $ids AS i WITH collect(i) AS tags "
                  "MATCH (m:Message)-[:HAS_TAG]->(t:Tag) WHERE t.id IN tags "
                  "RETURN count(DISTINCT m) AS c"),
}


def child(form, n, repeat):
    from zelk_python import _native

    db = _native.Database()
    ids = list(range(1, n + 1))
    expected = n
    if form in ("seek", "join", "join_with"):
        db.execute("CREATE INDEX FOR (t:Tag) ON (t.id)")
        db.execute("UNWIND $ids AS i CREATE (:Tag {id: i})", {"ids": ids})
    if form.startswith("join"):
        # Two messages per tag, each tagged with it and with the next tag.
        db.execute(
            "UNWIND $ids AS i MATCH (a:Tag {id: i}), (b:Tag {id: i % $n + 1}) "
            "CREATE (m:Message {i: i}), (k:Message {i: -i}) "
            "CREATE (m)-[:HAS_TAG]->(a), (m)-[:HAS_TAG]->(b), (k)-[:HAS_TAG]->(a)",
            {"ids": ids, "n": n})
        expected = 2 * n
    query = FORMS[form]
    best = None
    for _ in range(repeat):
        start = time.process_time()
        rows = db.execute(query, {"ids": ids})["rows"]
        elapsed = time.process_time() - start
        assert rows == [{"c": expected}], (form, n, rows)
        best = elapsed if best is None else min(best, elapsed)
    print(json.dumps({"seconds": best}))


def run(python, form, n, repeat):
    out = subprocess.run([python, __file__, "--child", form, str(n), str(repeat)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])["seconds"]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", action="append", default=[],
                        help="label=interpreter (repeatable); default: this interpreter")
    parser.add_argument("--sizes", default="4000,16000")
    parser.add_argument("--only", default=",".join(FORMS))
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    pythons = [p.split("=", 1) for p in args.python] or [["this", sys.executable]]
    sizes = [int(s) for s in args.sizes.split(",")]
    header = f"{'form':<10} {'build':<8}" + "".join(f" {n:>10}" for n in sizes)
    print(header + f" {'last/first':>11}")
    for form in args.only.split(","):
        for label, python in pythons:
            times = [run(python, form, n, args.repeat) for n in sizes]
            cells = "".join(f" {t * 1e3:8.1f}ms" for t in times)
            print(f"{form:<10} {label:<8}{cells} {times[-1] / times[0]:10.1f}x", flush=True)


if __name__ == "__main__":
    main()
