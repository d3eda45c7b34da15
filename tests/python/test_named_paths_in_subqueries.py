"""A path variable named inside EXISTS { }, COUNT { } or a pattern
comprehension holds the path its part matched, built as MATCH builds it:
a condition on it is answered as MATCH answers it, on every road (execute,
stream, a transaction, profile, LIMIT, a small stack, the parallel road).
Patterns without a path variable answer as before."""

from __future__ import annotations

import pytest

from zelk_python import Database

from conftest import on_small_stack, road_errors, roads


@pytest.fixture(scope="module")
def chain():
    """a -> b -> c, a -> c, c -> d (undirected and left steps find more)."""
    db = Database()
    db.execute(
        "CREATE (a:N {name: 'a'})-[:R {w: 1}]->(b:N {name: 'b'})-[:R {w: 2}]->(c:N {name: 'c'}), "
        "(a)-[:R {w: 3}]->(c), (c)-[:S]->(:N {name: 'd'})"
    )
    yield db
    db.close()


ISSUE = (
    "MATCH (n:N {name: 'a'}) RETURN EXISTS { p = (n)-[:R*]->(:N {name: 'c'}) WHERE length(p) = 2 } AS e, "
    "EXISTS { p = (n)-[:R*]->(:N {name: 'c'}) WHERE p IS NULL } AS pnull, "
    "EXISTS { p = shortestPath((n)-[:R*]->(:N {name: 'c'})) WHERE length(p) >= 1 } AS s"
)


def test_the_named_path_of_exists_is_the_path(chain):
    assert roads(chain, ISSUE)["rows"] == [{"e": True, "pnull": False, "s": True}]


# Each statement keeps the rows whose subquery holds; the profile road counts
# the same rows.
@pytest.mark.parametrize(
    "query, names",
    [
        ("MATCH (n:N) WHERE EXISTS { p = (n)-[:R*]->(:N {name: 'c'}) WHERE length(p) = 2 } RETURN n.name AS x",
         ["a"]),
        ("MATCH (n:N) WHERE EXISTS { MATCH p = (n)-[:R*]->(:N {name: 'c'}) WHERE length(p) = 1 } RETURN n.name AS x",
         ["a", "b"]),
        ("MATCH (n:N) WHERE EXISTS { p = (n)-[:R*]->() WHERE p IS NULL } RETURN n.name AS x", []),
        ("MATCH (n:N) WHERE EXISTS { p = (n)-->() WHERE p IS NOT NULL } RETURN n.name AS x", ["a", "b", "c"]),
        ("MATCH (n:N) WHERE EXISTS { p = shortestPath((n)-[:R*]->(:N {name: 'c'})) WHERE length(p) >= 2 } "
         "RETURN n.name AS x", ["a"]),
        ("MATCH (n:N) WHERE EXISTS { p = (n) WHERE length(p) = 0 AND nodes(p)[0] = n } RETURN n.name AS x",
         ["a", "b", "c", "d"]),
        ("MATCH (n:N) WHERE COUNT { p = (n)-[:R*]->() WHERE length(p) = 2 } = 1 RETURN n.name AS x", ["a"]),
        ("MATCH (n:N) WHERE COUNT { MATCH p = (n)--() WHERE last(nodes(p)).name = 'c' } = 1 RETURN n.name AS x",
         ["a", "b", "d"]),
        ("MATCH (n:N) WHERE size([p = (n)<-[*]-() WHERE length(p) > 1 | p]) > 0 RETURN n.name AS x", ["c", "d"]),
        # later parts and nested subqueries read the path of a part matched before
        ("MATCH (n:N) WHERE EXISTS { p = (n)-[:R]->(m), (m)-[:R]->({name: last(nodes(p)).name + 'x'}) } "
         "RETURN n.name AS x", []),
        ("MATCH (n:N) WHERE EXISTS { p = (n)-[:R]->(m), (m)-[{w: length(p) + 1}]->() } RETURN n.name AS x", ["a"]),
        ("MATCH (n:N) WHERE EXISTS { p = (n)-[:R*]->(m) WHERE EXISTS { (m)-[:S]->() WHERE length(p) = 2 } } "
         "RETURN n.name AS x", ["a"]),
    ],
)
def test_a_condition_on_the_path_holds_on_every_road(chain, query, names):
    ordered = query + " ORDER BY x"
    assert [r["x"] for r in roads(chain, ordered)["rows"]] == names
    assert chain.profile(ordered)["metrics"]["total_rows"] == len(names)
    limited = roads(chain, ordered + " LIMIT 1")["rows"]
    assert [r["x"] for r in limited] == names[:1]
    assert [r["x"] for r in on_small_stack(lambda: chain.execute(ordered)["rows"])] == names


# The path of a part inside a subquery is the path MATCH binds for the same
# pattern: each form collected, counted and tested against it.
PATTERNS = [
    "(n)",
    "(n)-->(m)",
    "(n)-[:R]->(m)",
    "(m)<--(n)",
    "(n)--(m)",
    "(n)-[r]-(m)",
    "(n)-[:R*]->(m)",
    "(n)-[*0..2]-(m)",
    "(m)<-[:R*1..]-(n)",
    "(n)-[:R]->()-[:R]->(m)",
    "(n)-->(:N {name: 'c'})<--(m)",
    "(n)-[:R*]->(x)-[:S]->(m)",
]


