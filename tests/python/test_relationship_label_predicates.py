"""A label predicate on a relationship tests its type: `r:T` holds when r is
of type T, `r:A|B` when it is of either, `r:A:B` never (one relationship has
one type); a node's label test is unchanged, and a Null is Null. Each
predicate in WHERE, as a value, after WITH, over list elements, in EXISTS,
in a pattern comprehension, over a deleted relationship and in writes, on
execute, stream, a transaction, the LIMIT road and an indexed copy, checked
against the types listed here."""

from __future__ import annotations

import pytest

from conftest import roads
from write_roads import answers

# (key, start, end, type, weight); node 0 carries the label KNOWS too.
EDGES = [(0, 0, 1, "KNOWS", 1), (1, 1, 2, "LIKES", 2), (2, 2, 0, "KNOWS", 3), (3, 0, 2, "HATES", 4),
         (4, 2, 2, "LIKES", 5), (5, 1, 0, "KNOWS", 6)]
NODE_LABELS = {0: ["P", "KNOWS"], 1: ["P"], 2: ["Q"]}
EDGE_LIST = repr([list(e) for e in EDGES])
SEED = ["CREATE (:P:KNOWS {i: 0}), (:P {i: 1}), (:Q {i: 2})"] + [
    f"UNWIND {EDGE_LIST} AS e WITH e WHERE e[3] = '{t}' MATCH (a {{i: e[1]}}), (b {{i: e[2]}}) "
    f"CREATE (a)-[:{t} {{k: e[0], w: e[4]}}]->(b)"
    for t in ("KNOWS", "LIKES", "HATES")]

# (predicate over r, the same over an edge)
PREDICATES = {
    "one type": ("r:KNOWS", lambda e: e[3] == "KNOWS"),
    "either type": ("r:KNOWS|LIKES", lambda e: e[3] in ("KNOWS", "LIKES")),
    "both types": ("r:KNOWS:LIKES", lambda e: False),
    "a type no relationship has": ("r:Missing", lambda e: False),
    "negated": ("NOT r:KNOWS", lambda e: e[3] != "KNOWS"),
    "with a property": ("r:LIKES OR r.w > 5", lambda e: e[3] == "LIKES" or e[4] > 5),
    "type of the same name as a label": ("r:P", lambda e: False),
}


def seeded(indexed=False):
    from zelk_python._native import Database

    db = Database()
    if indexed:
        db.execute("CREATE INDEX FOR ()-[r:KNOWS]-() ON (r.w)")
        db.execute("CREATE INDEX FOR (n:P) ON (n.i)")
    for text in SEED:
        db.execute(text)
    return db


@pytest.fixture(scope="module", params=[False, True], ids=["plain", "indexed"])
def graph(request):
    db = seeded(request.param)
    yield db
    db.close()


def test_the_seed(graph):
    rows = roads(graph, "MATCH (a)-[r]->(b) RETURN r.k AS k, a.i AS a, b.i AS b, type(r) AS t, r.w AS w "
                        "ORDER BY k")["rows"]
    assert [(r["k"], r["a"], r["b"], r["t"], r["w"]) for r in rows] == EDGES


# (query with {p} for the predicate, the rows it gives from the edges that
# satisfy it and from all edges)
FORMS = {
    "WHERE": ("MATCH ()-[r]->() WHERE {p} RETURN r.k AS k",
              lambda sat, every: [{"k": e[0]} for e in sat]),
    "WHERE with a LIMIT": ("MATCH ()-[r]->() WHERE {p} RETURN r.k AS k LIMIT 100",
                           lambda sat, every: [{"k": e[0]} for e in sat]),
    "WHERE over labelled ends": ("MATCH (a:P)-[r]->(b) WHERE {p} RETURN r.k AS k",
                                 lambda sat, every: [{"k": e[0]} for e in sat if "P" in NODE_LABELS[e[1]]]),
    "from a key lookup": ("MATCH (a:P {{i: 0}})-[r]->(b) WHERE {p} RETURN r.k AS k",
                          lambda sat, every: [{"k": e[0]} for e in sat if e[1] == 0]),
    "from a key lookup, to a label": (
        "MATCH (a:P {{i: 1}})-[r]->(b:P) WHERE {p} RETURN r.k AS k",
        lambda sat, every: [{"k": e[0]} for e in sat if e[1] == 1 and "P" in NODE_LABELS[e[2]]]),
    "as a value": ("MATCH ()-[r]->() RETURN r.k AS k, {p} AS v",
                   lambda sat, every: [{"k": e[0], "v": e in sat} for e in every]),
    "after WITH": ("MATCH ()-[r]->() WITH r AS r WHERE {p} RETURN r.k AS k",
                   lambda sat, every: [{"k": e[0]} for e in sat]),
    "a list element": ("MATCH ()-[rs*1..1]->() WITH rs[0] AS r WHERE {p} RETURN r.k AS k",
                       lambda sat, every: [{"k": e[0]} for e in sat]),
    "a comprehension": (
        "MATCH ()-[q]->() WITH collect(q) AS l RETURN [r IN l WHERE ({p}) | r.k] AS ks",
        lambda sat, every: None),
    "a count": ("MATCH ()-[r]->() WHERE {p} RETURN count(r) AS c",
                lambda sat, every: [{"c": len(sat)}]),
    "CASE": ("MATCH ()-[r]->() RETURN r.k AS k, CASE WHEN {p} THEN 'y' ELSE 'n' END AS v",
             lambda sat, every: [{"k": e[0], "v": "y" if e in sat else "n"} for e in every]),
    "EXISTS": ("MATCH (n) WHERE EXISTS {{ MATCH (n)-[r]->() WHERE {p} }} RETURN n.i AS i",
               lambda sat, every: [{"i": i} for i in sorted({e[1] for e in sat})]),
    "pattern comprehension": (
        "MATCH (n) RETURN n.i AS i, size([(n)-[r]->() WHERE ({p}) | r.k]) AS c",
        lambda sat, every: [{"i": i, "c": sum(1 for e in sat if e[1] == i)} for i in NODE_LABELS]),
}


