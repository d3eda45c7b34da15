"""A node or relationship deleted earlier in the statement: reading its
contents (a property, labels, keys, properties, a map projection, an index
by key, a node's label test) is refused naming the variable, and the whole
statement changes nothing; what reads no contents keeps answering (count,
IS NULL, id, equality, values carried by WITH before the DELETE, the
endpoints and the type of a deleted relationship), and the entity itself is
returned as it was before the delete. Every case on execute, stream and a transaction."""
import pytest

from conftest import road_errors
from zelk_python import _native
from zelk_python._native import ZelkQueryError

NODES = "CREATE (:S {id: 1, name: 'one'}), (:S {id: 2, name: 'two'})"
RELS = "CREATE (:A {n: 'a'})-[:R {w: 1}]->(:B {n: 'b'}), (:A {n: 'c'})-[:R {w: 2}]->(:B {n: 'd'})"
GRAPH = NODES + " " + RELS.replace("CREATE ", ", ")


def refused(what, kind, var, keep):
    return (f"ZELK_VALIDATION: cannot read {what} of {kind} `{var}`: it was deleted earlier in the "
            f"statement; read the value before the DELETE, e.g. `WITH {var}, {keep}`")


def unnamed(what, kind):
    return (f"ZELK_VALIDATION: cannot read {what} of a {kind} deleted earlier in the statement; read the "
            f"value before the DELETE and carry it on with WITH")


def prop(kind, var, key):
    return refused(f"property `{key}`", kind, var, f"{var}.{key} AS {key}")


def labels(var):
    return refused("the labels", "node", var, f"labels({var}) AS labels")


def keys(kind, var):
    return refused("the property keys", kind, var, f"keys({var}) AS keys")


def props(kind, var):
    return refused("the properties", kind, var, f"properties({var}) AS properties")


# (statement after the DELETE of s, expected error) over the nodes :S,
# each run with DELETE and with DETACH DELETE.
NODE_READS = [
    ("RETURN s.id AS id", prop("node", "s", "id")),
    ("RETURN s.missing AS m", prop("node", "s", "missing")),
    ("RETURN s['id'] AS id", prop("node", "s", "id")),
    ("RETURN labels(s) AS l", labels("s")),
    ("RETURN s:S AS l", labels("s")),
    ("RETURN keys(s) AS k", keys("node", "s")),
    ("RETURN size(keys(s)) AS k", keys("node", "s")),
    ("RETURN properties(s) AS p", props("node", "s")),
    ("RETURN s {.id} AS m", prop("node", "s", "id")),
    ("RETURN s {.name, x: 1} AS m", prop("node", "s", "name")),
    ("RETURN s {.*} AS m", props("node", "s")),
    ("RETURN s.id IS NULL AS n", prop("node", "s", "id")),
    ("RETURN coalesce(s.id, 0) AS c", prop("node", "s", "id")),
    ("RETURN s.id AS id LIMIT 1", prop("node", "s", "id")),
    ("RETURN s ORDER BY s.id", prop("node", "s", "id")),
    ("RETURN collect(s.id) AS ids", prop("node", "s", "id")),
    ("RETURN count(s.id) AS k", prop("node", "s", "id")),
    ("RETURN s.id AS id, count(*) AS c", prop("node", "s", "id")),
    ("WITH s WHERE s.id > 1 RETURN count(*) AS c", prop("node", "s", "id")),
    ("WITH s WHERE s:S RETURN count(*) AS c", labels("s")),
    ("WITH s WHERE s.name STARTS WITH 'o' RETURN count(*) AS c", prop("node", "s", "name")),
    ("WITH s AS t RETURN t.id AS id", prop("node", "t", "id")),
    ("WITH s, 1 AS one RETURN s.name AS name", prop("node", "s", "name")),
    ("WITH s UNWIND [s] AS x RETURN x.id AS id", prop("node", "x", "id")),
    ("RETURN [x IN [s] | x.id] AS ids", prop("node", "x", "id")),
    ("RETURN [x IN [s] WHERE x.id > 1] AS l", prop("node", "x", "id")),
    ("RETURN any(x IN [s] WHERE x:S) AS a", labels("x")),
    ("RETURN reduce(acc = 0, x IN [s] | acc + x.id) AS total", prop("node", "x", "id")),
    ("RETURN CASE WHEN s.id > 1 THEN 1 END AS c", prop("node", "s", "id")),
    ("RETURN s.id AS id UNION ALL MATCH (b:B) RETURN b.n AS id", prop("node", "s", "id")),
    ("RETURN head(collect(s)).id AS id", unnamed("property `id`", "node")),
    ("RETURN [s][0].name AS name", unnamed("property `name`", "node")),
    ("CREATE (:T {v: s.id})", prop("node", "s", "id")),
    ("MERGE (:T {v: s.name})", prop("node", "s", "name")),
    ("WITH s MATCH (t:B) SET t.copy = s.id", prop("node", "s", "id")),
    ("WITH s ORDER BY s.id RETURN count(*) AS c", prop("node", "s", "id")),
]


