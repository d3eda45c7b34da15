"""An aggregate folds the rows of its projection, so it can't fold a
variable that an expression binds inside one row: the variable of a list
comprehension, of a quantifier (all, any, none, single), the accumulator and
the variable of reduce.  Such a call is refused at analysis, wherever it
stands, naming the aggregate as written and the variable.  Inside EXISTS,
COUNT and a pattern comprehension an aggregate has no rows of its own at all
and is refused whatever it reads.  An aggregate of the outer rows inside a
comprehension, and an aggregate whose own arguments hold a comprehension or
a subquery, keep answering, on every road.

Only a WITH or RETURN projection has rows to fold: an aggregate may stand in
its items and in the ORDER BY after it, and nowhere else.  UNWIND's list, the
property maps of every pattern, SET, REMOVE, DELETE, FOREACH, a procedure's
arguments, SKIP, LIMIT and every WHERE refuse one at analysis, naming the
innermost clause around it, and a refused write changes nothing."""

from __future__ import annotations

import pytest

from zelk_python._native import Database, ZelkQueryError

from conftest import road_errors, roads


def over(name, variable):
    return (
        f"ZELK_SEMANTIC: aggregate function `{name}` can't fold `{variable}`: it is bound "
        "inside the expression around the aggregate, not by the rows"
    )


def in_subquery(name):
    return (
        f"ZELK_SEMANTIC: aggregate function `{name}` can't stand inside EXISTS, COUNT or a "
        "pattern comprehension: the subquery's matches are not rows it can fold"
    )


@pytest.fixture(scope="module")
def db():
    d = Database()
    d.execute("CREATE (:A {v: 1})-[:R]->(:B {v: 2}), (:A {v: 3})-[:R]->(:B {v: 4})")
    return d


def refusal(db, query):
    """The error of a query on execute, stream and a transaction, which must
    agree; the graph is unchanged."""
    texts = road_errors(db, query)
    assert texts[0] == texts[1] == texts[2], texts
    return texts[0]


# (expression over `x` from UNWIND [1, 2] AS x, the error)
REFUSED = [
    # list comprehensions: in the map, in the filter, in both positions of
    # an expression, as written
    ("[y IN [10, 20] | max(y)]", over("max", "y")),
    ("[y IN [x, 10] | sum(y)]", over("sum", "y")),
    ("[y IN [1, 2] WHERE count(y) > 0]", over("count", "y")),
    ("[y IN [1, 2] WHERE y > 0 | x + min(y * x)]", over("min", "y")),
    ("[y IN [1] | MAX(y)]", over("MAX", "y")),
    ("[y IN [1] | count(DISTINCT y)]", over("count", "y")),
    ("[y IN [1] | collect({k: y})]", over("collect", "y")),
    ("[y IN [1] | percentileCont(y, 0.5)]", over("percentileCont", "y")),
    ("[y IN [1] | percentileDisc(0.5, y)]", over("percentileDisc", "y")),
    ("[y IN [1] | stdev(y)]", over("stdev", "y")),
    ("size([y IN [1] | avg(y)])", over("avg", "y")),
    # nested comprehensions: the outer variable from the inner one, and the
    # inner one
    ("[y IN [1] | [z IN [2] | collect(y)]]", over("collect", "y")),
    ("[y IN [1] | [z IN [2] | y + min(z)]]", over("min", "z")),
    # a comprehension variable that shadows a row variable
    ("[x IN [5] | max(x)]", over("max", "x")),
    # quantifiers
    ("any(y IN [1] WHERE avg(y) > 0)", over("avg", "y")),
    ("all(y IN [1] WHERE max(y) > 0)", over("max", "y")),
    ("none(y IN [1] WHERE min(y) > 0)", over("min", "y")),
    ("single(y IN [1] WHERE sum(y) > 0)", over("sum", "y")),
    # reduce: the accumulator and the variable
    ("reduce(a = 0, y IN [1, 2] | a + sum(a))", over("sum", "a")),
    ("reduce(a = 0, y IN [1, 2] | a + max(y))", over("max", "y")),
    ("[y IN [1] | reduce(a = 0, z IN [y] | a + z) + count(y)]", over("count", "y")),
    # inside CASE and a map inside a comprehension
    ("[y IN [1] | CASE WHEN y > 0 THEN max(y) END]", over("max", "y")),
    ("[y IN [1] | {m: max(y)}]", over("max", "y")),
]

