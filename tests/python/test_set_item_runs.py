"""The items of a SET (and of consecutive SET clauses) on one entity are
written together, in one rewrite of its record: every item still sees the
writes of the items before it, an error leaves the graph as it was, and
the log holds the same records as item by item. Each case runs on execute,
stream, a transaction and a logged database reopened (write_roads)."""
import tempfile

import pytest

from write_roads import answers, refused
from zelk_python import Database, ZelkQueryError

SEED = ["CREATE (:N {k: 1, s: 'a'})-[:T {w: 1}]->(:M {k: 2})"]

# (statement, rows, the properties of (:N), of (:M), of [:T]) after it.
CASES = [
    # Later items read earlier writes, in the same clause and across clauses.
    ("MATCH (n:N) SET n.x = 1, n.y = n.x + 1 RETURN n.x AS x, n.y AS y",
     [{"x": 1, "y": 2}], {"k": 1, "s": "a", "x": 1, "y": 2}, None, None),
    ("MATCH (n:N) SET n.x = 1 SET n.y = n.x + 1 SET n.z = n.y * 10 RETURN n.z AS z",
     [{"z": 20}], {"k": 1, "s": "a", "x": 1, "y": 2, "z": 20}, None, None),
    ("MATCH (n:N) SET n.x = 1, n.y = size(keys(n)), n.z = properties(n).x RETURN n.y AS y, n.z AS z",
     [{"y": 3, "z": 1}], {"k": 1, "s": "a", "x": 1, "y": 3, "z": 1}, None, None),
    # One key written several times; Null removes, a later item puts back.
    ("MATCH (n:N) SET n.x = 1, n.x = 2, n.k = null, n.s = null, n.s = 'b', n.y = [1, $p]",
     [], {"x": 2, "s": "b", "y": [1, 7]}, None, None),
    ("MATCH (n:N) SET n.gone = null, n.k = n.k + 1", [], {"k": 2, "s": "a"}, None, None),
    # Map items between property items.
    ("MATCH (n:N) SET n.a = 1, n += {b: 2, a: null, k: null}, n.c = n.b + 1",
     [], {"s": "a", "b": 2, "c": 3}, None, None),
    ("MATCH (n:N) SET n.a = 1, n = {b: 2}, n.c = 3, n += {d: 4}", [], {"b": 2, "c": 3, "d": 4}, None, None),
    # Labels between property items; a label item sees the properties set.
    ("MATCH (n:N) SET n.a = 1, n:L, n.b = n.a + 1 RETURN labels(n) AS l",
     [{"l": ["N", "L"]}], {"k": 1, "s": "a", "a": 1, "b": 2}, None, None),
    # Relationships, and items that alternate between entities.
    ("MATCH ()-[r:T]->() SET r.a = 1, r.b = r.a + 1, r.w = null", [], None, None, {"a": 1, "b": 2}),
    ("MATCH (n:N)-[r:T]->(m:M) SET n.a = 1, m.a = 2, n.b = m.a, r.c = n.b, m.b = 3, n.a = r.c + 10",
     [], {"k": 1, "s": "a", "a": 12, "b": 2}, {"k": 2, "a": 2, "b": 3}, {"w": 1, "c": 2}),
    # Several rows on one entity: each row's items in order, row after row.
    ("UNWIND [1, 2, 3] AS i MATCH (n:N) SET n.last = i, n.sum = coalesce(n.sum, 0) + i",
     [], {"k": 1, "s": "a", "last": 3, "sum": 6}, None, None),
    # ... and over several rows each clause runs over every row before the next.
    ("UNWIND [1, 2] AS i MATCH (n:N) SET n.a = i SET n.b = coalesce(n.b, '') + toString(n.a)",
     [], {"k": 1, "s": "a", "a": 2, "b": "22"}, None, None),
    ("UNWIND [1, 2] AS i MATCH (n:N) SET n.a = i, n.b = coalesce(n.b, '') + toString(n.a)",
     [], {"k": 1, "s": "a", "a": 2, "b": "12"}, None, None),
    # An item reading the Null an OPTIONAL MATCH left.
    ("MATCH (n:N) OPTIONAL MATCH (n)-[:NONE]->(x) SET n.a = 1, n.b = x IS NULL", [],
     {"k": 1, "s": "a", "a": 1, "b": True}, None, None),
    # FOREACH bodies and MERGE actions.
    ("MATCH (n:N) FOREACH (i IN [1, 2, 3] | SET n.a = i, n.b = n.a * 10, n.c = i)",
     [], {"k": 1, "s": "a", "a": 3, "b": 30, "c": 3}, None, None),
    ("MATCH (m:M) MERGE (m)-[:T2]->(q:Q {id: 1}) ON CREATE SET q.a = 1, q.b = q.a + 1, m.x = q.b "
     "RETURN q.b AS b", [{"b": 2}], None, {"k": 2, "x": 2}, None),
]


