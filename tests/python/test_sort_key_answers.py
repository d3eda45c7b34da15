"""ORDER BY sorts by what the user named.  In a sort key after a projection a
column's name means the column through the whole expression, except inside
an aggregate's arguments, which read the input rows (where a name only a
column has stands for a grouping key's own value in its group, never its
expression drawn again, and for an aggregate's expression, so an aggregate
over an aggregate's column is refused as nested).  Inside lists and maps a Null
orders after every other value, as a Null key does, for every user of the
order.  Every constant SKIP and LIMIT of a statement is checked before any
part of it produces a row.  Each answer is checked on execute, stream and a
transaction, ascending and descending, with and without LIMIT and DISTINCT."""

from __future__ import annotations

import pytest

from zelk_python._native import Database, ZelkQueryError

from conftest import roads


def rows_of(db, query, params=None):
    """The rows of a reading query, the same on every road."""
    return roads(db, query, params)["rows"]


def refusals(db, query, params=None):
    """The error text of a query on execute, stream and a transaction, which
    must agree; the graph is unchanged."""
    before = (db.node_count, db.relationship_count)
    texts = []
    for run in (
        lambda: db.execute(query, params),
        lambda: list(db.stream(query, params)),
        lambda: db.transaction([{"query": query, "params": params}]),
    ):
        with pytest.raises(ZelkQueryError) as err:
            run()
        texts.append(str(err.value))
    assert texts[0] == texts[1] == texts[2], texts
    assert (db.node_count, db.relationship_count) == before
    return texts[0]


def sort_forms(source, items, key, columns):
    """The forms of one sort: RETURN and WITH, ascending and descending,
    with and without a LIMIT of 2; each with whether it is descending and
    its limit."""
    for desc in (False, True):
        direction = " DESC" if desc else ""
        for limit in (None, 2):
            tail = f" LIMIT {limit}" if limit else ""
            yield desc, limit, f"{source} RETURN {items} ORDER BY {key}{direction}{tail}"
            yield desc, limit, f"{source} WITH {items} ORDER BY {key}{direction}{tail} RETURN {columns}"


def check_sorts(db, source, items, key, columns, ascending, distinct=(False, True)):
    """Every form of the sort gives `ascending` (first column's values),
    reversed under DESC and cut by the LIMIT, with and without DISTINCT."""
    for with_distinct in distinct:
        shown = f"DISTINCT {items}" if with_distinct else items
        for desc, limit, query in sort_forms(source, shown, key, columns):
            expected = ascending[::-1] if desc else ascending
            rows = rows_of(db, query)
            assert [list(r.values())[0] for r in rows] == expected[:limit], query


# ---------------------------------------------------------------------------
# 1. Inside an aggregate's arguments a name means what it means before the
# projection, also when a column takes the name.

AGGREGATE_KEYS = [
    # Groups of range(1, 9) by x % 3: 1 {1, 4, 7}, 2 {2, 5, 8}, 0 {3, 6, 9}.
    ("x % 3 AS x, count(*) AS c", "max(x)", [1, 2, 0]),
    ("x % 3 AS x, count(*) AS c", "max(x) * -1", [0, 2, 1]),
    ("x % 3 AS x, count(*) AS c", "-min(x)", [0, 2, 1]),
    ("x % 3 AS x, count(*) AS c", "x + max(x)", [1, 0, 2]),
    ("x % 3 AS x, count(*) AS c", "collect(x)[1]", [1, 2, 0]),
    ("x % 3 AS x, count(*) AS c", "[y IN collect(x) | -y][0]", [0, 2, 1]),
    ("x % 3 AS x, count(*) AS c", "CASE WHEN true THEN sum(x) END", [1, 2, 0]),
    ("x % 3 AS x, sum(x) AS c", "max(-x)", [0, 2, 1]),
    ("x % 3 AS c, count(*) AS x", "max(x) - x", [1, 2, 0]),
    # A key column a name only the column has: the aggregate folds the
    # key's own value over the group's rows.
    ("x % 3 AS k, count(*) AS c", "max(k)", [0, 1, 2]),
    ("x % 3 AS k, count(*) AS c", "sum(k) * -1", [2, 1, 0]),
    ("-(x % 3) AS k, count(*) AS c", "min(k + 0)", [-2, -1, 0]),
    # A carried variable under a new name.
    ("x AS k, count(*) AS c", "max(k)", [1, 2, 3, 4, 5, 6, 7, 8, 9]),
]


