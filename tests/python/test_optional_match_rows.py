"""OPTIONAL MATCH whose pattern only adds bindings (scans of bound nodes,
single hops, filters) runs in the outer row itself instead of a copy of it:
the answers stay those of a join with the outer row, on every road, with
one outer row or many, matches or none, bound targets and relationships,
and the rows consumed or kept by what follows."""
import pytest

from conftest import roads
from test_long_statements import chain_setup

GRAPH = ("CREATE (a:P {n: 1})-[:K]->(b:P {n: 2}), (a)-[:K]->(c:P {n: 3}), (b)-[:K]->(c), "
         "(:P {n: 4})")

CASES = [
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) RETURN x.n AS x, y.n AS y ORDER BY x, y",
     [(1, 2), (1, 3), (2, 3), (3, None), (4, None)]),
    ("MATCH (x:P {n: 1}) OPTIONAL MATCH (x)-[:K]->(y) OPTIONAL MATCH (y)-[:K]->(z) "
     "RETURN x.n AS x, y.n AS y, z.n AS z ORDER BY y, z",
     [(1, 2, 3), (1, 3, None)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) WHERE y.n > 2 RETURN x.n AS x, y.n AS y ORDER BY x",
     [(1, 3), (2, 3), (3, None), (4, None)]),
    ("MATCH (x:P), (y:P) OPTIONAL MATCH (x)-[r:K]->(y) RETURN count(r) AS r, count(*) AS c", [(3, 16)]),
    ("OPTIONAL MATCH (q:Missing) OPTIONAL MATCH (q)-[:K]->(y) RETURN q, y", [(None, None)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) RETURN x.n AS x, count(y) AS c ORDER BY x",
     [(1, 2), (2, 1), (3, 0), (4, 0)]),
    ("MATCH (x:P {n: 1}) OPTIONAL MATCH (x)-[:K]->(y)-[:K]->(z) RETURN y.n AS y, z.n AS z", [(2, 3)]),
    ("MATCH (x:P {n: 2}) OPTIONAL MATCH (x)-[:K]-(y) RETURN y.n AS y ORDER BY y", [(1,), (3,)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y:Nope) RETURN count(*) AS c, count(y) AS y", [(4, 0)]),
    ("MATCH (x:P {n: 1})-[r:K]->(y {n: 2}) OPTIONAL MATCH (y)<-[r]-(z) OPTIONAL MATCH (y)-[r]->(w) "
     "RETURN z.n AS z, w.n AS w", [(1, None)]),
    ("MATCH (x:P {n: 1})-[:K]->(y) OPTIONAL MATCH (x)-[:K]->(y) RETURN y.n AS y ORDER BY y", [(2,), (3,)]),
    ("UNWIND [1, 2, 3] AS i MATCH (x:P {n: 1}) OPTIONAL MATCH (x)-[:K]->(y) "
     "RETURN i, y.n AS y ORDER BY i, y",
     [(1, 2), (1, 3), (2, 2), (2, 3), (3, 2), (3, 3)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) UNWIND [1, 2] AS i RETURN count(*) AS c", [(10,)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) WITH x, y WHERE y IS NULL RETURN x.n AS x ORDER BY x",
     [(3,), (4,)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) RETURN x.n AS x, y.n AS y ORDER BY x, y LIMIT 3",
     [(1, 2), (1, 3), (2, 3)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) RETURN DISTINCT y.n AS y ORDER BY y", [(2,), (3,), (None,)]),
    ("MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) OPTIONAL MATCH (y)-[:K]->(z) "
     "RETURN x.n AS x, y.n AS y, z.n AS z ORDER BY x, y, z",
     [(1, 2, 3), (1, 3, None), (2, 3, None), (3, None, None), (4, None, None)]),
]


@pytest.mark.parametrize("query,rows", CASES, ids=range(len(CASES)))
def test_optional_match_answers_on_every_road(db, query, rows):
    db.execute(GRAPH)
    got = roads(db, query)["rows"]
    assert [tuple(row.values()) for row in got] == rows


def test_long_optional_chains_answer_alike_on_every_road(db):
    n = 250
    for text, params in chain_setup(n):
        db.execute(text, params)
    # Every step matches (each nests the rest of the chain in its inner run,
    # so this one stays short): the chain walked to its end and one step past.
    walk = "MATCH (a:C {i: 0}) " + " ".join(
        f"OPTIONAL MATCH (b{i - 1 if i else 'x'})-[:R]->(b{i})" for i in range(n + 1)).replace("bx", "a")
    assert roads(db, walk + f" RETURN b{n - 1}.i AS last, b{n} AS past")["rows"] == [{"last": n, "past": None}]
    # The shape of bench/python/long_statements.py at its largest size: no step matches.
    none = "MATCH (a:C {i: 0}) " + " ".join(f"OPTIONAL MATCH (a)-[:R{i}]->(b{i})" for i in range(4000))
    assert roads(db, none + " RETURN count(*) AS c, b3999 AS b")["rows"] == [{"c": 1, "b": None}]
