"""An entity deleted earlier in the statement comes back as it was by every
route that returns it: read out of a map by key (literal or dynamic), out
of a list, through CASE, a comprehension, reduce, coalesce, a map
projection or `+`, at any depth; a deleted relationship's type answers
(type(r), a label test `r:T`), while its contents stay refused; and a SET
or REMOVE on a deleted node or relationship is refused naming the variable,
changing nothing. Every statement on execute, stream, a transaction and a
logged database; the answers are built here from the seed."""

from __future__ import annotations

import pytest

from write_roads import answers, node_properties, refused, relationship_types

SEED = ["CREATE (:A {n: 'a1', k: 1})-[:R {w: 1}]->(:B {n: 'b1'}), "
        "(:A:X {n: 'a2', k: 2})-[:S {w: 2}]->(:B {n: 'b2'})"]
# What the seed holds, by name: labels and properties of the nodes; type,
# properties and end names of the relationships.
NODES = {"a1": (["A"], {"n": "a1", "k": 1}), "b1": (["B"], {"n": "b1"}),
         "a2": (["A", "X"], {"n": "a2", "k": 2}), "b2": (["B"], {"n": "b2"})}
RELS = {"a1": ("R", {"w": 1}, "a1", "b1"), "a2": ("S", {"w": 2}, "a2", "b2")}


@pytest.fixture(scope="module")
def ids():
    """The id the seed gives each node and each relationship (by its start
    node's name)."""
    from zelk_python._native import Database

    db = Database()
    for text in SEED:
        db.execute(text)
    nodes = {r["n"]: r["i"] for r in db.execute("MATCH (n) RETURN n.n AS n, id(n) AS i")["rows"]}
    rels = {r["n"]: r["i"] for r in db.execute("MATCH (a)-[r]->() RETURN a.n AS n, id(r) AS i")["rows"]}
    db.close()
    return nodes, rels


def node(ids, name):
    labels, props = NODES[name]
    return {"id": ids[0][name], "kind": "node", "labels": labels, "properties": props}


def rel(ids, name):
    rel_type, props, start, end = RELS[name]
    return {"endId": ids[0][end], "id": ids[1][name], "kind": "relationship", "properties": props,
            "startId": ids[0][start], "type": rel_type}


# (expression over a deleted entity `e` and the map m = {q: e}, its value
# built from the entity as it was)
ROUTES = {
    "key of a map variable": ("m.q", lambda e: e),
    "key of a map literal": ("{q: e}.q", lambda e: e),
    "key inside a list": ("{q: [e]}.q", lambda e: [e]),
    "key of a nested map": ("{q: {r: e}}.q.r", lambda e: e),
    "nested map": ("{q: {r: e}}.q", lambda e: {"r": e}),
    "index by text": ("m['q']", lambda e: e),
    "index by parameter": ("m[$key]", lambda e: e),
    "list element": ("[m.q][0]", lambda e: e),
    "slice": ("[m.q][0..1]", lambda e: [e]),
    "head": ("head([m.q])", lambda e: e),
    "comprehension": ("[x IN [m] | x.q]", lambda e: [e]),
    "comprehension without projection": ("[x IN [e] WHERE x IS NOT NULL]", lambda e: [e]),
    "reduce": ("reduce(s = null, x IN [m] | x.q)", lambda e: e),
    "CASE": ("CASE WHEN m.q IS NULL THEN 0 ELSE m.q END", lambda e: e),
    "simple CASE": ("CASE 1 WHEN 1 THEN m.q END", lambda e: e),
    "coalesce": ("coalesce(m.q, 0)", lambda e: e),
    "map projection by key": ("m {.q}", lambda e: {"q": e}),
    "map projection of all": ("m {.*}", lambda e: {"q": e}),
    "map projection literal": ("m {z: m.q}", lambda e: {"z": e}),
    "list joined after": ("[m.q] + []", lambda e: [e]),
    "list joined before": ("[] + m.q", lambda e: [e]),
    "key of a parameter-keyed map": ("{q: e}[$key]", lambda e: e),
    "IS NULL of the key": ("m.q IS NULL", lambda e: False),
    "equality with the entity": ("m.q = e", lambda e: True),
}

