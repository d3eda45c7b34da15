"""Relationship loads in turn while reads opened before them are still held:
each held read must answer from the graph as it was when it was opened
(every node's relationships in their order), whatever the loads that
followed appended; and loads that fail in their last row in between must
leave the next loads making what row by row makes, down to the stored
bytes."""

import random

import pytest

from zelk_python._native import Database, ZelkQueryError

NODES = 3000
ROWS = 6000
MATCHED = "UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) "
BULK = MATCHED + "CREATE (a)-[:KNOWS {since: r.since}]->(b)"
FAILING = MATCHED + "CREATE (a)-[:KNOWS {since: r.since / r.z}]->(b)"
ROW_BY_ROW = MATCHED + "CREATE (a)-[k:KNOWS {since: r.since}]->(b) RETURN count(k) AS c"
# Every node's outgoing and incoming relationships, in the order the
# expansion meets them.
LISTS = ("MATCH (a:P)-[k:KNOWS]->(b) RETURN a.id AS a, b.id AS b, k.since AS s "
         "UNION ALL MATCH (a:P)<-[k:KNOWS]-(b) RETURN a.id AS a, -b.id AS b, k.since AS s")


def fresh():
    db = Database()
    db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    db.execute(f"UNWIND range(0, {NODES - 1}) AS i CREATE (:P {{id: i}})")
    return db


def batch(seed):
    rnd = random.Random(seed)
    return [{"src": rnd.randrange(NODES), "dst": rnd.randrange(NODES), "since": rnd.randint(1990, 2024)}
            for _ in range(ROWS)]


def rows_of(db):
    return [tuple(r.values()) for r in db.execute(LISTS)["rows"]]


@pytest.mark.parametrize("failing", [False, True])
def test_held_reads_keep_their_lists_while_loads_append(failing):
    db, reference = fresh(), fresh()
    held = []  # (the read, its first row, what it must answer)
    for seed in range(4):
        stream = db.stream(LISTS)
        first = next(iter(stream), None)
        held.append((stream, first, rows_of(reference)))
        if failing:
            # A load whose last row divides by zero fails and changes nothing.
            bad = [dict(r, z=1) for r in batch(100 + seed)]
            bad[-1]["z"] = 0
            with pytest.raises(ZelkQueryError):
                db.execute(FAILING, {"rows": bad})
        rows = batch(seed)
        db.execute(BULK, {"rows": rows})
        reference.execute(ROW_BY_ROW, {"rows": rows})
    for stream, first, want in held:
        got = ([] if first is None else [tuple(first.values())]) + [tuple(r.values()) for r in stream]
        assert got == want
    assert rows_of(db) == rows_of(reference)
    assert db.save_snapshot() == reference.save_snapshot()
