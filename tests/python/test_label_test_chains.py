"""A node tested for many labels at once (a pattern node's label list after
an expansion, a WHERE label test with many groups) reads the node's labels
once for all the tests; the answers are those of one test at a time: a
missing label, a Null, a relationship (whose type is tested) and a node
deleted earlier in the statement (refused) included. Checked on execute,
stream and a transaction against answers computed here."""

from __future__ import annotations

import pytest

from conftest import road_errors, roads

LABELS = ["L%d" % i for i in range(40)]


def text(labels):
    return ":".join("`%s`" % label for label in labels)


@pytest.fixture(scope="module")
def graph():
    from zelk_python._native import Database

    db = Database()
    # y carries every label in another order; z all but the last.
    db.execute("CREATE (x:A)-[:R]->(y:" + text(LABELS[::-1]) + " {k: 1}), (x)-[:R]->(z:" +
               text(LABELS[:-1]) + " {k: 2}), (x)-[:T]->(:B {k: 3})")
    yield db
    db.close()


ALL = text(LABELS)

# (query, its rows)
CASES = {
    "expanded pattern node": (
        f"MATCH (:A)-[:R]->(y:{ALL}) RETURN y.k AS k", [{"k": 1}]),
    "expanded pattern node, reversed list": (
        f"MATCH (:A)-[:R]->(y:{text(LABELS[::-1])}) RETURN y.k AS k", [{"k": 1}]),
    "a label no node has": (
        f"MATCH (:A)-[:R]->(y:{ALL}:Absent) RETURN y.k AS k", []),
    "WHERE": (f"MATCH (y) WHERE y:{ALL} RETURN y.k AS k", [{"k": 1}]),
    "WHERE, all but one": (
        f"MATCH (y) WHERE y:{text(LABELS[:-1])} RETURN y.k AS k ORDER BY k", [{"k": 1}, {"k": 2}]),
    "WHERE, NOT": (f"MATCH (y) WHERE NOT y:{ALL} RETURN y.k AS k ORDER BY k",
                   [{"k": 2}, {"k": 3}, {"k": None}]),
    "WHERE, mixed with properties": (
        "MATCH (y) WHERE " + " AND ".join(f"y:{label} AND y.k > 0" for label in LABELS) +
        " RETURN y.k AS k", [{"k": 1}]),
    "WHERE, groups with alternatives": (
        "MATCH (y) WHERE y:" + ":".join(f"{label}|Absent" for label in LABELS) +
        " RETURN y.k AS k", [{"k": 1}]),
    "projection": (f"MATCH (y) RETURN y.k AS k, y:{ALL} AS t ORDER BY k",
                   [{"k": 1, "t": True}, {"k": 2, "t": False}, {"k": 3, "t": False},
                    {"k": None, "t": False}]),
    "Null": (f"OPTIONAL MATCH (y:Absent) RETURN y:{ALL} AS t", [{"t": None}]),
    "relationship types": (
        "MATCH ()-[r]->() WHERE " + " AND ".join(["r:R"] * 12) + " RETURN count(r) AS c",
        [{"c": 2}]),
    "two variables": (
        "MATCH (x:A)-[:R]->(y) WHERE " + " AND ".join(f"y:{label} AND x:A" for label in LABELS) +
        " RETURN y.k AS k", [{"k": 1}]),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_many_label_tests_answer_as_one_at_a_time(graph, case):
    query, rows = case
    assert roads(graph, query)["rows"] == rows, query


def test_many_label_tests_of_a_deleted_node_are_refused(graph):
    query = f"MATCH (y {{k: 1}}) DETACH DELETE y RETURN y:{ALL} AS t"
    assert road_errors(graph, query) == [
        "ZELK_VALIDATION: cannot read the labels of node `y`: it was deleted earlier in the "
        "statement; read the value before the DELETE, e.g. `WITH y, labels(y) AS labels`"] * 3
