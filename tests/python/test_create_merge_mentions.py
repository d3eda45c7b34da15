"""A variable mentioned again inside one CREATE (across its parts) or one
MERGE pattern is bound by its first mention: labels or properties written
on a later mention are refused, as for a variable bound before the clause.
CREATE makes every relationship it names, so a relationship variable bound
before it, or by an earlier mention in it, is refused bare or not; MERGE
refuses one relationship written for two steps of its pattern. Every
refusal changes nothing; the bare forms keep answering (MERGE run twice
matches what the first run made). Every statement on execute, stream, a
transaction and a logged database, the graphs left built here."""

from __future__ import annotations

import pytest

from test_merge_bound_variables import created_node, node as merged_node, rel as merge_rel
from write_roads import answers, node_properties, refused, relationship_types

SEED = ["CREATE (:P {id: 1})-[:K {w: 1}]->(:P {id: 2}), (:P {id: 3})"]
SEED_NODES = [{"id": 1}, {"id": 2}, {"id": 3}]


def repeated(name):
    return (f"ZELK_SEMANTIC: MERGE can't use relationship `{name}` for two steps of one pattern: a "
            "relationship is one step; give each step a variable of its own")


def create_rel(name):
    return (f"ZELK_SEMANTIC: CREATE can't make relationship `{name}`, which is already bound: it makes "
            f"only new relationships; give a new one a variable of its own, or change `{name}` with SET")


# (statement, parameters, error)
REFUSED = {
    "CREATE: labels and properties in a second part": (
        "CREATE (n:Foo {a: 1})-[:T1]->(), (n:Bar {b: 2})-[:T2]->()", None, created_node("n")),
    "CREATE: labels at the end of the chain": ("CREATE (n:Foo)-[:T]->(n:Bar)", None,
                                               created_node("n")),
    "CREATE: the same labels again": ("CREATE (n:Foo)-[:T]->(n:Foo)", None, created_node("n")),
    "CREATE: properties on the second": ("CREATE (n), (n {a: 1})", None, created_node("n")),
    "CREATE: a parameter map on the second": ("CREATE (n {a: 1}), (n $p)", {"p": {"b": 2}},
                                              created_node("n")),
    "CREATE: a node first met inside a chain": ("CREATE (a)-[:R]->(b), (b:X)", None,
                                                created_node("b")),
    "CREATE: back to the head": ("CREATE (a)-[:R]->(b)-[:S]->(a:Y)", None, created_node("a")),
    "CREATE: after UNWIND": ("UNWIND [1, 2] AS i CREATE (n {i: i}), (n:L)", None,
                             created_node("n")),
    "CREATE: in a FOREACH body": ("FOREACH (i IN [1] | CREATE (n), (n:L))", None,
                                  created_node("n")),
    "CREATE: beside a bound node": ("MATCH (x:P {id: 3}) CREATE (n)-[:R]->(x), (n:L)", None,
                                    created_node("n")),
    "MERGE: labels and properties on the second": (
        "MERGE (a:X {k: 1})-[:R]->(a:Y {j: 2})", None, merged_node("a")),
    "MERGE: properties on the second": ("MERGE (a)-[:R]->(a {j: 2})", None, merged_node("a")),
    "MERGE: the same labels again": ("MERGE (a:X)-[:R]->(b)-[:R]->(a:X)", None, merged_node("a")),
    "MERGE: a parameter map on the second": ("MERGE (a:X)-[:R]->(a $p)", {"p": {"j": 2}},
                                             merged_node("a")),
    "MERGE: a relationship's type again": ("MERGE (a:X)-[r:R]->(b)-[r:R]->(c)", None,
                                           repeated("r")),
    "MERGE: a relationship again, bare": ("MERGE (a:X)-[r:R]->(b)-[r]->(c)", None, repeated("r")),
    "MERGE: a bound relationship again": (
        "MATCH (a:P)-[r:K]->(b) MERGE (a)-[r]->(b)<-[r]-(c)", None, repeated("r")),
    "MERGE: a bound relationship with a type": (
        "MATCH (a:P)-[r:K]->(b) MERGE (a)-[r:K]->(b)", None, merge_rel("r")),
    "CREATE: a bound relationship with properties": (
        "MATCH (a:P)-[r:K]->(b) CREATE (a)-[r {w: 9}]->(b) RETURN r.w AS w", None,
        create_rel("r")),
    "CREATE: a bound relationship with another type": (
        "MATCH (a:P)-[r:K]->(b) CREATE (a)-[r:S]->(b)", None, create_rel("r")),
    "CREATE: a bound relationship between new nodes": ("MATCH ()-[r]->() CREATE ()-[r:U]->()", None,
                                                       create_rel("r")),
    "CREATE: a bare bound relationship": ("MATCH (a)-[r:K]->(b) CREATE (a)-[r]->(b)", None,
                                          create_rel("r")),
    "CREATE: a relationship renamed by WITH": (
        "MATCH ()-[r:K]->() WITH r AS q CREATE ()-[q:U]->()", None, create_rel("q")),
    "CREATE: a relationship from UNWIND": (
        "MATCH ()-[r:K]->() WITH collect(r) AS l UNWIND l AS r CREATE ()-[r:U]->()", None,
        create_rel("r")),
    "CREATE: a relationship with a parameter map": (
        "MATCH ()-[r:K]->() CREATE ()-[r:U $m]->()", {"m": {"w": 2}}, create_rel("r")),
    "CREATE: a variable holding a value": ("WITH 1 AS r CREATE ()-[r:U]->()", None,
                                           create_rel("r")),
    "CREATE: made by an earlier CREATE": ("CREATE ()-[r:U]->() CREATE ()-[r:U]->()", None,
                                          create_rel("r")),
    "CREATE: twice in one CREATE": ("CREATE ()-[r:U]->(), ()-[r:U]->()", None, create_rel("r")),
    "CREATE: twice in one chain": ("CREATE (a)-[r:U]->(b)-[r:U]->(c)", None, create_rel("r")),
    "CREATE: in a FOREACH body, relationship": (
        "MATCH ()-[r:K]->() FOREACH (x IN [1] | CREATE ()-[r:U]->())", None, create_rel("r")),
}


