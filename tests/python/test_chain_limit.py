"""One limit on the chain of operators a statement may hold, the same on
every road and every calling thread.

A statement of thousands of clauses (OPTIONAL MATCHes, CALL subqueries,
comma-separated parts, WITHs, UNWINDs, SETs) nests nothing, yet chains as
many operators. Its chain is counted when the plan is built: up to the
limit it answers on execute, stream, a transaction and profile, from the
main thread and from threads of 256 KiB and 1 MiB; past it every road
refuses it by name, before anything runs. The cases run in a child process,
so that a crash fails the test instead of ending pytest.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from zelk_python import ZelkQueryError

LIMIT = 10000
REFUSAL = f"at most {LIMIT} chained operators"

SHAPES = ("optional", "call", "comma", "with", "unwind", "set")


def statement(shape, n):
    if shape == "optional":
        return ("MATCH (a:A) " + "".join(f"OPTIONAL MATCH (a)-[:R]->(b{i}) " for i in range(n))
                + "RETURN count(*) AS c")
    if shape == "call":
        return "UNWIND [1] AS v " + "CALL { WITH v RETURN v + 1 AS w } WITH w AS v " * n + "RETURN count(*) AS c"
    if shape == "comma":
        return "MATCH " + ", ".join(f"(a{i}:A)" for i in range(n)) + " RETURN count(*) AS c"
    if shape == "with":
        return "UNWIND [0] AS v0 " + "".join(f"WITH v{i} + 1 AS v{i + 1} " for i in range(n)) + f"RETURN v{n} AS v"
    if shape == "unwind":
        return " ".join(f"UNWIND [1] AS x{i}" for i in range(n)) + " RETURN count(*) AS c"
    if shape == "set":
        return "MATCH (a:A) " + " ".join(f"SET a.p{i} = {i}" for i in range(n)) + " RETURN count(*) AS c"
    raise ValueError(shape)


def answer(shape, n, road):
    if road == "profile":
        return {"profiled_rows": 1}
    if shape == "with":
        return {"rows": [{"v": n}]}
    return {"rows": [{"c": 1}]}


# The child: for each (shape, n), a database with one (:A)-[:R]->(:B) and
# the statement on every road, on a thread of the given stack size (0: the
# main thread); one JSON line per case, then whether the refused SETs
# changed nothing.
CHILD = textwrap.dedent(r'''
    import json, sys, threading
    sys.path.insert(0, sys.argv[3])
    from test_chain_limit import statement
    from zelk_python import Database, ZelkQueryError

    def depth(tree):
        d, level = 0, [tree]
        while level:
            d += 1
            level = [c for node in level for c in node["children"]]
        return d

    def run_road(db, q, road):
        if road == "execute":
            return {"rows": db.execute(q)["rows"]}
        if road == "stream":
            return {"rows": list(db.stream(q))}
        if road == "transaction":
            return {"rows": db.transaction([{"query": q}])[0]["rows"]}
        return {"profiled_rows": db.profile(q)["metrics"]["total_rows"]}

    def run():
        for shape, n in json.loads(sys.argv[1]):
            db = Database()
            db.execute("CREATE (:A)-[:R]->(:B)")
            q = statement(shape, n)
            out = {"depth": depth(db.explain(q)["tree"])}
            for road in ("execute", "stream", "transaction", "profile"):
                try:
                    out[road] = run_road(db, q, road)
                except ZelkQueryError as error:
                    out[road] = {"error": str(error)}
            if shape == "set":
                out["keys"] = db.execute("MATCH (a:A) RETURN size(keys(a)) AS k")["rows"]
            print(json.dumps([shape, n, out]), flush=True)
            db.close()

    stack = int(sys.argv[2])
    if stack == 0:
        run()
    else:
        threading.stack_size(stack)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
''')


def run_child(cases, stack):
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(cases), str(stack), here],
                          capture_output=True, text=True, timeout=900)
    answers = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("[")]
    assert done.returncode == 0, (f"the process died (status {done.returncode}) after "
                                  f"{len(answers)} of {len(cases)} cases: {done.stderr[-2000:]}")
    assert len(answers) == len(cases)
    return answers


# The operators of each clause (a CALL and the WITH after it: two), and
# those around the clauses (scans, projections, the aggregation).
PER = {"optional": 1, "call": 2, "comma": 1, "with": 1, "unwind": 1, "set": 1}
EXTRA = {"optional": 3, "call": 4, "comma": 1, "with": 3, "unwind": 2, "set": 2}


def depth(shape, n):
    return PER[shape] * n + EXTRA[shape]


def at_limit(shape):
    """The clauses of a chain of exactly LIMIT operators."""
    return (LIMIT - EXTRA[shape]) // PER[shape]


def lengths(shape):
    at = at_limit(shape)
    return [at - 1, at, at + 1]


@pytest.mark.parametrize("stack", [0, 256 * 1024, 1024 * 1024], ids=["main", "256KiB", "1MiB"])
def test_one_outcome_per_statement_on_every_road_and_stack(stack):
    cases = [[shape, n] for shape in SHAPES for n in lengths(shape)]
    for shape, n, out in run_child(cases, stack):
        at = at_limit(shape)
        assert out["depth"] == depth(shape, n), (shape, n, out["depth"])
        for road in ("execute", "stream", "transaction", "profile"):
            got = out[road]
            if n <= at:
                assert got == answer(shape, n, road), (shape, n, road, got)
            else:
                assert "error" in got, (shape, n, road)
                assert got["error"] == (f"ZELK_VALIDATION: query plan too deep: {depth(shape, n)} "
                                        f"chained operators, and a statement may hold {REFUSAL}"), got
        if shape == "set":
            # Three roads wrote the properties (profile writes too); the
            # refused statement wrote nothing.
            assert out["keys"] == [{"k": n if n <= at else 0}], (n, out["keys"])


def test_the_refusal_comes_before_anything_runs(db):
    db.execute("CREATE (:A)")
    text = statement("set", at_limit("set") + 1)
    for call in (lambda: db.execute(text), lambda: list(db.stream(text)),
                 lambda: db.transaction([{"query": "CREATE (:Before)"}, {"query": text}]),
                 lambda: db.profile(text)):
        with pytest.raises(ZelkQueryError, match=REFUSAL):
            call()
    assert db.execute("MATCH (n) RETURN labels(n) AS l, size(keys(n)) AS k")["rows"] == [
        {"l": ["A"], "k": 0}]
    # Explaining runs nothing: a plan past the limit is still shown.
    assert db.explain(text)["tree"]["children"]
