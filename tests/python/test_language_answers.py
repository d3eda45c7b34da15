"""Answers of the query language that users rely on: chained comparisons,
the order of lists, maps, paths and points, `n['key']`, path equality,
ORDER BY after a rename, nested aggregates, the columns of `RETURN *`,
columns whose derived names meet and the column names of UNION branches.  Each answer is checked on every road that
can give it: execute, stream, a transaction, with and without an index."""

from __future__ import annotations

import pytest

from zelk_python._native import Database, ZelkQueryError

from conftest import one, road_errors, roads


def column(db, query, params=None):
    """The values of the only column, in row order."""
    result = db.execute(query, params)
    assert len(result["columns"]) == 1, result
    (name,) = result["columns"]
    return [row[name] for row in result["rows"]]


def operators(tree):
    yield tree["operator"]
    for child in tree["children"]:
        yield from operators(child)


# ---------------------------------------------------------------------------
# 1. Chained comparisons: `a < b < c` is `a < b AND b < c`, b evaluated once.


@pytest.mark.parametrize(
    "expr, expected",
    [
        ("1 < 2 < 3", True),
        ("3 > 2 > 1", True),
        ("1 < 3 < 2", False),
        ("1 <= 1 < 2", True),
        ("1 < 2 = 2", True),
        ("2 = 2 = 2", True),
        ("1 = 1 = 2", False),
        ("1 <> 2 <> 1", True),
        ("1 < 2 < 3 < 4 < 5", True),
        ("1 < 2 < 3 < 2", False),
        ("1 < null < 3", None),
        ("2 < 1 < null", False),
        ("'a' < 'b' < 'c'", True),
        # A parenthesised comparison is an operand of its own: a Bool
        # against an Int does not compare.
        ("(1 < 2) < 3", None),
        ("1 < (2 < 3)", None),
        ("(1 < 2) = true", True),
        # `=` joins the chain (3 = true); other operators keep folding from
        # the left around it.
        ("1 < 2 < 3 = true", False),
        ("1 < 2 < 3 IS NULL", False),
        ("1 < 2 < 3 IN [true]", True),
        ("NOT 1 < 2 < 3", False),
    ],
)
def test_chained_comparisons_mean_each_pair(db, expr, expected):
    assert one(db, f"RETURN {expr} AS a") is expected


def test_the_middle_of_a_chain_is_evaluated_once(db):
    # Read twice, 0.5 <= x < 0.5 would hold for a quarter of the rows.
    assert one(db, "UNWIND range(1, 200) AS i RETURN count(CASE WHEN 0.5 <= rand() < 0.5 THEN 1 END) AS c") == 0
    assert one(db, "UNWIND range(1, 50) AS i RETURN count(CASE WHEN 0 <= rand() < 1 THEN 1 END) AS c") == 50
    # An aggregate in the middle is computed once too.
    assert one(db, "UNWIND [1, 2, 3] AS x RETURN 2 < count(*) <= 3 AS a") is True
    assert column(db, "UNWIND [1, 5, 9] AS x WITH x WHERE 2 < x * 1 < 8 RETURN x") == [5]


CHAIN_FILTERS = [
    ("1 < n.x < 4", [2, 3]),
    ("1 <= n.x < 4", [1, 2, 3]),
    ("4 > n.x >= 2", [2, 3]),
    ("0 < n.x <= 0", []),
    ("n.x = 3 = n.x", [3]),
    ("$lo < n.x < $hi", [3, 4]),
]


@pytest.mark.parametrize("indexed", [False, True])
@pytest.mark.parametrize("where, expected", CHAIN_FILTERS)
def test_chains_filter_rows_with_and_without_a_range_index(where, expected, indexed):
    db = Database()
    if indexed:
        db.execute("CREATE RANGE INDEX FOR (n:L) ON (n.x)")
    db.execute("UNWIND range(0, 6) AS x CREATE (:L {x: x})")
    query = f"MATCH (n:L) WHERE {where} RETURN n.x AS x ORDER BY x"
    params = {"lo": 2, "hi": 5}
    assert [r["x"] for r in roads(db, query, params)["rows"]] == expected
    if indexed and where.startswith(("1 ", "4 ", "0 ")):
        assert any("Range" in op for op in operators(db.explain(query, params)["tree"]))


