"""A node load reading its property map from the maps of an UNWIND list
takes plain values (null, Bool, Int, Float, String) straight from each map;
any other value or an absent key sends that map down the general road. Both
must give what creating row by row gives: the same nodes, property keys and
values, and the same error from the same row."""

import math

import pytest

from zelk_python._native import Database, ZelkError

# Binding a path makes the nodes row by row.
LITERALS = [
    "{id: r.id, name: r.name, age: r.age, city: r.city}",
    # Keys other than the fields read, in no order, one field read twice.
    "{z: r.id, b: r.name, a: r.age, m: r.id, y: r.city}",
    # A repeated key: the last non-null value stays.
    "{k: r.id, k: r.name, j: r.age}",
    # A repeated key apart in writing, between them a key sorting before it,
    # with values null in some maps.
    "{k: r.city, a: r.id, k: r.name, z: r.city}",
    "{}",
]


def wide(i):
    return {f"f{j:02d}": j * i for j in range(20)} | {"id": i, "name": f"w{i}", "age": i % 7, "city": None}


def plain(i):
    return {"id": i, "name": f"n{i % 97}", "age": i % 90, "city": "c" if i % 3 else None}


ROWS = [
    {"id": 1, "name": "Ann", "age": 30, "city": "Oslo"},
    {"name": "Bob", "id": 2, "city": "Rome", "age": 41},   # another key order
    {"id": 3, "name": None, "age": 2.5, "city": ""},
    {"id": 4, "name": "x" * 300, "age": True, "city": "Zürich"},
    {"id": 5, "age": -0.0, "city": "Lima"},               # name absent
    {"id": 6, "name": "Cy", "age": math.inf, "city": "Nuuk", "extra": [1, 2]},
    {"id": 7, "name": [1, 2, 3], "age": 1, "city": "Baku"},  # a list value
    {"id": 8, "properties": {"name": "Dee", "age": 9}, "city": "Kiev"},
    {"id": 9, "name": "Eve", "age": {"nested": 1}, "city": "Pisa"},
    wide(10),
    {"id": 11, "name": "Fay", "age": 2**62, "city": "Graz"},
    {"id": 12},
    {"id": 13, "name": "Gus", "age": math.nan, "city": "Bern"},
    wide(14),
]


# A list holding a vector is refused as a property value.
UNSTORABLE = {"id": 15, "name": "Ida", "city": "Como",
              "age": [{"kind": "vector", "dimension": 2, "coordinateType": "FLOAT32", "values": [1.0, 2.0]}]}


def run(literal, rows, by_row):
    db = Database()
    db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    text = f"UNWIND $rows AS r CREATE {'p = ' if by_row else ''}(:P {literal})"
    try:
        db.execute(text, {"rows": rows})
        error = None
    except ZelkError as e:
        error = str(e)
    nodes = db.execute("MATCH (n) RETURN id(n) AS i, keys(n) AS k, properties(n) AS p ORDER BY i")["rows"]
    found = db.execute("MATCH (n:P {id: 3}) RETURN collect(id(n)) AS ids")["rows"]
    db.close()
    # repr keeps NaN comparable.
    return error, repr(nodes), found