@pytest.mark.parametrize("case", REFUSED.values(), ids=REFUSED.keys())
def test_a_later_mention_with_labels_or_a_bound_relationship_is_refused(case):
    query, params, message = case
    refused(SEED, query, message, params)


# (statement, parameters, how often it runs, the rows of each run, the
# properties of every node and the types of every relationship left)
ANSWERED = {
    "CREATE: a bare second mention": (
        "CREATE (n:Foo {a: 1})-[:T1]->(), (n)-[:T2]->() RETURN labels(n) AS l, n.a AS a", None, 1,
        [[{"l": ["Foo"], "a": 1}]], SEED_NODES + [{"a": 1}, {}, {}], ["K", "T1", "T2"]),
    "CREATE: a self loop": (
        "CREATE (a:A {v: 1})-[:R]->(a) RETURN labels(a) AS l", None, 1, [[{"l": ["A"]}]],
        SEED_NODES + [{"v": 1}], ["K", "R"]),
    "CREATE: nodes joined in later parts": (
        "CREATE (a:A), (b:B), (a)-[:R]->(b), (b)-[:S]->(a) RETURN count(*) AS c", None, 1,
        [[{"c": 1}]], SEED_NODES + [{}, {}], ["K", "R", "S"]),
    "CREATE: a bound node written bare": (
        "MATCH (x:P {id: 3}) CREATE (x)-[:R]->(y:Q {v: x.id}) RETURN y.v AS v", None, 1,
        [[{"v": 3}]], SEED_NODES + [{"v": 3}], ["K", "R"]),
    "CREATE: a node bound by an earlier CREATE, bare": (
        "CREATE (a:A) WITH a CREATE (a)-[:R]->(:B {p: $p}) RETURN count(*) AS c", {"p": 5}, 1,
        [[{"c": 1}]], SEED_NODES + [{}, {"p": 5}], ["K", "R"]),
    "CREATE: a loop per row": (
        "UNWIND [1, 2] AS i CREATE (n:N {i: i})-[:R]->(n) RETURN n.i AS i", None, 1,
        [[{"i": 1}, {"i": 2}]], SEED_NODES + [{"i": 1}, {"i": 2}], ["K", "R", "R"]),
    "CREATE: a new relationship beside a bound one": (
        "MATCH (a:P)-[r:K]->(b) CREATE (a)-[s:K {w: r.w + 1}]->(b) RETURN s.w AS w", None, 1,
        [[{"w": 2}]], SEED_NODES, ["K", "K"]),
    "SET on the bound relationship": (
        "MATCH (a:P)-[r:K]->(b) SET r.w = 9 RETURN r.w AS w", None, 1, [[{"w": 9}]], SEED_NODES,
        ["K"]),
    "CREATE: a name the WITH dropped": (
        "MATCH ()-[r:K]->() WITH count(r) AS c CREATE ()-[r:U {c: c}]->() RETURN r.c AS c", None, 1,
        [[{"c": 1}]], SEED_NODES + [{}, {}], ["K", "U"]),
    "CREATE: two relationships of their own": (
        "CREATE (a)-[r:U]->(b) CREATE (b)-[s:U]->(a) RETURN type(r) AS r, type(s) AS s", None, 1,
        [[{"r": "U", "s": "U"}]], SEED_NODES + [{}, {}], ["K", "U", "U"]),
    "MERGE twice: a loop": (
        "MERGE (a:X {k: 1})-[:R]->(a) RETURN a.k AS k", None, 2, [[{"k": 1}], [{"k": 1}]],
        SEED_NODES + [{"k": 1}], ["K", "R"]),
    "MERGE twice: a chain back to its head": (
        "MERGE (a:X {k: 1})-[:R]->(b:Y)-[:S]->(a) RETURN count(*) AS c", None, 2,
        [[{"c": 1}], [{"c": 1}]], SEED_NODES + [{"k": 1}, {}], ["K", "R", "S"]),
    "MERGE twice: two nodes": (
        "MERGE (a:X {k: 1})-[:R]->(b:Y {j: 2}) RETURN a.k AS k, b.j AS j", None, 2,
        [[{"k": 1, "j": 2}], [{"k": 1, "j": 2}]], SEED_NODES + [{"k": 1}, {"j": 2}], ["K", "R"]),
    "MERGE twice: bound ends matched": (
        "MATCH (a:P {id: 1}), (b:P {id: 2}) MERGE (a)-[k:K]->(b) RETURN k.w AS w", None, 2,
        [[{"w": 1}], [{"w": 1}]], SEED_NODES, ["K"]),
    "MERGE twice: bound ends created once": (
        "MATCH (a:P {id: 3}), (b:P {id: 1}) MERGE (a)-[k:K {w: $w}]->(b) RETURN k.w AS w", {"w": 5},
        2, [[{"w": 5}], [{"w": 5}]], SEED_NODES, ["K", "K"]),
    "MERGE twice: a bound relationship written bare": (
        "MATCH (a:P {id: 1})-[r:K]->(b) MERGE (a)-[r]->(b)-[:S]->(c:New) RETURN r.w AS w", None, 2,
        [[{"w": 1}], [{"w": 1}]], SEED_NODES + [{}], ["K", "S"]),
}


@pytest.mark.parametrize("case", ANSWERED.values(), ids=ANSWERED.keys())
def test_bare_mentions_and_new_relationships_keep_answering(case):
    query, params, times, rows, props, types = case
    runs, graph = answers(SEED, query, params, times)
    assert [sorted(r, key=repr) for r in runs] == [sorted(r, key=repr) for r in rows], query
    assert node_properties(graph) == sorted(props, key=repr), query
    assert relationship_types(graph) == sorted(types), query
