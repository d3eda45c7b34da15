"""A result value nested deeper than a call can hand back (more than 10,000
levels of lists and maps) fails its statement with a ZelkError on every road
(execute, stream, a transaction, profile), in memory and on a log, before
anything is committed: the graph and the log are as they were. A value
exactly 10,000 levels deep still answers. (The refusal was a plain
ValueError raised while the rows were converted, after execute and
transaction() had committed and logged the statement's writes.)"""

import pytest

from conftest import on_small_stack
from durable_modes import log_bytes
from zelk_python import Database, ZelkError

DEEP = "reduce(a = 1, i IN range(1, 10001) | [a])"  # 10,001 levels
EDGE = "reduce(a = 1, i IN range(1, 10000) | [a])"  # 10,000 levels
REFUSAL = ("ZELK_VALIDATION: result value is nested too deeply to convert "
           "(more than 10000 levels of lists and maps)")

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
