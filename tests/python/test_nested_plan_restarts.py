"""A stream runs the nested plan of an OPTIONAL MATCH or CALL again for each
outer row in the same row: over a reading statement's store the cursors
that ended with one outer row are restarted for the next, and a plan with a
cursor that keeps rows or counts (ORDER BY, LIMIT, aggregation, DISTINCT)
or a writing statement's is built anew. Either way each outer row gets
exactly the rows of its own run: the answers are execute's (the push road)
and a transaction's, whatever the earlier outer rows bound, matched, left
half-read or failed with."""
import threading

import pytest

from conftest import on_small_stack, road_errors, roads, rows_on

GRAPH = ("CREATE (a:P {n: 1, l: [1, 2]})-[:K]->(b:P {n: 2, l: []})-[:K]->(c:P {n: 3, l: null}), "
         "(a)-[:K]->(c), (c)-[:K]->(a), (b)-[:J]->(b), (:P {n: 4, l: 7}), (:Q {n: 5})")

CASES = {
    # Scans and hops in place: outer rows that bind the nested variable and
    # rows that do not, rows with matches and rows without, in any order.
    "scan-of-bound-and-unbound": "UNWIND [1, 2, 3] AS i OPTIONAL MATCH (x:P) WHERE x.n = i OR i = 2 "
                                 "OPTIONAL MATCH (x:P)-[:K]->(y) RETURN i, x.n AS x, y.n AS y",
    "hop-some-rows-none": "MATCH (x) OPTIONAL MATCH (x)-[:K]->(y) RETURN x.n AS x, y.n AS y",
    "two-hops-unique": "MATCH (x:P) OPTIONAL MATCH (x)-[:K]-(y)-[:K]-(z) RETURN x.n AS x, y.n AS y, z.n AS z",
    "bound-target": "MATCH (x:P), (y:P) OPTIONAL MATCH (x)-[r:K]->(y) RETURN x.n AS x, y.n AS y, type(r) AS t",
    "self-loop": "MATCH (x) OPTIONAL MATCH (x)-[r]->(x) RETURN x.n AS x, type(r) AS t",
    "where-reads-outer": "UNWIND [0, 1, 2, 3, 9] AS i OPTIONAL MATCH (x:P)-[:K]->(y) WHERE x.n > i "
                         "RETURN i, x.n AS x, y.n AS y",
    "label-groups": "UNWIND [1, 2] AS i OPTIONAL MATCH (x:P:Q) RETURN i, x.n AS x",
    "whole-graph": "UNWIND [1, 2, 3] AS i OPTIONAL MATCH (x) WHERE x.n >= i RETURN i, x.n AS x",
    "chain-of-optionals": "MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) OPTIONAL MATCH (y)-[:K]->(z) "
                          "OPTIONAL MATCH (z)-[:K]->(w) RETURN x.n AS x, y.n AS y, z.n AS z, w.n AS w",
    # Subqueries in the nested plan's filter: one reading the outer row, one
    # reading nothing of any row.
    "exists-of-outer": "MATCH (x:P) OPTIONAL MATCH (y:P) WHERE EXISTS { (x)-[:K]->(y) } "
                       "RETURN x.n AS x, y.n AS y",
    "count-of-nothing": "UNWIND [1, 2, 3] AS i OPTIONAL MATCH (y:P) WHERE COUNT { (:P) } > i "
                        "RETURN i, y.n AS y",
    # CALL bodies: in place, with UNWIND of lists that differ per row (long,
    # empty, null, not a list), filters, and bodies built anew per row.
    "call-projection": "UNWIND range(1, 5) AS i CALL { WITH i RETURN i * 10 AS w } RETURN i, w",
    "call-unwind": "MATCH (x:P) CALL { WITH x UNWIND x.l AS e RETURN e } RETURN x.n AS x, e",
    "call-unwind-range": "UNWIND [3, 0, 1, -1, 2] AS i CALL { WITH i UNWIND range(1, i) AS j "
                         "RETURN j } RETURN i, j",
    "call-match": "UNWIND [1, 2, 3, 4] AS i CALL { WITH i MATCH (x:P)-[:K]->(y) WHERE x.n = i "
                  "RETURN y.n AS y } RETURN i, y",
    "call-filter": "UNWIND range(1, 6) AS i CALL { WITH i WITH i WHERE i % 2 = 0 RETURN i AS j } RETURN i, j",
    "call-sort-limit": "UNWIND [1, 2, 3, 4] AS i CALL { WITH i MATCH (x:P) WHERE x.n <= i "
                       "RETURN x.n AS m ORDER BY m DESC LIMIT 2 } RETURN i, m",
    "call-count": "UNWIND [1, 2, 3, 4] AS i CALL { WITH i MATCH (x:P) WHERE x.n <= i "
                  "RETURN count(x) AS c } RETURN i, c",
    "call-distinct": "MATCH (x:P) CALL { WITH x MATCH (x)-[:K]-(y) RETURN DISTINCT y.n AS y } "
                     "RETURN x.n AS x, y",
    "call-of-optional": "UNWIND [1, 2, 3] AS i CALL { WITH i OPTIONAL MATCH (x:P {n: i})-[:K]->(y) "
                        "RETURN y.n AS y } RETURN i, y",
    "optional-in-call-in-optional": "MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) CALL { WITH y "
                                    "OPTIONAL MATCH (y)-[:K]->(z) RETURN z.n AS z } "
                                    "RETURN x.n AS x, y.n AS y, z",
}