def props(graph, label):
    found = [e["p"] for e in graph if "t" not in e and label in e["l"]]
    return found[0] if found else None


@pytest.mark.parametrize("query,rows,n_props,m_props,t_props", CASES, ids=range(len(CASES)))
def test_set_items_see_earlier_items_on_every_road(query, rows, n_props, m_props, t_props):
    runs, graph = answers(SEED, query, {"p": 7})
    assert runs[0] == rows
    if n_props is not None:
        assert props(graph, "N") == n_props
    if m_props is not None:
        assert props(graph, "M") == m_props
    if t_props is not None:
        assert [e["p"] for e in graph if "t" in e and e["t"] == "T"] == [t_props]


REFUSED = [
    ("MATCH (n:N) SET n.a = 1, n.b = 2, n.c = 1 / 0", "ZELK_VALIDATION: integer division by zero"),
    ("MATCH (n:N) SET n.a = 1, n.b = 2 SET n.c = n", "ZELK_VALIDATION: cannot store a node as a property"),
    ("MATCH (n:N) SET n.a = 1, n.k = null, n.c = 1 SET n.d = 1 / 0",
     "ZELK_VALIDATION: integer division by zero"),
    ("MATCH (n:N)-[r:T]->() SET r.a = 1, n.a = 1, r.b = r",
     "ZELK_VALIDATION: cannot store a relationship as a property"),
    ("MATCH (n:N) OPTIONAL MATCH (n)-[:NONE]->(x) SET n.a = 1, x.a = 1",
     "ZELK_VALIDATION: SET target must be a node or relationship, but found null"),
    ("UNWIND [1, 0] AS i MATCH (n:N) SET n.a = i, n.b = 1 / i",
     "ZELK_VALIDATION: integer division by zero"),
]


@pytest.mark.parametrize("query,message", REFUSED, ids=range(len(REFUSED)))
def test_a_refused_set_run_changes_nothing(query, message):
    refused(SEED, query, message)


def test_a_refused_constraint_check_in_a_run_changes_nothing():
    seed = SEED + ["CREATE CONSTRAINT u FOR (n:N) REQUIRE n.u IS UNIQUE", "CREATE (:N {u: 5})"]
    runs, _ = answers(seed, "MATCH (n:N {k: 1}) SET n.a = 1, n.u = 6, n.b = n.u RETURN n.b AS b")
    assert runs[0] == [{"b": 6}]
    probe = Database()
    for text in seed:
        probe.execute(text)
    with pytest.raises(ZelkQueryError) as error:
        probe.execute("MATCH (n:N {k: 1}) SET n.u = 5")
    probe.close()
    refused(seed, "MATCH (n:N {k: 1}) SET n.a = 1, n.u = 5, n.b = 2", str(error.value))


def test_a_run_logs_the_records_of_item_by_item_writes():
    """Writes held back for one batch leave the same log bytes as the same
    writes made one by one (each item below reads the node, which makes
    the earlier ones first)."""
    batched = ("MATCH (n:N)-[r:T]->(m) SET n.a = 1, n.b = 2, n.a = null, n.c = [1, 2], "
               "r.x = 1, r.w = null, m.k = null, n.gone = null")
    one_by_one = ("MATCH (n:N)-[r:T]->(m) SET n.a = 1 + 0 * n.k, n.b = 2 + 0 * n.k, "
                  "n.a = CASE WHEN n.k = 1 THEN null END, n.c = [1, 2 + 0 * n.k], r.x = 1 + 0 * n.k, "
                  "r.w = CASE WHEN n.k = 1 THEN null END, m.k = CASE WHEN n.k = 1 THEN null END, "
                  "n.gone = CASE WHEN n.k = 1 THEN null END")
    logs = []
    for query in (batched, one_by_one):
        with tempfile.TemporaryDirectory() as where:
            db = Database.open_wal(where + "/db")
            db.execute(SEED[0])
            db.execute(query)
            db.close()
            with open(where + "/db/0000000001.wal", "rb") as log:
                logs.append(log.read())
    assert logs[0] == logs[1]
