"""Pattern expressions over chains of thousands of hops answer on every road
and every stack.

COUNT { }, EXISTS { } and a pattern comprehension of 8,000 and 30,000 hops
(and, at 30,000, EXISTS with a WHERE, a variable-length step as long, and
a COUNT written by SET) run on execute, stream, a transaction, profile and
the LIMIT road, on the main thread and on threads of 256 KiB and 1 MiB.
The matcher keeps a state per hop on a stack of its own, so each answers;
once such a statement killed the process. Profile gives its row count, and
what SET wrote is read back after every road. Each stack runs in one child
process, which builds the chain once, so that a crash fails the test
instead of ending pytest.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

SIZES = (8000, 30000)
ROADS = ("execute", "stream", "transaction", "profile", "limit")

# form: (statement over n, its one row)
FORMS = {
    "count": ('"MATCH (a:C {i: 0}) RETURN COUNT { (a)" + "-[:R]->()" * n + " } AS c"', "1"),
    "exists": ('"MATCH (a:C {i: 0}) RETURN EXISTS { (a)" + "-[:R]->()" * n + " } AS c"', "True"),
    "comprehension": ('"MATCH (a:C {i: 0}) RETURN [(a)" + "-[:R]->()" * (n - 1) + "-[:R]->(z) | z.i] AS c"',
                      "[n]"),
    "exists_where": ('"MATCH (a:C {i: 0}) RETURN EXISTS { (a)" + "-[:R]->()" * (n - 1)'
                     ' + f"-[:R]->(z) WHERE z.i = {n} }} AS c"', "True"),
    "var_length": ('f"MATCH (a:C {{i: 0}}) RETURN [(a)-[:R*{n}]->(z) | z.i] AS c"', "[n]"),
    "set": ('"MATCH (a:C {i: 0}) SET a.c = COUNT { (a)" + "-[:R]->()" * n + " } RETURN a.c AS c"', "1"),
}
LONG_ONLY = ("exists_where", "var_length", "set")

CHILD = textwrap.dedent(r'''
    import json, sys, threading
    from zelk_python import Database, ZelkError

    cases, stack, longest = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    db = Database()
    db.execute("CREATE INDEX FOR (c:C) ON (c.i)")
    db.execute("UNWIND range(0, $n) AS i CREATE (:C {i: i})", {"n": longest})
    db.execute("UNWIND range(0, $n - 1) AS i MATCH (a:C {i: i}), (b:C {i: i + 1}) CREATE (a)-[:R]->(b)",
               {"n": longest})

    def answer(text, road):
        if road == "execute":
            return db.execute(text)["rows"]
        if road == "limit":
            return db.execute(text + " LIMIT 1")["rows"]
        if road == "stream":
            return list(db.stream(text))
        if road == "transaction":
            return db.transaction([{"query": text}])[0]["rows"]
        return db.profile(text)["metrics"]["total_rows"]

    def run():
        for form, builder, n, road in cases:
            db.execute("MATCH (a:C {i: 0}) REMOVE a.c")
            try:
                out = {"rows": answer(eval(builder, {"n": n}), road)}
            except ZelkError as error:
                out = {"error": str(error)[:300]}
            # What a SET wrote, profiled or not.
            out["kept"] = db.execute("MATCH (a:C {i: 0}) RETURN a.c AS c")["rows"][0]["c"]
            print(json.dumps([form, n, road, out]), flush=True)

    if stack:
        threading.stack_size(stack)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    else:
        run()
''')


def cases():
    out = []
    for form, (builder, _) in FORMS.items():
        for n in SIZES:
            if form in LONG_ONLY and n != max(SIZES):
                continue
            out += [[form, builder, n, road] for road in ROADS]
    return out


@pytest.mark.parametrize("stack", [0, 256 * 1024, 1024 * 1024], ids=["main", "256KiB", "1MiB"])
def test_long_pattern_expressions_answer_on_every_road(stack):
    todo = cases()
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(todo), str(stack), str(max(SIZES))],
                          capture_output=True, text=True, timeout=600, cwd=os.path.dirname(__file__))
    answers = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("[")]
    assert done.returncode == 0, (f"the process died (status {done.returncode}) after "
                                  f"{len(answers)} of {len(todo)} cases: {done.stderr[-2000:]}")
    assert len(answers) == len(todo)
    for form, n, road, out in answers:
        want = eval(FORMS[form][1], {"n": n})
        rows = 1 if road == "profile" else [{"c": want}]
        assert out == {"rows": rows, "kept": want if form == "set" else None}, (form, n, road)
