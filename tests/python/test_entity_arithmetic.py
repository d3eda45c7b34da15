"""Arithmetic and nodes or relationships: one rule on every road.

`+` beside a node or relationship is list concatenation whenever the other
operand may hold a list, whatever form brings the list (a collected
variable, UNWIND, coalesce, a comprehension, a reduce accumulator, a
variable-length relationship list, a parameter, CASE, parentheses), on
either side and inside SET. Where the other operand can never be a list,
and for every other arithmetic operator and ordering, a variable known to
hold a node or relationship is refused at analysis; an entity that analysis
cannot see (from UNWIND, an index, head(), a map value, a parameter index)
fails when the arithmetic runs, with the error `+` gives, never a Null.
"""

from __future__ import annotations

import pytest

from conftest import road_errors, roads

COLLECTED = "MATCH (a:A) WITH collect(a) AS l MATCH (b:A {v: 1}) "
RELS = "MATCH ()-[q:R]->() WITH collect(q) AS rl MATCH ()-[r:R]->() "


@pytest.fixture
def graph(db):
    db.execute("CREATE (:A {v: 1, tags: ['x', 'y']})-[:R {w: 1}]->(:A {v: 2})")
    return db


def value(db, query, params=None):
    (row,) = roads(db, query, params)["rows"]
    (v,) = row.values()
    return v


def refusal(db, query, params=None):
    texts = road_errors(db, query, params)
    assert len(set(texts)) == 1, texts
    return texts[0]


# Every source of a list, the entity on either side: concatenation answers.
CONCATENATIONS = [
    (COLLECTED + "RETURN size(l + b) AS v", 3),
    (COLLECTED + "RETURN size(b + l) AS v", 3),
    (COLLECTED + "RETURN (l + b)[-1].v AS v", 1),
    (COLLECTED + "RETURN (b + l)[0].v AS v", 1),
    (COLLECTED + "RETURN size((l) + b) AS v", 3),
    (COLLECTED + "RETURN size(b + (l)) AS v", 3),
    (COLLECTED + "UNWIND [l] AS u RETURN size(u + b) AS v", 3),
    (COLLECTED + "UNWIND [l] AS u RETURN size(b + u) AS v", 3),
    (COLLECTED + "RETURN size(coalesce(l, []) + b) AS v", 3),
    (COLLECTED + "RETURN size(b + coalesce(null, l)) AS v", 3),
    (COLLECTED + "RETURN size([x IN l WHERE x.v = 2] + b) AS v", 2),
    (COLLECTED + "RETURN size(b + [x IN l | x]) AS v", 3),
    (COLLECTED + "RETURN size(CASE WHEN size(l) > 1 THEN l ELSE [] END + b) AS v", 3),
    (COLLECTED + "RETURN size([l][0] + b) AS v", 3),
    (COLLECTED + "RETURN size(l[0..1] + b) AS v", 2),
    (COLLECTED + "RETURN size(tail(l) + b) AS v", 2),
    (COLLECTED + "RETURN size(l + b + b) AS v", 4),
    (COLLECTED + "RETURN size(b.tags + b) AS v", 3),
    (COLLECTED + "RETURN size([(b)-->(m) | m] + b) AS v", 2),
    (COLLECTED + "WHERE size(l + b) = 3 RETURN b.v AS v", 1),
    (COLLECTED + "WITH l + b AS j RETURN size(j) AS v", 3),
    ("MATCH (b:A {v: 1}) RETURN size(reduce(acc = [], x IN [1, 2] | acc + b)) AS v", 2),
    ("MATCH (b:A {v: 1}) RETURN size(reduce(acc = [], x IN [1, 2] | b + acc)) AS v", 2),
    ("MATCH ()-[rs:R*1..1]->() MATCH ()-[r:R]->() RETURN size(rs + r) AS v", 2),
    ("MATCH ()-[rs:R*1..1]->() MATCH ()-[r:R]->() RETURN size(r + rs) AS v", 2),
    (RELS + "RETURN size(rl + r) AS v", 2),
    (RELS + "RETURN size(r + rl) AS v", 2),
    ("MATCH (b:A {v: 1}) RETURN size([b] + b) AS v", 2),
    ("MATCH (b:A {v: 1}) RETURN size(b + [1]) AS v", 2),
    ("MATCH (b:A {v: 1}) RETURN b + null AS v", None),
]


