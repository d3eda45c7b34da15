"""A result value nested deeper than a call can hand back (more than 10,000
levels of lists and maps) fails its statement with a ZelkError on every road
(execute, stream, a transaction, profile), in memory and on a log, before
anything is committed: the graph and the log are as they were. A value
exactly 10,000 levels deep still answers. (The refusal was a plain
ValueError raised while the rows were converted, after execute and
transaction() had committed and logged the statement's writes.)"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import on_small_stack
from durable_modes import log_bytes
from zelk_python import Database, ZelkError

DEEP = "reduce(a = 1, i IN range(1, 10001) | [a])"  # 10,001 levels
EDGE = "reduce(a = 1, i IN range(1, 10000) | [a])"  # 10,000 levels
REFUSAL = ("ZELK_VALIDATION: result value is nested too deeply to convert "
           "(more than 10000 levels of lists and maps)")
TOO_LARGE = ("ZELK_VALIDATION: value is too large to build: it unfolds to more than 16777216 elements "
             "or 1073741824 bytes")

# Each road's answer to a statement: the rows it hands back, or for profile
# the number of rows it counted. The transaction writes a node of its own
# first, which its failure must take back as well.
ROADS = {
    "execute": lambda db, q: db.execute(q)["rows"],
    "stream": lambda db, q: list(db.stream(q)),
    "transaction": lambda db, q: db.transaction([{"query": "CREATE (:T)"}, {"query": q}])[1]["rows"],
    "profile": lambda db, q: db.profile(q)["metrics"]["total_rows"],
}

# The deep value alone, inside lists and maps, beside a node, a path and
# other columns; written by each write path (a node CREATE returning an
# expression, one over UNWIND rows returning them, a relationship CREATE, a
# UNION), and read without a write.
REFUSED = [
    f"CREATE (:X) RETURN {DEEP} AS v",
    f"CREATE (n:X) RETURN 1 AS a, [n, {{k: [{EDGE}]}}] AS v",
    f"CREATE (n:X) RETURN n, {{k: {EDGE}}} AS v",
    f"CREATE p = (:X)-[:R]->(:Y) RETURN p, [p, {EDGE}] AS v, 2 AS b",
    f"UNWIND [{DEEP}] AS x CREATE (:X) RETURN x",
    f"MERGE (m:M) RETURN m, [[{EDGE}]] AS v",
    f"CREATE (:X) RETURN 1 AS v UNION ALL RETURN {DEEP} AS v",
    f"RETURN {DEEP} AS v",
    f"MATCH (n) RETURN n, [{EDGE}] AS v",
]


def levels(value):
    n = 0
    while isinstance(value, list):
        value, n = value[0], n + 1
    return n


def open_db(storage, path):
    return Database() if storage == "memory" else Database.open_wal(str(path))


def graph_of(db):
    return db.execute("MATCH (n) OPTIONAL MATCH (n)-[r]->() "
                      "RETURN labels(n) AS l, type(r) AS t ORDER BY l, t")["rows"]


@pytest.mark.parametrize("storage", ["memory", "log"])
def test_a_result_too_deep_to_return_is_refused_before_the_commit_on_every_road(storage, tmp_path):
    db = open_db(storage, tmp_path / "log")
    db.execute("CREATE (:Before)")
    before = graph_of(db)
    logged = log_bytes(tmp_path / "log") if storage == "log" else None
    for road, run in ROADS.items():
        for query in REFUSED:
            with pytest.raises(ZelkError) as refused:
                run(db, query)
            assert str(refused.value) == REFUSAL, (road, query)
            assert graph_of(db) == before, (road, query)
            if storage == "log":
                assert log_bytes(tmp_path / "log") == logged, (road, query)
    # On a thread with a small stack alike.
    with pytest.raises(ZelkError, match="^ZELK_VALIDATION: result value is nested too deeply"):
        on_small_stack(lambda: db.execute(REFUSED[0]))
    # The database goes on: a value exactly as deep as a result may be
    # answers on every road, and its write is kept.
    for road, run in ROADS.items():
        answer = run(db, f"CREATE (:Edge) RETURN {EDGE} AS v")
        if road == "profile":
            assert answer == 1
        else:
            assert [levels(row["v"]) for row in answer] == [10000], road
    expected = graph_of(db)
    assert [row["l"] for row in expected].count(["Edge"]) == 4
    assert [row["l"] for row in expected].count(["T"]) == 1
    db.close()
    if storage == "log":
        reopened = open_db(storage, tmp_path / "log")
        assert graph_of(reopened) == expected
        reopened.close()


# A value built by doubling ([a, a] at every step) holds 2^n paths over n + 1
# lists. The engine walks each shared list once, so such a value too deep to
# hand out is refused at once, and one within the limit passes the engine's
# walks at once (its conversion to Python builds every path). The old walks
# followed every path: the statement never ended, kept the writer lock and
# could not be interrupted. Each case runs in a child process with a timeout.
DOUBLED_CHILD = textwrap.dedent(r'''
    import json, os, sys, threading
    from zelk_python import Database, ZelkError

    storage, work, stack = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cases = json.loads(sys.argv[4])
    sys.path.insert(0, sys.argv[5])
    from conftest import on_small_stack

    def run():
        db = Database() if storage == "memory" else Database.open_wal(os.path.join(work, "log"))
        db.execute("CREATE (:N {k: 1})")
        db.execute("UNWIND range(1, 20000) AS i CREATE (:P {i: i})")
        roads = {
            "execute": lambda q: db.execute(q)["rows"],
            "stream": lambda q: list(db.stream(q)),
            "transaction": lambda q: db.transaction([{"query": "CREATE (:T)"}, {"query": q}])[1]["rows"],
            "profile": lambda q: db.profile(q)["metrics"]["total_rows"],
        }
        for road, query in cases:
            try:
                answer = roads[road](query)
                if road != "profile":
                    answer = len(answer)
            except ZelkError as e:
                answer = str(e)
            # What is written, and whether another thread may write now.
            written = db.execute("MATCH (x) WHERE x:X OR x:T RETURN count(x) AS c")["rows"][0]["c"]
            other = threading.Thread(target=lambda: db.execute("CREATE (:Y) WITH 1 AS one MATCH (y:Y) DELETE y"))
            other.start()
            other.join(30)
            print(json.dumps([road, query, answer, written, not other.is_alive()]), flush=True)
            db.execute("MATCH (x) WHERE x:X OR x:T DELETE x")

    run() if stack == 0 else on_small_stack(run, stack)
''')


def doubled(levels, seed="[1]"):
    return f"reduce(a = {seed}, i IN range(1, {levels}) | [a, a])"


def run_doubled(storage, tmp_path, stack, cases, timeout):
    done = subprocess.run(
        [sys.executable, "-c", DOUBLED_CHILD, storage, str(tmp_path), str(stack), json.dumps(cases),
         os.path.dirname(os.path.abspath(__file__))],
        capture_output=True, text=True, timeout=timeout)
    answers = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("[")]
    assert done.returncode == 0, (len(answers), done.stderr[-2000:])
    assert [a[:2] for a in answers] == cases
    return answers


# Doubled 10,001 times (10,002 levels with the innermost list), read and
# written, with a node as the leaf or beside it, as a map, in a UNION, on
# the parallel road (20,000 rows) and the LIMIT road.
DOUBLED_REFUSED = [
    f"RETURN {doubled(10001)} AS v",
    f"CREATE (:X) RETURN {doubled(10001)} AS v",
    f"MATCH (n:N) RETURN {doubled(10001, '[n]')} AS v",
    f"CREATE (x:X) RETURN {doubled(10001, '[x]')} AS v",
    f"CREATE (x:X) RETURN x, {doubled(10001)} AS v",
    f"CREATE (:X) RETURN reduce(a = {{k: 1}}, i IN range(1, 10001) | {{l: a, r: a}}) AS v",
    f"CREATE (:X) RETURN 1 AS v UNION ALL RETURN {doubled(10001)} AS v",
    f"CREATE (:X) RETURN 1 AS v UNION RETURN {doubled(10001)} AS v",
    f"RETURN {doubled(10001)} AS v UNION RETURN {doubled(10001)} AS v",
    f"UNWIND [{doubled(10001)}] AS v CREATE (:X) RETURN v",
    f"MATCH (p:P) RETURN CASE WHEN p.i = 19999 THEN {doubled(10001)} ELSE p.i END AS v",
    f"MATCH (n:N) RETURN {doubled(10001, '[n]')} AS v LIMIT 1",
]


@pytest.mark.parametrize("storage", ["memory", "log"])
@pytest.mark.parametrize("stack", [0, 256 * 1024], ids=["main", "256KiB"])
def test_a_doubled_value_too_deep_is_refused_at_once_on_every_road(storage, stack, tmp_path):
    cases = [[road, q] for road in ROADS for q in DOUBLED_REFUSED]
    for road, query, answer, written, free in run_doubled(storage, tmp_path, stack, cases, timeout=120):
        assert answer == REFUSAL, (road, query)
        assert written == 0, (road, query)
        assert free, (road, query)


# Within the limit: doubled 20 times (2^20 paths, counted by profile, which
# hydrates and measures every row but converts none), written or read,
# around a node or a number; and small enough to convert. Doubled 25 times,
# or as deep as a result may be (10,000 levels), it is within the nesting
# limit but unfolds past the bounds of a built value: refused at once, and
# nothing written.
def test_a_doubled_value_within_the_limit_passes_at_once(tmp_path):
    profiled = [
        f"RETURN {doubled(20)} AS v",
        f"MATCH (n:N) RETURN {doubled(20, '[n]')} AS v",
        f"CREATE (x:X) RETURN x, {doubled(20, '[x]')} AS v",
        f"MATCH (n:N) RETURN n, {doubled(20, '{a: n}')} AS v",
        f"RETURN size({doubled(40)}) AS v",
    ]
    too_large = [
        f"RETURN {doubled(25)} AS v",
        f"MATCH (n:N) RETURN {doubled(25, '[n]')} AS v",
        f"CREATE (x:X) RETURN x, {doubled(25, '[x]')} AS v",
        f"RETURN reduce(a = 1, i IN range(1, 10000) | [a, a]) AS v",
        f"CREATE (:X) RETURN reduce(a = 1, i IN range(1, 10000) | [a, a]) AS v",
        f"MATCH (n:N) RETURN reduce(a = n, i IN range(1, 9998) | [a, a]) AS v",
    ]
    converted = [f"MATCH (n:N) RETURN {doubled(10, '[n]')} AS v", f"RETURN {doubled(12)} AS v"]
    cases = ([["profile", q] for q in profiled + too_large] + [[road, q] for road in ROADS for q in converted])
    for road, query, answer, written, free in run_doubled("memory", tmp_path, 256 * 1024, cases, timeout=120):
        if query in too_large:
            assert answer == TOO_LARGE, (road, query, answer)
            assert written == 0, (road, query)
        else:
            assert answer == 1, (road, query, answer)
            assert written == (1 if "CREATE" in query else 0) + (1 if road == "transaction" else 0), (road, query)
        assert free
    # One past the limit, around a node: its map adds the labels list (the
    # node wrapped, not doubled, so its unfolded size stays small).
    db = Database()
    db.execute("CREATE (:N {k: [1]})")
    with pytest.raises(ZelkError) as refused:
        db.profile("MATCH (n:N) RETURN reduce(a = n, i IN range(1, 9999) | [a]) AS v")
    assert str(refused.value) == REFUSAL


def test_a_doubled_value_reaches_python_as_independent_lists():
    db = Database()
    db.execute("CREATE (:N {k: 1})")
    for road, run in ROADS.items():
        if road == "profile":
            continue
        [row] = run(db, f"MATCH (n:N) RETURN {doubled(6, '[n]')} AS v")
        v = row["v"]
        node = {"id": 0, "kind": "node", "labels": ["N"], "properties": {"k": 1}}
        leaves = []

        def walk(x, depth):
            if depth == 6:
                leaves.append(x)
                return
            assert isinstance(x, list) and len(x) == 2
            walk(x[0], depth + 1)
            walk(x[1], depth + 1)

        walk(v, 0)
        assert leaves == [[node]] * 64, road
        # Equal, but not one object: changing one part leaves the others.
        assert v[0] == v[1] and v[0] is not v[1]
        v[0][0].append(1)
        assert v[1][0] == v[1][1] and len(v[1][0]) == 2, road