KIND = {
    "node DELETE": ("MATCH (e:A) WITH e, {{q: e}} AS m DETACH DELETE e RETURN {} AS v", node),
    "node read by WITH first": (
        "MATCH (e:A) WITH e, {{q: e}} AS m DETACH DELETE e WITH e, m RETURN {} AS v", node),
    "relationship DELETE": (
        "MATCH (:A)-[e]->() WITH e, {{q: e}} AS m DELETE e RETURN {} AS v", rel),
    "relationship by its node": (
        "MATCH (a:A)-[e]->() WITH a, e, {{q: e}} AS m DETACH DELETE a RETURN {} AS v", rel),
}


@pytest.mark.parametrize("kind", KIND.values(), ids=KIND.keys())
@pytest.mark.parametrize("route", ROUTES.values(), ids=ROUTES.keys())
def test_a_deleted_entity_comes_back_as_it_was_by_every_route(ids, kind, route):
    template, entity = kind
    expr, value = route
    rows, _ = answers(SEED, template.format(expr), {"key": "q"})
    expected = [{"v": value(entity(ids, name))} for name in ("a1", "a2")]
    assert sorted(rows[0], key=repr) == sorted(expected, key=repr)


def test_the_reported_forms_and_their_neighbours(ids):
    a1, a2 = node(ids, "a1"), node(ids, "a2")
    base = "MATCH (a:A) WITH a, {q: a} AS m ORDER BY a.n DETACH DELETE a "
    for tail, expected in [
        ("RETURN m.q AS x", [{"x": a1}, {"x": a2}]),
        ("RETURN {q: a}.q AS x, {q: a}.q IS NULL AS n", [{"x": a1, "n": False}, {"x": a2, "n": False}]),
        ("WITH m.q AS x RETURN x", [{"x": a1}, {"x": a2}]),
        ("RETURN head(collect(m.q)) AS x", [{"x": a1}]),
        ("RETURN collect(m.q) AS x", [{"x": [a1, a2]}]),
        ("RETURN collect({q: [m.q]}) AS x", [{"x": [{"q": [a1]}, {"q": [a2]}]}]),
        ("RETURN min(m.q) AS x", [{"x": a1}]),
        ("RETURN m.q AS x LIMIT 1", [{"x": a1}]),
        ("RETURN DISTINCT m.q AS x", [{"x": a1}, {"x": a2}]),
        ("WITH m UNWIND [m] AS x RETURN x.q AS x", [{"x": a1}, {"x": a2}]),
        ("RETURN count(m.q) AS c, size(collect(m)) AS s", [{"c": 2, "s": 2}]),
        ("RETURN m.q AS x, 1 AS one", [{"x": a1, "one": 1}, {"x": a2, "one": 1}]),
    ]:
        rows, graph = answers(SEED, base + tail)
        assert rows[0] == expected, tail
        assert len(graph) == 2, tail  # b1 and b2 are left


def test_merge_run_twice_returns_what_it_made_and_deleted():
    def without_ids(value):
        return {k: v for k, v in value.items() if k not in ("id", "startId", "endId")}

    runs, graph = answers(SEED, "MERGE (t:T {n: 1}) WITH t, {q: [t]} AS m DELETE t RETURN m.q[0] AS x",
                          times=2)
    assert [[without_ids(row["x"]) for row in rows] for rows in runs] == [
        [{"kind": "node", "labels": ["T"], "properties": {"n": 1}}]] * 2
    assert len(graph) == 6  # the seed alone
    runs, graph = answers(SEED, "MERGE (a:M)-[r:LINK {w: 3}]->(b:M) WITH r, {q: r} AS m DELETE r "
                          "RETURN type(r) AS t, r:LINK AS l, m.q AS q", times=2)
    for rows in runs:
        assert [(row["t"], row["l"], without_ids(row["q"])) for row in rows] == [
            ("LINK", True, {"kind": "relationship", "properties": {"w": 3}, "type": "LINK"})]
    assert relationship_types(graph) == ["R", "S"]
    assert node_properties(graph).count({}) == 4  # a pair of :M made by each run