@pytest.mark.parametrize("detach", ["DELETE", "DETACH DELETE"])
@pytest.mark.parametrize("tail, expected", NODE_READS)
def test_reading_a_deleted_node_is_refused(db, detach, tail, expected):
    db.execute(GRAPH)
    before = db.execute("MATCH (n) RETURN n ORDER BY id(n)")
    assert road_errors(db, f"MATCH (s:S) {detach} s {tail}") == [expected] * 3
    assert db.execute("MATCH (n) RETURN n ORDER BY id(n)") == before


# The relationships r of (:A)-[:R]->(:B), deleted by DELETE r or with their
# start node by DETACH DELETE a.
REL_READS = [
    ("RETURN r.w AS w", prop("relationship", "r", "w")),
    ("RETURN r['w'] AS w", prop("relationship", "r", "w")),
    ("RETURN keys(r) AS k", keys("relationship", "r")),
    ("RETURN properties(r) AS p", props("relationship", "r")),
    ("RETURN r {.w} AS m", prop("relationship", "r", "w")),
    ("RETURN r {.*} AS m", props("relationship", "r")),
    ("RETURN sum(r.w) AS s", prop("relationship", "r", "w")),
    ("WITH r WHERE r.w > 1 RETURN count(*) AS c", prop("relationship", "r", "w")),
    ("RETURN r.w AS w LIMIT 1", prop("relationship", "r", "w")),
]


@pytest.mark.parametrize("delete", ["DELETE r", "DETACH DELETE a"])
@pytest.mark.parametrize("tail, expected", REL_READS)
def test_reading_a_deleted_relationship_is_refused(db, delete, tail, expected):
    db.execute(GRAPH)
    before = (db.execute("MATCH (n) RETURN n ORDER BY id(n)"), db.execute("MATCH ()-[r]->() RETURN r"))
    assert road_errors(db, f"MATCH (a:A)-[r:R]->(b:B) {delete} {tail}") == [expected] * 3
    assert (db.execute("MATCH (n) RETURN n ORDER BY id(n)"), db.execute("MATCH ()-[r]->() RETURN r")) == before


# The node at the end of a deleted relationship reads as any node: its
# contents answer while it lives and are refused once deleted.
@pytest.mark.parametrize("query, expected", [
    ("MATCH (a:A)-[r:R]->(b:B) DETACH DELETE a RETURN startNode(r).n AS n", unnamed("property `n`", "node")),
    ("MATCH (a:A)-[r:R]->(b:B) DETACH DELETE b RETURN labels(endNode(r)) AS l", unnamed("the labels", "node")),
    ("MATCH (a:A)-[r:R]->(b:B) DETACH DELETE a WITH startNode(r) AS x RETURN x.n AS n", prop("node", "x", "n")),
    ("MATCH (s:S) WITH collect(s) AS l FOREACH (x IN l | DELETE x) WITH l UNWIND l AS s RETURN s.id AS id",
     prop("node", "s", "id")),
    ("MATCH (s:S) CALL { WITH s DELETE s } RETURN s.id AS id", prop("node", "s", "id")),
    ("MATCH (s:S) CALL { WITH s DETACH DELETE s RETURN 1 AS one } RETURN labels(s) AS l", labels("s")),
])
def test_reads_through_other_forms(db, query, expected):
    db.execute(GRAPH)
    assert road_errors(db, query) == [expected] * 3