@pytest.mark.parametrize("query, expected", CONCATENATIONS)
def test_a_list_joined_with_an_entity_answers(graph, query, expected):
    assert value(graph, query) == expected
    assert roads(graph, query + " LIMIT 1")["rows"] == roads(graph, query)["rows"]


@pytest.mark.parametrize("query, expected", [
    ("MATCH (b:A {v: 1}) RETURN size($p + b) AS v", 3),
    ("MATCH (b:A {v: 1}) RETURN size(b + $p) AS v", 3),
])
def test_a_list_parameter_joined_with_an_entity_answers(graph, query, expected):
    assert value(graph, query, {"p": [1, 2]}) == expected


@pytest.mark.parametrize("assignment", ["size(l + b)", "size(b + l)", "size(reduce(acc = l, x IN [1] | acc + b))"])
def test_a_concatenation_inside_set_is_written(graph, assignment):
    graph.execute(COLLECTED + f"SET b.n = {assignment}")
    assert value(graph, "MATCH (b:A {v: 1}) RETURN b.n AS v") == 3


HOLDS_NODE = "ZELK_SEMANTIC: `{}` holds a {}, which arithmetic and ordering comparisons don't take"

# Where the other operand can never be a list, and for every other operator.
REFUSED = [
    (COLLECTED + "RETURN b + 1 AS v", "b", "node"),
    (COLLECTED + "RETURN 1 + b AS v", "b", "node"),
    (COLLECTED + "RETURN b + 'x' AS v", "b", "node"),
    (COLLECTED + "RETURN b + 2.5 AS v", "b", "node"),
    (COLLECTED + "RETURN b + {k: 1} AS v", "b", "node"),
    (COLLECTED + "RETURN b + (b.v * 2) AS v", "b", "node"),
    (COLLECTED + "RETURN (b.v - 1) + b AS v", "b", "node"),
    (COLLECTED + "MATCH (c:A {v: 2}) RETURN b + c AS v", "b", "node"),
    (COLLECTED + "RETURN b - 1 AS v", "b", "node"),
    (COLLECTED + "RETURN b - l AS v", "b", "node"),
    (COLLECTED + "RETURN l * b AS v", "b", "node"),
    (COLLECTED + "RETURN b / 2 AS v", "b", "node"),
    (COLLECTED + "RETURN b % 2 AS v", "b", "node"),
    (COLLECTED + "RETURN b ^ 2 AS v", "b", "node"),
    (COLLECTED + "RETURN -b AS v", "b", "node"),
    (COLLECTED + "RETURN b < l AS v", "b", "node"),
    (COLLECTED + "WITH b AS l RETURN l + 1 AS v", "l", "node"),
    (COLLECTED + "SET b.n = b + 1", "b", "node"),
    (COLLECTED + "CREATE (:Z) SET b.n = b * 2", "b", "node"),
    (RELS + "RETURN r + 1 AS v", "r", "relationship"),
    (RELS + "RETURN r * 2 AS v", "r", "relationship"),
    ("MATCH ()-[rs:R*1..1]->() MATCH ()-[r:R]->() RETURN r - rs AS v", "r", "relationship"),
]


@pytest.mark.parametrize("query, variable, kind", REFUSED)
def test_arithmetic_on_a_known_entity_is_refused(graph, query, variable, kind):
    assert refusal(graph, query) == HOLDS_NODE.format(variable, kind)
    assert value(graph, "MATCH (b:A {v: 1}) RETURN b.n AS v") is None


