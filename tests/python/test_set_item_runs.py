"""The items of a SET (and of consecutive SET clauses) on one entity: on a
small record each is written at once; on a large one they are held back
and written together, in one rewrite of the record, while the entity's
property reads answer from the writes held. Either way every item sees the
writes of the items before it, an error leaves the graph as it was, and
the log holds the same records as item by item. Each case runs on small
and on large records, on execute, stream, a transaction and a logged
database reopened (write_roads), and on profile."""
import tempfile

import pytest

from write_roads import answers, dump, refused
from zelk_python import Database, ZelkQueryError

SEED = ["CREATE (:N {k: 1, s: 'a'})-[:T {w: 1}]->(:M {k: 2})"]
# The same graph with records large enough for their writes to be held.
WIDE = ["CREATE (:N {k: 1, s: 'a', pad: $pad})-[:T {w: 1, pad: $pad}]->(:M {k: 2, pad: $pad})"]
PAD = "x" * 2000
SEEDS = {"small": SEED, "wide": WIDE}

# (statement, rows, the properties of (:N), of (:M), of [:T]) after it.
CASES = [
    # Later items read earlier writes, in the same clause and across clauses.
    ("MATCH (n:N) SET n.x = 1, n.y = n.x + 1 RETURN n.x AS x, n.y AS y",
     [{"x": 1, "y": 2}], {"k": 1, "s": "a", "x": 1, "y": 2}, None, None),
    ("MATCH (n:N) SET n.x = 1 SET n.y = n.x + 1 SET n.z = n.y * 10 RETURN n.z AS z",
     [{"z": 20}], {"k": 1, "s": "a", "x": 1, "y": 2, "z": 20}, None, None),
    ("MATCH (n:N) SET n.x = 1, n.y = size([k IN keys(n) WHERE k <> 'pad']), n.z = properties(n).x "
     "RETURN n.y AS y, n.z AS z",
     [{"y": 3, "z": 1}], {"k": 1, "s": "a", "x": 1, "y": 3, "z": 1}, None, None),
    # Several items reading keys no earlier item wrote, before and after a
    # label item, on a node and on a relationship.
    ("MATCH (n:N) SET n.a = 1, n.b = n.k + 1, n.c = n.s + 'z', n.d = n.missing IS NULL, n.k = n.a + n.k",
     [], {"k": 2, "s": "a", "a": 1, "b": 2, "c": "az", "d": True}, None, None),
    ("MATCH (n:N) SET n.a = n.k, n.b = n.k + 1, n:L, n.c = n.k + n.b, n.d = n.s + 'q', n.e = n.d + n.s, "
     "n.f = n.e + n.c",
     [], {"k": 1, "s": "a", "a": 1, "b": 2, "c": 3, "d": "aq", "e": "aqa", "f": "aqa3"}, None, None),
    ("MATCH ()-[r:T]->() SET r.a = 1, r.b = r.w + 1, r.c = r.nope IS NULL, r.w = r.w + r.a, r.d = r.w",
     [], None, None, {"w": 2, "a": 1, "b": 2, "c": True, "d": 2}),
    # One key written several times; Null removes, a later item puts back.
    ("MATCH (n:N) SET n.x = 1, n.x = 2, n.k = null, n.s = null, n.s = 'b', n.y = [1, $p]",
     [], {"x": 2, "s": "b", "y": [1, 7]}, None, None),
    ("MATCH (n:N) SET n.gone = null, n.k = n.k + 1", [], {"k": 2, "s": "a"}, None, None),
    # Map items between property items.
    ("MATCH (n:N) SET n.a = 1, n += {b: 2, a: null, k: null}, n.c = n.b + 1",
     [], {"s": "a", "b": 2, "c": 3}, None, None),
    ("MATCH (n:N) SET n.a = 1, n = {b: 2}, n.c = 3, n += {d: 4}", [], {"b": 2, "c": 3, "d": 4}, None, None),
    ("MATCH (n:N) SET n.a = 1, n.b = n.a + 1 REMOVE n.a SET n.c = coalesce(n.a, 0) + n.b, n.a = n['b']",
     [], {"k": 1, "s": "a", "a": 2, "b": 2, "c": 2}, None, None),
    ("MATCH (n:N) SET n.a = 1, n += {b: n.a + 1}, n.c = n.b * 10, n.k = null, n.d = n.k IS NULL",
     [], {"s": "a", "a": 1, "b": 2, "c": 20, "d": True}, None, None),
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
    # More keys than a statement remembers at once, on a node and a
    # relationship: each written, read back, half removed, then written again.
    ("MATCH (n:N)-[r:T]->() SET " + ", ".join(f"n.k{i} = {i}, r.k{i} = -{i}" for i in range(20))
     + " SET n.t = " + " + ".join(f"n.k{i}" for i in range(20)) + ", r.t = n.t + r.k19"
     + " REMOVE " + ", ".join(f"n.k{i}, r.k{i}" for i in range(0, 20, 2))
     + " SET n.k0 = r.k1, n.k2 = n.k3",
     [], {"k": 1, "s": "a", "t": 190, "k0": -1, "k2": 3, **{f"k{i}": i for i in range(1, 20, 2)}}, None,
     {"w": 1, "t": 171, **{f"k{i}": -i for i in range(1, 20, 2)}}),
    # FOREACH bodies and MERGE actions.
    ("MATCH (n:N) FOREACH (i IN [1, 2, 3] | SET n.a = i, n.b = n.a * 10, n.c = i)",
     [], {"k": 1, "s": "a", "a": 3, "b": 30, "c": 3}, None, None),
    ("MATCH (m:M) MERGE (m)-[:T2]->(q:Q {id: 1}) ON CREATE SET q.a = 1, q.b = q.a + 1, m.x = q.b "
     "RETURN q.b AS b", [{"b": 2}], None, {"k": 2, "x": 2}, None),
]