@pytest.mark.parametrize("literal", LITERALS)
@pytest.mark.parametrize("rows", [
    ROWS,
    [r for r in ROWS if r.get("id") not in (9,)],
    [{"id": i, "name": f"n{i}", "age": i % 90, "city": "c"} for i in range(300)],
    [wide(i) for i in range(40)],
    # Enough rows for the batch's structures to be brought up to date side
    # by side; the first thousand hold only an id, so the other keys first
    # appear in the middle of the batch; the first map read on the general
    # road comes after thousands of plain ones.
    [{"id": i} for i in range(1000)] + [plain(i) for i in range(1000, 7000)] +
    [dict(r, id=i) for i, r in enumerate([r for r in ROWS if r.get("id") not in (9,)] * 20)] + [wide(9999)],
    # The same with a row late in the list whose value cannot be stored (a
    # vector inside a list), after a nested map, which can.
    [plain(i) for i in range(4500)] + [ROWS[8], UNSTORABLE] + [plain(i) for i in range(4500, 5000)] + [ROWS[6]],
    # A map needing the general road first at row 2048, then plain maps.
    [plain(i) for i in range(2048)] + [ROWS[6]] + [plain(i) for i in range(2049, 6000)],
    # Long lists are read a few thousand maps at a time, side by side: maps
    # for the general road at the edges of those runs and last, and a row
    # that cannot be stored early in a long list (the runs after it are
    # read, but nothing is made).
    [ROWS[8] if i in (2047, 4096, 6143, 10_000) else plain(i) for i in range(10_001)],
    [plain(i) for i in range(10)] + [UNSTORABLE] + [plain(i) for i in range(11, 9000)] + [UNSTORABLE],
], ids=["mixed", "storable", "plain", "wide", "large", "large-error", "edge", "run-edges", "early-error"])
def test_map_values_read_in_place_match_row_by_row(literal, rows):
    in_place = run(literal, rows, by_row=False)
    row_by_row = run(literal, rows, by_row=True)
    assert in_place == row_by_row
    if literal == LITERALS[0] and any(r is UNSTORABLE for r in rows):
        assert in_place[0] == "ZELK_INVALID_VECTOR: lists stored as properties cannot contain VECTOR values"


def test_plain_values_are_stored_exactly():
    db = Database()
    rows = [{"id": 1, "name": "Ann", "age": -0.0, "city": None},
            {"city": "Oslo", "age": 2**63 - 1, "name": "", "id": True}]
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, age: r.age, city: r.city})", {"rows": rows})
    got = db.execute("MATCH (n:P) RETURN keys(n) AS k, n.id AS id, n.name AS name, n.age AS age, n.city AS city "
                     "ORDER BY id(n)")["rows"]
    assert got[0] == {"k": sorted(["age", "id", "name"]), "id": 1, "name": "Ann", "age": -0.0, "city": None}
    assert math.copysign(1.0, got[0]["age"]) == -1.0
    assert got[1] == {"k": sorted(["age", "city", "id", "name"]), "id": True, "name": "", "age": 2**63 - 1,
                      "city": "Oslo"}


def test_slots_made_ready_in_runs_leave_ids_as_row_by_row():
    # Lists longer than a run of node slots made ready at once: several runs
    # with a short last one, exactly one run and one row past it, made in
    # place; between them a list of a constrained label refused after two
    # runs (a repeated id: its slots were made ready on its copy, its nodes
    # are not kept). Every statement takes the ids creating row by row
    # gives, and every node reads back the same.
    def rows(base, count):
        return [dict(plain(i), id=base + i) for i in range(count)]

    statements = [
        ("P", rows(0, 9000)),
        ("U", rows(10_000, 8200) + [dict(plain(5), id=10_005)] + rows(20_000, 100)),
        ("P", rows(30_000, 4096)),
        ("P", rows(40_000, 4097)),
        ("U", rows(50_000, 1)),
    ]

    def load(by_row):
        db = Database()
        db.execute("CREATE CONSTRAINT u FOR (n:U) REQUIRE n.id IS UNIQUE")
        db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
        errors = []
        for label, batch in statements:
            text = f"UNWIND $rows AS r CREATE {'p = ' if by_row else ''}(:{label} {LITERALS[0]})"
            try:
                db.execute(text, {"rows": batch})
                errors.append(None)
            except ZelkError as e:
                errors.append(str(e))
        nodes = db.execute("MATCH (n) RETURN id(n) AS i, labels(n) AS l, n.id AS id, n.name AS name "
                           "ORDER BY i")["rows"]
        found = db.execute("MATCH (n:P {id: 44096}) RETURN collect(id(n)) AS ids")["rows"]
        count = db.node_count
        db.close()
        return errors, nodes, found, count

    in_place = load(by_row=False)
    assert [e is None for e in in_place[0]] == [True, False, True, True, True]
    assert in_place[3] == 9000 + 4096 + 4097 + 1
    assert in_place == load(by_row=True)