# An entity analysis cannot see: every operator fails when it runs, with the
# message family `+` already uses.
UNSEEN = "MATCH (n:A) WITH collect(n) AS ns "
SOURCES = [
    UNSEEN + "UNWIND ns AS e WITH e WHERE e.v = 1 ",
    UNSEEN + "WITH ns[0] AS e ",
    UNSEEN + "WITH head(ns) AS e ",
    UNSEEN + "WITH last(ns) AS e ",
    UNSEEN + "WITH {k: ns[0]}.k AS e ",
    UNSEEN + "WITH ns[$i] AS e ",
    UNSEEN + "WITH coalesce(ns[0]) AS e ",
]
OPERATIONS = [
    ("e + 1", "Cannot add node and int"),
    ("1 + e", "Cannot add int and node"),
    ("e - 1", "Cannot subtract int from node"),
    ("2.5 - e", "Cannot subtract node from float"),
    ("e * 2", "Cannot multiply node and int"),
    ("2 * e", "Cannot multiply int and node"),
    ("e / 2", "Cannot divide node by int"),
    ("e % 2", "Cannot take node modulo int"),
    ("e ^ 2", "Cannot raise node to the power of int"),
    ("2 ^ e", "Cannot raise int to the power of node"),
    ("-e", "Cannot negate node"),
    ("e - e", "Cannot subtract node from node"),
    ("e * 'x'", "Cannot multiply node and string"),
]


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("operation, message", OPERATIONS)
def test_arithmetic_on_an_unseen_entity_fails_when_it_runs(graph, source, operation, message):
    query = source + f"RETURN {operation} AS v"
    assert refusal(graph, query, {"i": 0}) == f"ZELK_VALIDATION: {message}"
    assert refusal(graph, query + " LIMIT 1", {"i": 0}) == f"ZELK_VALIDATION: {message}"


@pytest.mark.parametrize("query, message", [
    ("MATCH ()-[r:R]->() WITH collect(r) AS rs RETURN head(rs) * 2 AS v", "Cannot multiply relationship and int"),
    ("MATCH ()-[r:R]->() WITH collect(r) AS rs UNWIND rs AS e RETURN e - 1 AS v",
     "Cannot subtract int from relationship"),
    ("MATCH ()-[r:R]->() WITH collect(r) AS rs RETURN -rs[0] AS v", "Cannot negate relationship"),
    ("MATCH ()-[rs:R*1..1]->() RETURN rs[0] / 2 AS v", "Cannot divide relationship by int"),
    ("MATCH p = ()-[:R]->() RETURN p * 2 AS v", "Cannot multiply path and int"),
    ("MATCH p = ()-[:R]->() RETURN p + 1 AS v", "Cannot add path and int"),
    ("MATCH p = ()-[:R]->() RETURN nodes(p)[0] % 2 AS v", "Cannot take node modulo int"),
])
def test_relationships_and_paths_fail_the_same_way(graph, query, message):
    assert refusal(graph, query) == f"ZELK_VALIDATION: {message}"


def test_a_failed_arithmetic_changes_nothing(graph):
    query = UNSEEN + "UNWIND ns AS e CREATE (:Z) SET e.n = e * 2"
    assert refusal(graph, query) == "ZELK_VALIDATION: Cannot multiply node and int"
    assert value(graph, "MATCH (a:A) RETURN collect(a.n) AS v") == []
    assert value(graph, "MATCH (z:Z) RETURN count(z) AS v") == 0


# A Null operand stays Null, concatenation and comparisons keep their rules.
@pytest.mark.parametrize("operation, expected", [
    ("e - null", None),
    ("null * e", None),
    ("-[][0]", None),
    ("size(e + [1])", 2),
    ("size([1] + e)", 2),
    ("e < 1", None),
    ("e = e", True),
    ("e.v * 2", 2),
])
def test_what_is_no_arithmetic_on_an_entity_still_answers(graph, operation, expected):
    query = UNSEEN + f"WITH ns, head([x IN ns WHERE x.v = 1]) AS e RETURN {operation} AS v"
    assert value(graph, query) == expected
