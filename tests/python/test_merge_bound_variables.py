"""MERGE takes a variable bound before it as it is, and so does CREATE for a
node: labels, a relationship type (MERGE) or properties written on one (a map
or a parameter) are refused at analysis, naming the variable and pointing at SET, whatever bound it (MATCH,
WITH, UNWIND, CREATE, FOREACH), and the statement writes nothing. CREATE
refuses a bound relationship variable outright. A bound variable written
bare, and a variable the pattern itself binds earlier written bare again,
keep answering. Every statement runs on execute, stream and
a transaction (and the answered ones on an indexed copy of the graph)."""

from __future__ import annotations

import pytest

from test_merge_matches import check_answers, check_refused
from zelk_python._native import Database

SEED = "CREATE (:P {id: 1})-[:K {w: 1}]->(:P {id: 2}), (:P {id: 3})"


def seeded(indexed=False):
    db = Database()
    if indexed:
        db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    db.execute(SEED)
    return db


def node(name):
    return (f"ZELK_SEMANTIC: MERGE can't put labels or properties on `{name}`, which is already "
            f"bound: write `({name})` and add them with SET")


def created_node(name):
    return (f"ZELK_SEMANTIC: CREATE can't put labels or properties on `{name}`, which is already "
            f"bound: write `({name})` and add them with SET")


def rel(name):
    return (f"ZELK_SEMANTIC: MERGE can't put a type or properties on `{name}`, which is already "
            f"bound: write `[{name}]` and set properties with SET")


# (statement, parameters, error)
REFUSED = {
    "properties on the head": (
        "MATCH (a:P {id: 1}) MERGE (a {id: 99})-[:K]->(b:P {id: 2})", None, node("a")),
    "label on a single node": ("MATCH (a:P {id: 3}) MERGE (a:Q) RETURN a", None, node("a")),
    "label on the last node": (
        "MATCH (a:P {id: 1}), (b:P {id: 2}) MERGE (a)-[:K]->(b:Z)", None, node("b")),
    "label and properties": ("MATCH (a:P {id: 3}) MERGE (a:P {id: 3})", None, node("a")),
    "parameter map": ("MATCH (a:P {id: 3}) MERGE (a $props)", {"props": {"id": 3}}, node("a")),
    "node in the middle": (
        "MATCH (a:P {id: 2}) MERGE (:N)-[:K]->(a {v: 1})-[:K]->(:N)", None, node("a")),
    "bound by WITH": ("MATCH (a:P) WITH a MERGE (a:Q)", None, node("a")),
    "renamed by WITH": ("MATCH (a:P) WITH a AS c MERGE (c {v: 1})-[:K]->(:N)", None, node("c")),
    "bound by UNWIND": ("MATCH (a:P) WITH collect(a) AS l UNWIND l AS x MERGE (x:Q)", None,
                        node("x")),
    "bound by UNWIND of values": ("UNWIND [1, 2] AS x MERGE (x {id: 1})", None, node("x")),
    "bound by CREATE": ("CREATE (a:New {id: 7}) MERGE (a:Q)", None, node("a")),
    "bound by CREATE, properties": ("CREATE (a:New) MERGE (a {id: 7})-[:K]->(:N)", None,
                                    node("a")),
    "in a FOREACH body": ("MATCH (a:P) FOREACH (x IN [1] | MERGE (a {v: x}))", None, node("a")),
    "bound in a FOREACH body": ("FOREACH (x IN [1] | CREATE (n:New) MERGE (n:Q))", None,
                                node("n")),
    "with a path variable": ("MATCH (a:P {id: 3}) MERGE p = (a:Q)-[:K]->(:N)", None, node("a")),
    "before ON CREATE SET": (
        "MATCH (a:P {id: 3}) MERGE (a:Q) ON CREATE SET a.c = 1 ON MATCH SET a.m = 1", None,
        node("a")),
    "relationship type": ("MATCH ()-[r]->() MERGE (x)-[r:K]->(y)", None, rel("r")),
    "relationship properties": ("MATCH ()-[r:K]->() MERGE (x)-[r {w: 1}]->(y)", None, rel("r")),
    "relationship parameter": ("MATCH ()-[r:K]->() MERGE (x)<-[r $m]-(y)", {"m": {"w": 1}},
                               rel("r")),
    "relationship bound by WITH": (
        "MATCH (a)-[r:K]->(b) WITH a, r, b MERGE (a)-[r:K {w: 1}]->(b)", None, rel("r")),
    "relationship before a node": (
        "MATCH (a:P {id: 1})-[r:K]->(b) MERGE (a)-[r:K]->(b:Z)", None, rel("r")),
    "CREATE: label": ("MATCH (a:P {id: 3}) CREATE (a:Q) RETURN a", None, created_node("a")),
    "CREATE: properties": ("MATCH (a:P {id: 3}) CREATE (a {v: 1})", None, created_node("a")),
    "CREATE: parameter map": ("MATCH (a:P {id: 3}) CREATE (a $props)", {"props": {"v": 1}},
                              created_node("a")),
    "CREATE: end of a chain": ("MATCH (a:P {id: 3}) CREATE (:N)-[:K]->(a:Q)", None,
                               created_node("a")),
    "CREATE: second part": ("MATCH (a:P {id: 3}) CREATE (:N), (a:Q)", None, created_node("a")),
    "CREATE: bound by WITH": ("MATCH (a:P) WITH a AS c CREATE (c:Q)", None, created_node("c")),
    "CREATE: bound by UNWIND": ("UNWIND [1] AS x CREATE (x {v: 1})", None, created_node("x")),
    "CREATE: bound by an earlier CREATE": ("CREATE (a:New) CREATE (a:Q)", None,
                                           created_node("a")),
    "CREATE: in a FOREACH body": ("MATCH (a:P) FOREACH (x IN [1] | CREATE (a {v: x}))", None,
                                  created_node("a")),
    # A later mention in the clause is bound by the first; CREATE makes
    # every relationship it names.
    "CREATE: one variable, two label sets in its own pattern": (
        "CREATE (a:A)-[:R]->(a:B) RETURN labels(a) AS l", None, created_node("a")),
    "CREATE: bound relationship between other nodes": (
        "MATCH (x:P {id: 3}), (:P {id: 1})-[r:K]->(:P {id: 2}) CREATE (x)-[r:K {w: 9}]->(x) "
        "RETURN r.w AS w", None,
        "ZELK_SEMANTIC: CREATE can't make relationship `r`, which is already bound: it makes only "
        "new relationships; give a new one a variable of its own, or change `r` with SET"),
}


