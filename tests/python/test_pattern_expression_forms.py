"""Pattern expressions of every form on a small graph: a comprehension
gives the rows it gave before its matcher walked an explicit stack (the
same values in the same order), COUNT { } its length and EXISTS { } whether
it is empty, and the same pattern in a MATCH finds the same matches.

The graph has a cycle, parallel relationships, a self-loop, several types
and labels, and a node no relationship touches, so that direction, types,
labels, property maps, variable lengths, bound ends, relationship
uniqueness and the nesting of one pattern expression in another all
matter."""

from __future__ import annotations

import json

import pytest

from conftest import roads
from zelk_python._native import Database

SEED = (
    "CREATE (n0:A {x: 0, k: 1}), (n1:B {x: 1, k: 2}), (n2:A:B {x: 2, k: 1}), (n3:C {x: 3}),"
    " (n4 {x: 4}), (n5:C {x: 5}),"
    " (n0)-[:R {w: 1}]->(n1), (n1)-[:R {w: 2}]->(n2), (n2)-[:R {w: 3}]->(n0),"
    " (n0)-[:S {w: 1}]->(n2), (n1)-[:S]->(n3), (n2)-[:R {w: 4}]->(n2),"
    " (n0)-[:R {w: 2}]->(n1), (n3)-[:T]->(n4), (n4)-[:R]->(n0)"
)

# (pattern from `a`, WHERE inside the subquery or "", collected expression,
# whether a MATCH of the pattern finds the same matches). The MATCH twin is
# left out where the two differ by design: a path variable stays unbound in
# a pattern expression, and shortestPath there matches like a plain chain.
FORMS = [
    ("(a)-->(b)", "", "b.x", True),
    ("(a)<--(b)", "", "b.x", True),
    ("(a)--(b)", "", "b.x", True),
    ("(a)-[:R]->(b)", "", "b.x", True),
    ("(a)-[:R|S]-(b)", "", "b.x", True),
    ("(a)-[:R {w: 2}]->(b)", "", "b.x", True),
    ("(a)-[r:R {w: a.k}]-(b)", "", "[r.w, b.x]", True),
    ("(a)-->(b:B)", "", "b.x", True),
    ("(a)-->(b:A|C)", "", "b.x", True),
    ("(a)-->(b:A:B)", "", "b.x", True),
    ("(a)-->(b {k: 1})", "", "b.x", True),
    ("(a)-->(b {k: a.k})", "", "b.x", True),
    ("(a)-[r]->(b)", "", "[type(r), r.w, b.x]", True),
    ("(a)-->()-->(c)", "", "c.x", True),
    ("(a)--()--(c)", "", "c.x", True),
    ("(a)-[r]->(b)<-[s]-(c)", "", "[r.w, s.w, c.x]", True),
    ("(a)-->(b)-->(a)", "", "b.x", True),
    ("(a)-->(b)-->(c)-->(a)", "", "[b.x, c.x]", True),
    ("(a)-->(b)-->(c)-->(d)-->(e)", "", "[b.x, c.x, d.x, e.x]", True),
    ("(b)-->(a)", "", "b.x", True),
    ("(b:C)-->()-->(a)", "", "b.x", True),
    ("(b)-->(c)<--(a)", "", "[b.x, c.x]", True),
    ("(a)-[*..3]->(b)", "", "b.x", True),
    ("(a)-[r*0..2]-(b)", "", "[[x IN r | x.w], b.x]", True),
    ("(a)-[:R*2]->(b)", "", "b.x", True),
    ("(a)-[r:R*1..3 {w: 2}]-(b)", "", "[size(r), b.x]", True),
    ("(a)-[*]->(a)", "", "a.x", True),
    ("(a)-[r*0]-(b)", "", "[size(r), b.x]", True),
    ("(a)-[*..2]->(b:C)-->(c)", "", "[b.x, c.x]", True),
    ("(a)-->(b)-[*1..2]-(c)", "", "[b.x, c.x]", True),
    ("(a)-[r]->(b)-[s*..2]->(c)", "", "[r.w, size(s), c.x]", True),
    ("(b:B)-[*0..1]->(a)", "", "b.x", True),
    ("(x:C)", "", "x.x", True),
    ("(x:B)-->(y)", "", "[x.x, y.x]", True),
    ("(a)-->(b)", "b.x > 1", "b.x", True),
    ("(a)-[r]->(b)", "r.w IS NULL", "b.x", True),
    ("(a)-->(b)", "b.x = a.x", "b.x", True),
    ("(a)-->(b)", "EXISTS { (b)-->(:C) }", "b.x", True),
    ("(a)-->(b)", "", "[(b)-->(c) | c.x]", True),
    ("(a)-->(b)", "", "COUNT { (b)--() }", True),
    ("(a)-->(b {k: COUNT { (a)-->() }})", "", "b.x", True),
    ("(a)-[:NOPE]->(b)", "", "b.x", True),
    ("(a)-->(b:Nope)", "", "b.x", True),
    ("(a)-[:NOPE*0..1]->(b)", "", "b.x", True),
    ("(a)-[r]->(b)<-[r]-(c)", "", "c.x", True),
]