@pytest.mark.parametrize("items, key, ascending", AGGREGATE_KEYS)
def test_aggregate_arguments_read_the_input_rows(db, items, key, ascending):
    columns = ", ".join(item.split(" AS ")[1] for item in items.split(", "))
    # After DISTINCT only a projected aggregate may sort; these are not.
    check_sorts(db, "UNWIND range(1, 9) AS x", items, key, columns, ascending, distinct=(False,))


def test_a_projected_aggregate_sorts_after_distinct_under_a_shadowing_column(db):
    # max(x) reads the input x, so it is the projected item m.
    check_sorts(db, "UNWIND range(1, 9) AS x", "x % 3 AS x, max(x) * -1 AS m", "max(x) * -1", "x, m", [0, 2, 1])
    query = "UNWIND range(1, 9) AS x RETURN DISTINCT x % 3 AS x, count(*) AS c ORDER BY max(x)"
    assert refusals(db, query) == (
        "ZELK_SEMANTIC: ORDER BY can't aggregate here: after DISTINCT it can only sort by an aggregate "
        "that is projected"
    )


# ---------------------------------------------------------------------------
# 1b. Inside an aggregate's arguments a key column's name reads the key's
# own value in its group, never its expression evaluated again: a key that
# draws a new value on each evaluation sorts by the value it shows.


def each_road(db, query, params=None):
    """The rows of a reading query on execute, stream and a transaction, one
    list per road (the values may differ from road to road)."""
    yield db.execute(query, params)["rows"]
    yield list(db.stream(query, params))
    (result,) = db.transaction([{"query": query, "params": params}])
    yield result["rows"]


DRAWN_KEYS = [
    # (items, sort key, column the rows must be sorted by, descending)
    ("x AS k, rand() AS r, count(*) AS c", "max(r)", "r", False),
    ("x AS k, rand() AS r, count(*) AS c", "max(r) DESC", "r", True),
    ("x AS k, rand() AS r, count(*) AS c", "min(r * 2)", "r", False),
    ("x AS k, rand() AS r, count(*) AS c", "-sum(r)", "r", True),
    ("x AS k, rand() AS r, count(*) AS c", "avg(r) + 1", "r", False),
    ("x AS k, rand() AS r, count(*) AS c", "collect(r)[0]", "r", False),
    ("rand() AS r, count(*) AS c", "max(r)", "r", False),
    ("x AS k, randomUUID() AS u, count(*) AS c", "max(u)", "u", False),
    ("x AS k, randomUUID() AS u, count(*) AS c", "min(u + '') DESC", "u", True),
    ("x AS k, randomUUID() AS u, count(*) AS c", "collect(DISTINCT u)[0]", "u", False),
]


@pytest.mark.parametrize("items, key, by, desc", DRAWN_KEYS)
def test_an_aggregate_over_a_drawn_key_sorts_by_the_key_shown(db, items, key, by, desc):
    columns = ", ".join(item.split(" AS ")[1] for item in items.split(", "))
    source = "UNWIND range(1, 8) AS x"
    for limit in ("", " LIMIT 3"):
        for query in (
            f"{source} RETURN {items} ORDER BY {key}{limit}",
            f"{source} WITH {items} ORDER BY {key}{limit} RETURN {columns}",
            f"{source} WITH *, {items.replace('x AS k, ', '')} ORDER BY {key}{limit} RETURN x, {by}",
        ):
            for _ in range(5):
                for rows in each_road(db, query):
                    shown = [r[by] for r in rows]
                    assert len(shown) == (3 if limit else 8), query
                    assert shown == sorted(shown, reverse=desc), query