def run_on_road(road, query):
    """The result of a writing statement on a fresh graph by one road."""
    fresh = _native.Database()
    try:
        fresh.execute(GRAPH)
        if road == "execute":
            result = fresh.execute(query)
        elif road == "stream":
            stream = fresh.stream(query)
            result = {"columns": stream.columns(), "rows": list(stream)}
        else:
            (result,) = fresh.transaction([{"query": query}])
        return result, fresh.node_count, fresh.relationship_count
    finally:
        fresh.close()


def answers(query):
    """The rows of a writing statement, the same on every road."""
    results = [run_on_road(road, query) for road in ("execute", "stream", "transaction")]
    assert results[1] == results[0], query
    assert results[2] == results[0], query
    return results[0][0]["rows"]


def snapshot(query):
    fresh = _native.Database()
    try:
        fresh.execute(GRAPH)
        return fresh.execute(query)["rows"]
    finally:
        fresh.close()


@pytest.mark.parametrize("detach", ["DELETE", "DETACH DELETE"])
@pytest.mark.parametrize("tail, expected", [
    ("RETURN count(s) AS c", [{"c": 2}]),
    ("RETURN count(*) AS c", [{"c": 2}]),
    ("RETURN size(collect(s)) AS c", [{"c": 2}]),
    ("RETURN s IS NULL AS n, s IS NOT NULL AS m", [{"n": False, "m": True}] * 2),
    ("RETURN s = s AS eq", [{"eq": True}] * 2),
    ("RETURN s {x: 1} AS m", [{"m": {"x": 1}}] * 2),
    ("WITH s LIMIT 1 RETURN 1 AS one", [{"one": 1}]),
    ("RETURN size([x IN [s] WHERE x IS NOT NULL]) AS c", [{"c": 1}] * 2),
    ("WITH s, 1 AS one RETURN sum(one) AS c", [{"c": 2}]),
])
def test_what_reads_no_contents_answers(detach, tail, expected):
    assert answers(f"MATCH (s:S) {detach} s {tail}") == expected


def test_ids_and_values_read_before_the_delete_answer():
    assert answers("MATCH (s:S) WITH s, id(s) AS before DELETE s RETURN id(s) = before AS same") == [
        {"same": True}] * 2
    assert answers(
        "MATCH (s:S) WITH s, s.id AS id, labels(s) AS l, properties(s) AS p, keys(s) AS k "
        "DETACH DELETE s RETURN id, l, p, k ORDER BY id") == [
        {"id": 1, "l": ["S"], "p": {"id": 1, "name": "one"}, "k": ["id", "name"]},
        {"id": 2, "l": ["S"], "p": {"id": 2, "name": "two"}, "k": ["id", "name"]},
    ]
    assert answers("MATCH (s:S), (t:S) WHERE s.id < t.id DELETE s RETURN s = t AS eq") == [{"eq": False}]


# The way each refusal tells to keep the value runs.
@pytest.mark.parametrize("keep, column", [
    ("s.id AS id", "id"), ("labels(s) AS labels", "labels"), ("keys(s) AS keys", "keys"),
    ("properties(s) AS properties", "properties"),
])
def test_the_advised_with_answers(keep, column):
    rows = answers(f"MATCH (s:S) WITH s, {keep} DETACH DELETE s RETURN {column}")
    assert len(rows) == 2 and all(row[column] is not None for row in rows)


def test_the_advised_with_answers_for_a_relationship():
    assert answers("MATCH ()-[r:R]->() WITH r, type(r) AS type, r.w AS w DELETE r RETURN type, w ORDER BY w") == [
        {"type": "R", "w": 1}, {"type": "R", "w": 2}]


def test_a_deleted_node_is_returned_as_it_was():
    before = snapshot("MATCH (s:S) RETURN s ORDER BY s.id")
    nodes = [row["s"] for row in before]
    assert nodes[0]["properties"] == {"id": 1, "name": "one"}
    for detach in ("DELETE", "DETACH DELETE"):
        assert answers(f"MATCH (s:S) WITH s ORDER BY s.id {detach} s RETURN s") == before
        assert answers(f"MATCH (s:S) WITH s ORDER BY s.id {detach} s RETURN collect(s) AS l") == [{"l": nodes}]
        assert answers(f"MATCH (s:S) WITH s ORDER BY s.id {detach} s RETURN [s][0] AS h LIMIT 1") == [
            {"h": nodes[0]}]
        assert answers(f"MATCH (s:S) WITH s ORDER BY s.id {detach} s RETURN {{n: s}} AS m") == [
            {"m": {"n": node}} for node in nodes]


