"""Statements that read no scan (RETURN and WITH over parameters and
literals, with subqueries and comprehensions inside their expressions) run
on the sequential road; their rows, columns and errors must be those of
every other road, on every call."""

import pytest

from zelk_python._native import ZelkError

NODE_Q10 = {"id": 1, "kind": "node", "labels": ["Q"], "properties": {"id": 10}}


@pytest.fixture
def small(db):
    db.execute("UNWIND range(1, 5) AS i CREATE (:P {id: i})-[:R]->(:Q {id: i * 10})")
    return db


@pytest.mark.parametrize("query, params, columns, rows", [
    ("RETURN $x AS x, $x + 1 AS y", {"x": 4}, ["x", "y"], [{"x": 4, "y": 5}]),
    ("WITH $x AS x WHERE x > 3 RETURN x", {"x": 4}, ["x"], [{"x": 4}]),
    ("WITH $x AS x WHERE x > 5 RETURN x", {"x": 4}, ["x"], []),
    ("RETURN DISTINCT $x AS x", {"x": [1, 2]}, ["x"], [{"x": [1, 2]}]),
    ("RETURN [(a:P)-->(b) | b.id] AS ids, COUNT { (:P)-->() } AS c", None,
     ["ids", "c"], [{"ids": [10, 20, 30, 40, 50], "c": 5}]),
    ("RETURN $m.k AS k", {"m": {"k": "v"}}, ["k"], [{"k": "v"}]),
    ("RETURN $s + 1 AS n", {"s": "x"}, ["n"], [{"n": "x1"}]),
    ("RETURN $s * 2 AS n", {"s": "x"}, ["n"], [{"n": None}]),
    ("RETURN head([(a:P {id: 1})-->(b) | b]) AS node", None, ["node"], [{"node": NODE_Q10}]),
    ("WITH 1 AS a WITH a + 1 AS b WHERE b = 2 RETURN b * 10 AS c", None, ["c"], [{"c": 20}]),
])
def test_rows_and_columns_without_a_scan(small, query, params, columns, rows):
    for _ in range(3):   # compiled once, then from the cache
        result = small.execute(query, params)
        assert result == {"columns": columns, "rows": rows}
        # The same projection over a scan that keeps exactly one node.
        scanned = small.execute("MATCH (one:P {id: 1}) " + query.replace("RETURN", "WITH one RETURN", 1)
                                if query.startswith("RETURN") else "MATCH (one:P {id: 1}) " + query,
                                params)
        assert scanned == result


@pytest.mark.parametrize("query, params, message", [
    ("RETURN 1 / $d AS q", {"d": 0}, "ZELK_VALIDATION: integer division by zero"),
    ("RETURN toInteger($s) + 1 AS n", {"s": "x"}, "ZELK_VALIDATION: cannot cast string to INTEGER"),
    ("RETURN $x AS x", {}, "ZELK_INVALID_PARAMS: expected parameter: $x"),
])
def test_errors_without_a_scan_are_exact(small, query, params, message):
    for _ in range(3):
        with pytest.raises(ZelkError) as err:
            small.execute(query, params)
        assert str(err.value) == message
    with pytest.raises(ZelkError) as err:
        small.execute("MATCH (one:P {id: 1}) WITH one " + query, params)
    assert str(err.value) == message