# (statement after the DELETE of relationship r, the value of v per deleted
# relationship, by its start node)
TYPES = {
    "type": ("RETURN type(r) AS v", lambda t: t),
    "renamed": ("WITH r AS q RETURN type(q) AS v", lambda t: t),
    "in a list": ("RETURN [x IN [r] | type(x)] AS v", lambda t: [t]),
    "through a map": ("RETURN type({q: r}.q) AS v", lambda t: t),
    "compared": ("RETURN type(r) = 'R' AS v", lambda t: t == "R"),
    "joined": ("RETURN type(r) + '!' AS v", lambda t: t + "!"),
    "CASE": ("RETURN CASE type(r) WHEN 'R' THEN 1 ELSE 2 END AS v", lambda t: 1 if t == "R" else 2),
    "label test": ("RETURN r:R AS v", lambda t: t == "R"),
    "either type": ("RETURN r:R|S AS v", lambda t: True),
    "both types": ("RETURN r:R:S AS v", lambda t: False),
    "negated": ("RETURN NOT r:S AS v", lambda t: t != "S"),
    "in WHERE": ("WITH r WHERE type(r) = 'S' RETURN type(r) AS v", lambda t: t if t == "S" else None),
    "label test in WHERE": ("WITH r WHERE r:R RETURN type(r) AS v", lambda t: t if t == "R" else None),
    "ordered": ("RETURN type(r) AS v ORDER BY type(r) DESC", lambda t: t),
}


@pytest.mark.parametrize("delete", ["DELETE r", "DETACH DELETE a", "DETACH DELETE b"])
@pytest.mark.parametrize("tail, value", TYPES.values(), ids=TYPES.keys())
def test_the_type_of_a_deleted_relationship_answers(delete, tail, value):
    rows, graph = answers(SEED, f"MATCH (a:A)-[r]->(b) {delete} {tail}")
    expected = [value(t) for t in ("R", "S")]
    assert sorted(map(repr, (row["v"] for row in rows[0]))) == sorted(
        repr(v) for v in expected if v is not None)
    assert relationship_types(graph) == []


def test_the_type_answers_through_other_forms():
    rows, graph = answers(SEED, "MATCH ()-[r]->() FOREACH (x IN [r] | DELETE x) RETURN type(r) AS t")
    assert sorted(r["t"] for r in rows[0]) == ["R", "S"]
    rows, _ = answers(SEED, "MATCH ()-[r]->() CALL { WITH r DELETE r } RETURN type(r) AS t")
    assert sorted(r["t"] for r in rows[0]) == ["R", "S"]
    rows, _ = answers(SEED, "MATCH ()-[r]->() DELETE r RETURN type(head(collect(r))) IN ['R', 'S'] AS t")
    assert rows[0] == [{"t": True}]
    # Written into the graph.
    rows, graph = answers(SEED, "MATCH ()-[r]->() DELETE r CREATE (:T {t: type(r)})")
    assert [entry for entry in graph if entry.get("l") == ["T"]] == [
        {"l": ["T"], "p": {"t": "R"}}, {"l": ["T"], "p": {"t": "S"}}]


# Contents of a deleted relationship stay refused.
@pytest.mark.parametrize("tail, what, keep", [
    ("RETURN r.w AS w", "property `w`", "r.w AS w"),
    ("RETURN properties(r) AS p", "the properties", "properties(r) AS properties"),
    ("RETURN keys(r) AS k", "the property keys", "keys(r) AS keys"),
])
def test_the_contents_of_a_deleted_relationship_stay_refused(tail, what, keep):
    refused(SEED, f"MATCH (a:A)-[r]->(b) DELETE r {tail}",
            f"ZELK_VALIDATION: cannot read {what} of relationship `r`: it was deleted earlier in the "
            f"statement; read the value before the DELETE, e.g. `WITH r, {keep}`")


