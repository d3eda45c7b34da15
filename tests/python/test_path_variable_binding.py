"""A path variable always binds the path its pattern part builds, so it must
be a new name: a node or a relationship already bound is matched again (a
join), but a path variable whose name is visible, whatever it holds (a
number, a node, another path), would be overwritten row by row.  Such a
pattern is refused at analysis with the redeclaration error, in every clause
that takes a path variable, and a refused write changes nothing."""

from __future__ import annotations

import pytest

from zelk_python._native import Database

from conftest import road_errors, roads

DUPLICATE_P = "ZELK_SEMANTIC: duplicate variable `p` in the same scope"


@pytest.fixture
def db():
    d = Database()
    d.execute("CREATE (:A {v: 1})-[:R]->(:B {v: 2}), (:A {v: 3})-[:R]->(:B {v: 4})")
    return d


def counts(db):
    return db.node_count, db.relationship_count


REBOUND = [
    # a value of another kind, bound by WITH, UNWIND, a pattern
    "WITH 5 AS p MATCH p = (a)-->() RETURN p",
    "UNWIND [1, 2] AS p MATCH p = (a)-->() RETURN p",
    "MATCH (p:A) MATCH p = (a)-->() RETURN p",
    "MATCH ()-[p]->() MATCH q = (a)-->(), p = (b)-->() RETURN p",
    # a path bound before: by an earlier clause, an earlier part, WITH *
    "MATCH p = (a)-->() MATCH p = (b)-->() RETURN p",
    "MATCH p = (a)-->(), p = (b)-->() RETURN p",
    "MATCH p = (a)-->() WITH * MATCH p = (b)-->() RETURN p",
    "MATCH p = (a)-->() WITH p MATCH p = shortestPath((b)-[*]->(c)) RETURN p",
    "MATCH p = (a)-->() OPTIONAL MATCH p = (b)-->() RETURN p",
    # inside a subquery expression and a CALL subquery
    "WITH 5 AS p RETURN EXISTS { MATCH p = (a)-->() } AS e",
    "MATCH p = (a)-->() RETURN EXISTS { MATCH p = (b)-->() } AS e",
    "WITH 5 AS p CALL { WITH p MATCH p = (a)-->() RETURN a } RETURN a",
    # writes: CREATE, MERGE, in a FOREACH body
    "WITH 5 AS p CREATE p = (:X)-[:S]->(:X) RETURN p",
    "MATCH (p:A) CREATE p = (:X)-[:S]->(:X)",
    "WITH 5 AS p MERGE p = (:X)-[:S]->(:X) RETURN p",
    "FOREACH (x IN [1] | CREATE p = (:X)-[:S]->(:X), p = (:Y)-[:S]->(:Y))",
    "MATCH p = (a)-->() FOREACH (x IN [1] | MERGE p = (:X)-[:S]->(:X))",
]


@pytest.mark.parametrize("query", REBOUND)
def test_a_visible_name_is_refused_as_a_path_variable(db, query):
    before = counts(db)
    texts = road_errors(db, query)
    assert texts == [DUPLICATE_P] * 3, query
    assert counts(db) == before


def test_new_path_names_and_joined_nodes_keep_answering(db):
    # The path renamed by WITH frees its name for another path: every pair.
    result = roads(
        db,
        "MATCH p = (a:A)-->() WITH p AS q MATCH p = (b:A)-->() "
        "RETURN [n IN nodes(p) | n.v] AS p, [n IN nodes(q) | n.v] AS q",
    )
    pairs = sorted((tuple(row["p"]), tuple(row["q"])) for row in result["rows"])
    assert pairs == [((1, 2), (1, 2)), ((1, 2), (3, 4)), ((3, 4), (1, 2)), ((3, 4), (3, 4))]
    # A bound node in the pattern of a new path is a join.
    result = roads(db, "MATCH (a:A {v: 1}) MATCH p = (a)-->(b) RETURN b.v AS v, length(p) AS n")
    assert result["rows"] == [{"v": 2, "n": 1}]
    # Two parts with their own path variables; after UNION the name is new.
    result = roads(db, "MATCH p = (a:A {v: 1})-->(), q = (b:A {v: 3})-->() RETURN p <> q AS d")
    assert result["rows"] == [{"d": True}]
    result = roads(
        db,
        "MATCH p = (:A {v: 1})-->() RETURN length(p) AS n "
        "UNION MATCH p = (:A {v: 3})-->() RETURN length(p) AS n",
    )
    assert result["rows"] == [{"n": 1}]


def test_a_created_path_keeps_answering(db):
    result = db.execute("CREATE p = (:X {v: 1})-[:S]->(:X {v: 2}) RETURN length(p) AS n")
    assert result["rows"] == [{"n": 1}]
    (result,) = db.transaction(
        [{"query": "MERGE p = (:Y {v: 1})-[:S]->(:Y {v: 2}) RETURN length(p) AS n"}]
    )
    assert result["rows"] == [{"n": 1}]