# ---------------------------------------------------------------------------
# 2. One total order: lists element by element, maps by keys then values,
# paths by their ids, points numerically; the same for every user.

LIST_ORDER = [
    ([[10], [2], [2, 1]], [[2], [2, 1], [10]]),
    ([[1, "a"], [1, 2], [1], []], [[], [1], [1, 2], [1, "a"]]),
    ([[[10]], [[9]], [[9, 0]]], [[[9]], [[9, 0]], [[10]]]),
    ([[2, None], [2, 1], [None]], [[2, 1], [2, None], [None]]),
    ([[1.5], [1], [2]], [[1], [1.5], [2]]),
]


@pytest.mark.parametrize("values, ascending", LIST_ORDER)
def test_lists_order_element_by_element_everywhere(db, values, ascending):
    params = {"vs": values}
    assert [r["l"] for r in roads(db, "UNWIND $vs AS l RETURN l ORDER BY l", params)["rows"]] == ascending
    assert [r["l"] for r in roads(db, "UNWIND $vs AS l RETURN l ORDER BY l DESC", params)["rows"]] == ascending[::-1]
    # Top-k (materialized and pulled) keeps the same first rows.
    assert column(db, "UNWIND $vs AS l RETURN l ORDER BY l LIMIT 2", params) == ascending[:2]
    assert [r["l"] for r in db.stream("UNWIND $vs AS l RETURN l ORDER BY l DESC LIMIT 1", params)] == [ascending[-1]]
    row = db.execute("UNWIND $vs AS l RETURN min(l) AS lo, max(l) AS hi", params)["rows"][0]
    assert row == {"lo": ascending[0], "hi": ascending[-1]}
    assert one(db, "RETURN list.sort($vs) AS s", params) == ascending
    assert one(db, "RETURN list.sort($vs, 'desc') AS s", params) == ascending[::-1]
    assert one(db, "RETURN list.min($vs) AS s", params) == ascending[0]
    assert one(db, "RETURN list.max($vs) AS s", params) == ascending[-1]
    # Groups come out in the same order.
    assert column(db, "UNWIND $vs AS l WITH l, count(*) AS c RETURN l", params) == ascending


def test_maps_paths_and_points_order_by_their_parts(db):
    maps = [{"b": 1}, {"a": 2}, {"a": 1, "b": 0}, {"a": 10}, {}]
    assert column(db, "UNWIND $ms AS m RETURN m ORDER BY m", {"ms": maps}) == [
        {}, {"a": 2}, {"a": 10}, {"a": 1, "b": 0}, {"b": 1}
    ]
    xs = column(db, "UNWIND [10, 9, 2.5, -1] AS x WITH point({x: x, y: 0}) AS p RETURN p.x AS x ORDER BY p")
    assert xs == [-1.0, 2.5, 9.0, 10.0]
    assert one(db, "UNWIND [10, 9] AS x RETURN max(point({x: x, y: 0})).x AS m") == 10.0
    # Node ids 0..11: a path from node 10 sorts after one from node 9 (as
    # numbers, not as text).
    db.execute("UNWIND range(0, 11) AS i CREATE (:P {i: i})")
    db.execute("MATCH (a:P {i: 9}), (b:P {i: 10}), (c:P {i: 2}) CREATE (b)-[:T]->(c), (a)-[:T]->(c)")
    starts = column(db, "MATCH p = (a)-[:T]->() RETURN a.i AS i ORDER BY p")
    assert starts == [9, 10]
    assert column(db, "MATCH p = (a)-[:T]->() RETURN a.i AS i ORDER BY p DESC LIMIT 1") == [10]


@pytest.mark.parametrize("indexed", [False, True])
def test_range_filters_over_stored_lists_agree_with_the_order(indexed):
    db = Database()
    if indexed:
        db.execute("CREATE RANGE INDEX FOR (n:L) ON (n.l)")
    db.execute("UNWIND $ls AS l CREATE (:L {l: l})", {"ls": [[10], [2], [2, 1], [1], [1, 5]]})
    for query, expected in [
        ("MATCH (n:L) WHERE n.l >= [2] RETURN n.l AS l ORDER BY l", [[2], [2, 1], [10]]),
        ("MATCH (n:L) WHERE [1] < n.l < [2, 1] RETURN n.l AS l ORDER BY l DESC", [[2], [1, 5]]),
        ("MATCH (n:L) RETURN n.l AS l ORDER BY n.l LIMIT 3", [[1], [1, 5], [2]]),
    ]:
        assert [r["l"] for r in roads(db, query)["rows"]] == expected, query


