"""Person loads read in place: every row's property map takes its buffer up
front, in row order, and the rows are read into those buffers on several
threads. Whatever the rows hold (missing keys, nulls, values read by the
general road, repeated ids, a row that cannot be stored, a uniqueness
constraint broken late), the statement must leave what the same load made
row by row leaves: graph, index answers, error message, log bytes; a failed
statement leaves nothing, and the next load works."""

import random

import pytest

from durable_modes import log_bytes, open_graph
from zelk_python._native import Database, ZelkQueryError

IN_PLACE = "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})"
ROW_BY_ROW = ("UNWIND $rows AS r CREATE (n:Person {id: r.id, name: r.name, age: r.age, city: r.city}) "
              "RETURN count(n) AS c")
VECTOR = {"kind": "vector", "dimension": 2, "coordinateType": "FLOAT32", "values": [1.0, 2.0]}
COUNT = 20_000  # several chunks of rows read on the pool


def people(seed, count=COUNT, first_id=0):
    rnd = random.Random(seed)
    return [{"id": first_id + i, "name": rnd.choice(["Al", "Bo", "a name longer than sixteen bytes", "é"]),
             "age": rnd.randint(18, 90), "city": rnd.choice(["Paris", "Lyon", "Saint-Étienne-du-Rouvray"])}
            for i in range(count)]


def mixed(seed):
    rows = people(seed)
    rnd = random.Random(seed + 1)
    for i in range(5, COUNT, 97):
        del rows[i]["name"]                      # a missing key: null, read by the general road
    for i in range(11, COUNT, 89):
        rows[i]["age"] = None
    for i in range(13, COUNT, 501):
        rows[i]["city"] = ["a", "list", 1]       # not a plain value: the general road
    for i in range(17, COUNT, 1003):
        rows[i]["city"] = {"kind": "date", "iso": "2020-02-03"}
    for i in range(19, COUNT, 307):
        rows[i]["id"] = rnd.choice([3, 4, 5])    # repeated ids
    return rows


def failing_at(at):
    rows = people(7)
    rows[at]["city"] = [VECTOR]
    return rows


def unique_broken_at(at):
    rows = people(8)
    rows[at]["id"] = 1
    return rows


# (case, rows of the statement under test, a uniqueness constraint on id)
CASES = [
    ("plain rows", lambda: people(1), False),
    ("missing keys, nulls, other values, repeated ids", lambda: mixed(2), False),
    ("one row", lambda: people(3, count=1), False),
    ("unstorable at row 0", lambda: failing_at(0), False),
    ("unstorable at row 2047", lambda: failing_at(2047), False),
    ("unstorable at row 2048", lambda: failing_at(2048), False),
    ("unstorable at the last row", lambda: failing_at(COUNT - 1), False),
    ("uniqueness broken at row 15000", lambda: unique_broken_at(15_000), True),
]


def snapshot(db):
    nodes = db.execute("MATCH (n) RETURN id(n) AS i, labels(n) AS l, properties(n) AS p ORDER BY i")["rows"]
    by_id = [db.execute("MATCH (n:Person {id: $k}) RETURN collect(id(n)) AS ids", {"k": k})["rows"]
             for k in (0, 1, 3, 4, 5, 2047, 2048, COUNT - 1, COUNT + 5)]
    by_range = db.execute("MATCH (n:Person) WHERE n.id >= 19990 RETURN collect(id(n)) AS ids")["rows"]
    return nodes, by_id, by_range


@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
@pytest.mark.parametrize("case, make, unique", CASES, ids=[c[0] for c in CASES])
def test_in_place_person_load_leaves_what_row_by_row_leaves(tmp_path, kind, case, make, unique):
    outcomes = []
    for name, statement in (("in_place", IN_PLACE), ("row_by_row", ROW_BY_ROW)):
        db = open_graph(kind, tmp_path, name)
        # The constraint brings its own index on id.
        db.execute("CREATE CONSTRAINT uid FOR (n:Person) REQUIRE n.id IS UNIQUE" if unique
                   else "CREATE INDEX FOR (n:Person) ON (n.id)")
        # A load before, so that the statement under test adds to an index
        # that holds keys already.
        db.execute(statement, {"rows": people(0, count=3000, first_id=COUNT)})
        before = snapshot(db)
        message = None
        try:
            db.execute(statement, {"rows": make()})
        except ZelkQueryError as err:
            message = str(err)
            assert snapshot(db) == before
        # The next load works, and reads into buffers of its own.
        db.execute(statement, {"rows": people(9, count=4000, first_id=COUNT + 3000)})
        outcomes.append((message, snapshot(db)))
        db.close()
        if kind != "memory":
            reopened = open_graph(kind, tmp_path, name)
            assert snapshot(reopened) == outcomes[-1][1]
            reopened.close()
    assert outcomes[0] == outcomes[1]
    message = outcomes[0][0]
    if case.startswith("unstorable"):
        assert message == "ZELK_INVALID_VECTOR: lists stored as properties cannot contain VECTOR values"
    elif case.startswith("uniqueness"):
        assert message.startswith("ZELK_UNIQUE_CONSTRAINT: ") and "22N79" in message
    else:
        assert message is None
    if kind == "wal":
        assert log_bytes(tmp_path / "in_place") == log_bytes(tmp_path / "row_by_row") != {}


def test_maps_held_by_a_transaction_outlive_later_loads():
    # Statements of one transaction keep their events (and each node's
    # property map) until the commit, while the statements after them take
    # buffers of their own.
    db = Database()
    db.execute("CREATE INDEX FOR (n:Person) ON (n.id)")
    batches = [people(20 + b, count=6000, first_id=b * 6000) for b in range(4)]
    db.transaction([{"query": IN_PLACE, "params": {"rows": rows}} for rows in batches])
    for b, rows in enumerate(batches):
        got = db.execute("MATCH (n:Person) WHERE n.id >= $lo AND n.id < $hi "
                         "RETURN n.id AS id, n.name AS name, n.age AS age, n.city AS city ORDER BY id",
                         {"lo": b * 6000, "hi": (b + 1) * 6000})["rows"]
        assert got == rows