@pytest.mark.parametrize("pattern", PATTERNS)
def test_each_form_binds_the_path_match_binds(chain, pattern):
    matched = chain.execute(f"MATCH (n:N {{name: 'a'}}) MATCH p = {pattern} RETURN p")["rows"]
    want = sorted((tuple(r["p"]["nodes"]), tuple(r["p"]["rels"])) for r in matched)
    assert want, pattern
    collected = roads(chain, f"MATCH (n:N {{name: 'a'}}) RETURN [p = {pattern} | p] AS ps")["rows"][0]["ps"]
    assert sorted((tuple(p["nodes"]), tuple(p["rels"])) for p in collected) == want
    counted = roads(chain, f"MATCH (n:N {{name: 'a'}}) RETURN COUNT {{ p = {pattern} WHERE p IS NOT NULL }} AS c, "
                           f"COUNT {{ MATCH p = {pattern} WHERE length(p) = {len(want[-1][1])} }} AS longest")
    lengths = [len(rels) for _, rels in want]
    assert counted["rows"] == [{"c": len(want), "longest": lengths.count(len(want[-1][1]))}]
    for length in range(4):
        exists = roads(chain, f"MATCH (n:N {{name: 'a'}}) RETURN EXISTS {{ p = {pattern} WHERE length(p) = "
                              f"{length} }} AS e")
        assert exists["rows"] == [{"e": length in lengths}], (pattern, length)


def test_a_subquery_that_reads_no_outer_row_binds_its_path_too(chain):
    # matched once per statement and handed to every row
    query = ("UNWIND range(1, 3) AS i RETURN i, EXISTS { p = (:N {name: 'a'})-[:R*]->(:N {name: 'c'}) "
             "WHERE length(p) = i } AS e, COUNT { p = (:N {name: 'a'})-[:R*]->() WHERE length(p) = i } AS c")
    assert roads(chain, query)["rows"] == [
        {"i": 1, "e": True, "c": 2},
        {"i": 2, "e": True, "c": 1},
        {"i": 3, "e": False, "c": 0},
    ]


def test_the_parallel_road_answers_alike():
    db = Database()
    try:
        db.execute("UNWIND range(1, 20500) AS i CREATE (a:P {i: i}) WITH a, i WHERE i % 1000 = 0 "
                   "CREATE (a)-[:R]->(:Q)-[:R]->(:Q)")
        query = ("MATCH (n:P) WHERE EXISTS { p = (n)-[:R*]->(:Q) WHERE length(p) = 2 } "
                 "AND COUNT { p = (n)-->() WHERE length(p) = 1 } = 1 RETURN count(n) AS c")
        assert roads(db, query)["rows"] == [{"c": 20}]
        assert db.profile(query)["metrics"]["total_rows"] == 1
    finally:
        db.close()


# The path variable is the subquery's own: a visible name is refused, and
# the name is not visible after the subquery.
@pytest.mark.parametrize(
    "query, message",
    [
        ("MATCH p = (n)-->() RETURN COUNT { p = (n)-->() } AS c", "duplicate variable `p` in the same scope"),
        ("MATCH (n) RETURN [n = (n)-->() | 1] AS c", "duplicate variable `n` in the same scope"),
        ("MATCH (n) RETURN EXISTS { p = (n)-->(), p = (n)<--() } AS c", "duplicate variable `p` in the same scope"),
        ("MATCH (n) RETURN COUNT { p = (n)-->() } AS c, p", "unknown variable `p`"),
        ("MATCH (n) RETURN [p = (n)-->() | p] AS c, length(p) AS l", "unknown variable `p`"),
    ],
)
def test_the_path_variable_is_new_and_stays_inside(chain, query, message):
    assert road_errors(chain, query, plans=True) == ["ZELK_SEMANTIC: " + message] * 5


def test_a_writing_statement_reads_the_path_alike(db):
    # the write executor evaluates the subquery as the readers do
    db.execute("CREATE (a:N {name: 'a'})-[:R]->(:N {name: 'b'})-[:R]->(c:N {name: 'c'}), (a)-[:R]->(c)")
    query = ("MATCH (n:N) WHERE EXISTS { p = (n)-[:R*]->(:N {name: 'c'}) WHERE length(p) = 2 } "
             "SET n.two = COUNT { p = (n)-[:R*]->() WHERE length(p) = 2 } RETURN n.name AS x, n.two AS two")
    assert db.execute(query)["rows"] == [{"x": "a", "two": 1}]
    (in_transaction,) = db.transaction([{"query": query}])
    assert in_transaction["rows"] == [{"x": "a", "two": 1}]
    assert list(db.stream(query)) == [{"x": "a", "two": 1}]
    assert db.execute("MATCH (n:N) WHERE n.two IS NOT NULL RETURN n.name AS x")["rows"] == [{"x": "a"}]