# ---------------------------------------------------------------------------
# 3. n['key'] reads the property as n.key does.


@pytest.mark.parametrize("indexed", [False, True])
def test_subscript_reads_node_and_relationship_properties(indexed):
    db = Database()
    if indexed:
        db.execute("CREATE RANGE INDEX FOR (n:P) ON (n.name)")
    db.execute("CREATE (:P {name: 'x', n: 1})-[:R {w: 2}]->(:P {name: 'y'})")
    for query, expected in [
        ("MATCH (n:P) RETURN n['name'] AS v ORDER BY v", ["x", "y"]),
        ("MATCH (n:P) RETURN n['missing'] AS v", [None, None]),
        ("MATCH (n:P) WHERE n['name'] = 'y' RETURN n.name AS v", ["y"]),
        ("MATCH (n:P) WHERE n[$key] = 'x' RETURN n['n'] AS v", [1]),
        ("MATCH ()-[r:R]->() RETURN r['w'] AS v", [2]),
        ("MATCH ()-[r:R]->() RETURN r[$key] AS v", [None]),
        ("MATCH (n:P) RETURN n[0] AS v", [None, None]),
        ("OPTIONAL MATCH (n:Nothing) RETURN n['name'] AS v", [None]),
        ("MATCH (n:P {name: 'x'}) RETURN [k IN ['name', 'n'] | n[k]] AS v", [["x", 1]]),
        ("RETURN {name: 'm'}['name'] AS v", ["m"]),
    ]:
        assert [r["v"] for r in roads(db, query, {"key": "name"})["rows"]] == expected, query


# ---------------------------------------------------------------------------
# 4. A path equals itself and every path of the same ids.


def test_paths_compare_by_their_ids(db):
    db.execute("CREATE (a:A)-[:T]->(b:B)-[:T]->(c:C)")
    assert column(db, "MATCH p = ()-->() RETURN p = p AS same") == [True, True]
    assert column(db, "MATCH p = ()-->() RETURN p <> p AS differ") == [False, False]
    assert one(db, "MATCH p = (:A)-->() MATCH q = (:A)-->() RETURN p = q AS same") is True
    assert one(db, "MATCH p = (:A)-->() MATCH q = (:B)-->() RETURN p = q AS same") is False
    assert one(db, "MATCH p = (:A)-->() RETURN p IN [p] AS found") is True
    assert one(db, "MATCH p = (:A)-->() RETURN [p] = [p] AS same") is True
    assert one(db, "MATCH p = (:A)-->() RETURN CASE p WHEN p THEN 'hit' ELSE 'miss' END AS c") == "hit"
    assert one(db, "MATCH p = (:A)-[*1..2]->() WITH collect(p) + collect(p) AS ps "
                   "UNWIND ps AS p RETURN count(DISTINCT p) AS n") == 2
    grouped = db.execute("MATCH p = (:A)-[*1..2]->() UNWIND [p, p] AS q WITH q, count(*) AS n "
                         "RETURN length(q) AS len, n ORDER BY len")["rows"]
    assert grouped == [{"len": 1, "n": 2}, {"len": 2, "n": 2}]


# ---------------------------------------------------------------------------
# 5. In the ORDER BY of a projection a column's name means the column.


@pytest.mark.parametrize(
    "query, expected",
    [
        ("UNWIND [3, 1, 2] AS x WITH x, -x AS y WITH y AS x ORDER BY x RETURN x", [-3, -2, -1]),
        ("UNWIND [3, 1, 2] AS x RETURN -x AS x ORDER BY x", [-3, -2, -1]),
        ("UNWIND [3, 1, 2] AS x RETURN DISTINCT -x AS x ORDER BY x DESC", [-1, -2, -3]),
        ("UNWIND [3, 1, 2] AS x WITH -x AS x ORDER BY x LIMIT 2 RETURN x", [-3, -2]),
        # Under the old name x would sort by the grouping key ('a' first).
        ("UNWIND ['b', 'a', 'a'] AS x RETURN x AS k, count(*) AS x ORDER BY x", ["b", "a"]),
        ("UNWIND [{v: 2}, {v: 1}] AS x WITH x.v AS x ORDER BY x RETURN x", [1, 2]),
    ],
)
def test_order_by_a_renamed_column_sorts_by_the_column(db, query, expected):
    assert [list(r.values())[0] for r in roads(db, query)["rows"]] == expected