@pytest.mark.parametrize("case", REFUSED.values(), ids=REFUSED.keys())
def test_labels_or_properties_on_a_bound_variable_are_refused_and_write_nothing(case):
    query, params, message = case
    db = seeded()
    # A write earlier in the transaction goes with the refused statement.
    check_refused(db, query, params, message, before_it="CREATE (:Before)")
    db.close()


# (statement, its rows, a query read after it and its rows)
ANSWERED = {
    "bare head matches": (
        "MATCH (a:P {id: 1}) MERGE (a)-[:K]->(b:P {id: 2}) RETURN b.id AS b", [{"b": 2}],
        ("MATCH (n) RETURN count(n) AS n", [{"n": 3}])),
    "bare single node": ("MATCH (a:P {id: 3}) MERGE (a) RETURN a.id AS a", [{"a": 3}], None),
    "bare single node, path": (
        "MATCH (a:P {id: 3}) MERGE p = (a) RETURN length(p) AS l", [{"l": 0}], None),
    "both ends bare, matched": (
        "MATCH (a:P {id: 1}), (b:P {id: 2}) MERGE (a)-[k:K]->(b) RETURN k.w AS w", [{"w": 1}],
        ("MATCH ()-[k:K]->() RETURN count(k) AS n", [{"n": 1}])),
    "both ends bare, created": (
        "MATCH (a:P {id: 3}), (b:P {id: 2}) MERGE (a)-[k:K {w: 3}]->(b) RETURN k.w AS w",
        [{"w": 3}], ("MATCH ()-[k:K]->() RETURN count(k) AS n", [{"n": 2}])),
    "the SET road": (
        "MATCH (a:P {id: 3}) MERGE (a) ON MATCH SET a:Q, a.v = 99 "
        "RETURN labels(a) AS l, a.v AS v", [{"l": ["P", "Q"], "v": 99}], None),
    "new node beside a bound one": (
        "MATCH (a:P {id: 3}) MERGE (a)-[:K]->(c:P {id: 4}) RETURN c.id AS c", [{"c": 4}],
        ("MATCH (:P {id: 3})-[:K]->(c) RETURN c.id AS c", [{"c": 4}])),
    "bound by WITH, bare": (
        "MATCH (a:P {id: 1}) WITH a MERGE (a)-[:K]->(b) RETURN b.id AS b", [{"b": 2}], None),
    "bound by UNWIND, bare": (
        "MATCH (a:P) WITH collect(a) AS l UNWIND l AS x MERGE (x)-[:L]->(:M) "
        "RETURN count(*) AS c", [{"c": 3}], ("MATCH (:M) RETURN count(*) AS n", [{"n": 3}])),
    "bound by CREATE, bare": (
        "CREATE (a:New) MERGE (a)-[:K]->(b:D {v: 1}) RETURN labels(b) AS l", [{"l": ["D"]}],
        ("MATCH (:New)-[:K]->(d:D) RETURN d.v AS v", [{"v": 1}])),
    "bare relationship": (
        "MATCH ()-[r:K]->() MERGE (x)-[r]->(y) RETURN x.id AS x, y.id AS y",
        [{"x": 1, "y": 2}], ("MATCH ()-[k]->() RETURN count(k) AS n", [{"n": 1}])),
    "bound earlier in the pattern": (
        "MERGE (a:X)-[:R]->(a) RETURN count(*) AS c", [{"c": 1}],
        ("MATCH (x:X)-[:R]->(x) RETURN count(*) AS n", [{"n": 1}])),
    "a name the WITH dropped": (
        "MATCH (a:P {id: 1}) WITH a.id + 10 AS id MERGE (a:P {id: id}) RETURN a.id AS a",
        [{"a": 11}], ("MATCH (n:P) RETURN count(n) AS n", [{"n": 4}])),
    "bound variable in a property map": (
        "MATCH (a:P {id: 3}) MERGE (a)-[:K]->(c:C {id: a.id}) RETURN c.id AS c", [{"c": 3}],
        None),
    "CREATE: bare bound node": (
        "MATCH (a:P {id: 3}) CREATE (a)-[:K]->(c:C {id: a.id}) RETURN c.id AS c", [{"c": 3}],
        ("MATCH (:P {id: 3})-[:K]->(c:C) RETURN count(c) AS n", [{"n": 1}])),
    "in a FOREACH body, bare": (
        "MATCH (a:P {id: 3}) FOREACH (x IN [1, 2] | MERGE (a)-[:F]->(:G {x: x}))", [],
        ("MATCH (:P {id: 3})-[:F]->(g) RETURN count(g) AS n", [{"n": 2}])),
}


