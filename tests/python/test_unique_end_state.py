"""Uniqueness and key constraints are decided on the graph a statement
leaves, not write by write: a statement whose end state holds no duplicate
is accepted whatever order its rows and items wrote in (keys renumbered
upwards or downwards, two keys swapped, an entity made and deleted again,
a duplicate resolved later by SET, REMOVE or DELETE), and one whose end
state holds a duplicate is refused with the constraint's message and
changes nothing: the values, the counts and what an index-backed lookup
finds stay as they were. The same holds on execute, stream and a
transaction (per statement), for nodes and relationships, unique and key
constraints, and on a database backed by its write-ahead log."""

from __future__ import annotations

import re

import pytest

from zelk_python._native import Database, ZelkQueryError

from conftest import road_errors


class Refusal:
    """Equal to a text matching its pattern, so that a refusal whose value
    and entity ids differ from statement to statement compares as one."""

    def __init__(self, pattern: str):
        self.pattern = pattern

    def __eq__(self, other):
        return isinstance(other, str) and re.fullmatch(self.pattern, other) is not None

    def __repr__(self):
        return f"Refusal({self.pattern!r})"


def taken(entity: str, key: str = "k") -> Refusal:
    """The uniqueness refusal: its code once, then the value and the
    entities holding it."""
    what = "NODE with label `U`" if entity == "node" else "RELATIONSHIP with type `U`"
    word = "node" if entity == "node" else "relationship"
    head = ("ZELK_UNIQUE_CONSTRAINT: [22N79] property uniqueness constraint violated. "
            f"{what} already has property `{key}` with the supplied value ")
    return Refusal(re.escape(head) + rf"\S.*: {word} \d+( and {word} \d+ both hold it| holds it)")


CONSTRAINTS = {
    ("node", "unique"): "CREATE CONSTRAINT c FOR (n:U) REQUIRE n.k IS UNIQUE",
    ("node", "key"): "CREATE CONSTRAINT c FOR (n:U) REQUIRE n.k IS NODE KEY",
    ("rel", "unique"): "CREATE CONSTRAINT c FOR ()-[r:U]-() REQUIRE r.k IS UNIQUE",
    ("rel", "key"): "CREATE CONSTRAINT c FOR ()-[r:U]-() REQUIRE r.k IS RELATIONSHIP KEY",
}

# The patterns the statements below are written with, for either entity:
# {n} every U, {a} {b} {c} the seeded ones by tag, {a1} {b2} the first two by
# key, {x} a new one with k 1 (to CREATE), {d} a new one with k 4.
PATTERNS = {
    "node": {
        "n": "(n:U)", "a": "(a:U {tag: 'a'})", "b": "(b:U {tag: 'b'})", "c": "(c:U {tag: 'c'})",
        "a1": "(a:U {k: 1})", "b2": "(b:U {k: 2})", "m2": "(m:U {k: 2})",
        "x": "(x:U {k: 1, tag: 'x'})", "d": "(:U {k: 4, tag: 'd'})", "d1": "(:U {k: 1, tag: 'd'})",
        "merge_d1": "(x:U {k: 1, tag: 'd'})", "merge_tag": "(m:U {tag: n.tag})",
    },
    "rel": {
        "n": "()-[n:U]->()", "a": "()-[a:U {tag: 'a'}]->()", "b": "()-[b:U {tag: 'b'}]->()",
        "c": "()-[c:U {tag: 'c'}]->()",
        "a1": "()-[a:U {k: 1}]->()", "b2": "()-[b:U {k: 2}]->()", "m2": "()-[m:U {k: 2}]->()",
        "x": "(:S)-[x:U {k: 1, tag: 'x'}]->(:S)", "d": "(:S)-[:U {k: 4, tag: 'd'}]->(:S)",
        "d1": "(:S)-[:U {k: 1, tag: 'd'}]->(:S)",
        "merge_d1": "(s)-[x:U {k: 1, tag: 'd'}]->(s)", "merge_tag": "()-[m:U {tag: n.tag}]->()",
    },
}