# ---------------------------------------------------------------------------
# 6. An aggregate inside another aggregate's arguments is refused.


@pytest.mark.parametrize(
    "query, outer",
    [
        ("RETURN count(count(*)) AS c", "count"),
        ("UNWIND [1, 2] AS x RETURN sum(1 + max(x)) AS s", "sum"),
        ("UNWIND [1, 2] AS x RETURN collect(DISTINCT [min(x)]) AS s", "collect"),
        ("UNWIND [1, 2] AS x WITH x RETURN x, avg(x) + max(count(x)) AS s", "max"),
        ("UNWIND [1] AS x RETURN x ORDER BY count(sum(x))", "count"),
        ("CREATE (n:Made) RETURN count(count(n)) AS c", "count"),
    ],
)
def test_nested_aggregates_are_refused(db, query, outer):
    with pytest.raises(ZelkQueryError) as err:
        db.execute(query)
    assert str(err.value) == (
        f"ZELK_SEMANTIC: aggregate function `{outer}` can't take another aggregate function in its arguments"
    )
    assert db.node_count == 0


def test_aggregates_side_by_side_still_answer(db):
    assert one(db, "UNWIND [1, 2, 3] AS x RETURN count(x) + sum(x) AS s") == 9
    assert one(db, "UNWIND [1, 2, 3] AS x RETURN size([y IN collect(x) | y * 2]) AS s") == 3


# ---------------------------------------------------------------------------
# 7. RETURN * returns one column per named variable, named after it.


def star_graph(db):
    db.execute("CREATE (:A {v: 1})-[:R]->(:B {v: 2})")


@pytest.mark.parametrize(
    "query, columns",
    [
        ("MATCH (a:A)-->(b) RETURN *", ["a", "b"]),
        ("MATCH (n) RETURN *", ["n"]),
        ("MATCH (b:A)-[r]->(a) RETURN *", ["a", "b", "r"]),
        ("MATCH p = (a:A)-->() RETURN *", ["a", "p"]),
        ("MATCH (a:A)-->(b) WITH * RETURN *", ["a", "b"]),
        ("MATCH (a:A)-->(b) WITH *, a.v AS z RETURN *", ["a", "b", "z"]),
        ("MATCH (a:A)-->(b) WITH a.v AS x, b RETURN *", ["b", "x"]),
        ("MATCH (a:A) RETURN *, a.v AS v", ["a", "v"]),
        ("MATCH (a:A) RETURN *, a", ["a"]),
        ("MATCH (a:A)-->(b) RETURN *, count(*) AS c", ["a", "b", "c"]),
        ("MATCH (a:A)-->(b) RETURN DISTINCT * ORDER BY b.v", ["a", "b"]),
        ("UNWIND [1, 2] AS x MATCH (a:A) RETURN * ORDER BY x DESC", ["a", "x"]),
        ("MATCH (a:A) CALL { WITH a MATCH (a)-->(m) RETURN * } RETURN *", ["a", "m"]),
    ],
)
def test_return_star_names_its_columns_on_every_road(db, query, columns):
    star_graph(db)
    result = roads(db, query)
    assert result["columns"] == columns
    assert result["rows"], query
    for row in result["rows"]:
        assert list(row) == columns
    assert db.explain(query)["result_columns"] == columns
    # An empty result still names its columns.
    empty = query.replace("MATCH (a:A)", "MATCH (a:Nothing)").replace("MATCH (n)", "MATCH (n:Nothing)")
    if empty != query:
        assert db.execute(empty) == {"columns": columns, "rows": []}


