"""SKIP and LIMIT counts are evaluated once, against no row: they take
literals and parameters (and expressions of them, with variables of their
own), never a variable of the statement. A count that reads one is refused
before anything runs, naming the variable, on every road and whatever the
rows; every valid count answers as before."""

import pytest

from conftest import road_errors, roads
from zelk_python import Database, ZelkQueryError


def refusal(clause, var):
    return (f"ZELK_VALIDATION: {clause} cannot read a variable (`{var}`): SKIP and LIMIT take literals and "
            f"parameters, such as `{clause} 10` or `{clause} ${var}`")


@pytest.fixture
def graph():
    db = Database()
    db.execute("UNWIND range(1, 3) AS i CREATE (:N {v: i, k: 1})-[:R]->(:M {v: i})")
    yield db
    db.close()


REFUSED = [
    # The statement of the report: a variable imported into a subquery.
    ("UNWIND [1, 2] AS k CALL { WITH k RETURN k AS x LIMIT k } RETURN x", "LIMIT", "k"),
    ("UNWIND [1, 2] AS k CALL { WITH k UNWIND [1, 2, 3] AS y RETURN y SKIP k } RETURN y", "SKIP", "k"),
    # A subquery run over no outer row at all is refused as well.
    ("MATCH (n:Nothing) CALL { WITH n RETURN 1 AS x LIMIT n.k } RETURN x", "LIMIT", "n"),
    # RETURN and WITH, a property, arithmetic, a call.
    ("MATCH (n:N) RETURN n.v AS v LIMIT n.k", "LIMIT", "n"),
    ("UNWIND [1, 2] AS k RETURN k LIMIT k + 1", "LIMIT", "k"),
    ("UNWIND [1, 2] AS k WITH k SKIP toInteger(k) RETURN k", "SKIP", "k"),
    ("UNWIND [1, 2] AS k WITH k AS j RETURN j LIMIT j", "LIMIT", "j"),
    ("MATCH (n:N) WITH n ORDER BY n.v LIMIT n.k RETURN n.v AS v", "LIMIT", "n"),
    ("MATCH (n:N) RETURN DISTINCT n.k AS k ORDER BY k SKIP n.v", "SKIP", "n"),
    ("MATCH (n:N) RETURN n.k AS k, count(*) AS c LIMIT n.v", "LIMIT", "n"),
    # Inside what binds variables of its own, the variable still counts.
    ("UNWIND [2] AS k RETURN k SKIP size([x IN range(1, k) | x])", "SKIP", "k"),
    ("UNWIND [2] AS k RETURN k LIMIT reduce(s = 0, x IN [1] | s + k)", "LIMIT", "k"),
    ("UNWIND [2] AS k RETURN k LIMIT size([x IN [1, 2] WHERE x < k])", "LIMIT", "k"),
    ("MATCH (n:N) RETURN n.v AS v LIMIT CASE WHEN EXISTS { (n)-->() } THEN 1 ELSE 2 END", "LIMIT", "n"),
    ("MATCH (n:N) RETURN n.v AS v LIMIT size([(n)-->(m) | m])", "LIMIT", "n"),
    # SKIP and LIMIT both: LIMIT is named, as its error comes first.
    ("UNWIND [1] AS k RETURN k SKIP k LIMIT k", "LIMIT", "k"),
    ("UNWIND [1] AS k RETURN k SKIP k LIMIT $l", "SKIP", "k"),
    # The first count in written order, whatever the later ones.
    ("UNWIND [1] AS a WITH a LIMIT a UNWIND [2] AS b RETURN b LIMIT b", "LIMIT", "a"),
    ("UNWIND [1] AS a WITH a LIMIT -1 UNWIND [2] AS b RETURN b LIMIT b", "LIMIT", "b"),
    # A UNION part.
    ("UNWIND [1] AS a RETURN a LIMIT 1 UNION UNWIND [2] AS b RETURN b AS a LIMIT b", "LIMIT", "b"),
    ("UNWIND [1] AS a RETURN a SKIP a UNION ALL RETURN 2 AS a", "SKIP", "a"),
    # Writing statements write nothing.
    ("UNWIND [1, 2] AS k CREATE (:W {k: k}) RETURN k LIMIT k", "LIMIT", "k"),
    ("UNWIND [1, 2] AS k CREATE (w:W {k: k}) WITH w SKIP w.k RETURN w.k AS k", "SKIP", "w"),
    ("UNWIND [1, 2] AS k CALL { WITH k CREATE (:W) RETURN 1 AS one LIMIT k } RETURN one", "LIMIT", "k"),
    ("MATCH (n:N) SET n.k = 2 WITH n LIMIT n.k RETURN n.v AS v", "LIMIT", "n"),
]


@pytest.mark.parametrize("query, clause, var", REFUSED)
def test_a_count_that_reads_a_variable_is_refused_naming_it(graph, query, clause, var):
    params = {"l": 1}
    assert road_errors(graph, query, params) == [refusal(clause, var)] * 3
    with pytest.raises(ZelkQueryError) as err:
        graph.profile(query, params)
    assert str(err.value) == refusal(clause, var)
    # Explained, it runs nothing, so it is not refused.
    assert graph.explain(query, params)["tree"]
    assert graph.execute("MATCH (w:W) RETURN count(w) AS c")["rows"] == [{"c": 0}]
    assert graph.execute("MATCH (n:N) RETURN collect(n.k) AS k")["rows"] == [{"k": [1, 1, 1]}]


