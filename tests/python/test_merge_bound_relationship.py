"""MERGE of a relationship bound before it matches only where that
relationship runs as the pattern is written: the walk from the node before
it, in the step's direction, must meet it and it must end at the step's
node. Everywhere else the pattern does not match, MERGE would have to make
the bound relationship anew, and the statement is refused, leaving the
graph (and the relationship's properties) as they were. The same on
execute, stream, a transaction, profile and under LIMIT, in FOREACH and in
CALL, and on small thread stacks."""

from __future__ import annotations

import pytest

from conftest import on_small_stack
from test_merge_bound_variables import merged_bound
from test_merge_matches import check_refused, dump
from zelk_python._native import Database, ZelkQueryError

# a -R-> b, a lone c, and s with a self-loop L.
SEED = ("CREATE (a:M {n: 'a'})-[:R {w: 1}]->(b:M {n: 'b'}), (:M {n: 'c'}), "
        "(s:M {n: 's'})-[:L {w: 2}]->(s)")
BIND = "MATCH (a:M {n: 'a'})-[r:R]->(b:M {n: 'b'}), (c:M {n: 'c'}) "
LOOP = "MATCH (s:M {n: 's'})-[r:L]->(s), (a:M {n: 'a'}) "
HIT = " ON MATCH SET r.hit = true"


def seeded():
    db = Database()
    db.execute(SEED)
    return db


def hits(db):
    return db.execute("MATCH ()-[r]->() WHERE r.hit RETURN type(r) AS t, count(*) AS c")["rows"]


# MERGE forms whose bound relationship does not run as written.
REFUSED = {
    "turned around": BIND + "MERGE (b)-[r]->(a)" + HIT + " RETURN 1 AS x",
    "turned around, written right to left": BIND + "MERGE (a)<-[r]-(b)" + HIT + " RETURN 1 AS x",
    "self-loop on the end node": BIND + "MERGE (b)-[r]->(b)" + HIT + " RETURN 1 AS x",
    "self-loop on the start node": BIND + "MERGE (a)-[r]->(a)" + HIT + " RETURN 1 AS x",
    "self-loop on the end node, undirected": BIND + "MERGE (b)-[r]-(b)" + HIT,
    "another end node": BIND + "MERGE (a)-[r]->(c)" + HIT + " RETURN 1 AS x",
    "another start node": BIND + "MERGE (c)-[r]->(b)" + HIT + " RETURN 1 AS x",
    "another node, undirected": BIND + "MERGE (c)-[r]-(b)" + HIT + " RETURN 1 AS x",
    "another node, undirected, from the start": BIND + "MERGE (a)-[r]-(c)" + HIT,
    "a self-loop turned into a step": LOOP + "MERGE (s)-[r]->(a)" + HIT + " RETURN 1 AS x",
    "a self-loop from another node": LOOP + "MERGE (a)-[r]-(s)" + HIT + " RETURN 1 AS x",
    "with a path variable": BIND + "MERGE p = (b)-[r]->(a)" + HIT + " RETURN length(p) AS x",
    "second step of a matched first": (
        BIND + "MERGE (a)-[:R]->(b)-[r]->(a)" + HIT + " RETURN 1 AS x"),
    "relationship bound by WITH": (
        BIND + "WITH a, r AS q, b MERGE (b)-[q]->(a) ON MATCH SET q.hit = true RETURN 1 AS x"),
    "in FOREACH": BIND + "FOREACH (i IN [1] | MERGE (b)-[r]->(a)" + HIT + ")",
    "in FOREACH, another node": BIND + "FOREACH (i IN [1, 2] | MERGE (a)-[r]->(c)" + HIT + ")",
    "in CALL": BIND + "CALL { WITH a, r, b MERGE (b)-[r]->(a)" + HIT + " } RETURN 1 AS x",
    "in CALL with RETURN": (
        BIND + "CALL { WITH a, r, b, c MERGE (b)<-[r]-(c)" + HIT + " RETURN 1 AS y } RETURN y AS x"),
    "under LIMIT": BIND + "MERGE (b)-[r]->(a)" + HIT + " RETURN 1 AS x LIMIT 1",
    "after UNWIND": BIND + "UNWIND [1, 2] AS i MERGE (b)-[r]->(a)" + HIT + " RETURN i AS x",
}


@pytest.mark.parametrize("query", REFUSED.values(), ids=REFUSED.keys())
def test_a_bound_relationship_that_does_not_run_as_written_is_refused(query):
    db = seeded()
    name = "q" if "AS q" in query else "r"
    check_refused(db, query, None, merged_bound(name), before_it="CREATE (:Before)")
    with pytest.raises(ZelkQueryError) as err:
        db.profile(query)
    assert str(err.value) == merged_bound(name)
    assert hits(db) == []
    db.close()