@pytest.mark.parametrize(
    "query, columns",
    [
        ("MATCH (n:A) RETURN count(*) AS c, n.v AS v", ["c", "v"]),
        ("MATCH (n:A) RETURN count(*) AS c, n", ["c", "n"]),
        ("MATCH (n:A) WITH n.v AS v RETURN count(*) AS c, v", ["c", "v"]),
        ("MATCH (n:A) RETURN sum(n.v) AS s, n.v AS v, count(*) AS c", ["s", "v", "c"]),
        ("MATCH (n:A) RETURN n.v AS v, count(*) AS c", ["v", "c"]),
    ],
)
def test_grouped_columns_keep_the_written_order_on_every_road(db, query, columns):
    # A grouping key written after an aggregate stays after it, whether the
    # columns come from the rows, a stream, explain or an empty result.
    star_graph(db)
    result = roads(db, query)
    assert result["columns"] == columns
    for row in result["rows"]:
        assert list(row) == columns
    assert db.stream(query).columns() == columns
    assert db.explain(query)["result_columns"] == columns
    empty = query.replace("MATCH (n:A)", "MATCH (n:Nothing)")
    assert db.execute(empty) == {"columns": columns, "rows": []}


def test_return_star_leaves_hidden_variables_out(db):
    star_graph(db)
    db.execute("CREATE FULLTEXT INDEX docs FOR (n:A) ON EACH [n.t]")
    db.execute("MATCH (a:A) SET a.t = 'hello world'")
    result = roads(db, "CALL db.index.fulltext.queryNodes('docs', 'hello') YIELD node, score RETURN *")
    assert result["columns"] == ["node", "score"]


def test_return_star_values_are_the_variables(db):
    star_graph(db)
    (row,) = db.execute("MATCH (a:A)-[r]->(b) RETURN *")["rows"]
    assert row["a"]["properties"] == {"v": 1} and row["b"]["properties"] == {"v": 2}
    assert row["r"]["type"] == "R"
    assert db.execute("UNWIND [2, 1] AS x RETURN * ORDER BY x")["rows"] == [{"x": 1}, {"x": 2}]


# ---------------------------------------------------------------------------
# 8. Columns whose derived names meet are named by their texts.


def pair_graph(db):
    db.execute("CREATE (:P {name: 'ann', x: 1})-[:R]->(:P {name: 'bob', x: 2})")


@pytest.mark.parametrize(
    "query, columns, row",
    [
        ("MATCH (a)-[:R]->(b) RETURN a.name, b.name", ["a.name", "b.name"], ["ann", "bob"]),
        ("MATCH (a)-[:R]->(b) RETURN a.name ,  b.name  ", ["a.name", "b.name"], ["ann", "bob"]),
        ("MATCH (a)-[:R]->(b) RETURN count(a), count(b)", ["count(a)", "count(b)"], [1, 1]),
        ("MATCH (a)-[:R]->(b) RETURN a.name, b.name, a.x", ["a.name", "b.name", "x"], ["ann", "bob", 1]),
        ("MATCH (a)-[:R]->(b) RETURN a.name, b.name AS other", ["name", "other"], ["ann", "bob"]),
        ("MATCH (a)-[:R]->(b) RETURN a.name, b.name ORDER BY a.name", ["a.name", "b.name"], ["ann", "bob"]),
        ("MATCH (a)-[:R]->(b) RETURN DISTINCT a.name, b.name", ["a.name", "b.name"], ["ann", "bob"]),
        ("MATCH (a)-[:R]->(b) RETURN a.x, b.x, count(*)", ["a.x", "b.x", "count"], [1, 2, 1]),
    ],
)
def test_derived_names_that_meet_are_the_written_texts(db, query, columns, row):
    pair_graph(db)
    result = roads(db, query)
    assert result["columns"] == columns
    assert [list(r.values()) for r in result["rows"]] == [row]
    assert db.explain(query)["result_columns"] == columns


@pytest.mark.parametrize(
    "query, message",
    [
        ("MATCH (a) RETURN a.x, a.x", "duplicate result column `x`: give each column its own name with AS"),
        ("MATCH (a)-[:R]->(b) RETURN a.name, b.x AS name",
         "duplicate result column `name`: give each column its own name with AS"),
        ("MATCH (a)-[:R]->(b) WITH a.name, b.name RETURN *",
         "duplicate variable `name` in WITH: give each item its own name with AS"),
        ("MATCH (a)-[:R]->(b) WITH a.name, b.x AS name RETURN name",
         "duplicate variable `name` in WITH: give each item its own name with AS"),
        ("MATCH (a) WITH a, a RETURN a", "duplicate variable `a` in WITH: give each item its own name with AS"),
        ("MATCH (a) WITH a.x AS k, a.name AS k RETURN k", "duplicate projection alias `k`"),
        ("MATCH (a)-[:R]->(b) CREATE (:New) WITH a.name, b.name RETURN 1 AS one",
         "duplicate variable `name` in WITH: give each item its own name with AS"),
    ],
)
def test_colliding_names_that_would_lose_a_value_are_refused(db, query, message):
    pair_graph(db)
    before = db.node_count
    with pytest.raises(ZelkQueryError) as err:
        db.execute(query)
    assert str(err.value) == f"ZELK_SEMANTIC: {message}"
    assert db.node_count == before


