"""Relationship loads by key long enough to be read in parts side by side
(each part reads its rows, looks their keys up and makes their records):
a row that one part cannot read as the others (a key of another kind, a
missing key, a value that is not plain, a row that is not a map), placed
early, in a middle part or in the last row, must leave the graph, its
stored bytes and its errors those of the same rows made row by row."""

import random

import pytest

from graph_lists import relationships_and_lists as graph_of
from zelk_python._native import Database, ZelkQueryError

ROWS = 20_000
MATCHED = "UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) "

# The CREATE of each shape, in the bulk form and the row-by-row form (a bound
# relationship variable and a RETURN keep the load off the keyed road).
SHAPES = {
    "one property": ("CREATE (a)-[:KNOWS {since: r.since}]->(b)",
                     "CREATE (a)-[k:KNOWS {since: r.since}]->(b) RETURN count(k) AS c"),
    "leftward": ("CREATE (a)<-[:KNOWS {since: r.since}]-(b)",
                 "CREATE (a)<-[k:KNOWS {since: r.since}]-(b) RETURN count(k) AS c"),
    "inner node first": ("CREATE (b)-[:KNOWS {since: r.since, w: r.w}]->(a)",
                         "CREATE (b)-[k:KNOWS {since: r.since, w: r.w}]->(a) RETURN count(k) AS c"),
    "no properties": ("CREATE (a)-[:KNOWS]->(b)",
                      "CREATE (a)-[k:KNOWS]->(b) RETURN count(k) AS c"),
}


def drop(key):
    def change(row):
        del row[key]
    return change


def put(key, value):
    def change(row):
        row[key] = value
    return change


# What one row becomes; None leaves every row as generated.
CHANGES = {
    "as generated": None,
    "string key": put("src", "7"),
    "float key": put("dst", 7.0),
    "missing key": drop("dst"),
    "missing property": drop("since"),
    "null property": put("since", None),
    "list property": put("since", [1, 2]),
    "map property": put("since", {"a": 1}),
    "not a map": lambda row: "row",
}


def rows_for(seed, at, change):
    rnd = random.Random(seed)
    keys = list(range(330))  # 7 is held by two nodes, 320..329 by none
    rows = [{"src": rnd.choice(keys), "dst": rnd.choice(keys), "since": rnd.randint(1990, 2024),
             "w": rnd.random()} for _ in range(ROWS)]
    for i in range(0, ROWS, 11):
        rows[i]["dst"] = rows[i]["src"]  # self loops
    if change is not None:
        changed = change(rows[at])
        if changed is not None:
            rows[at] = changed
    return rows


def fresh():
    db = Database()
    db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    db.execute("UNWIND range(0, 299) AS i CREATE (:P {id: i})")
    db.execute("CREATE (:P {id: 7})")
    db.execute("MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[:KNOWS {since: 0}]->(b)")
    return db


def outcome(statement, rows):
    """The graph, stored bytes and error (None when it succeeded) of the
    load, on a fresh graph."""
    db = fresh()
    try:
        db.execute(statement, {"rows": rows})
        error = None
    except ZelkQueryError as e:
        error = str(e)
    return graph_of(db), db.save_snapshot(), error


PLACES = [(change, at) for change in CHANGES for at in ([3, 13_000, ROWS - 1] if CHANGES[change] else [0])]


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("change,at", PLACES)
def test_a_load_read_in_parts_makes_what_row_by_row_makes(shape, change, at):
    bulk, row_by_row = SHAPES[shape]
    rows = rows_for(at, at, CHANGES[change])
    got = outcome(MATCHED + bulk, rows)
    want = outcome(MATCHED + row_by_row, rows)
    assert got[2] == want[2]
    assert got[0] == want[0]
    assert got[1] == want[1]
    if got[2] is not None:
        # A failed load leaves the graph as it was before it.
        before = fresh()
        assert got[0] == graph_of(before)
        assert got[1] == before.save_snapshot()
    elif change == "as generated":
        assert len(got[0][0]) > ROWS // 2


def test_parts_of_one_load_continue_each_others_ids_and_lists():
    # Several long loads in turn, each read in parts: ids run on from the
    # previous load and every node's lists keep their entries in load order.
    db, reference = fresh(), fresh()
    for seed in range(3):
        rows = rows_for(100 + seed, 0, None)
        db.execute(MATCHED + SHAPES["one property"][0], {"rows": rows})
        reference.execute(MATCHED + SHAPES["one property"][1], {"rows": rows})
    assert graph_of(db) == graph_of(reference)
    assert db.save_snapshot() == reference.save_snapshot()


def unique_rows(seed, at, change):
    """Rows whose keys each find exactly one node (so each row makes one
    relationship), but for the one changed row."""
    rnd = random.Random(seed)
    keys = [k for k in range(300) if k != 7]
    rows = [{"src": rnd.choice(keys), "dst": rnd.choice(keys), "since": rnd.randint(1990, 2024),
             "w": rnd.random()} for _ in range(ROWS)]
    if change is not None:
        changed = change(rows[at])
        if changed is not None:
            rows[at] = changed
    return rows


# What the one changed row becomes in a load whose other rows each make one
# relationship: none, or two (a key two nodes hold), or a value that is not
# plain, or a row that fails.
ONE_TO_ONE_CHANGES = {
    "as generated": None,
    "key of two nodes": put("src", 7),
    "key of no node": put("dst", 325),
    "both keys of two nodes": lambda row: row.update(src=7, dst=7),
    "list property": put("since", [1, 2]),
    "missing key": drop("dst"),
}
ONE_TO_ONE_PLACES = [(change, at) for change in ONE_TO_ONE_CHANGES
                     for at in ([2, 11_000, ROWS - 1] if ONE_TO_ONE_CHANGES[change] else [0])]


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("change,at", ONE_TO_ONE_PLACES)
def test_a_load_of_one_relationship_per_row_makes_what_row_by_row_makes(shape, change, at):
    # Parts whose rows each make one relationship make their records where
    # their rows stand; one part whose rows do not undoes that for all.
    bulk, row_by_row = SHAPES[shape]
    rows = unique_rows(at + 1, at, ONE_TO_ONE_CHANGES[change])
    got = outcome(MATCHED + bulk, rows)
    want = outcome(MATCHED + row_by_row, rows)
    assert got[2] == want[2]
    assert got[0] == want[0]
    assert got[1] == want[1]
    if change == "as generated":
        assert got[2] is None and len(got[0][0]) == ROWS + 1


@pytest.mark.parametrize("rows", [rows_for(5, 0, None), unique_rows(6, 0, None)], ids=["some keys of two nodes", "one node per key"])
def test_a_load_of_a_blank_type_read_in_parts_fails_as_row_by_row(rows):
    # A type of blanks alone is the empty name, refused for each row: the
    # parts keep each row's map apart (no records made where the rows
    # stand), and the load fails on its first relationship, as row by row,
    # leaving the graph as it was.
    bulk = MATCHED + "CREATE (a)-[:` ` {since: r.since, w: r.w}]->(b)"
    row_by_row = MATCHED + "CREATE (a)-[k:` ` {since: r.since, w: r.w}]->(b) RETURN count(k) AS c"
    got = outcome(bulk, rows)
    want = outcome(row_by_row, rows)
    assert got[2] == "ZELK_VALIDATION: a CREATE relationship is missing its relationship type"
    assert got == want
    before = fresh()
    assert got[0] == graph_of(before)
    assert got[1] == before.save_snapshot()