SUBQUERY_REFUSED = [
    # (query, aggregate): its own variables, the outer row's, none at all
    ("MATCH (a:A) RETURN [(a)-->(b) | max(b.v)] AS l", "max"),
    ("MATCH (a:A) RETURN [(a)-->(b) | count(a)] AS l", "count"),
    ("MATCH (a:A) RETURN [(a)-->(b) WHERE count(*) > 0 | b] AS l", "count"),
    ("MATCH (a:A) RETURN COUNT { (a)-->(b) WHERE sum(b.v) > 0 } AS c", "sum"),
    ("MATCH (a:A) RETURN EXISTS { (a)-->(b) WHERE collect(b) <> [] } AS e", "collect"),
    ("MATCH (a:A) RETURN EXISTS { MATCH (a)-->(b {v: max(a.v)}) } AS e", "max"),
    ("RETURN [y IN [1] | EXISTS { (b) WHERE min(y) > 0 }] AS e", "min"),
    ("MATCH (a:A) RETURN [(a)-->(b) | [(b)<--(c) | count(c)]] AS l", "count"),
]


def shapes(expr):
    """One expression in the places a projection holds it."""
    yield f"UNWIND [1, 2] AS x RETURN {expr} AS l"
    yield f"UNWIND [1, 2] AS x RETURN x, {expr} AS l"
    yield f"UNWIND [1, 2] AS x RETURN DISTINCT {expr} AS l LIMIT 1"
    yield f"UNWIND [1, 2] AS x WITH {expr} AS l RETURN l"
    yield f"UNWIND [1, 2] AS x WITH x, count(*) AS c RETURN c ORDER BY {expr}"
    yield f"UNWIND [1, 2] AS x RETURN count(*) AS c ORDER BY {expr}"
    yield f"UNWIND [1, 2] AS x UNWIND [{expr}] AS z RETURN z"
    yield f"RETURN 1 AS l UNION UNWIND [1, 2] AS x RETURN {expr} AS l"
    yield f"UNWIND [1, 2] AS x RETURN {expr} AS l UNION ALL RETURN 1 AS l"


@pytest.mark.parametrize("expr,error", REFUSED)
def test_an_aggregate_over_an_expression_variable_is_refused(db, expr, error):
    for query in shapes(expr):
        assert refusal(db, query) == error, query


@pytest.mark.parametrize("query,name", SUBQUERY_REFUSED)
def test_an_aggregate_inside_a_subquery_is_refused(db, query, name):
    assert refusal(db, query) == in_subquery(name)


def test_other_refusals_keep_their_place(db):
    # A WHERE refuses an aggregate before it is looked at, and an aggregate
    # in an aggregate stays a nested aggregate.
    assert refusal(db, "MATCH (n) WHERE max(n.v) > 0 RETURN n") == (
        "ZELK_SEMANTIC: aggregation functions are not allowed in WHERE clause"
    )
    assert refusal(db, "UNWIND [1] AS x RETURN count(max(x)) AS c") == (
        "ZELK_SEMANTIC: aggregate function `count` can't take another aggregate function in "
        "its arguments"
    )
    # The comprehension variable is out of scope after the comprehension.
    assert refusal(db, "UNWIND [1] AS x RETURN [y IN [1] | y] AS l, max(y) AS m") == (
        "ZELK_SEMANTIC: unknown variable `y`"
    )