SHAPES = [
    "MATCH (a)-[:R]->(b) RETURN a.name, b.name",
    "MATCH (a)-[:R]->(b) RETURN *",
    "MATCH (a)-[:R]->(b) WITH * RETURN *, a.name",
    "MATCH (a)-[:R]->(b) WITH a.name AS an, b RETURN *",
    "MATCH (a)-[:R]->(b) RETURN a.name, b.name UNION RETURN 'c' AS `a.name`, 'd' AS `b.name`",
    "MATCH (a)-[:R]->(b) RETURN a.name AS n UNION ALL MATCH (a)-[:R]->(b) RETURN b.name AS n",
    "MATCH (a) RETURN a, a.name, count(*)",
    "MATCH (a)-[:R]->(b) RETURN a.x + b.x, a.x - b.x",
    "MATCH (a) WITH a ORDER BY a.name RETURN *",
    "MATCH (a)-[r]->(b) RETURN * LIMIT 1",
    "UNWIND [1, 2] AS x RETURN x, x * 2, x * 3",
]


@pytest.mark.parametrize("query", SHAPES)
def test_every_row_holds_a_value_for_every_column(db, query):
    pair_graph(db)
    result = roads(db, query)
    assert len(set(result["columns"])) == len(result["columns"])
    assert result["rows"]
    for row in result["rows"]:
        assert list(row) == result["columns"], query
    assert db.explain(query)["result_columns"] == result["columns"]


# ---------------------------------------------------------------------------
# 9. UNION branches return the same column names, position by position,
# however each name was given: with AS or derived from the item (a variable,
# a property key, a function's name, the text as written).

MAP = "UNWIND [{a: 1, b: 2}] AS m"
AB = "WITH 1 AS a, 2 AS b"
NAMES = "all UNION branches must return the same column names: expected `{}`, got `{}`"


def union_refusals(db, query):
    """The error text of a statement on every road: execute, stream, a
    transaction, explain and profile, which must agree; nothing changes."""
    texts = road_errors(db, query, plans=True)
    assert len(set(texts)) == 1, texts
    return texts[0]


REFUSED_UNIONS = [
    # The forms: the same names in another order.
    (f"{MAP} RETURN m.a, m.b UNION {MAP} RETURN m.b, m.a", ("a", "b")),
    (f"{MAP} RETURN m.a, m.b UNION ALL {MAP} RETURN m.b, m.a", ("a", "b")),
    (f"{AB} RETURN a, b UNION {AB} RETURN b, a", ("a", "b")),
    (f"{AB} RETURN a, b UNION ALL {AB} RETURN b, a", ("a", "b")),
    # DISTINCT, ORDER BY and LIMIT in the branches.
    (f"{AB} RETURN DISTINCT a, b UNION {AB} RETURN DISTINCT b, a", ("a", "b")),
    (f"{AB} RETURN a, b ORDER BY a LIMIT 1 UNION ALL {AB} RETURN b, a LIMIT 1", ("a", "b")),
    # Function names and the texts as written.
    ("UNWIND [1] AS x RETURN count(*), sum(x) UNION UNWIND [1] AS x RETURN sum(x), count(*)", ("count", "sum")),
    ("MATCH (a)-[:R]->(b) RETURN a.name, b.name UNION MATCH (a)-[:R]->(b) RETURN b.name, a.name",
     ("a.name", "b.name")),
    ("MATCH (a)-[:R]->(b) RETURN count(a), count(b) UNION ALL MATCH (a)-[:R]->(b) RETURN count(b), count(a)",
     ("count(a)", "count(b)")),
    # One side derived, the other aliased, either way round.
    (f"{AB} RETURN a, b UNION RETURN 2 AS b, 1 AS a", ("a", "b")),
    (f"RETURN 1 AS a, 2 AS b UNION {AB} RETURN b, a", ("a", "b")),
    # Another set of names, and the third branch compared with the first.
    ("WITH 1 AS a RETURN a UNION WITH 1 AS c RETURN c", ("a", "c")),
    ("MATCH (n) RETURN n.x UNION MATCH (m) RETURN m.y", ("x", "y")),
    ("RETURN 1 + 1 UNION RETURN 2 AS a", ("expr", "a")),
    (f"{AB} RETURN a UNION {AB} RETURN a UNION ALL {AB} RETURN b", ("a", "b")),
    # RETURN * names its columns after the variables, in name order.
    ("WITH 1 AS a, 2 AS b RETURN * UNION WITH 1 AS b, 2 AS c RETURN *", ("a", "b")),
    # Columns of a branch that reads a CALL subquery's result.
    (f"CALL {{ {AB} RETURN a, b }} RETURN a, b UNION CALL {{ {AB} RETURN a, b }} RETURN b, a", ("a", "b")),
    # A writing branch changes nothing when the statement is refused.
    (f"CREATE (:Made) WITH 1 AS a, 2 AS b RETURN a, b UNION {AB} RETURN b, a", ("a", "b")),
    (f"{AB} RETURN a, b UNION ALL CREATE (:Made) WITH 1 AS a, 2 AS b RETURN b, a", ("a", "b")),
]


