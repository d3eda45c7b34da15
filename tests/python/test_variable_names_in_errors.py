"""A run-time error about a variable names it as the statement wrote it,
whatever bound it (OPTIONAL MATCH, WITH, UNWIND, a pattern) and on every
road; a refused statement changes nothing."""
import pytest

from conftest import road_errors
from zelk_python._native import ZelkQueryError

GRAPH = "CREATE (:A)-[:T]->(:B)"


def bound(var, kind, found):
    return f"ZELK_VALIDATION: CREATE/MERGE expected variable {var} to be bound to a {kind}, but found {found}"


def expand(var, found):
    return (f"ZELK_VALIDATION: expected variable {var} to contain a node before expanding a relationship, "
            f"but found {found}")


def expand_rel(var, found):
    return f"ZELK_VALIDATION: expected variable {var} to contain a relationship during EXPAND, but found {found}"


CASES = [
    # CREATE and MERGE over a variable bound to something else than a node
    ("OPTIONAL MATCH (m:Nope) CREATE (m)-[:T]->(:X) RETURN m", bound("m", "node", "null")),
    ("OPTIONAL MATCH (q:Nope) CREATE (:X)-[:T]->(q)", bound("q", "node", "null")),
    ("MATCH (a:A) OPTIONAL MATCH (a)-[:NOPE]->(mm) MERGE (mm)-[:T]->(:X)", bound("mm", "node", "null")),
    ("MATCH (a:A) OPTIONAL MATCH (a)-[:NOPE]->(mm) CREATE (mm)-[:T]->(:X)", bound("mm", "node", "null")),
    ("OPTIONAL MATCH (q:Nope) MERGE (q)-[:T]->(:X)", bound("q", "node", "null")),
    ("OPTIONAL MATCH (q:Nope) MERGE (:X)<-[:T]-(q)", bound("q", "node", "null")),
    ("WITH null AS m CREATE (m)-[:T]->(:X)", bound("m", "node", "null")),
    ("MATCH (a:A) WITH a, 1 AS k CREATE (k)-[:T]->(a)", bound("k", "node", "int")),
    ("UNWIND [1] AS u CREATE (u)-[:T]->(:X)", bound("u", "node", "int")),
    ("UNWIND [1] AS u MERGE (u)-[:T]->(:X)", bound("u", "node", "int")),
    ("UNWIND ['x'] AS u MERGE (:X)-[:T]->(u)", bound("u", "node", "string")),
    ("UNWIND [1] AS `odd name` CREATE (`odd name`)-[:T]->(:X)", bound("odd name", "node", "int")),
    # expansions from a variable bound to something else
    ("UNWIND [1] AS u MATCH (u)-->() RETURN u", expand("u", "int")),
    ("WITH 'x' AS m MATCH (m)-[:T]->(b) RETURN b", expand("m", "string")),
    ("MATCH (a:A) WITH a, 2 AS n MATCH (a)-->(n) RETURN a", expand("n", "int")),
    ("OPTIONAL MATCH (a:A) WITH a, [1] AS n MATCH (n)<--(a) RETURN a", expand("n", "list")),
    ("WITH 5 AS r MATCH ()-[r]->() RETURN r", expand_rel("r", "int")),
    ("MATCH (a:A) WITH a, 2 AS w MATCH (a)-[w]->(b) RETURN b", expand_rel("w", "int")),
    ("WITH 5 AS m RETURN EXISTS { MATCH (m)-->() } AS e", expand("m", "int")),
    ("WITH 'x' AS r RETURN [()-[r]->(o) | o] AS l", expand_rel("r", "string")),
    # SET, REMOVE and DELETE name the value they can't take
    ("UNWIND [1] AS u SET u.p = 1", "ZELK_VALIDATION: SET target must be a node or relationship, but found int"),
    ("WITH 'x' AS u SET u:L", "ZELK_VALIDATION: SET label can only be applied to a node, but found string"),
    ("UNWIND [1] AS u REMOVE u.p",
     "ZELK_VALIDATION: REMOVE target must be a node or relationship property, but found int"),
    ("UNWIND [1] AS u REMOVE u:L", "ZELK_VALIDATION: REMOVE label can only be applied to a node, but found int"),
    ("UNWIND [1] AS u DELETE u",
     "ZELK_VALIDATION: DELETE can only be used with nodes, relationships, or lists of them, but found int"),
    ("OPTIONAL MATCH (m:Nope) SET m.p = 1 RETURN m",
     "ZELK_VALIDATION: SET target must be a node or relationship, but found null"),
    ("OPTIONAL MATCH (m:Nope) REMOVE m:L RETURN m",
     "ZELK_VALIDATION: REMOVE label can only be applied to a node, but found null"),
]


@pytest.mark.parametrize("query, expected", CASES)
def test_errors_name_the_variable_as_written(db, query, expected):
    db.execute(GRAPH)
    assert road_errors(db, query) == [expected] * 3
    if not any(word in query for word in ("CREATE", "MERGE", "SET", "REMOVE", "DELETE")):
        with pytest.raises(ZelkQueryError) as info:
            db.profile(query)
        assert str(info.value) == expected


# The null a failed OPTIONAL MATCH binds is no error where nothing is made
# of it: DELETE skips it, an expansion from it matches nothing.
@pytest.mark.parametrize("query", [
    "OPTIONAL MATCH (m:Nope) DELETE m RETURN m",
    "OPTIONAL MATCH (m:Nope) OPTIONAL MATCH (m)-->(x) RETURN m",
])
def test_null_from_optional_match_is_skipped(db, query):
    db.execute(GRAPH)
    assert db.execute(query)["rows"] == [{"m": None}]
    assert (db.node_count, db.relationship_count) == (2, 1)