SEED = {
    "node": "CREATE (:U {k: 1, tag: 'a'}), (:U {k: 2, tag: 'b'}), (:U {k: 3, tag: 'c'})",
    "rel": "CREATE (s:S {tag: 's'}) CREATE (s)-[:U {k: 1, tag: 'a'}]->(:S), (s)-[:U {k: 2, tag: 'b'}]->(:S), "
           "(s)-[:U {k: 3, tag: 'c'}]->(:S)",
}
SEEDED = [("a", 1), ("b", 2), ("c", 3)]

# Statements whose end state satisfies the constraint, with that end state
# (tag, k) in tag order. Several pass through a duplicate on the way: the
# ascending renumbering, the swaps, the made-and-deleted entity, the
# duplicate resolved later in the statement.
ACCEPTED = [
    ("renumber up, ascending", "MATCH {n} WITH n ORDER BY n.k ASC SET n.k = n.k + 1",
     [("a", 2), ("b", 3), ("c", 4)]),
    ("renumber up, descending", "MATCH {n} WITH n ORDER BY n.k DESC SET n.k = n.k + 1",
     [("a", 2), ("b", 3), ("c", 4)]),
    ("renumber down, ascending", "MATCH {n} WITH n ORDER BY n.k ASC SET n.k = n.k - 1",
     [("a", 0), ("b", 1), ("c", 2)]),
    ("renumber down, descending", "MATCH {n} WITH n ORDER BY n.k DESC SET n.k = n.k - 1",
     [("a", 0), ("b", 1), ("c", 2)]),
    ("renumber the last two, ascending, under LIMIT",
     "MATCH {n} WHERE n.k > 1 WITH n ORDER BY n.k ASC LIMIT 2 SET n.k = n.k + 1",
     [("a", 1), ("b", 3), ("c", 4)]),
    ("renumber in FOREACH", "MATCH {n} WITH n ORDER BY n.k WITH collect(n) AS ns "
     "FOREACH (x IN ns | SET x.k = x.k + 1)", [("a", 2), ("b", 3), ("c", 4)]),
    ("renumber through MERGE ON MATCH", "MATCH {n} WITH n ORDER BY n.k MERGE {merge_tag} "
     "ON MATCH SET m.k = m.k + 1", [("a", 2), ("b", 3), ("c", 4)]),
    ("swap by key", "MATCH {a1}, {b2} SET a.k = 2, b.k = 1", [("a", 2), ("b", 1), ("c", 3)]),
    ("swap by two SET clauses", "MATCH {a}, {b} SET a.k = 2 SET b.k = 1",
     [("a", 2), ("b", 1), ("c", 3)]),
    ("swap with SET +=", "MATCH {a}, {b} SET a += {{k: 2}}, b += {{k: 1}}",
     [("a", 2), ("b", 1), ("c", 3)]),
    ("swap with SET =", "MATCH {a}, {b} SET a = {{k: 2, tag: 'a'}}, b = {{k: 1, tag: 'b'}}",
     [("a", 2), ("b", 1), ("c", 3)]),
    ("rotate three", "MATCH {a}, {b}, {c} SET a.k = 2, b.k = 3, c.k = 1",
     [("a", 2), ("b", 3), ("c", 1)]),
    ("create then delete", "CREATE {x} DELETE x", SEEDED),
    ("create then detach delete", "CREATE {x} DETACH DELETE x", SEEDED),
    ("create then move the holder", "MATCH {a} CREATE {d1} SET a.k = 10",
     [("a", 10), ("b", 2), ("c", 3), ("d", 1)]),
    ("create then delete the holder", "MATCH {a} CREATE {d1} DELETE a",
     [("b", 2), ("c", 3), ("d", 1)]),
    ("MERGE creates, ON CREATE moves the holder",
     "MATCH {a} MATCH (s:S {{tag: 's'}}) MERGE {merge_d1} ON CREATE SET a.k = 10",
     [("a", 10), ("b", 2), ("c", 3), ("d", 1)]),
    ("a key equal once a whole entity is replaced", "MATCH {a}, {b} SET a = {{k: 2, tag: 'a'}}, b.k = 5",
     [("a", 2), ("b", 5), ("c", 3)]),
]