@pytest.mark.parametrize("query, names", REFUSED_UNIONS)
def test_union_branches_naming_columns_apart_are_refused_on_every_road(db, query, names):
    pair_graph(db)
    assert union_refusals(db, query) == "ZELK_SEMANTIC: " + NAMES.format(*names)


def test_a_union_inside_a_call_subquery_stays_unsupported(db):
    query = f"CALL {{ {AB} RETURN a, b UNION {AB} RETURN b, a }} RETURN a, b"
    assert union_refusals(db, query) == (
        "ZELK_SEMANTIC: unsupported feature: UNION inside CALL { ... } is not yet supported"
    )


ACCEPTED_UNIONS = [
    # The same names in the same order, derived or aliased on either side.
    (f"{AB} RETURN a, b UNION {AB} RETURN a, b", ["a", "b"], [[1, 2]]),
    (f"{AB} RETURN a, b UNION ALL {AB} RETURN a, b", ["a", "b"], [[1, 2], [1, 2]]),
    (f"{AB} RETURN a, b UNION RETURN 1 AS a, 2 AS b", ["a", "b"], [[1, 2]]),
    (f"{AB} RETURN a, b UNION ALL {AB} RETURN a AS a, b AS b", ["a", "b"], [[1, 2], [1, 2]]),
    (f"{MAP} RETURN m.a, m.b UNION {MAP} RETURN m.a, m.b", ["a", "b"], [[1, 2]]),
    (f"{MAP} RETURN m.a, m.b UNION ALL UNWIND [{{a: 3, b: 4}}] AS m RETURN m.a, m.b", ["a", "b"],
     [[1, 2], [3, 4]]),
    # The values may swap places; the names may not.
    (f"{AB} RETURN a, b UNION ALL {AB} RETURN b AS a, a AS b", ["a", "b"], [[1, 2], [2, 1]]),
    (f"{AB} RETURN DISTINCT a, b UNION {AB} RETURN a, b ORDER BY a LIMIT 1", ["a", "b"], [[1, 2]]),
    ("MATCH (a)-[:R]->(b) RETURN a.name, b.name UNION ALL MATCH (a)-[:R]->(b) RETURN a.name, b.name",
     ["a.name", "b.name"], [["ann", "bob"], ["ann", "bob"]]),
    ("UNWIND [1] AS x RETURN count(*), sum(x) UNION ALL UNWIND [1, 2] AS x RETURN count(*), sum(x)",
     ["count", "sum"], [[1, 1], [2, 3]]),
    # RETURN * in name order, however the variables were bound.
    ("WITH 1 AS a, 2 AS b RETURN * UNION WITH 2 AS b, 1 AS a RETURN *", ["a", "b"], [[1, 2]]),
]


@pytest.mark.parametrize("query, columns, rows", ACCEPTED_UNIONS)
def test_union_branches_with_the_same_names_still_answer(db, query, columns, rows):
    pair_graph(db)
    result = roads(db, query)
    assert result["columns"] == columns
    assert [list(r.values()) for r in result["rows"]] == rows
    assert db.explain(query)["result_columns"] == columns
