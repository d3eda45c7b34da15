"""Long relationship loads by key (tens of thousands of rows in one
statement, so that the keys are looked up and the records checked in runs
side by side): the graph, its stored bytes and its errors must be those of
the same rows made row by row, inside a transaction that changed the
endpoints first as well."""

import random

import pytest

from graph_lists import relationships_and_lists as graph_of
from zelk_python._native import Database, ZelkQueryError

MATCHED = "UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) "
BULK = MATCHED + "CREATE (a)-[:KNOWS {since: r.since}]->(b)"
ROW_BY_ROW = MATCHED + "CREATE (a)-[k:KNOWS {since: r.since}]->(b) RETURN count(k) AS c"
ROWS = 40_000

# Statements run before the load in the same transaction: new endpoints,
# endpoints deleted, a label removed, a key held twice.
ENDPOINT_CHANGES = [
    {"query": "UNWIND range(300, 319) AS i CREATE (:P {id: i})"},
    {"query": "MATCH (n:P) WHERE n.id IN [3, 4, 310] DETACH DELETE n"},
    {"query": "MATCH (n:P {id: 5}) REMOVE n:P"},
    {"query": "CREATE (:P {id: 7})"},
]


def rows_for(seed):
    rnd = random.Random(seed)
    keys = list(range(330))  # 320..329 match nothing
    rows = [{"src": rnd.choice(keys), "dst": rnd.choice(keys), "since": rnd.randint(1990, 2024)}
            for _ in range(ROWS)]
    for i in range(0, ROWS, 13):
        rows[i]["dst"] = rows[i]["src"]  # self loops
    return rows


def fresh():
    db = Database()
    db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    db.execute("UNWIND range(0, 299) AS i CREATE (:P {id: i})")
    db.execute("CREATE (:P {id: 8})")
    return db


@pytest.mark.parametrize("in_transaction", [False, True])
def test_a_long_load_makes_the_graph_and_bytes_of_row_by_row(in_transaction):
    rows = rows_for(1)
    graphs, snapshots = [], []
    for statement in (BULK, ROW_BY_ROW):
        db = fresh()
        load = {"query": statement, "params": {"rows": rows}}
        if in_transaction:
            db.transaction(ENDPOINT_CHANGES + [load])
        else:
            for change in ENDPOINT_CHANGES:
                db.execute(change["query"])
            db.execute(statement, {"rows": rows})
        graphs.append(graph_of(db))
        snapshots.append(db.save_snapshot())
    assert graphs[0] == graphs[1]
    assert len(graphs[0][0]) > ROWS // 2
    assert snapshots[0] == snapshots[1]
    # The same rows loaded in small statements.
    db = fresh()
    for change in ENDPOINT_CHANGES:
        db.execute(change["query"])
    for lo in range(0, ROWS, 1000):
        db.execute(BULK, {"rows": rows[lo:lo + 1000]})
    assert graph_of(db) == graphs[0]
    assert db.save_snapshot() == snapshots[0]


@pytest.mark.parametrize("late", [0, 20_000, ROWS - 1])
def test_a_long_load_failing_late_leaves_nothing(late):
    rows = rows_for(late)
    for r in rows:
        r["x"] = 1
    rows[late].update({"src": 1, "dst": 2, "x": 0})
    messages = []
    for statement in (MATCHED + "CREATE (a)-[:KNOWS {since: r.since, w: 1 / r.x}]->(b)",
                      MATCHED + "CREATE (a)-[k:KNOWS {since: r.since, w: 1 / r.x}]->(b) RETURN count(k) AS c"):
        db = fresh()
        db.execute(BULK, {"rows": rows[:100]})
        before, snapshot = graph_of(db), db.save_snapshot()
        with pytest.raises(ZelkQueryError) as err:
            db.execute(statement, {"rows": rows})
        messages.append(str(err.value))
        with pytest.raises(ZelkQueryError):
            db.transaction(ENDPOINT_CHANGES + [{"query": statement, "params": {"rows": rows}}])
        assert graph_of(db) == before
        assert db.save_snapshot() == snapshot
        # A load after the failures still makes what it makes on a fresh graph.
        db.execute(BULK, {"rows": rows[100:]})
        fresh_db = fresh()
        fresh_db.execute(BULK, {"rows": rows[:100]})
        fresh_db.execute(BULK, {"rows": rows[100:]})
        assert graph_of(db) == graph_of(fresh_db)
    assert messages[0] == messages[1]
    assert "division by zero" in messages[0].lower()