@pytest.mark.parametrize("query, desc", [
    # A writing statement runs on the write executor's road.
    ("CREATE (:M) WITH 1 AS one UNWIND range(1, 6) AS x RETURN x AS k, rand() AS r, count(*) AS c "
     "ORDER BY max(r)", False),
    ("CREATE (:M) WITH 1 AS one UNWIND range(1, 6) AS x WITH x AS k, rand() AS r, count(*) AS c "
     "ORDER BY max(r) DESC LIMIT 4 RETURN k, r", True),
    # Inside a CALL subquery.
    ("CALL { UNWIND range(1, 6) AS y RETURN y AS k, rand() AS r, count(*) AS c ORDER BY max(r) } "
     "RETURN k, r", False),
])
def test_an_aggregate_over_a_drawn_key_sorts_on_the_write_road_and_in_subqueries(db, query, desc):
    for _ in range(5):
        for rows in each_road(db, query):
            shown = [r["r"] for r in rows]
            assert shown and shown == sorted(shown, reverse=desc), query


def test_an_aggregate_over_a_drawn_key_of_many_rows_folds_the_value_shown(db):
    # toInteger(rand() * 3) draws 0, 1 or 2 per row: groups of several rows,
    # each folding its own key value over its rows.
    source = "UNWIND range(1, 60) AS x"
    for _ in range(5):
        for key, value in [
            ("max(r) DESC", lambda row: -row["r"]),
            ("sum(r)", lambda row: row["r"] * row["c"]),
            ("count(r) DESC", lambda row: -row["c"]),
            ("size(collect(r)) - c", lambda row: 0),
        ]:
            for query in (
                f"{source} RETURN toInteger(rand() * 3) AS r, count(*) AS c ORDER BY {key}",
                f"{source} WITH toInteger(rand() * 3) AS r, count(*) AS c ORDER BY {key} RETURN r, c",
            ):
                for rows in each_road(db, query):
                    assert sum(r["c"] for r in rows) == 60, query
                    assert [value(r) for r in rows] == sorted(value(r) for r in rows), (query, rows)


def test_an_aggregate_over_a_drawn_key_after_distinct_is_refused(db):
    query = "UNWIND range(1, 5) AS x RETURN DISTINCT x AS k, rand() AS r, count(*) AS c ORDER BY max(r)"
    assert refusals(db, query) == (
        "ZELK_SEMANTIC: ORDER BY can't aggregate here: after DISTINCT it can only sort by an aggregate "
        "that is projected"
    )
    assert refusals(db, "UNWIND range(1, 5) AS x RETURN DISTINCT rand() AS r, max(rand()) AS m ORDER BY max(r)") == (
        "ZELK_SEMANTIC: ORDER BY can't aggregate here: after DISTINCT it can only sort by an aggregate "
        "that is projected"
    )
    # Over a key whose expression gives one value, the aggregate is the
    # projected one written over that expression.
    check_sorts(db, "UNWIND range(1, 9) AS x", "x % 3 AS k, max(x % 3) * -1 AS m", "max(k) * -1", "k, m",
                [2, 1, 0])
    check_sorts(db, "UNWIND range(1, 9) AS x", "x % 3 AS k, max(x % 3) AS m", "max(k)", "k, m", [0, 1, 2])
    # Sorting by the column itself needs no aggregate.
    for rows in each_road(db, "UNWIND range(1, 5) AS x RETURN DISTINCT x AS k, rand() AS r ORDER BY r"):
        assert [r["r"] for r in rows] == sorted(r["r"] for r in rows)