# Only for nodes: labels bring a node under the constraint or take it out.
ACCEPTED_NODES = [
    ("create then remove the holder's label", "MATCH {a} CREATE {d1} REMOVE a:U",
     [("b", 2), ("c", 3), ("d", 1)]),
    ("a label brings a node under it, the holder moves",
     "MATCH {a} CREATE (v:V {{k: 1, tag: 'v'}}) SET v:U, a.k = 10",
     [("a", 10), ("b", 2), ("c", 3), ("v", 1)]),
    ("the holder moves, then a label brings a node under it",
     "MATCH {a} SET a.k = 10 CREATE (v:V {{k: 1, tag: 'v'}}) SET v:U",
     [("a", 10), ("b", 2), ("c", 3), ("v", 1)]),
]

# Only under a uniqueness constraint (a key constraint needs the property).
ACCEPTED_UNIQUE = [
    ("create then remove the holder's property", "MATCH {a} CREATE {d1} REMOVE a.k",
     [("a", None), ("b", 2), ("c", 3), ("d", 1)]),
    ("create then null the holder's property", "MATCH {a} CREATE {d1} SET a.k = null",
     [("a", None), ("b", 2), ("c", 3), ("d", 1)]),
]

# Statements whose end state holds a duplicate, and the key it names.
REFUSED = [
    ("set onto a held key", "MATCH {a} SET a.k = 2"),
    ("every one to one key", "MATCH {n} SET n.k = 7"),
    ("swap left half done", "MATCH {a}, {b} SET a.k = 2, b.k = 1, a.k = 1"),
    ("renumber then create onto a key", "MATCH {n} WITH n ORDER BY n.k SET n.k = n.k + 1 "
     "WITH count(*) AS c CREATE {d}"),
    ("renumber the first two under LIMIT", "MATCH {n} WITH n ORDER BY n.k ASC LIMIT 2 SET n.k = n.k + 1"),
    ("renumber, rows cut by LIMIT after the writes",
     "MATCH {n} WITH n ORDER BY n.k SET n.k = n.k + 1 WITH n LIMIT 1 SET n.k = 3 RETURN n.tag AS t"),
    ("create onto a held key", "CREATE {d1}"),
    ("create onto a held key, more written after", "CREATE {d1} WITH 1 AS one MATCH {b} SET b.seen = true"),
    ("create twice", "CREATE {d} CREATE {d}"),
    ("SET += onto a held key", "MATCH {a} SET a += {{k: 3}}"),
    ("SET = onto a held key", "MATCH {a} SET a = {{k: 3, tag: 'a'}}"),
    ("MERGE creates onto a held key", "MATCH (s:S {{tag: 's'}}) MERGE {merge_d1}"),
    ("delete then recreate twice", "MATCH {a} DELETE a CREATE {d1} CREATE {d1}"),
]

REFUSED_NODES = [
    ("a label brings a node onto a held key", "CREATE (v:V {{k: 1, tag: 'v'}}) SET v:U"),
    ("a label brings a node onto a held key, other writes after",
     "MATCH (v:V) SET v:U WITH v MATCH {b} SET b.seen = true"),
]


def seeded(entity, kind):
    db = Database()
    db.execute(CONSTRAINTS[(entity, kind)])
    db.execute(SEED[entity])
    if entity == "node":
        db.execute("CREATE (:S {tag: 's'})")
    return db


def state(db, entity):
    text = "MATCH {n} RETURN n.tag AS tag, n.k AS k ORDER BY tag".format(**PATTERNS[entity])
    return [(r["tag"], r["k"]) for r in db.execute(text)["rows"]]


def lookups(db, entity, keys):
    """What an index-backed lookup by each key finds."""
    text = "MATCH ()-[n:U {k: $v}]->() RETURN n.tag AS tag" if entity == "rel" else \
        "MATCH (n:U {k: $v}) RETURN n.tag AS tag"
    return {v: sorted(r["tag"] for r in db.execute(text, {"v": v})["rows"]) for v in keys}


def cases(*tables):
    return [pytest.param(text, expected, id=name) for table in tables for name, text, expected in table]


def run_on(road, db, text):
    if road == "execute":
        return db.execute(text)["rows"]
    if road == "stream":
        return list(db.stream(text))
    (rows,) = db.transaction([{"query": text}])
    return rows["rows"]


ROADS = ["execute", "stream", "transaction"]
KINDS = ["unique", "key"]