def written(what, kind, var):
    return (f"ZELK_VALIDATION: cannot {what} {kind} `{var}`: it was deleted earlier in the statement; "
            "make the change before the DELETE")


def unnamed(what, kind):
    return (f"ZELK_VALIDATION: cannot {what} a {kind} deleted earlier in the statement; make the "
            "change before the DELETE")


# (statement, parameters, error): nodes :A a1 and a2, relationships r.
WRITES = {
    "SET a property": ("MATCH (a:A) DETACH DELETE a SET a.x = 1 RETURN a", None,
                       written("set property `x` of", "node", "a")),
    "SET a property to null": ("MATCH (a:A) DETACH DELETE a SET a.k = null", None,
                               written("set property `k` of", "node", "a")),
    "SET a property from a parameter": ("MATCH (a:A) DETACH DELETE a SET a.x = $v", {"v": [1]},
                                        written("set property `x` of", "node", "a")),
    "SET a map": ("MATCH (a:A) DETACH DELETE a SET a = {x: 1}", None,
                  written("set the properties of", "node", "a")),
    "SET an empty map": ("MATCH (a:A) DETACH DELETE a SET a = {}", None,
                         written("set the properties of", "node", "a")),
    "SET += a parameter": ("MATCH (a:A) DETACH DELETE a SET a += $m", {"m": {"x": 1}},
                           written("set the properties of", "node", "a")),
    "SET a label": ("MATCH (a:A) DETACH DELETE a SET a:L", None, written("add labels to", "node", "a")),
    "REMOVE a label": ("MATCH (a:A) DETACH DELETE a REMOVE a:A", None,
                       written("remove labels from", "node", "a")),
    "REMOVE a property": ("MATCH (a:A) DETACH DELETE a REMOVE a.k", None,
                          written("remove property `k` of", "node", "a")),
    "REMOVE a missing property": ("MATCH (a:A) DETACH DELETE a REMOVE a.missing", None,
                                  written("remove property `missing` of", "node", "a")),
    "renamed by WITH": ("MATCH (a:A) DETACH DELETE a WITH a AS c SET c.x = 1", None,
                        written("set property `x` of", "node", "c")),
    "through a map": ("MATCH (a:A) WITH a, {q: a} AS m DETACH DELETE a SET m.q.x = 1", None,
                      unnamed("set property `x` of", "node")),
    "REMOVE through a map": ("MATCH (a:A) WITH a, {q: a} AS m DETACH DELETE a REMOVE m.q.k", None,
                             unnamed("remove property `k` of", "node")),
    "deleted in another row": (
        "MATCH (a:A), (b:A) WHERE a <> b DETACH DELETE a SET b.x = 1", None,
        written("set property `x` of", "node", "b")),
    "in a FOREACH body": ("MATCH (a:A) FOREACH (x IN [1] | DETACH DELETE a SET a.x = x)", None,
                          written("set property `x` of", "node", "a")),
    "after a CALL that deleted": ("MATCH (a:A) CALL { WITH a DETACH DELETE a } SET a:L", None,
                                  written("add labels to", "node", "a")),
    "ON MATCH of a bare MERGE": ("MATCH (a:A) DETACH DELETE a MERGE (a) ON MATCH SET a.x = 1", None,
                                 written("set property `x` of", "node", "a")),
    "made by MERGE": ("MERGE (t:T {n: 1}) WITH t DELETE t SET t.x = 1", None,
                      written("set property `x` of", "node", "t")),
    "relationship property": ("MATCH ()-[r]->() DELETE r SET r.w = 5", None,
                              written("set property `w` of", "relationship", "r")),
    "relationship by its node": ("MATCH (a)-[r]->() DETACH DELETE a SET r.w = 5", None,
                                 written("set property `w` of", "relationship", "r")),
    "relationship map": ("MATCH ()-[r]->() DELETE r SET r += {w: 5}", None,
                         written("set the properties of", "relationship", "r")),
    "relationship REMOVE": ("MATCH ()-[r]->() DELETE r REMOVE r.w", None,
                            written("remove property `w` of", "relationship", "r")),
}