def test_a_deleted_node_is_returned_as_it_was_through_distinct_and_min():
    nodes = [row["s"] for row in snapshot("MATCH (s:S) RETURN s ORDER BY s.id")]
    assert answers("MATCH (s:S) WITH s ORDER BY s.id DETACH DELETE s RETURN DISTINCT s") == [{"s": n} for n in nodes]
    assert answers("MATCH (s:S) DELETE s RETURN min(s) AS m") == [{"m": nodes[0]}]


def test_a_deleted_relationship_and_its_endpoints_answer():
    before = snapshot("MATCH (a:A)-[r:R]->(b:B) RETURN a, r, b ORDER BY a.n")
    assert answers("MATCH (a:A)-[r:R]->(b:B) WITH a, r, b ORDER BY a.n DELETE r RETURN a, r, b") == before
    assert answers("MATCH (a:A)-[r:R]->(b:B) WITH a, r, b ORDER BY a.n DETACH DELETE a RETURN a, r, b") == before
    assert answers(
        "MATCH (a:A)-[r:R]->(b:B) WITH a, r, b ORDER BY a.n DELETE r "
        "RETURN startNode(r) = a AS s, endNode(r) = b AS e, startNode(r).n AS n, endNode(r).n AS m") == [
        {"s": True, "e": True, "n": "a", "m": "b"}, {"s": True, "e": True, "n": "c", "m": "d"}]
    assert answers(
        "MATCH (a:A)-[r:R]->(b:B) WITH a, r, b ORDER BY a.n DETACH DELETE a RETURN endNode(r).n AS m, "
        "startNode(r) AS s") == [{"m": row["b"]["properties"]["n"], "s": row["a"]} for row in before]
    # A label test on a relationship tests its type, deleted or not.
    assert answers("MATCH ()-[r:R]->() DELETE r RETURN r:R AS l, count(r) AS c") == [{"l": True, "c": 2}]
    assert answers("MATCH ()-[r:R]->() DELETE r RETURN r:S AS l, type(r) AS t, count(r) AS c") == [
        {"l": False, "t": "R", "c": 2}]


def test_a_live_node_still_reads_null_for_a_missing_property(db):
    db.execute(GRAPH)
    assert db.execute("MATCH (s:S) DELETE s WITH count(*) AS c MATCH (b:B) RETURN b.missing AS m, c")["rows"] == [
        {"m": None, "c": 2}] * 2


def test_a_refused_statement_in_a_transaction_changes_nothing(db):
    db.execute(GRAPH)
    before = (db.node_count, db.execute("MATCH (n) RETURN n ORDER BY id(n)"))
    with pytest.raises(ZelkQueryError) as err:
        db.transaction([{"query": "CREATE (:X)"}, {"query": "MATCH (s:S) DELETE s RETURN s.id AS id"}])
    assert str(err.value) == prop("node", "s", "id")
    assert (db.node_count, db.execute("MATCH (n) RETURN n ORDER BY id(n)")) == before


def test_a_name_that_needs_backquotes_is_quoted_in_the_advice_and_profile_refuses_alike(db):
    db.execute("CREATE (:S {`my key`: 2})")
    expected = refused("property `my key`", "node", "odd s", "`odd s`.`my key` AS `my key`").replace(
        "e.g. `WITH odd s,", "e.g. `WITH `odd s`,")
    query = "MATCH (`odd s`:S) DELETE `odd s` RETURN `odd s`.`my key` AS k"
    assert road_errors(db, query) == [expected] * 3
    with pytest.raises(ZelkQueryError) as err:
        db.profile(query)
    assert str(err.value) == expected
    assert db.node_count == 1
    advised = "MATCH (`odd s`:S) WITH `odd s`, `odd s`.`my key` AS `my key` DELETE `odd s` RETURN `my key`"
    assert db.execute(advised)["rows"] == [{"my key": 2}]