def test_an_aggregate_over_a_stored_key_answers_as_before(db):
    db.execute("UNWIND range(1, 9) AS i CREATE (:N {i: i, g: i % 3})")
    check_sorts(db, "MATCH (n:N)", "n.g AS g, count(*) AS c", "max(g)", "g, c", [0, 1, 2], distinct=(False,))
    check_sorts(db, "MATCH (n:N)", "n.g AS g, sum(n.i) AS s", "sum(g) * -1", "g, s", [2, 1, 0],
                distinct=(False,))
    # The node itself as the key, through a new name.
    keys = rows_of(db, "MATCH (n:N) WITH n.g AS g, n AS m, count(*) AS c ORDER BY max(m.i) DESC "
                       "RETURN m.i AS i")
    assert [r["i"] for r in keys] == [9, 8, 7, 6, 5, 4, 3, 2, 1]


# ---------------------------------------------------------------------------
# 2. Outside aggregates a column's name means the column in every form.

RENAMED_KEYS = [
    ("x", [-3, -2, -1]),
    ("x + 0", [-3, -2, -1]),
    ("x * 1", [-3, -2, -1]),
    ("-x", [-1, -2, -3]),
    ("[x][0]", [-3, -2, -1]),
    ("[x, 1][0..1]", [-3, -2, -1]),
    ("{v: x}.v", [-3, -2, -1]),
    ("{v: x}", [-3, -2, -1]),
    ("CASE WHEN true THEN x END", [-3, -2, -1]),
    ("CASE x WHEN -1 THEN 0 ELSE x END", [-3, -2, -1]),
    ("abs(x) * -1", [-3, -2, -1]),
    ("toString(x)", [-1, -2, -3]),
    ("coalesce(null, x)", [-3, -2, -1]),
    ("reduce(s = 0, y IN [x, x] | s + y)", [-3, -2, -1]),
    ("[y IN [x] | y * -1][0]", [-1, -2, -3]),
    ("size([y IN range(x, 0) WHERE y < 0])", [-1, -2, -3]),
    # A variable the key declares shadows the column inside its own body.
    ("[x IN [x] | -x][0]", [-1, -2, -3]),
    ("CASE WHEN any(x IN [x] WHERE x = -2) THEN 0 ELSE x END", [-3, -1, -2]),
]


@pytest.mark.parametrize("key, ascending", RENAMED_KEYS)
def test_a_renamed_column_means_the_column_through_the_whole_key(db, key, ascending):
    source = "UNWIND [3, 1, 2] AS x WITH x, -x AS y"
    check_sorts(db, source, "y AS x", key, "x", ascending)
    # A column computed in the projection itself, the variable x in scope.
    check_sorts(db, "UNWIND [3, 1, 2] AS x", "-x AS x", key, "x", ascending)


def test_an_aggregate_column_means_the_column_through_the_whole_key(db):
    source = "UNWIND ['b', 'a', 'a', 'c', 'c', 'c'] AS x"
    for key in ("x", "x + 0", "-(-x)", "[x][0]", "CASE WHEN x > 0 THEN x END"):
        check_sorts(db, source, "x AS k, count(*) AS x", key, "k, x", ["b", "a", "c"])


# ---------------------------------------------------------------------------
# 3. An aggregate over an aggregate's column nests two aggregates.

NESTED = [
    ("x AS k, count(*) AS c", "max(c)", "max"),
    ("x AS k, count(*) AS c", "sum(c)", "sum"),
    ("x AS k, count(*) AS c", "count(c)", "count"),
    ("x AS k, count(*) AS c", "collect(c)", "collect"),
    ("x AS k, count(*) AS c", "size(collect(c)) + 1", "collect"),
    ("x % 2 AS k, count(*) + 1 AS c", "min(c * 2)", "min"),
    ("x % 2 AS k, sum(x) AS total", "avg(total)", "avg"),
]


@pytest.mark.parametrize("items, key, outer", NESTED)
def test_an_aggregate_over_an_aggregate_column_is_refused(db, items, key, outer):
    columns = ", ".join(item.split(" AS ")[1] for item in items.split(", "))
    expected = f"ZELK_SEMANTIC: aggregate function `{outer}` can't take another aggregate function in its arguments"
    for distinct in ("", "DISTINCT "):
        for _, _, query in sort_forms("UNWIND [2, 1, 1, 1] AS x", distinct + items, key, columns):
            assert refusals(db, query) == expected, query


