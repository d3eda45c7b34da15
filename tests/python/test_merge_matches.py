"""MERGE matches as MATCH does: one row per match, with the ON MATCH actions
applied to each, and creates only when nothing matches; nodes and
relationships, after UNWIND and inside FOREACH. A Null property value in a
MERGE pattern is refused, naming the key, and the statement changes
nothing. Every statement runs on execute, stream, a transaction and an
indexed copy of the graph, which must give the same rows and leave the same
graph."""

from __future__ import annotations

import pytest

from zelk_python._native import Database, ZelkQueryError

SEED = [
    "CREATE (:Dup {k: 1, v: 0}), (:Dup {k: 1, v: 0}), (:Dup {k: 1.0, v: 0}), (:Dup {k: 2, v: 0}), "
    "(:Dup {k: [1], v: 0}), (:Dup {k: [1], v: 0})",
    "CREATE (a:A {n: 'a'}), (b:B {n: 'b'}), (a)-[:R {w: 1}]->(b), (a)-[:R {w: 1}]->(b), "
    "(b)-[:R {w: 2}]->(a)",
]
INDEXES = ["CREATE INDEX FOR (n:Dup) ON (n.k)", "CREATE INDEX FOR (n:A) ON (n.n)",
           "CREATE INDEX FOR ()-[r:R]-() ON (r.w)"]


def seeded(indexed):
    db = Database()
    if indexed:
        for text in INDEXES:
            db.execute(text)
    for text in SEED:
        db.execute(text)
    return db


def dump(db):
    """The whole graph, as sorted texts (ids left out)."""
    nodes = db.execute("MATCH (n) RETURN labels(n) AS l, properties(n) AS p")["rows"]
    rels = db.execute("MATCH (a)-[r]->(b) RETURN type(r) AS t, properties(r) AS p, "
                      "properties(a) AS a, properties(b) AS b")["rows"]
    return sorted(repr(sorted(r.items())) for r in nodes + rels)


def ordered(rows):
    return sorted(rows, key=lambda r: repr(sorted(r.items())))


def run_on_roads(query, params=None, seed=seeded):
    """The rows and the graph after the statement, on each road, each on a
    graph freshly seeded by `seed(indexed)`: execute, stream, a transaction,
    execute indexed."""
    out = {}
    for road in ("execute", "stream", "transaction", "indexed"):
        db = seed(road == "indexed")
        if road == "stream":
            rows = list(db.stream(query, params))
        elif road == "transaction":
            (result,) = db.transaction([{"query": query, "params": params}])
            rows = result["rows"]
        else:
            rows = db.execute(query, params)["rows"]
        out[road] = (ordered(rows), dump(db))
        db.close()
    return out


# (statement, its rows, a query read after it and its rows)
CASES = {
    "every match": (
        "MERGE (d:Dup {k: 1}) SET d.v = d.v + 1 RETURN d.k AS k, d.v AS v",
        [{"k": 1, "v": 1}, {"k": 1, "v": 1}, {"k": 1.0, "v": 1}], None),
    "on match to each": (
        "MERGE (d:Dup {k: 1}) ON MATCH SET d.m = true ON CREATE SET d.c = true "
        "RETURN d.m AS m, d.c AS c",
        [{"m": True, "c": None}] * 3,
        ("MATCH (d:Dup) RETURN count(d.m) AS m, count(d.c) AS c", [{"m": 3, "c": 0}])),
    "on create when none": (
        "MERGE (d:Dup {k: 3}) ON MATCH SET d.m = true ON CREATE SET d.c = true "
        "RETURN d.m AS m, d.c AS c",
        [{"m": None, "c": True}], ("MATCH (d:Dup) RETURN count(*) AS n", [{"n": 7}])),
    "after unwind": (
        "UNWIND [1, 2, 3, 3] AS k MERGE (d:Dup {k: k}) RETURN k, count(*) AS c",
        [{"k": 1, "c": 3}, {"k": 2, "c": 1}, {"k": 3, "c": 2}],
        ("MATCH (d:Dup {k: 3}) RETURN count(*) AS n", [{"n": 1}])),
    "later rows see earlier actions": (
        "UNWIND [1, 2] AS x MERGE (d:Dup {k: 2}) ON MATCH SET d.v = d.v + x RETURN d.v AS v",
        [{"v": 3}, {"v": 3}], ("MATCH (d:Dup {k: 2}) RETURN d.v AS v", [{"v": 3}])),
    "without RETURN": (
        "UNWIND [1, 1] AS k MERGE (d:Dup {k: k}) ON MATCH SET d.v = d.v + 1", [],
        ("MATCH (d:Dup {k: 1}) RETURN d.v AS v", [{"v": 2}] * 3)),
    "no key to look up": (
        "MERGE (d:Dup {k: [1]}) SET d.v = 5 RETURN count(*) AS c", [{"c": 2}],
        ("MATCH (d:Dup {v: 5}) RETURN count(*) AS n", [{"n": 2}])),
    "label only": ("MERGE (d:Dup) RETURN count(*) AS c", [{"c": 6}], None),
    "inside foreach": (
        "FOREACH (k IN [1, 2] | MERGE (d:Dup {k: k}) SET d.f = k)", [],
        ("MATCH (d:Dup) WHERE d.f IS NOT NULL RETURN d.f AS f, count(*) AS c",
         [{"f": 1, "c": 3}, {"f": 2, "c": 1}])),
    "relationship between bound nodes": (
        "MATCH (a:A), (b:B) MERGE (a)-[r:R]->(b) ON MATCH SET r.m = true RETURN r.w AS w",
        [{"w": 1}, {"w": 1}], ("MATCH ()-[r:R {m: true}]->() RETURN count(*) AS n", [{"n": 2}])),
    "undirected relationship": (
        "MATCH (a:A), (b:B) MERGE (a)-[r:R]-(b) RETURN r.w AS w",
        [{"w": 1}, {"w": 1}, {"w": 2}], None),
    "relationship with properties": (
        "MERGE (a:A)-[r:R {w: 1}]->(b:B) RETURN count(*) AS c", [{"c": 2}], None),
    "relationship created": (
        "MATCH (a:A), (b:B) MERGE (b)-[r:R {w: 3}]->(a) ON CREATE SET r.c = true RETURN r.c AS c",
        [{"c": True}], ("MATCH ()-[r:R]->() RETURN count(*) AS n", [{"n": 4}])),
    "path per match": (
        "MERGE p = (:A)-[:R]->(:B) RETURN length(p) AS l, [x IN relationships(p) | x.w] AS w",
        [{"l": 1, "w": [1]}, {"l": 1, "w": [1]}], None),
    "relationships inside foreach": (
        "FOREACH (x IN [1] | MERGE (a:A)-[r:R]->(b:B) SET r.f = x)", [],
        ("MATCH ()-[r:R {f: 1}]->() RETURN count(*) AS n", [{"n": 2}])),
}