ANSWERS = [
    # aggregates of the outer rows inside a comprehension
    ("UNWIND [1, 2, 3] AS x RETURN [y IN [1, 2] | y * count(*)] AS l", [{"l": [3, 6]}]),
    ("UNWIND [1, 2] AS x RETURN [y IN [1, 2] | y + sum(x)] AS l", [{"l": [4, 5]}]),
    (
        "UNWIND [1, 2] AS x RETURN [y IN [1, 2] WHERE y < max(x) | y] AS l",
        [{"l": [1]}],
    ),
    (
        "UNWIND [1, 2] AS x RETURN any(y IN [2, 3] WHERE y = max(x)) AS b",
        [{"b": True}],
    ),
    (
        "UNWIND [1, 2] AS x RETURN reduce(a = 0, y IN [1, 2] | a + y * sum(x)) AS r",
        [{"r": 9}],
    ),
    (
        "WITH [1, 2] AS l UNWIND [1, 2, 3] AS x RETURN l, [y IN l | y * count(*)] AS m",
        [{"l": [1, 2], "m": [3, 6]}],
    ),
    # a comprehension or reduce inside the aggregate's own arguments
    ("UNWIND [[1, 2], [3]] AS l RETURN max(size([y IN l | y])) AS m", [{"m": 2}]),
    ("UNWIND [[1, 2], [3]] AS l RETURN sum(reduce(a = 0, y IN l | a + y)) AS s", [{"s": 6}]),
    (
        "UNWIND [[1, 2], [3]] AS l RETURN collect([y IN l WHERE y > 1]) AS c",
        [{"c": [[2], [3]]}],
    ),
    (
        "UNWIND [[1, 2], [3]] AS l RETURN count(CASE WHEN any(y IN l WHERE y > 2) THEN 1 END) AS c",
        [{"c": 1}],
    ),
    # a row variable of the same name as a comprehension's, aggregated outside
    ("UNWIND [1, 2] AS y RETURN [y IN [10] | y] AS l, max(y) AS m", [{"l": [10], "m": 2}]),
    # a subquery inside the aggregate's arguments
    ("MATCH (a:A) RETURN sum(COUNT { (a)-->() }) AS s", [{"s": 2}]),
    ("MATCH (a:A) RETURN collect(size([(a)-->(b) | b.v])) AS c", [{"c": [1, 1]}]),
    # a sort key whose aggregate reads a column made by a comprehension
    (
        "UNWIND [[1, 2], [3]] AS l RETURN [y IN l | y * 2] AS d, count(*) AS c "
        "ORDER BY max(size(d)) DESC",
        [{"d": [2, 4], "c": 1}, {"d": [6], "c": 1}],
    ),
]


@pytest.mark.parametrize("query,rows", ANSWERS)
def test_aggregates_of_the_rows_keep_answering(db, query, rows):
    assert roads(db, query)["rows"] == rows
    limited = roads(db, query + " LIMIT 1")["rows"]
    assert limited == rows[:1]


# ---------------------------------------------------------------------------
# Outside a projection: every clause that works on one row at a time.


def not_allowed(clause):
    return f"ZELK_SEMANTIC: aggregation functions are not allowed in {clause} clause"


def graph_state(db):
    """Every node and relationship with its labels or type and properties."""
    nodes = db.execute(
        "MATCH (n) RETURN id(n) AS i, labels(n) AS l, properties(n) AS p ORDER BY i"
    )["rows"]
    rels = db.execute(
        "MATCH ()-[r]->() RETURN id(r) AS i, type(r) AS t, properties(r) AS p ORDER BY i"
    )["rows"]
    return nodes, rels