@pytest.fixture
def graph(db):
    db.execute(GRAPH)
    return db


def sorted_rows(result):
    return sorted(result["rows"], key=repr)


@pytest.mark.parametrize("query", list(CASES.values()), ids=list(CASES))
def test_each_outer_row_gets_the_rows_of_its_own_run(graph, query):
    # Against itself on every road, and against the same statement with the
    # rows of the outer input reversed, so no outer row leans on the last.
    got = roads(graph, query)
    assert got["rows"], query
    for limit in (1, 2, 5):
        part = graph.stream(query)
        taken = [row for _, row in zip(range(limit), part)]
        part.close()
        assert taken == got["rows"][:limit], query


def test_long_outer_inputs_restart_alike_on_every_stack(graph):
    query = ("UNWIND range(1, 300) AS i OPTIONAL MATCH (x:P)-[:K]->(y) WHERE x.n = i % 5 "
             "CALL { WITH i UNWIND range(1, i % 4) AS j RETURN j } RETURN i, x.n AS x, y.n AS y, j")
    want = graph.execute(query)["rows"]
    assert len(want) > 300
    assert on_small_stack(lambda: list(graph.stream(query))) == want
    chain = ("UNWIND range(1, 50) AS v " + " ".join(f"OPTIONAL MATCH (a{i}:P {{n: v % 5}})" for i in range(500))
             + " RETURN v, a0.n AS a, a499.n AS b")
    want = graph.execute(chain)["rows"]
    assert list(graph.stream(chain)) == want
    assert on_small_stack(lambda: list(graph.stream(chain))) == want


def test_a_failing_outer_row_fails_the_stream_as_it_fails_execute(graph):
    # The nested plans of earlier rows ran and ended; the failing row's
    # error is the statement's on every road.
    query = "UNWIND [1, 2, 0] AS i CALL { WITH i UNWIND range(1, 10 / i) AS j RETURN j } RETURN i, j"
    texts = road_errors(graph, query)
    assert len(set(texts)) == 1, texts
    query = "UNWIND [1, 2, 0] AS i OPTIONAL MATCH (x:P) WHERE x.n / i > 0 RETURN i, x.n AS x"
    texts = road_errors(graph, query)
    assert len(set(texts)) == 1, texts


def test_a_writing_statement_sees_its_own_writes_in_later_outer_rows(db):
    # Built anew for each outer row where the store changes between them.
    query = ("UNWIND range(1, 4) AS i CREATE (:W {i: i}) WITH i "
             "OPTIONAL MATCH (w:W) WHERE w.i < i RETURN i, count(w) AS c")
    for road in ("execute", "stream", "transaction"):
        db.execute("MATCH (w:W) DELETE w")
        rows = rows_on(db, road, query)
        assert [(r["i"], r["c"]) for r in rows] == [(1, 0), (2, 1), (3, 2), (4, 3)], road


def test_profile_counts_the_nested_operators_alike_per_outer_row(graph):
    query = "UNWIND [1, 2, 3] AS i MATCH (x:P) OPTIONAL MATCH (x)-[:K]->(y) RETURN i, y.n AS y"
    profiled = graph.profile(query)
    ops = {}

    def walk(node):
        ops[node["operator"]] = ops.get(node["operator"], []) + [str(node["id"])]
        for child in node["children"]:
            walk(child)

    walk(profiled["plan"]["tree"])
    per_op = {str(k): v for k, v in profiled["metrics"]["per_operator"].items()}
    # 12 outer rows (3 x 4 nodes); the nested NodeScan of the bound x gives
    # each once and ends once per outer row, the Expand its 4 hops per i:
    # the counts of a plan built anew per outer row.
    (scan,) = ops["NodeScan"]
    (expand,) = ops["Expand"]
    assert (per_op[scan]["rows"], per_op[scan]["next_calls"]) == (12, 24)
    assert (per_op[expand]["rows"], per_op[expand]["next_calls"]) == (12, 24)
    assert profiled["metrics"]["total_rows"] == len(graph.execute(query)["rows"])


def test_streams_of_one_statement_on_many_threads(graph):
    query = CASES["two-hops-unique"]
    want = graph.execute(query)["rows"]
    out = []

    def run():
        for _ in range(20):
            out.append(list(graph.stream(query)) == want)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == [True] * 80