# (statement, its rows): forms whose bound relationship runs as written.
MATCHED = {
    "as written": (BIND + "MERGE (a)-[r]->(b)" + HIT + " RETURN r.w AS x", [{"x": 1}]),
    "written right to left": (BIND + "MERGE (b)<-[r]-(a)" + HIT + " RETURN r.w AS x", [{"x": 1}]),
    "undirected from the start": (BIND + "MERGE (a)-[r]-(b)" + HIT + " RETURN r.w AS x", [{"x": 1}]),
    "undirected from the end": (BIND + "MERGE (b)-[r]-(a)" + HIT + " RETURN r.w AS x", [{"x": 1}]),
    "self-loop": (LOOP + "MERGE (s)-[r]->(s)" + HIT + " RETURN r.w AS x", [{"x": 2}]),
    "self-loop right to left": (LOOP + "MERGE (s)<-[r]-(s)" + HIT + " RETURN r.w AS x", [{"x": 2}]),
    "self-loop undirected, once": (LOOP + "MERGE (s)-[r]-(s)" + HIT + " RETURN r.w AS x", [{"x": 2}]),
    "with a path variable": (
        BIND + "MERGE p = (b)<-[r]-(a)" + HIT + " RETURN [n IN nodes(p) | n.n] AS x",
        [{"x": ["b", "a"]}]),
    "relationship bound by WITH": (
        BIND + "WITH a, r AS q, b MERGE (b)<-[q]-(a) ON MATCH SET q.hit = true RETURN q.w AS x",
        [{"x": 1}]),
    "in FOREACH": (BIND + "FOREACH (i IN [1] | MERGE (a)-[r]->(b)" + HIT + ")", []),
    "in CALL": (BIND + "CALL { WITH a, r, b MERGE (b)<-[r]-(a)" + HIT + " } RETURN 1 AS x",
                [{"x": 1}]),
    "under LIMIT": (BIND + "MERGE (b)-[r]-(a)" + HIT + " RETURN r.w AS x LIMIT 1", [{"x": 1}]),
    "after UNWIND": (BIND + "UNWIND [1, 2] AS i MERGE (a)-[r]->(b)" + HIT + " RETURN i AS x",
                     [{"x": 1}, {"x": 2}]),
}


def roads():
    """Each road as (name, run(db, query) -> rows)."""
    def execute(db, query):
        return db.execute(query)["rows"]

    def stream(db, query):
        return list(db.stream(query))

    def transaction(db, query):
        (result,) = db.transaction([{"query": query}])
        return result["rows"]

    def profile(db, query):
        db.profile(query)
        return None

    return [("execute", execute), ("stream", stream), ("transaction", transaction),
            ("profile", profile)]


@pytest.mark.parametrize("case", MATCHED.values(), ids=MATCHED.keys())
@pytest.mark.parametrize("road", roads(), ids=lambda r: r[0])
def test_a_bound_relationship_that_runs_as_written_matches(case, road):
    query, rows = case
    _, run = road
    db = seeded()
    before = dump(db)
    got = run(db, query)
    if got is not None:
        assert got == rows, query
    # Matched: ON MATCH ran on the relationship, and nothing else changed.
    assert len(hits(db)) == 1, query
    db.execute("MATCH ()-[r]->() REMOVE r.hit")
    assert dump(db) == before, query
    db.close()


def test_on_create_never_runs_on_a_bound_relationship_that_does_not_run_as_written():
    db = seeded()
    query = BIND + "MERGE (b)-[r]->(a) ON CREATE SET r.created = true ON MATCH SET r.hit = true"
    check_refused(db, query, None, merged_bound("r"))
    assert db.execute("MATCH ()-[r:R]->() RETURN r.created AS c, r.hit AS h")["rows"] == [
        {"c": None, "h": None}]
    db.close()


@pytest.mark.parametrize("stack", [256 * 1024, 1024 * 1024], ids=["256KiB", "1MiB"])
def test_bound_relationship_merges_on_small_stacks(stack):
    def work():
        db = seeded()
        try:
            matched = db.execute(MATCHED["written right to left"][0])["rows"]
            with pytest.raises(ZelkQueryError) as err:
                db.execute(REFUSED["turned around"])
            return matched, str(err.value), hits(db)
        finally:
            db.close()

    matched, refused, hit = on_small_stack(work, stack)
    assert matched == [{"x": 1}]
    assert refused == merged_bound("r")
    assert hit == [{"t": "R", "c": 1}]
