"""A node variable written more than once in one MATCH is one node: the
labels and property maps of every mention are known wherever its scan is
chosen, so a part planned before the mention that carries them (a part
planned before a shortest path, a chain started from its other end) starts
from a label scan or an index seek rather than from every node. Answers are
those of the statement with everything written on one mention, computed
here from the seed, on execute, stream and a transaction; plans are read
with explain."""

from __future__ import annotations

import pytest

from conftest import roads

# Nodes :N {n: name}, :M {n: name} decoys, and relationships (from, type, to, w).
NAMES = ["a", "b", "x", "y"]
RELS = [("a", "R", "b", 1), ("a", "R", "x", 2), ("x", "R", "b", 3), ("b", "S", "y", 4)]
SEED = (["CREATE (:N {n: '%s'}), (:M {n: '%s'})" % (n, n) for n in NAMES] +
        ["MATCH (s:N {n: '%s'}), (t:N {n: '%s'}) CREATE (s)-[:%s {w: %d}]->(t)" % (s, t, typ, w)
         for s, typ, t, w in RELS] +
        ["MATCH (s:M {n: 'a'}), (t:M {n: 'b'}) CREATE (s)-[:R {w: 1}]->(t)"])


def seeded(indexed):
    from zelk_python._native import Database

    db = Database()
    if indexed:
        db.execute("CREATE INDEX FOR (n:N) ON (n.n)")
    for text in SEED:
        db.execute(text)
    return db


@pytest.fixture(scope="module", params=[False, True], ids=["scanned", "indexed"])
def graph(request):
    db = seeded(request.param)
    yield db, request.param
    db.close()


SHORTEST = "shortestPath((a:N {n: 'a'})-[*]-(b:N {n: 'b'}))"

# (query, its rows): the labels or properties stand on one mention only.
CASES = {
    "other part before the shortest path": (
        f"MATCH p = {SHORTEST}, (a)-[r:R {{w: 1}}]->(b) RETURN length(p) AS v", [{"v": 2}]),
    "other part after the shortest path": (
        f"MATCH (a)-[r:R {{w: 1}}]->(b), p = {SHORTEST} RETURN length(p) AS v", [{"v": 2}]),
    "allShortestPaths": (
        "MATCH p = allShortestPaths((a:N {n: 'a'})-[*]-(b:N {n: 'b'})), (a)-[r:R]->(b) "
        "RETURN length(p) AS v", [{"v": 2}]),
    "labels on the later part": (
        "MATCH (a)-[:R]->(b), (a:N {n: 'a'}) RETURN b.n AS v ORDER BY v",
        [{"v": "b"}, {"v": "x"}]),
    "properties on the later part": (
        "MATCH (a)-[:R]->(b), (b {n: 'b'}) RETURN a.n AS v, labels(a) AS l ORDER BY v, l",
        [{"v": "a", "l": ["M"]}, {"v": "a", "l": ["N"]}, {"v": "x", "l": ["N"]}]),
    "labels and properties on different mentions": (
        "MATCH (a {n: 'a'})-[:R]->(b), (a:N) RETURN b.n AS v ORDER BY v",
        [{"v": "b"}, {"v": "x"}]),
    "the same map on each mention": (
        "MATCH (a:N {n: 'x'})-[:R]->(b), (a {n: 'x'}) RETURN b.n AS v", [{"v": "b"}]),
    "maps that disagree": (
        "MATCH (a {n: 'a'})-[:R]->(b), (a {n: 'x'}) RETURN count(*) AS v", [{"v": 0}]),
    "a map reading another part": (
        "MATCH (a:N)-[:R]->(b), (c:N {n: 'b'}), (b {n: c.n}) RETURN a.n AS v ORDER BY v",
        [{"v": "a"}, {"v": "x"}]),
    "a parameter map": (
        "MATCH (a)-[:R]->(b), (a:N $m) RETURN b.n AS v ORDER BY v", [{"v": "b"}, {"v": "x"}]),
    "the end of a chain": (
        "MATCH (a)-[:R]->(b)-[:S]->(c), (c:N {n: 'y'}) RETURN a.n AS v ORDER BY v",
        [{"v": "a"}, {"v": "x"}]),
    "a middle node": (
        "MATCH (a)-[:R]->(b)-[:S]->(c), (b:N {n: 'b'}) RETURN count(*) AS v", [{"v": 2}]),
    "twice in one chain": (
        "MATCH (a:N {n: 'a'})-[:R]->(b)-[:R]->(a) RETURN count(*) AS v", [{"v": 0}]),
    "OPTIONAL MATCH": (
        "MATCH (s:N {n: 'y'}) OPTIONAL MATCH (a)-[:R]->(b), (a:N {n: s.n}) "
        "RETURN s.n AS v, b AS b", [{"v": "y", "b": None}]),
    "bound before the MATCH": (
        "MATCH (a:M {n: 'a'}) MATCH (a)-[:R]->(b), (a:N) RETURN count(*) AS v", [{"v": 0}]),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_every_mention_holds_wherever_the_node_is_planned(graph, case):
    query, rows = case
    assert roads(graph[0], query, {"m": {"n": "a"}})["rows"] == rows, query


def first_leaf(tree):
    while tree["children"]:
        tree = tree["children"][0]
    return tree


@pytest.mark.parametrize("query", [
    f"MATCH p = {SHORTEST}, (a)-[r:R {{w: 1}}]->(b) RETURN length(p) AS v",
    "MATCH (a)-[:R]->(b), (a:N {n: 'a'}) RETURN b.n AS v",
    "MATCH (a)-[:R]->(b), (b:N {n: 'b'}) RETURN a.n AS v",
], ids=["before a shortest path", "labels written later", "the other end"])
def test_the_scan_starts_from_what_any_mention_says(graph, query):
    # The first operator finds the :N nodes by their name, not every node.
    first = first_leaf(graph[0].explain(query)["tree"])
    assert first["operator"] == "NodeByPropertyScan", query
    assert (first["details"]["labels"], first["details"]["key"]) == ("N", "n"), query