def test_a_refused_count_names_the_variable_as_written(graph):
    # A variable named like a keyword or with a blank, in backticks.
    query = "UNWIND [1] AS `my count` RETURN `my count` AS c LIMIT `my count`"
    assert road_errors(graph, query)[0] == refusal("LIMIT", "my count")
    # A value bad in itself is still reported as such.
    assert road_errors(graph, "RETURN 1 AS x LIMIT null")[0] == (
        "ZELK_VALIDATION: LIMIT expects a non-negative integer, got null")
    assert road_errors(graph, "RETURN 1 AS x SKIP $s", {"s": None})[0] == (
        "ZELK_VALIDATION: SKIP expects a non-negative integer, got null")


PARAMS = {"l": 2, "s": 1, "f": 1.5, "list": [1, 2, 3], "flag": True, "k": 3}

VALID = [
    ("UNWIND range(1, 5) AS i RETURN i LIMIT 2", [1, 2]),
    ("UNWIND range(1, 5) AS i RETURN i SKIP 1 LIMIT 2", [2, 3]),
    ("UNWIND range(1, 5) AS i RETURN i SKIP 4", [5]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT 0", []),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT 2.0", [1, 2]),
    ("UNWIND range(1, 5) AS i RETURN i SKIP $s LIMIT $l", [2, 3]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT 1 + 1", [1, 2]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT $l * 2 - 1", [1, 2, 3]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT toInteger($f * 2)", [1, 2, 3]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT CASE WHEN $flag THEN 1 ELSE 4 END", [1]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT size($list)", [1, 2, 3]),
    # A parameter named like a variable of the statement is a parameter.
    ("WITH 1 AS k UNWIND range(1, 5) AS i RETURN i LIMIT $k", [1, 2, 3]),
    # Variables the count binds itself.
    ("UNWIND range(1, 5) AS i RETURN i LIMIT size([x IN range(1, 3) | x])", [1, 2, 3]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT size([x IN $list WHERE x > 1])", [1, 2]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT reduce(s = 0, x IN [1, 1] | s + x)", [1, 2]),
    ("UNWIND range(1, 5) AS i RETURN i SKIP CASE WHEN any(x IN $list WHERE x = 3) THEN 3 ELSE 0 END", [4, 5]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT size([(m:M) | m])", [1, 2, 3]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT CASE WHEN EXISTS { (m:M) } THEN 1 ELSE 0 END", [1]),
    ("UNWIND range(1, 5) AS i RETURN i LIMIT size([(x:N)-->(y) WHERE y.v > 1 | y])", [1, 2]),
    # Sorted (the count bounds the sort), distinct, aggregated.
    ("UNWIND range(1, 5) AS i RETURN i ORDER BY i DESC SKIP $s LIMIT $l", [4, 3]),
    ("UNWIND [3, 1, 3, 2] AS i RETURN DISTINCT i ORDER BY i LIMIT 1 + 1", [1, 2]),
    ("UNWIND [3, 1, 3, 2] AS i RETURN i, count(*) AS c ORDER BY i SKIP $s", [2, 3]),
    # WITH.
    ("UNWIND range(1, 5) AS i WITH i ORDER BY i DESC SKIP 1 LIMIT $l RETURN i", [4, 3]),
    ("UNWIND range(1, 5) AS i WITH i LIMIT size($list) WHERE i > 1 RETURN i", [2, 3]),
    # Subqueries, once per outer row.
    ("UNWIND [1, 2] AS y CALL { UNWIND range(1, 5) AS i RETURN i LIMIT 2 } RETURN i", [1, 2, 1, 2]),
    ("UNWIND [1, 2] AS y CALL { WITH y UNWIND range(1, 5) AS i RETURN i SKIP $s LIMIT $l - 1 } RETURN i", [2, 2]),
    ("UNWIND [1, 2] AS y CALL { WITH y UNWIND range(y, 5) AS i RETURN i ORDER BY i LIMIT 1 } RETURN i", [1, 2]),
    # UNION parts.
    ("UNWIND range(1, 5) AS i RETURN i LIMIT 1 UNION ALL UNWIND range(1, 5) AS i RETURN i SKIP $s LIMIT 1 + 1",
     [1, 2, 3]),
    ("UNWIND range(1, 3) AS i RETURN i SKIP 2 UNION UNWIND range(1, 3) AS i RETURN i LIMIT $s", [3, 1]),
]


@pytest.mark.parametrize("query, want", VALID)
def test_every_valid_count_answers(graph, query, want):
    rows = roads(graph, query, PARAMS)["rows"]
    assert [r["i"] for r in rows] == want
    profiled = graph.profile(query, PARAMS)
    assert profiled["metrics"]["total_rows"] == len(want)


def test_a_writing_statement_with_a_valid_count(graph):
    for road in ("execute", "stream", "transaction"):
        query = "UNWIND range(1, 3) AS i CREATE (w:W {i: i}) RETURN w.i AS i ORDER BY i DESC LIMIT $l"
        if road == "execute":
            rows = graph.execute(query, PARAMS)["rows"]
        elif road == "stream":
            rows = list(graph.stream(query, PARAMS))
        else:
            (result,) = graph.transaction([{"query": query, "params": PARAMS}])
            rows = result["rows"]
        assert [r["i"] for r in rows] == [3, 2], road
    assert graph.execute("MATCH (w:W) RETURN count(w) AS c")["rows"] == [{"c": 9}]