@pytest.mark.parametrize("case", ANSWERED.values(), ids=ANSWERED.keys())
def test_a_bare_bound_variable_keeps_answering(case):
    check_answers(case, seed=seeded)


def merged_bound(name):
    return (f"ZELK_VALIDATION: MERGE can't create relationship `{name}`, which was bound before it: "
            f"the pattern found no match and `{name}` doesn't join its nodes as written, so nothing "
            f"was written; give the relationship to create a new variable, or find `{name}` with "
            "MATCH")


# A bare relationship bound before MERGE, where the pattern finds no match:
# MERGE would have to make that relationship anew. (statement, variable)
RUN_TIME_REFUSED = {
    "new ends": ("MATCH ()-[r:K]->() MERGE (x:New)-[r]->(y)", "r"),
    "new ends, returned": ("MATCH ()-[r:K]->() MERGE (x:New)-[r]->(y) RETURN r", "r"),
    "another bound start": ("MATCH (a:P {id: 3}), ()-[r:K]->() MERGE (a)-[r]->(c)", "r"),
    "turned around": ("MATCH (a)-[r:K]->(b) MERGE (b)-[r]->(:P {id: 1})", "r"),
    "one end new": ("MATCH (a)-[r:K]->(b) MERGE (a)-[r]->(:New)", "r"),
    "second step": ("MATCH (a:P {id: 3}), ()-[r:K]->() MERGE (a)-[:L]->(b:M)-[r]->(c)", "r"),
    "renamed by WITH": ("MATCH ()-[r:K]->() WITH r AS s MERGE (:New)-[s]->(:New)", "s"),
    "deleted before": ("MATCH (a)-[r:K]->(b) DELETE r MERGE (a)-[r]->(c)", "r"),
    "in a FOREACH body": ("MATCH ()-[r:K]->() FOREACH (i IN [1] | MERGE (:New)-[r]->(:New))",
                          "r"),
    "with a path variable": ("MATCH ()-[r:K]->() MERGE p = (:New)-[r]->(:New) RETURN p", "r"),
}


@pytest.mark.parametrize("case", RUN_TIME_REFUSED.values(), ids=RUN_TIME_REFUSED.keys())
def test_merge_refuses_to_make_a_relationship_bound_before_it(case):
    query, name = case
    db = seeded()
    check_refused(db, query, None, merged_bound(name), before_it="CREATE (:Before)")
    db.close()


# The bound relationship joins the nodes as written: matched or reused.
BOUND_RELATIONSHIP_ANSWERED = {
    "matched": ("MATCH (a)-[r:K]->(b) MERGE (a)-[r]->(b) RETURN r.w AS w", [{"w": 1}],
                ("MATCH ()-[k]->() RETURN count(k) AS n", [{"n": 1}])),
    "matched undirected": ("MATCH (a)-[r:K]->(b) MERGE (b)-[r]-(a) RETURN r.w AS w", [{"w": 1}],
                           ("MATCH ()-[k]->() RETURN count(k) AS n", [{"n": 1}])),
    "reused beside a new step": (
        "MATCH (a)-[r:K]->(b) MERGE (a)-[r]->(b)-[:S]->(c:New) RETURN r.w AS w", [{"w": 1}],
        ("MATCH (:P {id: 1})-[:K]->(:P {id: 2})-[:S]->(c:New) RETURN count(c) AS n",
         [{"n": 1}])),
    "reused, ON CREATE": (
        "MATCH (a)-[r:K]->(b) MERGE (a)-[r]->(b)-[:S]->(c:New) ON CREATE SET r.c = true "
        "RETURN r.c AS c", [{"c": True}],
        ("MATCH ()-[k:K]->() RETURN count(k) AS n", [{"n": 1}])),
}


@pytest.mark.parametrize("case", BOUND_RELATIONSHIP_ANSWERED.values(),
                         ids=BOUND_RELATIONSHIP_ANSWERED.keys())
def test_merge_takes_a_bound_relationship_that_joins_its_nodes(case):
    check_answers(case, seed=seeded)