@pytest.mark.parametrize("case", WRITES.values(), ids=WRITES.keys())
def test_a_write_to_a_deleted_entity_is_refused_and_changes_nothing(case):
    query, params, message = case
    refused(SEED, query, message, params)


# (statement, its rows, how many nodes and relationships are left, the
# properties of the nodes left)
WRITE_NEIGHBOURS = {
    "the other node of the row": (
        "MATCH (a:A {n: 'a1'}), (b:A {n: 'a2'}) DETACH DELETE a SET b.x = 1 RETURN b.x AS x",
        [{"x": 1}], [{"n": "a2", "k": 2, "x": 1}, {"n": "b1"}, {"n": "b2"}]),
    "set before the delete": (
        "MATCH (a:A) SET a.x = 1 DETACH DELETE a RETURN count(*) AS c", [{"c": 2}],
        [{"n": "b1"}, {"n": "b2"}]),
    "set and carried before the delete": (
        "MATCH (a:A) SET a.x = a.k WITH a, a.x AS x DETACH DELETE a RETURN x ORDER BY x",
        [{"x": 1}, {"x": 2}], [{"n": "b1"}, {"n": "b2"}]),
    "through a map, not deleted": (
        "MATCH (a:A) WITH a, {q: a} AS m SET m.q.x = a.k RETURN a.x AS x", [{"x": 1}, {"x": 2}],
        [{"n": "a1", "k": 1, "x": 1}, {"n": "a2", "k": 2, "x": 2}, {"n": "b1"}, {"n": "b2"}]),
    "a node made after the delete": (
        "MATCH (a:A) DETACH DELETE a CREATE (c:C) SET c.k = a IS NOT NULL RETURN c.k AS k",
        [{"k": True}] * 2, [{"n": "b1"}, {"n": "b2"}, {"k": True}, {"k": True}]),
    "the end of a deleted relationship": (
        "MATCH (a:A)-[r]->(b) DELETE r SET b.x = type(r) RETURN b.n AS n, b.x AS x",
        [{"n": "b1", "x": "R"}, {"n": "b2", "x": "S"}],
        [{"n": "a1", "k": 1}, {"n": "a2", "k": 2}, {"n": "b1", "x": "R"}, {"n": "b2", "x": "S"}]),
    "REMOVE on what is left": (
        "MATCH (a:A)-[r]->(b) DELETE r REMOVE a.k, b:B RETURN a.n AS n",
        [{"n": "a1"}, {"n": "a2"}], [{"n": "a1"}, {"n": "a2"}, {"n": "b1"}, {"n": "b2"}]),
    "SET in a FOREACH before its DELETE": (
        "MATCH (a:A) FOREACH (x IN [1] | SET a.x = x DETACH DELETE a) RETURN count(*) AS c",
        [{"c": 2}], [{"n": "b1"}, {"n": "b2"}]),
}


@pytest.mark.parametrize("case", WRITE_NEIGHBOURS.values(), ids=WRITE_NEIGHBOURS.keys())
def test_writes_beside_a_delete_keep_answering(case):
    query, rows, props = case
    got, graph = answers(SEED, query)
    assert sorted(got[0], key=repr) == sorted(rows, key=repr)
    assert node_properties(graph) == sorted(props, key=repr), query


def test_a_deeply_nested_route_keeps_the_entity_also_on_a_small_stack(ids):
    """The judgement of what a result may hold walks the expression without
    deep recursion: a deep nesting on the main thread, and on a 256 KiB
    thread the nesting its parser takes."""
    import threading

    expected = node(ids, "a1")
    out = {}

    def run(depth, key):
        rows, _ = answers(SEED, "MATCH (e:A {n: 'a1'}) DETACH DELETE e RETURN " + "{q: " * depth + "[e]" +
                          "}" * depth + " AS v")
        value = rows[0][0]["v"]
        for _ in range(depth):
            value = value["q"]
        out[key] = value

    run(800, "main")
    threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=run, args=(100, "small"))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(0)
    assert out == {"main": [expected], "small": [expected]}