# ---------------------------------------------------------------------------
# 4. Inside lists and maps a Null orders after every other value.

LISTS = [[None], [1, None], [1], [], [1, 2], [None, 1], [2], [1, [None]], [1, [3]]]
LISTS_ASCENDING = [[], [1], [1, 2], [1, [3]], [1, [None]], [1, None], [2], [None], [None, 1]]
MAPS = [{"a": None}, {"a": 2}, {"a": 1}, {"a": [None]}, {"a": [1]}]
MAPS_ASCENDING = [{"a": 1}, {"a": 2}, {"a": [1]}, {"a": [None]}, {"a": None}]


@pytest.mark.parametrize("values, ascending", [(LISTS, LISTS_ASCENDING), (MAPS, MAPS_ASCENDING)])
def test_null_inside_a_value_orders_last_for_every_user(db, values, ascending):
    params = {"vs": values}
    for desc, limit, query in sort_forms("UNWIND $vs AS v", "v", "v", "v"):
        expected = (ascending[::-1] if desc else ascending)[:limit]
        rows = rows_of(db, query, params)
        assert [r["v"] for r in rows] == expected, query
    row = rows_of(db, "UNWIND $vs AS v RETURN min(v) AS lo, max(v) AS hi", params)[0]
    assert row == {"lo": ascending[0], "hi": ascending[-1]}
    grouped = rows_of(db, "UNWIND $vs AS v WITH v, count(*) AS c RETURN min(v) AS lo, max(v) AS hi", params)
    assert grouped == [{"lo": ascending[0], "hi": ascending[-1]}]
    lists = rows_of(db, "RETURN list.sort($vs) AS s, list.min($vs) AS lo, list.max($vs) AS hi", params)
    assert lists == [{"s": ascending, "lo": ascending[0], "hi": ascending[-1]}]


def test_the_issue_rows_and_top_level_nulls(db):
    assert rows_of(db, "UNWIND [1, null] AS x RETURN [x] AS l ORDER BY l") == [{"l": [1]}, {"l": [None]}]
    assert rows_of(db, "UNWIND [1, null] AS x RETURN [x] AS l ORDER BY l DESC") == [{"l": [None]}, {"l": [1]}]
    assert rows_of(db, "UNWIND [1, null] AS x RETURN x ORDER BY x") == [{"x": 1}, {"x": None}]
    # A Null key still orders after every list, a Null element or not.
    rows = rows_of(db, "UNWIND [[null], null, [1]] AS l RETURN l ORDER BY l")
    assert [r["l"] for r in rows] == [[1], [None], None]
    # list.sort keeps its own place for Nulls at the top of the list.
    assert rows_of(db, "RETURN list.sort([[null], null, [1], 2]) AS s") == [{"s": [None, 2, [1], [None]]}]
    assert rows_of(db, "RETURN list.sort([3, null, 1, 2.5]) AS s") == [{"s": [None, 1, 2.5, 3]}]


STORED_LISTS = [[None], [1, None], [1], [1, 2], [None, 1], [2], [0]]
STORED_ASCENDING = [[0], [1], [1, 2], [1, None], [2], [None], [None, 1]]