# Patterns of several parts (EXISTS alone takes them), shortest paths and
# path variables: (pattern from `a`, WHERE or "", whether a MATCH twin
# finds a match exactly when EXISTS is true). shortestPath matches like a
# plain chain; a path variable holds the path, as in the MATCH twin.
EXISTS_FORMS = [
    ("(a)-->(b), (b)-->(c:A)", "", True),
    ("(a)-->(b), (c:C)", "c.x = 5", True),
    ("(a)-->(b), (b)-->(a)", "", True),
    ("(a)-->(b), (c)-->(b)", "", True),
    ("(a)-[r]->(b), (b)-[s]->(c)", "r.w = s.w", True),
    ("(x:C), (y:C)", "x <> y", True),
    ("(a)-[*]->(b), (b)-[*]->(a)", "", True),
    ("(a)-->(b:Nope), (c)", "", True),
    ("(a)", "a.k = 1", True),
    ("(b:C)-->()-->()-->(a)", "", True),
    ("(b:C)-->()-->()-->(a)", "b.x = 3", True),
    ("()-->(a)", "", True),
    ("shortestPath((a)-[*..3]->(b:C))", "", True),
    ("allShortestPaths((a)-[*]-(b:C))", "b.x = 5", True),
    ("p = (a)-->(b)", "p IS NULL", True),
    ("p = (a)-[*]->(b)", "length(p) > 1 AND last(nodes(p)) = b", True),
]


def subquery_answers(db, pattern, where, expr):
    """Per node of the graph in x order: [x, the comprehension's list]; the
    COUNT and EXISTS of the same pattern and condition agree with it."""
    cond = f" WHERE {where}" if where else ""
    rows = roads(db, f"MATCH (a) RETURN a.x AS x, [{pattern}{cond} | {expr}] AS v,"
                     f" COUNT {{ {pattern}{cond} }} AS c, EXISTS {{ {pattern}{cond} }} AS e ORDER BY x")["rows"]
    for row in rows:
        assert row["c"] == len(row["v"]) and row["e"] == (len(row["v"]) > 0), (pattern, where, row)
    return [[row["x"], row["v"]] for row in rows]


def match_answers(db, pattern, where, expr):
    """The same, by a MATCH of the pattern in a CALL per node, each list in
    a canonical order (a MATCH may find the matches in another order)."""
    cond = f" WHERE {where}" if where else ""
    rows = db.execute(f"MATCH (a) CALL {{ WITH a MATCH {pattern}{cond} RETURN collect({expr}) AS v }}"
                      " RETURN a.x AS x, v ORDER BY x")["rows"]
    return [[row["x"], sorted(row["v"], key=json.dumps)] for row in rows]


@pytest.fixture(scope="module")
def db():
    d = Database()
    d.execute(SEED)
    yield d
    d.close()


@pytest.mark.parametrize("pattern,where,expr,twin", FORMS)
def test_a_pattern_expression_answers_as_before(db, pattern, where, expr, twin):
    assert subquery_answers(db, pattern, where, expr) == BEFORE[f"{pattern} | {where} | {expr}"]


@pytest.mark.parametrize("pattern,where,expr", [f[:3] for f in FORMS if f[3]])
def test_a_pattern_expression_finds_what_match_finds(db, pattern, where, expr):
    got = [[x, sorted(v, key=json.dumps)] for x, v in subquery_answers(db, pattern, where, expr)]
    assert got == match_answers(db, pattern, where, expr)