def check_accepted(entity, kind, road, text, expected):
    db = seeded(entity, kind)
    run_on(road, db, text.format(**PATTERNS[entity]))
    assert state(db, entity) == expected
    keys = [k for _, k in expected if k is not None]
    assert lookups(db, entity, keys) == {k: [t for t, v in expected if v == k] for k in keys}
    db.close()


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("entity", ["node", "rel"])
@pytest.mark.parametrize("text, expected", cases(ACCEPTED))
def test_an_end_state_without_duplicates_is_accepted(entity, kind, road, text, expected):
    check_accepted(entity, kind, road, text, expected)


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("text, expected", cases(ACCEPTED_NODES))
def test_labels_bring_nodes_under_the_constraint_at_the_end(kind, road, text, expected):
    check_accepted("node", kind, road, text, expected)


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("entity", ["node", "rel"])
@pytest.mark.parametrize("text, expected", cases(ACCEPTED_UNIQUE))
def test_a_removed_property_resolves_a_duplicate(entity, road, text, expected):
    check_accepted(entity, "unique", road, text, expected)


@pytest.mark.parametrize("entity", ["node", "rel"])
def test_a_removed_key_property_is_still_refused_by_the_key(entity):
    db = seeded(entity, "key")
    before = state(db, entity)
    what = "NODE with label `U`" if entity == "node" else "RELATIONSHIP with type `U`"
    missing = ("ZELK_NOT_NULL_CONSTRAINT: [22N77] property presence verification failed. "
               f"{what} must have the property `k`")
    text = "MATCH {a} CREATE {d1} REMOVE a.k".format(**PATTERNS[entity])
    assert road_errors(db, text) == [missing] * 3
    assert state(db, entity) == before


def check_refused(entity, kind, text):
    db = seeded(entity, kind)
    if entity == "node":
        db.execute("CREATE (:V {k: 2, tag: 'v'})")
    before = (state(db, entity), db.node_count, db.relationship_count, lookups(db, entity, [1, 2, 3, 4, 7]))
    assert road_errors(db, text.format(**PATTERNS[entity])) == [taken(entity)] * 3
    after = (state(db, entity), db.node_count, db.relationship_count, lookups(db, entity, [1, 2, 3, 4, 7]))
    assert after == before
    # Nothing was left behind: a statement that is valid still runs.
    db.execute("MATCH {n} WITH n ORDER BY n.k SET n.k = n.k + 1".format(**PATTERNS[entity]))
    assert [k for _, k in state(db, entity)] == [2, 3, 4]
    db.close()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("entity", ["node", "rel"])
@pytest.mark.parametrize("text", [pytest.param(t, id=n) for n, t in REFUSED])
def test_an_end_state_with_a_duplicate_is_refused_and_changes_nothing(entity, kind, text):
    check_refused(entity, kind, text)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("text", [pytest.param(t, id=n) for n, t in REFUSED_NODES])
def test_a_label_onto_a_held_key_is_refused(kind, text):
    check_refused("node", kind, text)


@pytest.mark.parametrize("items, key", [("c.j = 1, b.k = 1", "j"), ("b.k = 1, c.j = 1", "k")])
def test_the_first_duplicate_written_is_named(items, key):
    db = Database()
    db.execute("CREATE CONSTRAINT ck FOR (n:U) REQUIRE n.k IS UNIQUE")
    db.execute("CREATE CONSTRAINT cj FOR (n:U) REQUIRE n.j IS UNIQUE")
    db.execute("CREATE (:U {k: 1, j: 1, tag: 'a'}), (:U {k: 2, j: 2, tag: 'b'}), (:U {k: 3, j: 3, tag: 'c'})")
    text = f"MATCH (b:U {{tag: 'b'}}), (c:U {{tag: 'c'}}) SET {items}"
    assert road_errors(db, text) == [taken("node", key)] * 3
    # Settled later in the statement, neither is refused.
    db.execute(text + ", b.k = 20, c.j = 30")
    rows = db.execute("MATCH (n:U) RETURN n.tag AS t, n.k AS k, n.j AS j ORDER BY t")["rows"]
    assert rows == [{"t": "a", "k": 1, "j": 1}, {"t": "b", "k": 20, "j": 2}, {"t": "c", "k": 3, "j": 30}]
    db.close()