@pytest.mark.parametrize("indexed", [False, True])
def test_stored_lists_with_nulls_order_alike_with_and_without_an_index(indexed):
    db = Database()
    if indexed:
        db.execute("CREATE RANGE INDEX FOR (n:L) ON (n.l)")
    db.execute("UNWIND $ls AS l CREATE (:L {l: l})", {"ls": STORED_LISTS})
    for query, expected in [
        ("MATCH (n:L) RETURN n.l AS l ORDER BY n.l", STORED_ASCENDING),
        ("MATCH (n:L) RETURN n.l AS l ORDER BY n.l DESC", STORED_ASCENDING[::-1]),
        ("MATCH (n:L) RETURN n.l AS l ORDER BY n.l LIMIT 3", STORED_ASCENDING[:3]),
        ("MATCH (n:L) WHERE n.l >= [] RETURN n.l AS l ORDER BY n.l", STORED_ASCENDING),
        ("MATCH (n:L) WHERE n.l >= [] RETURN n.l AS l ORDER BY n.l DESC LIMIT 2", STORED_ASCENDING[::-1][:2]),
        ("MATCH (n:L) WHERE n.l > [0] RETURN n.l AS l ORDER BY n.l", STORED_ASCENDING[1:5]),
        ("MATCH (n:L) RETURN min(n.l) AS l", [STORED_ASCENDING[0]]),
        ("MATCH (n:L) RETURN max(n.l) AS l", [STORED_ASCENDING[-1]]),
    ]:
        assert [r["l"] for r in rows_of(db, query)] == expected, query
    if indexed:
        tree = str(db.explain("MATCH (n:L) WHERE n.l >= [] RETURN n.l AS l ORDER BY n.l")["tree"])
        assert "Range" in tree


# ---------------------------------------------------------------------------
# 5. Every constant SKIP and LIMIT of the statement is checked before any
# part of it runs.

BAD_COUNTS = [
    ("UNWIND [0] AS z RETURN 1 / z AS x UNION ALL RETURN 1 AS x LIMIT -1", {}, "LIMIT", "-1"),
    ("UNWIND [0] AS z RETURN 1 / z AS x UNION ALL RETURN 1 AS x SKIP -1", {}, "SKIP", "-1"),
    ("UNWIND [0] AS z RETURN 1 / z AS x UNION RETURN 1 AS x LIMIT $l", {"l": -1}, "LIMIT", "-1"),
    ("UNWIND [0] AS z RETURN 1 / z AS x UNION ALL RETURN 2 AS x UNION ALL RETURN 1 AS x SKIP 'a'", {}, "SKIP",
     "string"),
    ("UNWIND [0] AS z RETURN 1 / z AS x UNION ALL RETURN 1 AS x ORDER BY x LIMIT -2", {}, "LIMIT", "-2"),
    ("UNWIND [0] AS z WITH 1 / z AS y CALL { RETURN 1 AS x LIMIT -1 } RETURN x", {}, "LIMIT", "-1"),
    ("MATCH (n:Nothing) CALL { RETURN 1 AS x SKIP $s } RETURN x", {"s": -3}, "SKIP", "-3"),
    ("CREATE (:Made) RETURN 1 AS x UNION ALL RETURN 1 AS x LIMIT -1", {}, "LIMIT", "-1"),
    ("CREATE (:Made) RETURN 1 AS x UNION ALL CREATE (:Made) RETURN 1 AS x SKIP $s", {"s": 1.5}, "SKIP", "1.5"),
]


@pytest.mark.parametrize("query, params, clause, got", BAD_COUNTS)
def test_a_bad_count_anywhere_fails_before_any_part_runs(db, query, params, clause, got):
    assert refusals(db, query, params) == f"ZELK_VALIDATION: {clause} expects a non-negative integer, got {got}"


def test_good_counts_in_later_parts_still_answer(db):
    db.execute("UNWIND range(1, 4) AS i CREATE (:N {i: i})")
    query = ("MATCH (n:N) RETURN n.i AS x ORDER BY x LIMIT 1 UNION ALL MATCH (n:N) RETURN n.i AS x "
             "ORDER BY x DESC SKIP $s LIMIT $l")
    assert [r["x"] for r in rows_of(db, query, {"s": 1, "l": 2})] == [1, 3, 2]
    assert [r["x"] for r in rows_of(db, "UNWIND [1, 2] AS y CALL { RETURN 7 AS x LIMIT 1 } RETURN x")] == [7, 7]