def exists_answers(db, pattern, where):
    cond = f" WHERE {where}" if where else ""
    rows = roads(db, f"MATCH (a) RETURN a.x AS x, EXISTS {{ {pattern}{cond} }} AS e ORDER BY x")["rows"]
    kept = roads(db, f"MATCH (a) WHERE EXISTS {{ {pattern}{cond} }} RETURN a.x AS x ORDER BY x")["rows"]
    assert [row["x"] for row in kept] == [row["x"] for row in rows if row["e"]], (pattern, where)
    return [[row["x"], row["e"]] for row in rows]


@pytest.mark.parametrize("pattern,where,twin", EXISTS_FORMS)
def test_exists_over_parts_answers_as_before(db, pattern, where, twin):
    got = exists_answers(db, pattern, where)
    assert got == BEFORE[f"EXISTS {pattern} | {where}"]
    if twin:
        cond = f" WHERE {where}" if where else ""
        rows = db.execute(f"MATCH (a) CALL {{ WITH a MATCH {pattern}{cond} RETURN count(*) AS n }}"
                          " RETURN a.x AS x, n > 0 AS e ORDER BY x")["rows"]
        assert got == [[row["x"], row["e"]] for row in rows]


# Node patterns whose candidates an equality index may give: the same
# answers with the index as without it.
INDEXED_FORMS = [
    ("(x:C {x: 3})-->(y)", "", "y.x"),
    ("(x:A {k: a.k})", "x <> a", "x.x"),
    ("(x:A {k: 1})-[*..2]-(a)", "", "x.x"),
    ("(a)-->(y:A {k: 1})", "", "y.x"),
]


@pytest.mark.parametrize("pattern,where,expr", INDEXED_FORMS)
def test_an_index_leaves_the_answers_as_they_are(db, pattern, where, expr):
    indexed = Database()
    indexed.execute(SEED)
    indexed.execute("CREATE INDEX FOR (n:C) ON (n.x)")
    indexed.execute("CREATE INDEX FOR (n:A) ON (n.k)")
    assert subquery_answers(indexed, pattern, where, expr) == subquery_answers(db, pattern, where, expr)
    indexed.close()


