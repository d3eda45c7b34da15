"""An aggregate folds the rows of its projection, so it can't fold a
variable that an expression binds inside one row: the variable of a list
comprehension, of a quantifier (all, any, none, single), the accumulator and
the variable of reduce.  Such a call is refused at analysis, wherever it
stands, naming the aggregate as written and the variable.  Inside EXISTS,
COUNT and a pattern comprehension an aggregate has no rows of its own at all
and is refused whatever it reads.  An aggregate of the outer rows inside a
comprehension, and an aggregate whose own arguments hold a comprehension or
a subquery, keep answering, on every road."""

from __future__ import annotations

import pytest

from zelk_python._native import Database, ZelkQueryError

from conftest import roads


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
    before = (db.node_count, db.relationship_count)
    texts = []
    for run in (
        lambda: db.execute(query),
        lambda: list(db.stream(query)),
        lambda: db.transaction([{"query": query}]),
    ):
        with pytest.raises(ZelkQueryError) as err:
            run()
        texts.append(str(err.value))
    assert texts[0] == texts[1] == texts[2], texts
    assert (db.node_count, db.relationship_count) == before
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