def check_answers(case, seed=seeded):
    """A (statement, its rows, a query read after it and its rows) case: the
    same rows and graph on every road, the rows expected, and the read
    after it."""
    query, rows, after = case
    results = run_on_roads(query, seed=seed)
    assert results["execute"][0] == ordered(rows), query
    for road, result in results.items():
        assert result == results["execute"], (road, query)
    if after is not None:
        check, expected = after
        db = seed(False)
        db.execute(query)
        assert ordered(db.execute(check)["rows"]) == ordered(expected), query
        db.close()


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_merge_yields_a_row_per_match_on_every_road(case):
    check_answers(case)


@pytest.mark.parametrize("pattern", [
    "(d:Dup {k: 1})", "(d:Dup {k: 1.0})", "(d:Dup {k: [1]})", "(d:Dup)", "(a:A)-[r:R]->(b:B)",
    "(a:A)-[r:R]-(b:B)", "(a:A {n: 'a'})-[r:R {w: 1}]->(b)", "(b:B)-[r:R]->(a:A)",
])
@pytest.mark.parametrize("indexed", [False, True], ids=["scan", "indexed"])
def test_merge_finds_what_match_finds(pattern, indexed):
    db = seeded(indexed)
    before = dump(db)
    matched = db.execute(f"MATCH {pattern} RETURN count(*) AS c")["rows"]
    merged = db.execute(f"MERGE {pattern} RETURN count(*) AS c")["rows"]
    assert merged == matched, pattern
    assert dump(db) == before, pattern
    db.close()


NODE = "ZELK_VALIDATION: cannot merge the following node because of null property value for "
REL = "ZELK_VALIDATION: cannot merge the following relationship because of null property value for "

REFUSED = {
    "literal": ("MERGE (c:City {name: null})", None, NODE + "'name': (:City {name: null})"),
    "missing key after unwind": (
        "UNWIND [{id: 1}, {}] AS r MERGE (t:Tag {id: r.id})", None, NODE + "'id': (:Tag {id: null})"),
    "missing parameter key": ("MERGE (t:Tag {id: $r.id, n: 1})", {"r": {}},
                              NODE + "'id': (:Tag {id: null})"),
    "parameter map": ("MERGE (t:Tag $r)", {"r": {"id": None, "n": 1}},
                      NODE + "'id': (:Tag {id: null})"),
    "Null parameter on a match": ("MERGE (d:Dup {k: $k}) RETURN d", {"k": None},
                                  NODE + "'k': (:Dup {k: null})"),
    "after a created row": (
        "UNWIND [1, null] AS k MERGE (d:Dup {k: k}) ON CREATE SET d.c = true", None,
        NODE + "'k': (:Dup {k: null})"),
    "inside foreach": ("FOREACH (k IN [5, null] | MERGE (:Dup {k: k}))", None,
                       NODE + "'k': (:Dup {k: null})"),
    "relationship": ("MATCH (a:A), (b:B) MERGE (a)-[:R {w: null}]->(b)", None,
                     REL + "'w': ()-[:R {w: null}]->()"),
    "relationship created with its nodes": ("MERGE (:X)<-[:S {w: null}]-(:Y)", None,
                                            REL + "'w': ()<-[:S {w: null}]-()"),
    "node of a chain": ("MATCH (a:A) MERGE (a)-[:R]->(:B {n: null})", None,
                        NODE + "'n': (:B {n: null})"),
}


@pytest.mark.parametrize("case", REFUSED.values(), ids=REFUSED.keys())
@pytest.mark.parametrize("indexed", [False, True], ids=["scan", "indexed"])
def test_a_null_merge_property_is_refused_and_changes_nothing(case, indexed):
    query, params, message = case
    db = seeded(indexed)
    check_refused(db, query, params, message)
    db.close()


def check_refused(db, query, params, message, before_it=None):
    """Runs a statement that must be refused with `message` on execute, stream
    and a transaction (and, given `before_it`, a transaction whose earlier
    statement writes), and checks that the graph is unchanged after each."""
    before = dump(db)
    runs = [
        lambda: db.execute(query, params),
        lambda: list(db.stream(query, params)),
        lambda: db.transaction([{"query": query, "params": params}]),
    ]
    if before_it is not None:
        runs.append(lambda: db.transaction([{"query": before_it},
                                            {"query": query, "params": params}]))
    for run in runs:
        with pytest.raises(ZelkQueryError) as err:
            run()
        assert str(err.value) == message, query
        assert dump(db) == before, query