# The answers of the reference build, before the matcher walked an
# explicit stack.
BEFORE = {
    "(a)-->(b) |  | b.x":
        [[0, [1, 2, 1]], [1, [2, 3]], [2, [0, 2]], [3, [4]], [4, [0]], [5, []]],
    "(a)<--(b) |  | b.x":
        [[0, [2, 4]], [1, [0, 0]], [2, [1, 0, 2]], [3, [1]], [4, [3]], [5, []]],
    "(a)--(b) |  | b.x":
        [[0, [1, 2, 1, 2, 4]], [1, [2, 3, 0, 0]], [2, [0, 2, 1, 0]], [3, [4, 1]], [4, [0, 3]], [5, []]],
    "(a)-[:R]->(b) |  | b.x":
        [[0, [1, 1]], [1, [2]], [2, [0, 2]], [3, []], [4, [0]], [5, []]],
    "(a)-[:R|S]-(b) |  | b.x":
        [[0, [1, 2, 1, 2, 4]], [1, [2, 3, 0, 0]], [2, [0, 2, 1, 0]], [3, [1]], [4, [0]], [5, []]],
    "(a)-[:R {w: 2}]->(b) |  | b.x":
        [[0, [1]], [1, [2]], [2, []], [3, []], [4, []], [5, []]],
    "(a)-[r:R {w: a.k}]-(b) |  | [r.w, b.x]":
        [[0, [[1, 1]]], [1, [[2, 2], [2, 0]]], [2, []], [3, []], [4, []], [5, []]],
    "(a)-->(b:B) |  | b.x":
        [[0, [1, 2, 1]], [1, [2]], [2, [2]], [3, []], [4, []], [5, []]],
    "(a)-->(b:A|C) |  | b.x":
        [[0, [2]], [1, [2, 3]], [2, [0, 2]], [3, []], [4, [0]], [5, []]],
    "(a)-->(b:A:B) |  | b.x":
        [[0, [2]], [1, [2]], [2, [2]], [3, []], [4, []], [5, []]],
    "(a)-->(b {k: 1}) |  | b.x":
        [[0, [2]], [1, [2]], [2, [0, 2]], [3, []], [4, [0]], [5, []]],
    "(a)-->(b {k: a.k}) |  | b.x":
        [[0, [2]], [1, []], [2, [0, 2]], [3, []], [4, []], [5, []]],
    "(a)-[r]->(b) |  | [type(r), r.w, b.x]":
        [[0, [["R", 1, 1], ["S", 1, 2], ["R", 2, 1]]], [1, [["R", 2, 2], ["S", None, 3]]], [2, [["R", 3,
        0], ["R", 4, 2]]], [3, [["T", None, 4]]], [4, [["R", None, 0]]], [5, []]],
    "(a)-->()-->(c) |  | c.x":
        [[0, [2, 3, 0, 2, 2, 3]], [1, [0, 2, 4]], [2, [1, 2, 1, 0]], [3, [0]], [4, [1, 2, 1]], [5, []]],
    "(a)--()--(c) |  | c.x":
        [[0, [2, 3, 0, 0, 2, 1, 2, 3, 0, 2, 1, 0, 3]], [1, [0, 2, 0, 4, 2, 1, 2, 4, 1, 2, 2, 4]], [2, [1,
        2, 1, 4, 0, 1, 0, 3, 0, 0, 1, 1, 2, 4]], [3, [0, 2, 0, 0]], [4, [1, 2, 1, 2, 1]], [5, []]],
    "(a)-[r]->(b)<-[s]-(c) |  | [r.w, s.w, c.x]":
        [[0, [[1, 2, 0], [1, 2, 1], [1, 4, 2], [2, 1, 0]]], [1, [[2, 1, 0], [2, 4, 2]]], [2, [[3, None, 4],
        [4, 2, 1], [4, 1, 0]]], [3, []], [4, [[None, 3, 2]]], [5, []]],
    "(a)-->(b)-->(a) |  | b.x":
        [[0, [2]], [1, []], [2, [0]], [3, []], [4, []], [5, []]],
    "(a)-->(b)-->(c)-->(a) |  | [b.x, c.x]":
        [[0, [[1, 2], [2, 2], [1, 2]]], [1, [[2, 0], [2, 0]]], [2, [[0, 1], [0, 2], [0, 1], [2, 0]]], [3,
        []], [4, []], [5, []]],
    "(a)-->(b)-->(c)-->(d)-->(e) |  | [b.x, c.x, d.x, e.x]":
        [[0, [[1, 2, 0, 2], [1, 2, 0, 1], [1, 2, 2, 0], [1, 3, 4, 0], [2, 0, 1, 2], [2, 0, 1, 3], [2, 0, 1,
        2], [2, 0, 1, 3], [2, 2, 0, 1], [2, 2, 0, 1], [1, 2, 0, 1], [1, 2, 0, 2], [1, 2, 2, 0], [1, 3, 4,
        0]]], [1, [[2, 0, 1, 3], [2, 0, 2, 2], [2, 0, 1, 3], [2, 2, 0, 1], [2, 2, 0, 2], [2, 2, 0, 1], [3,
        4, 0, 1], [3, 4, 0, 2], [3, 4, 0, 1]]], [2, [[0, 1, 2, 2], [0, 1, 3, 4], [0, 1, 2, 2], [0, 1, 3,
        4], [2, 0, 1, 2], [2, 0, 1, 3], [2, 0, 1, 2], [2, 0, 1, 3]]], [3, [[4, 0, 1, 2], [4, 0, 1, 3], [4,
        0, 2, 0], [4, 0, 2, 2], [4, 0, 1, 2], [4, 0, 1, 3]]], [4, [[0, 1, 2, 0], [0, 1, 2, 2], [0, 1, 3,
        4], [0, 2, 0, 1], [0, 2, 0, 1], [0, 2, 2, 0], [0, 1, 2, 0], [0, 1, 2, 2], [0, 1, 3, 4]]], [5, []]],
    "(b)-->(a) |  | b.x":
        [[0, [2, 4]], [1, [0, 0]], [2, [0, 1, 2]], [3, [1]], [4, [3]], [5, []]],
    "(b:C)-->()-->(a) |  | b.x":
        [[0, [3]], [1, []], [2, []], [3, []], [4, []], [5, []]],
    "(b)-->(c)<--(a) |  | [b.x, c.x]":
        [[0, [[0, 1], [0, 1], [1, 2], [2, 2]]], [1, [[0, 2], [2, 2]]], [2, [[0, 2], [1, 2], [4, 0]]], [3,
        []], [4, [[2, 0]]], [5, []]],
    "(a)-[*..3]->(b) |  | b.x":
        [[0, [1, 2, 0, 2, 3, 4, 2, 0, 1, 1, 2, 0, 1, 2, 0, 2, 3, 4]], [1, [2, 0, 1, 2, 1, 2, 0, 3, 4, 0]],
        [2, [0, 1, 2, 3, 2, 2, 1, 2, 3, 2, 0, 1, 2, 1]], [3, [4, 0, 1, 2, 1]], [4, [0, 1, 2, 3, 2, 0, 2, 1,
        2, 3]], [5, []]],
    "(a)-[r*0..2]-(b) |  | [[x IN r | x.w], b.x]":
        [[0, [[[], 0], [[1], 1], [[1, 2], 2], [[1, None], 3], [[1, 2], 0], [[1], 2], [[1, 3], 0], [[1, 4],
        2], [[1, 2], 1], [[2], 1], [[2, 2], 2], [[2, None], 3], [[2, 1], 0], [[3], 2], [[3, 4], 2], [[3,
        2], 1], [[3, 1], 0], [[None], 4], [[None, None], 3]]], [1, [[[], 1], [[2], 2], [[2, 3], 0], [[2,
        4], 2], [[2, 1], 0], [[None], 3], [[None, None], 4], [[1], 0], [[1, 1], 2], [[1, 2], 1], [[1, 3],
        2], [[1, None], 4], [[2], 0], [[2, 1], 1], [[2, 1], 2], [[2, 3], 2], [[2, None], 4]]], [2, [[[],
        2], [[3], 0], [[3, 1], 1], [[3, 1], 2], [[3, 2], 1], [[3, None], 4], [[4], 2], [[4, 3], 0], [[4,
        2], 1], [[4, 1], 0], [[2], 1], [[2, None], 3], [[2, 1], 0], [[2, 2], 0], [[1], 0], [[1, 1], 1],
        [[1, 2], 1], [[1, 3], 2], [[1, None], 4]]], [3, [[[], 3], [[None], 4], [[None, None], 0], [[None],
        1], [[None, 2], 2], [[None, 1], 0], [[None, 2], 0]]], [4, [[[], 4], [[None], 0], [[None, 1], 1],
        [[None, 1], 2], [[None, 2], 1], [[None, 3], 2], [[None], 3], [[None, None], 1]]], [5, [[[], 5]]]],
    "(a)-[:R*2]->(b) |  | b.x":
        [[0, [2, 2]], [1, [0, 2]], [2, [1, 1, 0]], [3, []], [4, [1, 1]], [5, []]],
    "(a)-[r:R*1..3 {w: 2}]-(b) |  | [size(r), b.x]":
        [[0, [[1, 1], [2, 2]]], [1, [[1, 2], [1, 0]]], [2, [[1, 1], [2, 0]]], [3, []], [4, []], [5, []]],
    "(a)-[*]->(a) |  | a.x":
        [[0, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]], [1, [1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]], [2, [2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
        2, 2, 2, 2]], [3, [3, 3, 3, 3, 3, 3, 3, 3, 3, 3]], [4, [4, 4, 4, 4, 4, 4, 4, 4, 4, 4]], [5, []]],
    "(a)-[r*0]-(b) |  | [size(r), b.x]":
        [[0, [[0, 0]]], [1, [[0, 1]]], [2, [[0, 2]]], [3, [[0, 3]]], [4, [[0, 4]]], [5, [[0, 5]]]],
    "(a)-[*..2]->(b:C)-->(c) |  | [b.x, c.x]":
        [[0, [[3, 4], [3, 4]]], [1, [[3, 4]]], [2, []], [3, []], [4, []], [5, []]],
    "(a)-->(b)-[*1..2]-(c) |  | [b.x, c.x]":
        [[0, [[1, 2], [1, 0], [1, 2], [1, 0], [1, 3], [1, 4], [1, 0], [1, 2], [1, 2], [1, 4], [2, 0], [2,
        1], [2, 1], [2, 4], [2, 2], [2, 0], [2, 1], [2, 1], [2, 3], [2, 0], [2, 0], [1, 2], [1, 0], [1, 2],
        [1, 0], [1, 3], [1, 4], [1, 0], [1, 2], [1, 2], [1, 4]]], [1, [[2, 0], [2, 1], [2, 2], [2, 1], [2,
        4], [2, 2], [2, 0], [2, 0], [2, 0], [2, 1], [2, 1], [2, 2], [2, 4], [3, 4], [3, 0]]], [2, [[0, 1],
        [0, 2], [0, 3], [0, 0], [0, 2], [0, 2], [0, 1], [0, 1], [0, 2], [0, 3], [0, 0], [0, 4], [0, 3], [2,
        0], [2, 1], [2, 2], [2, 1], [2, 4], [2, 1], [2, 3], [2, 0], [2, 0], [2, 0], [2, 1], [2, 1], [2, 2],
        [2, 4]]], [3, [[4, 0], [4, 1], [4, 2], [4, 1], [4, 2]]], [4, [[0, 1], [0, 2], [0, 3], [0, 0], [0,
        2], [0, 0], [0, 2], [0, 1], [0, 1], [0, 2], [0, 3], [0, 0], [0, 2], [0, 2], [0, 1], [0, 0]]], [5,
        []]],
    "(a)-[r]->(b)-[s*..2]->(c) |  | [r.w, size(s), c.x]":
        [[0, [[1, 1, 2], [1, 2, 0], [1, 2, 2], [1, 1, 3], [1, 2, 4], [1, 1, 0], [1, 2, 1], [1, 2, 1], [1,
        1, 2], [1, 2, 0], [2, 1, 2], [2, 2, 0], [2, 2, 2], [2, 1, 3], [2, 2, 4]]], [1, [[2, 1, 0], [2, 2,
        1], [2, 2, 2], [2, 2, 1], [2, 1, 2], [2, 2, 0], [None, 1, 4], [None, 2, 0]]], [2, [[3, 1, 1], [3,
        2, 2], [3, 2, 3], [3, 1, 2], [3, 2, 2], [3, 1, 1], [3, 2, 2], [3, 2, 3], [4, 1, 0], [4, 2, 1], [4,
        2, 2], [4, 2, 1]]], [3, [[None, 1, 0], [None, 2, 1], [None, 2, 2], [None, 2, 1]]], [4, [[None, 1,
        1], [None, 2, 2], [None, 2, 3], [None, 1, 2], [None, 2, 0], [None, 2, 2], [None, 1, 1], [None, 2,
        2], [None, 2, 3]]], [5, []]],
    "(b:B)-[*0..1]->(a) |  | b.x":
        [[0, [2]], [1, [1]], [2, [1, 2, 2]], [3, [1]], [4, []], [5, []]],
    "(x:C) |  | x.x":
        [[0, [3, 5]], [1, [3, 5]], [2, [3, 5]], [3, [3, 5]], [4, [3, 5]], [5, [3, 5]]],
    "(x:B)-->(y) |  | [x.x, y.x]":
        [[0, [[1, 2], [1, 3], [2, 0], [2, 2]]], [1, [[1, 2], [1, 3], [2, 0], [2, 2]]], [2, [[1, 2], [1, 3],
        [2, 0], [2, 2]]], [3, [[1, 2], [1, 3], [2, 0], [2, 2]]], [4, [[1, 2], [1, 3], [2, 0], [2, 2]]], [5,
        [[1, 2], [1, 3], [2, 0], [2, 2]]]],
    "(a)-->(b) | b.x > 1 | b.x":
        [[0, [2]], [1, [2, 3]], [2, [2]], [3, [4]], [4, []], [5, []]],
    "(a)-[r]->(b) | r.w IS NULL | b.x":
        [[0, []], [1, [3]], [2, []], [3, [4]], [4, [0]], [5, []]],
    "(a)-->(b) | b.x = a.x | b.x":
        [[0, []], [1, []], [2, [2]], [3, []], [4, []], [5, []]],
    "(a)-->(b) | EXISTS { (b)-->(:C) } | b.x":
        [[0, [1, 1]], [1, []], [2, []], [3, []], [4, []], [5, []]],
    "(a)-->(b) |  | [(b)-->(c) | c.x]":
        [[0, [[2, 3], [0, 2], [2, 3]]], [1, [[0, 2], [4]]], [2, [[1, 2, 1], [0, 2]]], [3, [[0]]], [4, [[1,
        2, 1]]], [5, []]],
    "(a)-->(b) |  | COUNT { (b)--() }":
        [[0, [4, 4, 4]], [1, [4, 2]], [2, [5, 4]], [3, [2]], [4, [5]], [5, []]],
    "(a)-->(b {k: COUNT { (a)-->() }}) |  | b.x":
        [[0, []], [1, []], [2, []], [3, []], [4, [0]], [5, []]],
    "(a)-[:NOPE]->(b) |  | b.x":
        [[0, []], [1, []], [2, []], [3, []], [4, []], [5, []]],
    "(a)-->(b:Nope) |  | b.x":
        [[0, []], [1, []], [2, []], [3, []], [4, []], [5, []]],
    "(a)-[:NOPE*0..1]->(b) |  | b.x":
        [[0, [0]], [1, [1]], [2, [2]], [3, [3]], [4, [4]], [5, [5]]],
    "(a)-[r]->(b)<-[r]-(c) |  | c.x":
        [[0, []], [1, []], [2, []], [3, []], [4, []], [5, []]],
    "EXISTS (a)-->(b), (b)-->(c:A) | ":
        [[0, True], [1, True], [2, True], [3, True], [4, True], [5, False]],
    "EXISTS (a)-->(b), (c:C) | c.x = 5":
        [[0, True], [1, True], [2, True], [3, True], [4, True], [5, False]],
    "EXISTS (a)-->(b), (b)-->(a) | ":
        [[0, True], [1, False], [2, True], [3, False], [4, False], [5, False]],
    "EXISTS (a)-->(b), (c)-->(b) | ":
        [[0, True], [1, True], [2, True], [3, False], [4, True], [5, False]],
    "EXISTS (a)-[r]->(b), (b)-[s]->(c) | r.w = s.w":
        [[0, True], [1, False], [2, False], [3, False], [4, False], [5, False]],
    "EXISTS (x:C), (y:C) | x <> y":
        [[0, True], [1, True], [2, True], [3, True], [4, True], [5, True]],
    "EXISTS (a)-[*]->(b), (b)-[*]->(a) | ":
        [[0, True], [1, True], [2, True], [3, True], [4, True], [5, False]],
    "EXISTS (a)-->(b:Nope), (c) | ":
        [[0, False], [1, False], [2, False], [3, False], [4, False], [5, False]],
    "EXISTS (a) | a.k = 1":
        [[0, True], [1, False], [2, True], [3, False], [4, False], [5, False]],
    "EXISTS (b:C)-->()-->()-->(a) | ":
        [[0, False], [1, True], [2, True], [3, False], [4, False], [5, False]],
    "EXISTS (b:C)-->()-->()-->(a) | b.x = 3":
        [[0, False], [1, True], [2, True], [3, False], [4, False], [5, False]],
    "EXISTS ()-->(a) | ":
        [[0, True], [1, True], [2, True], [3, True], [4, True], [5, False]],
    "EXISTS shortestPath((a)-[*..3]->(b:C)) | ":
        [[0, True], [1, True], [2, True], [3, False], [4, True], [5, False]],
    "EXISTS allShortestPaths((a)-[*]-(b:C)) | b.x = 5":
        [[0, False], [1, False], [2, False], [3, False], [4, False], [5, False]],
    "EXISTS p = (a)-->(b) | p IS NULL":
        [[0, False], [1, False], [2, False], [3, False], [4, False], [5, False]],
    "EXISTS p = (a)-[*]->(b) | length(p) > 1 AND last(nodes(p)) = b":
        [[0, True], [1, True], [2, True], [3, True], [4, True], [5, False]],
}