def test_a_composite_key_is_decided_at_the_end():
    db = Database()
    db.execute("CREATE CONSTRAINT c FOR (n:U) REQUIRE (n.a, n.b) IS NODE KEY")
    db.execute("CREATE (:U {a: 1, b: 1, tag: 'p'}), (:U {a: 1, b: 2, tag: 'q'})")
    # Swapping b passes through (1, 1) twice.
    db.execute("MATCH (p:U {tag: 'p'}), (q:U {tag: 'q'}) SET p.b = 2, q.b = 1")
    rows = db.execute("MATCH (n:U) RETURN n.tag AS t, n.b AS b ORDER BY t")["rows"]
    assert rows == [{"t": "p", "b": 2}, {"t": "q", "b": 1}]
    message = taken("node", "a, b")
    assert road_errors(db, "MATCH (p:U {tag: 'p'}) SET p.b = 1") == [message] * 3
    db.close()


def test_each_statement_of_a_transaction_is_decided_on_its_own_end():
    db = seeded("node", "unique")
    before = state(db, "node")
    # The first statement leaves a duplicate that the second would mend: the
    # first is refused, and the transaction changes nothing.
    with pytest.raises(ZelkQueryError) as info:
        db.transaction([{"query": "MATCH (a:U {tag: 'a'}) SET a.k = 2"},
                        {"query": "MATCH (b:U {tag: 'b'}) SET b.k = 1"}])
    assert str(info.value) == taken("node")
    assert state(db, "node") == before
    # Statements that each pass through a duplicate commit together.
    db.transaction([{"query": "MATCH (n:U) WITH n ORDER BY n.k ASC SET n.k = n.k + 1"},
                    {"query": "MATCH (a:U {k: 2}), (b:U {k: 3}) SET a.k = 3, b.k = 2"},
                    {"query": "MATCH (u:U {k: 2}) RETURN u.tag AS t"}])
    assert state(db, "node") == [("a", 3), ("b", 2), ("c", 4)]
    assert lookups(db, "node", [2, 3, 4]) == {2: ["b"], 3: ["a"], 4: ["c"]}
    db.close()


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("entity", ["node", "rel"])
@pytest.mark.parametrize("text, rows, expected", [
    pytest.param("MATCH {a} SET a.k = 2 WITH a MATCH {m2} WITH a, m.tag AS t ORDER BY t "
                 "WITH a, collect(t) AS ts SET a.k = 1 RETURN ts", [{"ts": ["a", "b"]}], SEEDED,
                 id="the passing duplicate"),
    pytest.param("MATCH {n} WITH n ORDER BY n.k SET n.k = n.k + 1 WITH count(*) AS c "
                 "MATCH {m2} RETURN m.tag AS t", [{"t": "a"}], [("a", 2), ("b", 3), ("c", 4)],
                 id="after renumbering"),
    pytest.param("MATCH {n} WITH n ORDER BY n.k SET n.k = n.k + 1 RETURN n.tag AS t LIMIT 1",
                 [{"t": "a"}], [("a", 2), ("b", 3), ("c", 4)], id="rows cut by LIMIT, every write made"),
    pytest.param("MATCH {a1}, {b2} SET a.k = 2, b.k = 1 WITH a, b MATCH {m2} RETURN m.tag AS t",
                 [{"t": "a"}], [("a", 2), ("b", 1), ("c", 3)], id="after a swap"),
])
def test_an_index_lookup_mid_statement_sees_the_writes_before_it(entity, road, text, rows, expected):
    db = seeded(entity, "unique")
    assert run_on(road, db, text.format(**PATTERNS[entity])) == rows
    assert state(db, entity) == expected
    db.close()


def test_a_stream_returns_the_rows_of_an_accepted_statement():
    db = seeded("node", "unique")
    text = "MATCH (n:U) WITH n ORDER BY n.k ASC SET n.k = n.k + 1 RETURN n.tag AS t, n.k AS k"
    assert list(db.stream(text)) == [{"t": "a", "k": 2}, {"t": "b", "k": 3}, {"t": "c", "k": 4}]
    assert state(db, "node") == [("a", 2), ("b", 3), ("c", 4)]
    db.close()