def unpadded(p):
    return {k: v for k, v in p.items() if k != "pad"}


def props(graph, label):
    found = [unpadded(e["p"]) for e in graph if "t" not in e and label in e["l"]]
    return found[0] if found else None


def profiled(seed, query, params):
    """The graph after the statement runs under profile."""
    db = Database()
    for text in seed:
        db.execute(text, {"pad": PAD})
    db.profile(query, params)
    graph = dump(db)
    db.close()
    return graph


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("query,rows,n_props,m_props,t_props", CASES, ids=range(len(CASES)))
def test_set_items_see_earlier_items_on_every_road(seed, query, rows, n_props, m_props, t_props):
    params = {"p": 7, "pad": PAD}
    runs, graph = answers([(text, {"pad": PAD}) for text in SEEDS[seed]], query, params)
    assert runs[0] == rows
    if n_props is not None:
        assert props(graph, "N") == n_props
    if m_props is not None:
        assert props(graph, "M") == m_props
    if t_props is not None:
        assert [unpadded(e["p"]) for e in graph if "t" in e and e["t"] == "T"] == [t_props]
    assert profiled(SEEDS[seed], query, params) == graph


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


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("query,message", REFUSED, ids=range(len(REFUSED)))
def test_a_refused_set_run_changes_nothing(seed, query, message):
    refused([(text, {"pad": PAD}) for text in SEEDS[seed]], query, message)


@pytest.mark.parametrize("wide", SEEDS)
def test_a_refused_constraint_check_in_a_run_changes_nothing(wide):
    seed = [(text, {"pad": PAD}) for text in SEEDS[wide]] + [
        "CREATE CONSTRAINT u FOR (n:N) REQUIRE n.u IS UNIQUE", "CREATE (:N {u: 5})"]
    runs, _ = answers(seed, "MATCH (n:N {k: 1}) SET n.a = 1, n.u = 6, n.b = n.u RETURN n.b AS b")
    assert runs[0] == [{"b": 6}]
    probe = Database()
    for text in seed:
        probe.execute(*(text if isinstance(text, tuple) else (text,)))
    with pytest.raises(ZelkQueryError) as error:
        probe.execute("MATCH (n:N {k: 1}) SET n.u = 5")
    probe.close()
    refused(seed, "MATCH (n:N {k: 1}) SET n.a = 1, n.u = 5, n.b = 2", str(error.value))


@pytest.mark.parametrize("seed", SEEDS)
def test_a_run_logs_the_records_of_item_by_item_writes(seed):
    """Writes held back for one batch leave the same log bytes as the same
    writes made one by one (on the small records each is; on the large
    ones the items below that read the node read the writes held)."""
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
            db.execute(SEEDS[seed][0], {"pad": PAD})
            db.execute(query)
            db.close()
            with open(where + "/db/0000000001.wal", "rb") as log:
                logs.append(log.read())
    assert logs[0] == logs[1]


def chain(n, var, head, clause=", "):
    """`var.p0 = 0` and then `var.pi = var.p(i-1) + 1` up to n - 1, the
    items after the first joined by `clause` (", " or " SET ")."""
    return (f"{head} SET {var}.p0 = 0" + "".join(f"{clause}{var}.p{i} = {var}.p{i - 1} + 1" for i in range(1, n))
            + f" RETURN {var}.p{n - 1} AS last")


# The long shapes at their largest benchmarked sizes: (seed, statement, last).
LONG = {
    "items": (["CREATE (:A)"], chain(12000, "a", "MATCH (a:A)"), 11999),
    "rel_items": (["CREATE (:A)-[:R]->(:B)"], chain(12000, "r", "MATCH ()-[r:R]->()"), 11999),
    "clauses": (["CREATE (:A)"], chain(3000, "a", "MATCH (a:A)", " SET "), 2999),
    "wide": (["CREATE (:S {" + ", ".join(f"p{i}: {i}" for i in range(4000)) + "})"],
             "MATCH (s:S) SET " + ", ".join(f"s.q{i} = s.p{i} + 1" for i in range(4000))
             + " RETURN s.q3999 + s.q0 AS last", 4001),
}


@pytest.mark.parametrize("shape", LONG)
def test_long_runs_of_reading_items_answer_alike_on_every_road(shape):
    seed, query, last = LONG[shape]
    runs, graph = answers(seed, query)
    assert runs[0] == [{"last": last}]
    assert profiled(seed, query, None) == graph