# (query, the clause the error names)
OUTSIDE_PROJECTIONS = [
    # UNWIND's list, also inside CASE, a map or a comprehension's body
    ("UNWIND [count(*)] AS z RETURN z", "UNWIND"),
    ("MATCH (a) UNWIND collect(a) AS z RETURN z", "UNWIND"),
    ("UNWIND CASE WHEN true THEN [max(1)] END AS z RETURN z", "UNWIND"),
    ("UNWIND [{k: sum(1)}] AS z RETURN z", "UNWIND"),
    ("UNWIND [y IN [1] | count(*)] AS z RETURN z", "UNWIND"),
    ("CALL { UNWIND [count(*)] AS z RETURN z } RETURN z", "UNWIND"),
    # pattern property maps, on nodes and relationships
    ("MATCH (a {v: count(*)}) RETURN a", "MATCH"),
    ("MATCH (a)-[r:R {v: count(*)}]->(b) RETURN r", "MATCH"),
    ("MATCH (a:A) MATCH (a)-->(b {v: max(a.v)}) RETURN b", "MATCH"),
    ("OPTIONAL MATCH (a {v: count(*)}) RETURN a", "OPTIONAL MATCH"),
    ("MATCH (a:A) OPTIONAL MATCH (a)-[r {w: min(1)}]->() RETURN r", "OPTIONAL MATCH"),
    ("CREATE (:N {v: count(*)})", "CREATE"),
    ("MATCH (a:A) CREATE (a)-[:S {w: sum(a.v)}]->(:N)", "CREATE"),
    ("MATCH (a:A) CREATE (:N {v: a.v + count(*)}) RETURN a", "CREATE"),
    ("MERGE (n:M {v: sum(1)}) RETURN n", "MERGE"),
    ("MATCH (a:A) MERGE (a)-[:S {w: collect(a.v)}]->(:N)", "MERGE"),
    # SET in every form, also in MERGE's actions
    ("MATCH (a) SET a.x = count(*)", "SET"),
    ("MATCH (a) SET a.x = CASE WHEN true THEN count(*) END", "SET"),
    ("MATCH (a) SET a.x = [y IN [1] | count(*)]", "SET"),
    ("MATCH (a) SET a = {x: count(*)}", "SET"),
    ("MATCH (a) SET a += {x: count(*)}", "SET"),
    ("MATCH (a) SET a:L, a.x = max(a.v)", "SET"),
    ("MERGE (n:A {v: 1}) ON MATCH SET n.v = count(*) RETURN n", "SET"),
    ("MERGE (n:M) ON CREATE SET n.v = count(*) RETURN n", "SET"),
    # REMOVE and DELETE expressions
    ("MATCH (a) REMOVE head(collect(a)).v", "REMOVE"),
    ("MATCH (a:A) DELETE head(collect(a))", "DELETE"),
    ("MATCH (a:A) DETACH DELETE head(collect(a))", "DETACH DELETE"),
    # FOREACH's list; its body's clauses name themselves
    ("FOREACH (x IN [count(*)] | CREATE (:N))", "FOREACH"),
    ("MATCH (a) FOREACH (x IN collect(a) | SET x.v = 0)", "FOREACH"),
    ("FOREACH (x IN [1, 2] | CREATE (:N {v: count(x)}))", "CREATE"),
    ("FOREACH (x IN [1, 2] | MERGE (:N {v: sum(x)}))", "MERGE"),
    ("MATCH (a) FOREACH (x IN [1] | SET a.v = max(x))", "SET"),
    ("MATCH (a) FOREACH (x IN [a] | DELETE head(collect(x)))", "DELETE"),
    ("FOREACH (x IN [1] | FOREACH (y IN [count(x)] | CREATE (:N)))", "FOREACH"),
    # a procedure's arguments
    ("CALL db.index.vector.queryNodes('v', count(*), [1.0]) YIELD node RETURN node", "CALL"),
    # SKIP and LIMIT, after RETURN and after WITH, aggregating or not
    ("MATCH (a) RETURN a SKIP count(*)", "SKIP"),
    ("MATCH (a) RETURN count(*) AS c LIMIT count(*)", "LIMIT"),
    ("MATCH (a) WITH a ORDER BY a.v SKIP sum(1) RETURN a", "SKIP"),
    ("MATCH (a) WITH a LIMIT max(1) RETURN a", "LIMIT"),
]

# Every WHERE keeps its own message, after an aggregating WITH too.
WHERE_REFUSED = [
    "MATCH (a) WHERE count(*) > 1 RETURN a",
    "MATCH (a) WITH a WHERE count(*) > 1 RETURN a",
    "MATCH (a) WITH count(*) AS c WHERE count(*) > 1 RETURN c",
    "MATCH (a) WITH a.v AS v, count(*) AS c WHERE max(v) > 1 RETURN v, c",
    "MATCH (a) WITH a WHERE CASE WHEN true THEN sum(a.v) END > 0 SET a.x = 1",
    "MATCH (a) OPTIONAL MATCH (a)-->(b) WHERE count(b) > 0 RETURN a",
    "CALL db.index.fulltext.queryNodes('d', 'x') YIELD node WHERE count(*) > 1 RETURN node",
]


@pytest.fixture
def write_db():
    d = Database()
    d.execute("CREATE (:A {v: 1})-[:R {w: 1}]->(:B {v: 2}), (:A {v: 3})-[:R {w: 2}]->(:B {v: 4})")
    return d


@pytest.mark.parametrize("query,clause", OUTSIDE_PROJECTIONS)
def test_an_aggregate_outside_a_projection_is_refused(write_db, query, clause):
    before = graph_state(write_db)
    assert refusal(write_db, query) == not_allowed(clause)
    assert graph_state(write_db) == before


@pytest.mark.parametrize("query", WHERE_REFUSED)
def test_an_aggregate_in_a_where_keeps_its_message(write_db, query):
    before = graph_state(write_db)
    assert refusal(write_db, query) == (
        "ZELK_SEMANTIC: aggregation functions are not allowed in WHERE clause"
    )
    assert graph_state(write_db) == before


