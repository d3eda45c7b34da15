"""Lookups of nodes by an equality-indexed property, `MATCH (n:L {k: $v})`:
the same nodes as the scan that compares every node of the label, for every
kind of value, after deletes and inside a transaction that changed keys."""

import math

import pytest

from zelk_python._native import Database

# (key value, how many nodes of :P hold it); a node of :Q holds each too.
STORED = [
    (1, 3),
    (1.0, 2),
    (2, 1),
    (2.5, 1),
    ("1", 2),
    ("a", 1),
    (True, 2),
    (False, 1),
    (2**53 + 1, 1),
    (float(2**53), 1),
    ([1, 2], 1),
]

SEARCHED = [1, 1.0, 2, 2.0, 2.5, 3, "1", "a", "b", True, False, None, 2**53 + 1, 2**53,
            float(2**53), float("nan"), [1, 2], [1.0, 2.0], -0.0, 0]

LOOKUP = "MATCH (n:P {k: $v}) RETURN n.i AS i"
# Compares every node of the label with `=` (no property lookup).
SCANNED = "MATCH (n:P) WHERE coalesce(n.k = $v, false) RETURN n.i AS i"


def fill(db):
    rows = []
    for value, count in STORED:
        rows.extend({"k": value} for _ in range(count))
    db.execute("UNWIND range(0, size($rows) - 1) AS i CREATE (:P {i: i, k: $rows[i].k})", {"rows": rows})
    db.execute("CREATE (:P {i: -1})")
    db.execute("UNWIND $rows AS r CREATE (:Q {i: 1000, k: r.k})", {"rows": rows})


def ids(db, query, value):
    return [row["i"] for row in db.execute(query, {"v": value})["rows"]]


@pytest.fixture(params=["declared index", "index built on first lookup"])
def graph(request):
    db = Database()
    if request.param == "declared index":
        db.execute("CREATE INDEX FOR (n:P) ON (n.k)")
    fill(db)
    yield db
    db.close()


def check_all(db):
    for value in SEARCHED:
        assert sorted(ids(db, LOOKUP, value)) == sorted(ids(db, SCANNED, value)), value


def test_lookups_find_what_a_scan_finds(graph):
    check_all(graph)
    # Spot answers: an integer finds the equal floats, after its own nodes.
    assert ids(graph, LOOKUP, 1) == [0, 1, 2, 3, 4]
    assert ids(graph, LOOKUP, 1.0) == [3, 4, 0, 1, 2]
    assert ids(graph, LOOKUP, "1") == [7, 8]
    assert ids(graph, LOOKUP, True) == [10, 11]
    assert ids(graph, LOOKUP, 3) == []
    assert ids(graph, LOOKUP, None) == []
    assert ids(graph, LOOKUP, math.nan) == []


def test_literal_keys_match_parameters(graph):
    for literal, value in [("1", 1), ("1.0", 1.0), ("'a'", "a"), ("true", True), ("null", None), ("3", 3)]:
        rows = graph.execute(f"MATCH (n:P {{k: {literal}}}) RETURN n.i AS i")["rows"]
        assert [row["i"] for row in rows] == ids(graph, LOOKUP, value), literal


def test_lookups_after_deletes_and_changes(graph):
    graph.execute("MATCH (n:P) WHERE n.i IN [0, 3, 8, 11, 13] DELETE n")
    graph.execute("MATCH (n:P {i: 5}) SET n.k = 'a'")
    graph.execute("MATCH (n:P {i: 1}) REMOVE n.k")
    check_all(graph)
    assert ids(graph, LOOKUP, 1) == [2, 4]
    assert ids(graph, LOOKUP, "a") == [5, 9]
    assert ids(graph, LOOKUP, 2) == []


def test_lookups_inside_a_transaction_see_its_changes(graph):
    results = graph.transaction([
        {"query": "MATCH (n:P {k: 1}) SET n.k = 7"},
        {"query": LOOKUP, "params": {"v": 7}},
        {"query": LOOKUP, "params": {"v": 1}},
        {"query": "CREATE (:P {i: 99, k: 1})"},
        {"query": LOOKUP, "params": {"v": 1.0}},
        {"query": "MATCH (n:P {k: 'a'}) DETACH DELETE n"},
        {"query": LOOKUP, "params": {"v": "a"}},
    ])
    assert [row["i"] for row in results[1]["rows"]] == [0, 1, 2, 3, 4]
    assert results[2]["rows"] == []
    assert [row["i"] for row in results[4]["rows"]] == [99]
    assert results[6]["rows"] == []
    check_all(graph)
    assert ids(graph, LOOKUP, 7) == [0, 1, 2, 3, 4]


def test_repeated_lookups_in_one_statement(graph):
    # One scan probes once per input row, reusing its storage: each row sees
    # only its own key's nodes, a large answer included.
    graph.execute("UNWIND range(1, 3000) AS x CREATE (:P {i: 2000 + x, k: 'many'})")
    rows = graph.execute(
        "UNWIND $vs AS v MATCH (n:P {k: v}) RETURN v, count(n) AS c",
        {"vs": ["many", 1, "a", 3, "many", True, None, 2.5]},
    )["rows"]
    counts = {(type(row["v"]).__name__, row["v"]): row["c"] for row in rows}
    assert counts == {("str", "many"): 6000, ("int", 1): 5, ("str", "a"): 1, ("bool", True): 2,
                      ("float", 2.5): 1}
    listed = graph.execute("UNWIND [1, 'many', 2] AS v MATCH (n:P {k: v}) RETURN v, n.i AS i")["rows"]
    assert [(row["v"], row["i"]) for row in listed] == (
        [(1, i) for i in [0, 1, 2, 3, 4]] + [("many", 2000 + x) for x in range(1, 3001)] + [(2, 5)]
    )


def test_lookups_of_many_properties_and_of_keys_stored_later(graph):
    """Lookups that read several properties of each found node, some of
    them stored only after the statement first ran, and more properties
    than one record read takes at once: the same rows as the scan (whose
    order differs: an integer's own nodes come first on the lookup)."""
    many = ", ".join(f"n.x{j} AS x{j}" for j in range(20))
    texts = [
        "MATCH (n:P {k: $v}) RETURN n.i AS i, n.k AS k, n.late AS late",
        f"MATCH (n:P {{k: $v}}) RETURN n.i AS i, {many}",
    ]

    def agree():
        for text in texts:
            scanned = text.replace("MATCH (n:P {k: $v})", "MATCH (n:P) WHERE coalesce(n.k = $v, false)")
            for value in SEARCHED:
                got, want = graph.execute(text, {"v": value}), graph.execute(scanned, {"v": value})
                assert got["columns"] == want["columns"], (text, value)
                assert sorted(map(repr, got["rows"])) == sorted(map(repr, want["rows"])), (text, value)

    agree()
    graph.execute("MATCH (n:P) WHERE n.i % 2 = 0 SET n.late = [n.i, 'late'], n.x3 = n.i, n.x19 = toString(n.i)")
    agree()
    rows = graph.execute(texts[0], {"v": 1})["rows"]
    assert [(r["i"], r["late"]) for r in rows] == [(0, [0, "late"]), (1, None), (2, [2, "late"]), (3, None), (4, [4, "late"])]
    assert [r["x3"] for r in graph.execute(texts[1], {"v": 1})["rows"]] == [0, None, 2, None, 4]