def test_the_log_keeps_accepted_statements_and_nothing_of_refused_ones(tmp_path):
    wal = str(tmp_path / "wal")
    db = Database.open_wal(wal)
    db.execute(CONSTRAINTS[("node", "unique")])
    db.execute(SEED["node"])
    db.execute("MATCH (n:U) WITH n ORDER BY n.k ASC SET n.k = n.k + 1")
    for refused in ("MATCH (a:U {tag: 'a'}) SET a.k = 3", "CREATE (:U {k: 4, tag: 'd'}) CREATE (:U {k: 4, tag: 'e'})"):
        with pytest.raises(ZelkQueryError) as info:
            db.execute(refused)
        assert str(info.value) == taken("node")
    with pytest.raises(ZelkQueryError):
        db.transaction([{"query": "MATCH (a:U {tag: 'a'}) SET a.k = 3"}])
    db.execute("MATCH (a:U {k: 2}), (b:U {k: 3}) SET a.k = 3, b.k = 2")
    db.close()
    db = Database.open_wal(wal)
    assert state(db, "node") == [("a", 3), ("b", 2), ("c", 4)]
    assert db.node_count == 3
    assert lookups(db, "node", [2, 3, 4]) == {2: ["b"], 3: ["a"], 4: ["c"]}
    with pytest.raises(ZelkQueryError) as info:
        db.execute("MATCH (a:U {tag: 'a'}) SET a.k = 2")
    assert str(info.value) == taken("node")
    db.close()


@pytest.mark.parametrize("road", ROADS)
def test_property_types_are_still_checked_at_each_write_and_existence_at_the_end(road):
    db = seeded("node", "unique")
    db.execute("CREATE CONSTRAINT t FOR (n:U) REQUIRE n.k IS :: INTEGER")
    db.execute("CREATE CONSTRAINT e FOR (n:U) REQUIRE n.k IS NOT NULL")
    before = state(db, "node")
    mistyped = ("ZELK_VALIDATION: [22N78] property type verification failed. "
                "NODE with label `U` must have property `k` with value type INTEGER")
    # A value of the wrong type is refused at its write, even when a later
    # item of the statement would replace it.
    assert road_errors(db, "MATCH (a:U {tag: 'a'}), (b:U {tag: 'b'}) SET a.k = 'x', a.k = 2, b.k = 1") \
        == [mistyped] * 3
    assert state(db, "node") == before
    # A property removed and given back within the statement is accepted,
    # as is a swap through the unique constraint beside them.
    run_on(road, db, "MATCH (a:U {tag: 'a'}), (b:U {tag: 'b'}) REMOVE a.k SET b.k = 1, a.k = 2")
    assert state(db, "node") == [("a", 2), ("b", 1), ("c", 3)]
    db.close()



# The refusal names both entities that would hold the value, whether the
# duplicate is made by one CREATE, by the rows of one UNWIND or by two
# clauses; an entity refused as it is created is named by the id it would
# have had (the next one), so the message names the same two on every road,
# in memory and on a log. Entity 0 stands before the statement, without k.
@pytest.mark.parametrize("entity", ["node", "rel"])
@pytest.mark.parametrize(
    "statement, value, written, other",
    [
        ("CREATE {k1}, {k1}", 1, 2, 1),
        ("UNWIND [1, 1] AS k CREATE {kk}", 1, 2, 1),
        ("UNWIND [1, 2, 3, 2] AS k CREATE {kk}", 2, 4, 2),
        ("CREATE {k1} CREATE {k1}", 1, 1, 2),
    ],
)
def test_a_duplicate_made_in_one_statement_names_both_holders(tmp_path, entity, statement, value, written, other):
    shape = {"node": "(:U {{{}}})", "rel": "(:S)-[:U {{{}}}]->(:S)"}[entity]
    text = statement.format(k1=shape.format("k: 1"), kk=shape.format("k: k"))
    word = "node" if entity == "node" else "relationship"
    what = "NODE with label `U`" if entity == "node" else "RELATIONSHIP with type `U`"
    message = (f"ZELK_UNIQUE_CONSTRAINT: [22N79] property uniqueness constraint violated. {what} already has "
               f"property `k` with the supplied value {value}: {word} {written} and {word} {other} both hold it")
    for durable in (False, True):
        db = Database.open_wal(str(tmp_path / f"log-{durable}")) if durable else Database()
        db.execute(CONSTRAINTS[(entity, "unique")])
        db.execute("CREATE " + shape.format("tag: 'pre'"))
        assert road_errors(db, text) == [message] * 3, (text, durable)
        db.close()