def test_the_innermost_reason_is_named(write_db):
    # A subquery and a comprehension's variable are named before the clause
    # around them.
    assert refusal(
        write_db, "MATCH (a) SET a.x = EXISTS { MATCH (a)-->(b) WHERE count(*) > 0 }"
    ) == in_subquery("count")
    assert refusal(write_db, "UNWIND [1] AS x CREATE (:N {v: COUNT { (m) WHERE sum(1) > 0 }})") == (
        in_subquery("sum")
    )
    assert refusal(write_db, "MATCH (a) SET a.x = [y IN [1] | count(y)]") == over("count", "y")
    assert refusal(write_db, "UNWIND [[y IN [1] | max(y)]] AS z RETURN z") == over("max", "y")
    # Of an aggregate in an aggregate, the inner one is met first.
    assert refusal(write_db, "UNWIND [count(max(1))] AS z RETURN z") == not_allowed("UNWIND")


def test_a_refused_write_in_a_transaction_changes_nothing(write_db):
    before = graph_state(write_db)
    with pytest.raises(ZelkQueryError) as err:
        write_db.transaction(
            [
                {"query": "CREATE (:N {v: 1})"},
                {"query": "MATCH (a) SET a.x = count(*)"},
            ]
        )
    assert str(err.value) == not_allowed("SET")
    assert graph_state(write_db) == before


# Aggregates in a projection's items and ORDER BY, with a write or a
# per-row clause after them: (query, rows, the graph's A nodes after it)
PROJECTED = [
    (
        "MATCH (a:A) WITH count(*) AS c UNWIND range(1, c) AS i RETURN i",
        [{"i": 1}, {"i": 2}],
        None,
    ),
    (
        "MATCH (a:A) WITH collect(a.v) AS l UNWIND l AS v RETURN v ORDER BY v",
        [{"v": 1}, {"v": 3}],
        None,
    ),
    (
        "MATCH (a:A) WITH a, count(*) AS c SET a.c = c RETURN a.v AS v, a.c AS c ORDER BY v",
        [{"v": 1, "c": 1}, {"v": 3, "c": 1}],
        [{"v": 1, "c": 1}, {"v": 3, "c": 1}],
    ),
    (
        "MATCH (a:A) WITH max(a.v) AS m MATCH (b:A {v: m}) SET b.top = true RETURN b.v AS v",
        [{"v": 3}],
        [{"v": 1}, {"v": 3, "top": True}],
    ),
    (
        "MATCH (a:A) WITH count(*) AS c CREATE (n:C {v: c}) RETURN n.v AS v",
        [{"v": 2}],
        None,
    ),
    (
        "MATCH (a:A)-->(b) WITH a, count(b) AS c ORDER BY max(b.v) DESC LIMIT 1 "
        "RETURN a.v AS v, c",
        [{"v": 3, "c": 1}],
        None,
    ),
    (
        "MATCH (a:A) WITH sum(a.v) AS s WHERE s > 3 RETURN s",
        [{"s": 4}],
        None,
    ),
    (
        "MATCH (a:A) RETURN count(*) AS c ORDER BY count(*) SKIP 0 LIMIT 1",
        [{"c": 2}],
        None,
    ),
    (
        "CALL { MATCH (a:A) RETURN count(*) AS c } RETURN c",
        [{"c": 2}],
        None,
    ),
]


@pytest.mark.parametrize("query,rows,after", PROJECTED)
def test_aggregates_in_projections_keep_answering(query, rows, after):
    results = []
    for road in ("execute", "stream", "transaction"):
        d = Database()
        d.execute("CREATE (:A {v: 1})-[:R]->(:B {v: 2}), (:A {v: 3})-[:R]->(:B {v: 4})")
        if road == "execute":
            got = d.execute(query)["rows"]
        elif road == "stream":
            got = list(d.stream(query))
        else:
            (res,) = d.transaction([{"query": query}])
            got = res["rows"]
        results.append(got)
        if after is not None:
            props = d.execute(
                "MATCH (a:A) RETURN properties(a) AS p ORDER BY a.v"
            )["rows"]
            assert [r["p"] for r in props] == after, road
    assert results == [rows] * 3