@pytest.mark.parametrize("form", FORMS.values(), ids=FORMS.keys())
@pytest.mark.parametrize("predicate", PREDICATES.values(), ids=PREDICATES.keys())
def test_a_label_predicate_on_a_relationship_tests_its_type(graph, form, predicate):
    text, test = predicate
    query, rows = form
    query = query.replace("{{", "\x00").replace("}}", "\x01").replace("{p}", text)
    query = query.replace("\x00", "{").replace("\x01", "}")
    sat = [e for e in EDGES if test(e)]
    got = roads(graph, query)["rows"]
    expected = rows(sat, EDGES)
    if expected is None:  # the comprehension: one row, keys in any order
        assert len(got) == 1 and sorted(got[0]["ks"]) == [e[0] for e in sat], query
    else:
        assert sorted(got, key=repr) == sorted(expected, key=repr), query


def test_a_null_and_a_node_keep_their_answers(graph):
    assert roads(graph, "WITH null AS r RETURN r:KNOWS AS v")["rows"] == [{"v": None}]
    assert roads(graph, "OPTIONAL MATCH ()-[r:NONE]->() RETURN r:KNOWS AS v")["rows"] == [{"v": None}]
    assert roads(graph, "MATCH (n) WHERE n:KNOWS RETURN n.i AS i")["rows"] == [{"i": 0}]
    assert roads(graph, "MATCH (n) RETURN n.i AS i, n:KNOWS|Q AS v ORDER BY i")["rows"] == [
        {"i": 0, "v": True}, {"i": 1, "v": False}, {"i": 2, "v": True}]
    # A value that is neither gives Null, as before.
    assert roads(graph, "WITH 1 AS r RETURN r:KNOWS AS v")["rows"] == [{"v": None}]


@pytest.mark.parametrize("predicate", PREDICATES.values(), ids=PREDICATES.keys())
def test_writes_choose_relationships_by_the_predicate(predicate):
    text, test = predicate
    sat = sorted(e[0] for e in EDGES if test(e))
    for query in (f"MATCH ()-[r]->() WHERE {text} SET r.hit = true",
                  f"MATCH ()-[r]->() FOREACH (x IN CASE WHEN {text} THEN [1] ELSE [] END | SET r.hit = true)"):
        _, graph = answers(SEED, query)
        assert sorted(entry["p"]["k"] for entry in graph if "t" in entry and entry["p"].get("hit")) == sat
    # Over relationships deleted by the statement, the type still answers
    # (their properties are refused).
    if "r.w" in text:
        return
    rows, _ = answers(SEED, f"MATCH ()-[r]->() WITH r, r.k AS k DELETE r WITH r, k WHERE {text} RETURN k")
    assert sorted(r["k"] for r in rows[0]) == sat


def test_merge_run_twice_tests_the_type_of_what_it_matched():
    runs, graph = answers(SEED, "MERGE (a:M {i: 1})-[r:LINK]->(b:M {i: 2}) "
                                "RETURN r:LINK AS l, r:LINK|KNOWS AS e, r:KNOWS AS k", times=2)
    assert runs == [[{"l": True, "e": True, "k": False}]] * 2
    assert sorted(entry["t"] for entry in graph if "t" in entry).count("LINK") == 1
