"""Counts over an expansion from a key lookup, and key lookups themselves,
answer the same on every road: execute (where an index probe is counted
from without rows), stream, a transaction, the LIMIT road, and a query
written so that no key scan is planned (label scan and filter). The graph
holds missing keys, duplicate keys, self loops, deleted neighbours and
neighbours with other labels."""

import threading

import pytest

from growing_count import start_readers
from test_language_answers import roads


@pytest.fixture
def people(db):
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("UNWIND range(0, 9) AS i CREATE (:Person {id: i, name: 'p' + toString(i), age: 20 + i})")
    # Two persons share the key 5; one person's key is a string.
    db.execute("CREATE (:Person {id: 5, name: 'twin', age: 99}), (:Person {id: 'x', name: 'text'})")
    db.execute("CREATE (:Robot {id: 100})")
    edges = [(0, 1), (0, 2), (0, 3), (1, 1), (2, 0), (2, 4), (3, 3), (3, 4), (4, 5), (6, 7),
             (6, 8), (6, 9), (7, 6)]
    db.execute("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) "
               "CREATE (a)-[:KNOWS]->(b)", {"rows": [list(e) for e in edges]})
    # Neighbours with another label, another type, and a neighbour deleted.
    db.execute("MATCH (a:Person {id: 0}), (r:Robot) CREATE (a)-[:KNOWS]->(r)")
    db.execute("MATCH (a:Person {id: 'x'}), (b:Person {id: 2}) CREATE (a)-[:KNOWS]->(b), (a)-[:LIKES]->(b)")
    db.execute("MATCH (a:Person {id: 6}) CREATE (a)-[:KNOWS]->(:Person {id: 50})")
    db.execute("MATCH (n:Person {id: 50}) DETACH DELETE n")
    return db


HOPS = [
    "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})-[:KNOWS]->(b) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})<-[:KNOWS]-(b:Person) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})-[:KNOWS]-(b:Person) RETURN count(*) AS c",
    "MATCH (:Person {id: $id})-[:KNOWS|LIKES]->(b:Person) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})-[:NOPE]->(b:Person) RETURN count(b) AS c",
    "MATCH (a:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS c, count(a) AS d",
    # The target is the start node: only self loops count.
    "MATCH (a:Person {id: $id})-[:KNOWS]->(a) RETURN count(a) AS c",
    "MATCH (a:Person {id: $id})<-[:KNOWS]-(a) RETURN count(*) AS c",
]

# The same counts where the start node comes from a label scan and a
# Filter: no key scan, so the general road answers.
SCANNED = [q.replace("MATCH (:Person {id: $id})", "MATCH (a0:Person) WHERE a0.id = $id MATCH (a0)", 1)
           .replace("MATCH (a:Person {id: $id})", "MATCH (a:Person) WHERE a.id = $id MATCH (a)", 1)
           for q in HOPS]

KEYS = [0, 1, 2, 3, 5, 6, 7, 42, "x", "0", 2.0, True, None, [1, 2]]


def _run_threads(target, arg_tuples):
    """Runs target(*args) for each tuple on a thread of its own, all at once."""
    threads = [threading.Thread(target=target, args=args) for args in arg_tuples]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def full_rows(result):
    """Every row carries every column."""
    for row in result["rows"]:
        assert list(row) == result["columns"], result
    return result


@pytest.mark.parametrize("query, scanned", list(zip(HOPS, SCANNED)))
def test_counts_from_a_key_agree_on_every_road(people, query, scanned):
    for key in KEYS:
        params = {"id": key}
        got = full_rows(roads(people, query, params))
        assert got == full_rows(people.execute(scanned, params)), (query, key)
        limited = people.execute(query + " LIMIT 5", params)
        assert limited == got, (query, key)


def test_counts_from_a_key_match_a_reference(people):
    q = HOPS[0]
    want = {0: 3, 1: 1, 2: 2, 3: 2, 5: 0, 6: 3, 7: 1, 42: 0, "x": 1, None: 0, 2.0: 2}
    for key, n in want.items():
        assert people.execute(q, {"id": key})["rows"] == [{"c": n}], key
    # Two persons hold the key 5: both are expanded.
    people.execute("MATCH (a:Person {name: 'twin'}), (b:Person {id: 9}) CREATE (a)-[:KNOWS]->(b)")
    assert people.execute(q, {"id": 5})["rows"] == [{"c": 1}]
    # Literal keys take the same road as parameters.
    assert people.execute(q.replace("$id", "0"))["rows"] == [{"c": 3}]
    assert people.execute(q.replace("$id", "'x'"))["rows"] == [{"c": 1}]
    # A pattern back to the start node counts its self loops alone.
    loop = "MATCH (a:Person {id: $id})-[:KNOWS]->(a) RETURN count(a) AS c"
    for key, n in {0: 0, 1: 1, 3: 1, 4: 0}.items():
        assert people.execute(loop, {"id": key})["rows"] == [{"c": n}], key


def test_counts_from_a_key_see_a_transaction_s_own_changes(people):
    q = HOPS[0]
    results = people.transaction([
        {"query": "MATCH (a:Person {id: 6})-[r:KNOWS]->(:Person {id: 7}) DELETE r"},
        {"query": q, "params": {"id": 6}},
        {"query": "MATCH (a:Person {id: 6}) CREATE (a)-[:KNOWS]->(:Person {id: 60})"},
        {"query": q, "params": {"id": 6}},
        {"query": "MATCH (a:Person {id: 6}) SET a.id = 61"},
        {"query": q, "params": {"id": 6}},
        {"query": q, "params": {"id": 61}},
    ])
    counts = [results[i]["rows"] for i in (1, 3, 5, 6)]
    assert counts == [[{"c": 2}], [{"c": 3}], [{"c": 0}], [{"c": 3}]]
    assert people.execute(q, {"id": 61})["rows"] == [{"c": 3}]


def test_errors_of_a_count_from_a_key_are_unchanged(people):
    from zelk_python._native import ZelkQueryError

    messages = []
    for query in (HOPS[0], SCANNED[0]):
        with pytest.raises(ZelkQueryError) as missing:
            people.execute(query, {})
        messages.append(str(missing.value))
        with pytest.raises(ZelkQueryError) as streamed:
            list(people.stream(query, {}))
        assert str(streamed.value) == messages[-1]
    assert messages[0] == messages[1]
    assert messages[0].startswith("ZELK_INVALID_PARAMS")


LOOKUP = "MATCH (p:Person {id: $id}) RETURN p.name AS name, p.age AS age, p.missing AS m"


def test_key_lookups_agree_on_every_road(people):
    scanned = "MATCH (p:Person) WHERE p.id = $id RETURN p.name AS name, p.age AS age, p.missing AS m"
    for key in KEYS:
        got = full_rows(roads(people, LOOKUP, {"id": key}))
        want = people.execute(scanned, {"id": key})
        assert sorted(got["rows"], key=repr) == sorted(want["rows"], key=repr), key
        assert got["columns"] == ["name", "age", "m"]
    twins = people.execute(LOOKUP, {"id": 5})["rows"]
    assert sorted(r["name"] for r in twins) == ["p5", "twin"]


def test_results_holding_entities_are_still_hydrated(people):
    rows = people.execute("MATCH (p:Person {id: $id}) RETURN p, [p.id] AS ids, {n: p} AS m",
                          {"id": 1})["rows"]
    assert rows[0]["p"]["properties"]["name"] == "p1"
    assert rows[0]["ids"] == [1]
    assert rows[0]["m"]["n"]["labels"] == ["Person"]
    rows = people.execute("MATCH (:Person {id: 1})-[r:KNOWS]->(b) RETURN count(b) AS c, collect(r) AS rs")["rows"]
    assert rows[0]["c"] == 1 and rows[0]["rs"][0]["type"] == "KNOWS"


def test_counts_over_long_lists_of_many_types_agree_on_every_road(db):
    """A hub whose lists hold hundreds of entries of 300 types (type ids past
    one byte), some removed, in both directions: each count matches the
    general road and a count kept in Python."""
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("UNWIND range(0, 40) AS i CREATE (:Person {id: i})")
    db.execute("CREATE (:Robot {id: 1000})")
    out, inc = {}, {}
    for t in range(300):
        typ = f"T{t}"
        db.execute(f"MATCH (h:Person {{id: 0}}), (b:Person {{id: {1 + t % 40}}}) "
                   f"CREATE (h)-[:{typ}]->(b), (b)-[:{typ}]->(h)")
        out[typ] = inc[typ] = 1
        if t % 7 == 0:  # a self loop and one to a node of another label
            db.execute(f"MATCH (h:Person {{id: 0}}), (r:Robot) CREATE (h)-[:{typ}]->(h), (h)-[:{typ}]->(r)")
            out[typ] += 2
            inc[typ] += 1
    for t in range(0, 300, 5):  # removals keep the order of the rest
        db.execute(f"MATCH (:Person {{id: 0}})-[r:T{t}]->(b:Person) WHERE b.id <> 0 DELETE r")
        out[f"T{t}"] -= 1
    for typ in ("T0", "T1", "T7", "T255", "T256", "T299", "NOPE"):
        for pattern, want in (("-[:%s]->(b)", out.get(typ, 0)), ("<-[:%s]-(b)", inc.get(typ, 0))):
            query = f"MATCH (:Person {{id: $id}}){pattern % typ} RETURN count(b) AS c"
            got = full_rows(roads(db, query, {"id": 0}))
            assert got["rows"] == [{"c": want}], (query, got)
            scanned = query.replace("MATCH (:Person {id: $id})", "MATCH (a0:Person) WHERE a0.id = $id MATCH (a0)")
            assert db.execute(scanned, {"id": 0}) == got, query
    total = sum(out.values())
    assert db.execute("MATCH (:Person {id: 0})-->(b) RETURN count(b) AS c")["rows"] == [{"c": total}]
    assert db.execute("MATCH (:Person {id: $id})-->(b) RETURN count(b) AS c", {"id": 0})["rows"] == [{"c": total}]


def test_counts_from_a_key_after_its_nodes_change(people):
    """The key probe's ids are counted from without reading their slots: a
    deleted node, a node that lost the label or the key, and a new node in
    a freed slot under the old key count as the general road counts them,
    also inside a transaction that made the change."""
    q, scanned = HOPS[0], SCANNED[0]
    both = HOPS[3]
    changes = [
        "MATCH (a:Person {id: 0}) DETACH DELETE a",
        "MATCH (a:Person {id: 2}) REMOVE a:Person",
        "MATCH (a:Person {id: 3}) REMOVE a.id",
        "MATCH (a:Person {id: 6}) SET a.id = 7",
        # A new node (perhaps in the freed slot) under the deleted node's key.
        "MATCH (b:Person {id: 4}) CREATE (:Person {id: 0})-[:KNOWS]->(b)",
    ]
    keys = [0, 2, 3, 6, 7]
    for change in changes:
        # The transaction makes the change, counts, and commits.
        staged = people.transaction([{"query": change}] + [
            {"query": query, "params": {"id": key}} for key in keys for query in (q, both)])
        for i, key in enumerate(keys):
            for j, query in enumerate((q, both)):
                general = query.replace("MATCH (:Person {id: $id})",
                                        "MATCH (a0:Person) WHERE a0.id = $id MATCH (a0)", 1)
                want = people.execute(general, {"id": key})
                assert full_rows(roads(people, query, {"id": key})) == want, (change, key, query)
                assert staged[1 + 2 * i + j]["rows"] == want["rows"], (change, key, query)
        assert people.execute(q, {"id": 1}) == people.execute(scanned, {"id": 1})
    assert people.execute(q, {"id": 0})["rows"] == [{"c": 1}]
    assert people.execute(q, {"id": 7})["rows"] == [{"c": 4}]  # the old 6 (3) and 7 (1)


def test_counts_from_keys_of_nodes_made_in_key_order_while_they_change(db):
    """A caller looping over keys whose nodes were made in key order (their
    ids one distance from their keys), with calls between whose nodes stand
    elsewhere, and writes between: the node at that distance from a key
    deleted, unlabelled, or holding another key. Every count is the general
    road's."""
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("CREATE (:Other), (:Other)")
    db.execute("UNWIND range(0, 19) AS i CREATE (:Person {id: i})")
    db.execute("MATCH (a:Person), (b:Person) WHERE b.id > a.id AND b.id <= a.id + a.id % 5 "
               "CREATE (a)-[:KNOWS]->(b)")
    db.execute("MATCH (a:Person {id: 3}) CREATE (a)-[:KNOWS]->(a), (a)-[:KNOWS]->(:Other)")
    db.execute("MATCH (a:Person {id: 7}), (b:Person {id: 8}) CREATE (a)-[:KNOWS]->(b)")
    hops = [HOPS[1], HOPS[2].replace("(b:Person)", "(b)"), HOPS[3].replace("(b:Person)", "(b)")]
    changes = [
        None,
        "CREATE (:Person {id: 30})-[:KNOWS]->(:Person {id: 31})",  # made out of key order
        "MATCH (a:Person {id: 4}) DETACH DELETE a",
        "MATCH (a:Person {id: 5}) REMOVE a:Person",
        "MATCH (a:Person {id: 6}) SET a.id = 40",
        "MATCH (a:Person {id: 8}) CREATE (:Person {id: 4})-[:KNOWS]->(a)",
    ]
    keys = [0, 1, 2, 3, 30, 4, 5, 6, 31, 7, 8, 40, 9, 99, -1, 2 ** 63 - 1, 10, 11]
    for change in changes:
        if change:
            db.execute(change)
        for query in hops:
            general = query.replace("MATCH (:Person {id: $id})",
                                    "MATCH (a0:Person) WHERE a0.id = $id MATCH (a0)", 1)
            want = [db.execute(general, {"id": key}) for key in keys]
            # One text called again and again, as such a loop calls it.
            got = [db.execute(query, {"id": key}) for key in keys + keys]
            assert got == want + want, (change, query)


# ---------------------------------------------------------------------------
# A graph whose every node is a Person: the label test on the target passes
# every node, so counts and lookups from a key run straight from the probe.


@pytest.fixture
def persons(db):
    return fill_persons(db)


def fill_persons(db):
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("UNWIND range(0, 11) AS i CREATE (:Person {id: i, name: 'p' + toString(i), age: 20 + i})")
    db.execute("CREATE (:Person {id: 5, name: 'twin'}), (:Person {id: 'x', name: 'text'}), "
               "(:Person {id: true, name: 'yes'}), (:Person {id: 7.0, name: 'seven'}), "
               "(:Person {id: 1.5, name: 'half'}), (:Person {name: 'nokey'})")
    edges = [(0, 1), (0, 2), (0, 3), (1, 1), (2, 0), (2, 4), (3, 3), (3, 4), (4, 5), (6, 7),
             (6, 8), (6, 9), (7, 6), ("x", 2), (True, 0), (True, 1), (1.5, 0)]
    db.execute("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) "
               "CREATE (a)-[:KNOWS]->(b)", {"rows": [list(e) for e in edges]})
    db.execute("MATCH (a:Person {id: 0}), (b:Person {id: 9}) CREATE (a)-[:LIKES]->(b)")
    return db


PERSON_KEYS = [0, 1, 2, 3, 5, 6, 7, 7.0, 42, "x", "0", 2.0, 1.5, True, False, None, [1, 2], {"a": 1}]
LOOKUPS = [
    "MATCH (p:Person {id: $id}) RETURN p.name AS name, p.age AS age, p.missing AS m",
    "MATCH (p:Person {id: $id}) RETURN p.age, p.name",
    "MATCH (p:Person {id: $id}) RETURN p.tags AS tags, p.when AS when, p.where AS where",
]


def general(query):
    """The same statement with the start node from a label scan and a Filter."""
    return (query.replace("MATCH (:Person {id: $id})", "MATCH (a0:Person) WHERE a0.id = $id MATCH (a0)", 1)
            .replace("MATCH (a:Person {id: $id})", "MATCH (a:Person) WHERE a.id = $id MATCH (a)", 1)
            .replace("MATCH (p:Person {id: $id})", "MATCH (p:Person) WHERE p.id = $id", 1))


def assert_every_road_agrees(db, queries=HOPS + LOOKUPS, keys=PERSON_KEYS):
    for query in queries:
        for key in keys:
            got = full_rows(roads(db, query, {"id": key}))
            want = db.execute(general(query), {"id": key})
            assert got["columns"] == want["columns"], (query, key)
            assert sorted(got["rows"], key=repr) == sorted(want["rows"], key=repr), (query, key)


def test_counts_and_lookups_from_a_key_when_every_node_carries_the_label(persons):
    assert_every_road_agrees(persons)
    q = HOPS[0]
    # Pairs, not a dict: True == 1 and 7 == 7.0 as dict keys. The id 7
    # is held by an Int and a Float node, so 6 reaches four nodes.
    want = [(0, 3), (1, 1), (5, 0), (6, 4), (7, 2), (7.0, 2), ("x", 1), (True, 2), (1.5, 1), (2.0, 2),
            (None, 0), (42, 0)]
    for key, n in want:
        assert persons.execute(q, {"id": key})["rows"] == [{"c": n}], key
    assert persons.execute(HOPS[2], {"id": 0})["rows"] == [{"c": 3}]  # from 2, true and 1.5
    # An integer finds the equal float, after its own nodes; a string and a
    # boolean find only their own kind.
    rows = persons.execute(LOOKUPS[0], {"id": 7})["rows"]
    assert [r["name"] for r in rows] == ["p7", "seven"]
    assert persons.execute(LOOKUPS[0], {"id": "x"})["rows"] == [{"name": "text", "age": None, "m": None}]
    assert [r["name"] for r in persons.execute(LOOKUPS[0], {"id": True})["rows"]] == ["yes"]
    assert persons.execute(LOOKUPS[0], {"id": 1})["rows"] == [{"name": "p1", "age": 21, "m": None}]
    assert persons.execute(LOOKUPS[1], {"id": 2})["columns"] == ["age", "name"]


def test_a_prepared_key_plan_follows_index_and_graph_changes(persons):
    """One statement text run between changes of the schema, the labels and
    the keys answers as the general road after each."""
    changes = [
        "DROP INDEX index_range_node_Person_id",
        "CREATE INDEX FOR (p:Person) ON (p.id)",
        "CREATE (:Robot {id: 0})",  # a node without the label: the target test reads labels again
        "MATCH (p:Person {id: 1}) CREATE (p)-[:KNOWS]->(:Robot {id: 100})",
        "MATCH (r:Robot) DETACH DELETE r",
        "MATCH (p:Person {id: 2}) SET p.tags = [1, 2], p.when = date('2024-02-29'), p.where = point({x: 1, y: 2})",
        "MATCH (p:Person {id: 7}) SET p.missing = 'now'",  # a key that first appears after the plan
        "MATCH (p:Person {id: 3}) SET p.id = 'x'",
        "MATCH (p:Person {id: 0}) DETACH DELETE p",
        "CREATE (:Person {id: 0, name: 'again'})-[:KNOWS]->(:Person {id: 99})",
        "MATCH (p:Person {id: 6}) REMOVE p:Person",
        "MATCH (p {id: 6}) DETACH DELETE p",
    ]
    keys = [0, 1, 2, 3, 6, 7, "x", 7.0, None]
    for change in changes:
        persons.execute(change)
        assert_every_road_agrees(persons, keys=keys)
    assert persons.execute(LOOKUPS[0], {"id": 7})["rows"][0]["m"] == "now"
    assert persons.execute(LOOKUPS[2], {"id": 2})["rows"][0]["tags"] == [1, 2]


def test_a_prepared_key_plan_inside_a_transaction_that_changed_the_graph(persons):
    q, lookup = HOPS[0], LOOKUPS[0]
    staged = persons.transaction([
        {"query": "MATCH (a:Person {id: 0})-[r:KNOWS]->(:Person {id: 1}) DELETE r"},
        {"query": q, "params": {"id": 0}},
        {"query": "CREATE (:Person {id: 0, name: 'zero'})"},
        {"query": lookup, "params": {"id": 0}},
        {"query": "MATCH (p:Person {id: 0}) SET p.nick = 'z'"},
        {"query": "MATCH (p:Person {id: $id}) RETURN p.nick AS nick", "params": {"id": 0}},
        {"query": q, "params": {"id": 2}},
    ])
    assert staged[1]["rows"] == [{"c": 2}]
    assert sorted(r["name"] for r in staged[3]["rows"]) == ["p0", "zero"]
    assert staged[5]["rows"] == [{"nick": "z"}, {"nick": "z"}]
    assert staged[6]["rows"] == [{"c": 2}]
    assert_every_road_agrees(persons, keys=[0, 1, 2])


def test_errors_of_a_prepared_key_plan_are_unchanged(persons):
    from zelk_python._native import ZelkQueryError

    for query in (HOPS[0], LOOKUPS[0]):
        messages = []
        for text in (query, general(query)):
            with pytest.raises(ZelkQueryError) as missing:
                persons.execute(text, {"other": 1})
            messages.append(str(missing.value))
        assert messages[0] == messages[1], query


def test_a_prepared_key_plan_serves_each_database_and_graph_it_meets(db):
    """One statement text alternates between two databases in one process,
    one of them empty when its plan is cached, one of them without an index
    until a read asks for it, and transactions of each; each answers as its
    general road, after every change."""
    from zelk_python._native import Database

    other = Database()
    try:
        dbs = [db, other]
        db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
        # Plans cached while no Person, no key and no KNOWS is stored.
        for each in dbs:
            assert_every_road_agrees(each, keys=[0, 1, "x"])
        steps = [
            (db, "UNWIND range(0, 5) AS i CREATE (:Person {id: i, name: 'a' + toString(i)})"),
            (other, "UNWIND range(0, 5) AS i CREATE (:Person {id: 5 - i, name: 'b' + toString(i)})"),
            (db, "MATCH (a:Person {id: 0}), (b:Person) WHERE b.id > 2 CREATE (a)-[:KNOWS]->(b)"),
            (other, "MATCH (a:Person {id: 0}), (b:Person) WHERE b.id < 3 CREATE (a)-[:KNOWS]->(b)"),
            (other, "CREATE INDEX FOR (p:Person) ON (p.id)"),
            (db, "MATCH (p:Person {id: 1}) SET p.id = 'x', p.age = 7"),
            (other, "MATCH (p:Person {id: 0}) SET p.age = 8"),
            (db, "DROP INDEX index_range_node_Person_id"),
            (other, "MATCH (a:Person {id: 0})-[r:KNOWS]->() DELETE r"),
            (db, "CREATE INDEX FOR (p:Person) ON (p.id)"),
        ]
        keys = [0, 1, 3, "x", None]
        for target, change in steps:
            target.execute(change)
            for _ in range(2):
                for each in dbs:
                    assert_every_road_agrees(each, keys=keys)
        assert db.execute(HOPS[0], {"id": 0})["rows"] == [{"c": 3}]
        assert other.execute(HOPS[0], {"id": 0})["rows"] == [{"c": 0}]
        assert db.execute(LOOKUPS[0], {"id": "x"})["rows"] == [{"name": "a1", "age": 7, "m": None}]
        assert other.execute(LOOKUPS[0], {"id": 0})["rows"] == [{"name": "b5", "age": 8, "m": None}]
        # A transaction's staged graph between calls on the live one.
        for each, want in ((db, 3), (other, 0)):
            staged = each.transaction([
                {"query": HOPS[0], "params": {"id": 0}},
                {"query": "MATCH (a:Person {id: 0}), (b:Person {id: 2}) CREATE (a)-[:KNOWS]->(b)"},
                {"query": HOPS[0], "params": {"id": 0}},
            ])
            assert [s["rows"] for s in (staged[0], staged[2])] == [[{"c": want}], [{"c": want + 1}]]
            assert each.execute(HOPS[0], {"id": 0})["rows"] == [{"c": want + 1}]
    finally:
        other.close()


def test_a_prepared_key_plan_read_by_threads_while_another_writes(persons):
    """Readers on several threads see, call after call, counts that only
    grow while a writer adds relationships, makes and drops the index and
    changes keys elsewhere; every count is one the graph held."""

    q = HOPS[0]
    start = persons.execute(q, {"id": 0})["rows"][0]["c"]
    added = 60
    readers, failures = start_readers(lambda: persons.execute(q, {"id": 0})["rows"][0]["c"], start, added, 400)
    for i in range(added):
        persons.execute("MATCH (a:Person {id: 0}) CREATE (a)-[:KNOWS]->(:Person {id: $n})", {"n": 1000 + i})
        if i % 20 == 5:
            persons.execute("DROP INDEX index_range_node_Person_id")
        if i % 20 == 10:
            persons.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
        if i % 20 == 15:
            persons.execute("MATCH (p:Person {id: $n}) SET p.id = $m", {"n": 1000 + i, "m": 2000 + i})
    for t in readers:
        t.join()
    assert failures == []
    assert persons.execute(q, {"id": 0})["rows"] == [{"c": start + added}]
    assert_every_road_agrees(persons, keys=[0, 1, 1015, 2015])


@pytest.mark.parametrize("holders", [255, 256, 257, 600])
def test_a_prepared_key_plan_over_a_key_many_nodes_hold(db, holders):
    """Around the most nodes a probe run without letting other threads in
    may find: the same rows on every road."""
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("UNWIND range(1, $n) AS i CREATE (:Person {id: 7, name: 'p' + toString(i), age: i})",
               {"n": holders})
    db.execute("MATCH (a:Person {id: 7}) WHERE a.age % 3 = 0 CREATE (a)-[:KNOWS]->(:Person {id: a.age})")
    for query in (HOPS[0], HOPS[2], LOOKUPS[0], LOOKUPS[1]):
        for _ in range(2):  # the second call runs the cached plan
            assert_every_road_agrees(db, queries=[query], keys=[7, 3])
    assert db.execute(HOPS[0], {"id": 7})["rows"] == [{"c": holders // 3}]
    assert len(db.execute(LOOKUPS[0], {"id": 7})["rows"]) == holders


@pytest.mark.parametrize("ints, floats", [(1, 0), (0, 1), (8, 0), (9, 0), (0, 9), (4, 4), (3, 5),
                                           (4, 5), (8, 1), (1, 8), (70, 0), (2, 70)])
def test_an_integer_key_held_by_nodes_of_its_int_and_float_forms(db, ints, floats):
    """An integer key finds the nodes holding it as an int, in the order they
    were made, then those holding the float it equals: counted from and
    read the same on every road, at and past the few holders a probe reads
    without a list of its own, before and after holders go."""
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("UNWIND range(1, $n) AS i CREATE (:Person {id: 7, name: 'i' + toString(i), age: i})",
               {"n": ints})
    db.execute("UNWIND range(1, $n) AS i CREATE (:Person {id: 7.0, name: 'f' + toString(i), age: i})",
               {"n": floats})
    # Holder i has i % 3 neighbours; the neighbours' keys are other values.
    db.execute("MATCH (a:Person {id: 7}) UNWIND range(1, a.age % 3) AS j "
               "CREATE (a)-[:KNOWS]->(:Person {id: 1000 + j})")
    names = ["i%d" % i for i in range(1, ints + 1)] + ["f%d" % i for i in range(1, floats + 1)]
    degree = sum(i % 3 for i in range(1, ints + 1)) + sum(i % 3 for i in range(1, floats + 1))
    for key in (7, 7.0, 8, 1001):
        for _ in range(2):  # the second call runs the cached plan
            assert_every_road_agrees(db, queries=[HOPS[0], HOPS[2], LOOKUPS[0]], keys=[key])
    for _ in range(2):
        assert db.execute(HOPS[0], {"id": 7})["rows"] == [{"c": degree}]
        assert [r["name"] for r in db.execute(LOOKUPS[0], {"id": 7})["rows"]] == names
    # The first int holder and the last float holder go.
    db.execute("MATCH (p:Person {name: 'i1'}) DETACH DELETE p")
    db.execute("MATCH (p:Person {name: $name}) REMOVE p:Person", {"name": "f%d" % floats})
    kept = [n for n in names if n not in ("i1", "f%d" % floats)]
    assert [r["name"] for r in db.execute(LOOKUPS[0], {"id": 7})["rows"]] == kept
    assert_every_road_agrees(db, queries=[HOPS[0], LOOKUPS[0]], keys=[7, 7.0])


def test_results_of_a_prepared_key_plan_are_the_caller_s_own(persons):
    """The result dict, its column list and its rows are new on every call:
    what a caller changes in one result never shows in the next, whichever
    road answers. Column names are interned strings, equal to the names
    the caller writes."""
    import sys

    for query, key in [(HOPS[0], 0), (LOOKUPS[0], 7), (LOOKUPS[1], 2)]:
        want = persons.execute(general(query), {"id": key})
        for _ in range(3):
            first = persons.execute(query, {"id": key})
            assert first == want, query
            first["columns"].append("extra")
            first["columns"].reverse()
            for row in first["rows"]:
                row.clear()
                row["extra"] = 1
            first["rows"].append({"extra": 2})
            first["more"] = True
            second = persons.execute(query, {"id": key})
            assert second == want, query
            assert second["columns"] is not first["columns"]
            assert all(a is not b for a in second["rows"] for b in first["rows"])
            for name in second["columns"]:
                assert sys.intern(name) is name
                assert all(next(k for k in row if k == name) is name for row in second["rows"])
            # The first result keeps what its caller made of it.
            assert first["columns"][0] == "extra" and first["more"] is True


def test_many_column_lists_in_turn_keep_their_names_and_order(persons):
    """More distinct column lists than are kept between calls, alternating
    with the prepared key plans: every result names its own columns, in the
    statement's order, with its own values."""
    shapes = [
        ", ".join(f"p.{field} AS c{i}_{j}" for j, field in enumerate(["name", "age", "id"][: 1 + i % 3]))
        for i in range(40)
    ]
    for round_ in range(2):
        for i, shape in enumerate(shapes):
            query = f"MATCH (p:Person {{id: $id}}) RETURN {shape}"
            got = persons.execute(query, {"id": 3})
            assert got == persons.execute(general(query), {"id": 3}), query
            assert got["columns"] == [f"c{i}_{j}" for j in range(1 + i % 3)]
            assert got["rows"][0][f"c{i}_0"] == "p3"
            if i % 7 == round_:
                assert persons.execute(HOPS[0], {"id": 0})["rows"] == [{"c": 3}]
                assert persons.execute(LOOKUPS[1], {"id": 2})["columns"] == ["age", "name"]
    # Names of one list in another order, and an empty result's columns.
    assert persons.execute("MATCH (p:Person {id: $id}) RETURN p.age AS b, p.name AS a",
                           {"id": 4})["rows"] == [{"b": 24, "a": "p4"}]
    assert list(persons.execute("MATCH (p:Person {id: $id}) RETURN p.name AS a, p.age AS b",
                                {"id": 4})["rows"][0]) == ["a", "b"]
    assert persons.execute(LOOKUPS[0], {"id": 404}) == {"columns": ["name", "age", "m"], "rows": []}


@pytest.mark.parametrize("query, changed", [
    ("MATCH (p:Person {id: $id}) SET p.seen = coalesce(p.seen, 0) + 1 RETURN p.name AS name",
     "MATCH (p:Person {seen: $calls}) RETURN count(p) AS c"),
    ("MATCH (p:Person {id: $id}) CREATE (p)-[:SAW]->(:Seen) RETURN count(p) AS c",
     "MATCH (:Seen) RETURN count(*) / $calls AS c"),
    ("MATCH (p:Person {id: $id})-[:KNOWS]->(b:Person) SET b.seen = coalesce(b.seen, 0) + 1 RETURN count(b) AS c",
     "MATCH (p:Person {seen: $calls}) RETURN count(p) AS c"),
])
def test_writing_statements_shaped_as_key_reads_write_on_every_call(persons, query, changed):
    """A statement that reads from a key and writes keeps writing when its
    plan is cached: every call takes the writing road."""
    answers = [persons.execute(query, {"id": 0})["rows"] for _ in range(3)]
    assert answers[0] == answers[1] == answers[2]
    assert persons.execute(changed, {"calls": 3})["rows"][0]["c"] >= 1


def test_prepared_key_plans_on_threads_with_other_column_lists(persons):
    """Threads running statements of different columns at once each get their
    own columns and values."""

    queries = [(HOPS[0], 0, [{"c": 3}]), (LOOKUPS[1], 2, [{"age": 22, "name": "p2"}]),
               ("MATCH (p:Person {id: $id}) RETURN p.name AS n", 6, [{"n": "p6"}]),
               ("MATCH (p:Person {id: $id}) RETURN p.age AS n, p.id AS k", 6, [{"n": 26, "k": 6}])]
    failures = []

    def run(query, key, want):
        for _ in range(300):
            got = persons.execute(query, {"id": key})
            if got["rows"] != want or got["columns"] != list(want[0]):
                failures.append((query, got))
                return

    _run_threads(run, queries * 2)
    assert failures == []


# ---------------------------------------------------------------------------
# One text object called again and again: each Database object keeps the
# text's plan, what holds for the graph version it ran on, and the layout of
# its rows between calls. Every change of the graph must show in the next
# call, on every road.


def answers(db, query, keys):
    """The general road's rows per key."""
    return {repr(k): db.execute(general(query), {"id": k})["rows"] for k in keys}


@pytest.mark.parametrize("changes, queries", [
    # The target's label test passes every node, then not, then again.
    (["CREATE (:Robot {id: 0})", "MATCH (r:Robot) DETACH DELETE r"], HOPS),
    (["MATCH (p:Person {id: 1}) CREATE (p)-[:KNOWS]->(:Robot {id: 100})", "MATCH (r:Robot) DETACH DELETE r"], HOPS),
    (["MATCH (p:Person {id: 2}) REMOVE p:Person", "MATCH (p {id: 2}) SET p:Person"], HOPS),
    # A relationship type first stored after the plan was made.
    (["MATCH (a:Person {id: 0}), (b:Person {id: 1}) CREATE (a)-[:NOPE]->(b)"], HOPS),
    (["MATCH ()-[r:KNOWS]->() WITH r LIMIT 3 DELETE r"], HOPS),
    (["DROP INDEX index_range_node_Person_id", "CREATE INDEX FOR (p:Person) ON (p.id)"], HOPS + LOOKUPS),
    # A property key first stored after the plan, values changing kind.
    (["MATCH (p:Person {id: 7}) SET p.missing = 'now', p.age = 'old'",
      "MATCH (p:Person {id: 5}) SET p.tags = [5], p.age = null"], LOOKUPS),
    (["MATCH (p:Person {id: 3}) DETACH DELETE p", "CREATE (:Person {id: 3, name: 'new'})"], HOPS + LOOKUPS),
])
@pytest.mark.parametrize("through", ["execute", "transaction", "stream"])
def test_one_text_object_answers_each_graph_change_at_once(changes, queries, through):
    """Each text is run on an object of its own until it is kept, then the
    changes are made with execute (another text on the same object), or
    with a transaction or a stream, which leave the object's kept text as it
    was: the next calls of that text answer each change."""
    from zelk_python._native import Database

    keys = [0, 1, 2, 3, 5, 6, 7, "x", 1.5]
    for query in queries:
        db = fill_persons(Database())
        try:
            for change in changes:
                want = answers(db, query, keys)
                for _ in range(3):  # the first calls keep the plan and see the rows' layout
                    assert {repr(k): db.execute(query, {"id": k})["rows"] for k in keys} == want, query
                if through == "execute" or "INDEX" in change:  # schema commands run on execute only
                    db.execute(change)
                elif through == "transaction":
                    db.transaction([{"query": change}])
                else:
                    list(db.stream(change))
                # Run before anything else on the object: the general road's
                # answers are compared after.
                got = [{repr(k): db.execute(query, {"id": k})["rows"] for k in keys} for _ in range(3)]
                want = answers(db, query, keys)
                assert got == [want] * 3, (query, change)
                assert_every_road_agrees(db, queries=[query], keys=keys)
        finally:
            db.close()


def test_one_text_object_after_clear_snapshot_and_close(persons):
    q, lookup = HOPS[0], LOOKUPS[0]
    for _ in range(3):
        assert persons.execute(q, {"id": 0})["rows"] == [{"c": 3}]
        assert persons.execute(lookup, {"id": 1})["rows"] == [{"name": "p1", "age": 21, "m": None}]
    saved = persons.save_snapshot()
    persons.clear()
    assert persons.execute(q, {"id": 0})["rows"] == [{"c": 0}]
    assert persons.execute(lookup, {"id": 1}) == {"columns": ["name", "age", "m"], "rows": []}
    persons.load_snapshot(saved)
    for _ in range(3):
        assert persons.execute(q, {"id": 0})["rows"] == [{"c": 3}]
        assert persons.execute(lookup, {"id": 1})["rows"] == [{"name": "p1", "age": 21, "m": None}]
    # An equal text that is another string object answers the same.
    assert persons.execute("".join(list(q)), {"id": 0})["rows"] == [{"c": 3}]
    assert persons.execute(q, {"id": 0})["rows"] == [{"c": 3}]
    persons.close()
    from zelk_python._native import ZelkQueryError

    for _ in range(2):
        with pytest.raises(ZelkQueryError, match="database is closed"):
            persons.execute(q, {"id": 0})


def test_one_text_object_with_a_writing_stream_open_on_this_thread(persons):
    q = HOPS[0]
    for _ in range(3):
        assert persons.execute(q, {"id": 0})["rows"] == [{"c": 3}]
    stream = persons.stream("MATCH (a:Person {id: 0}), (b:Person {id: 9}) "
                            "CREATE (a)-[:KNOWS]->(b) RETURN b.id AS id")
    assert next(stream) == {"id": 9}
    for _ in range(3):  # the stream's write is not committed yet
        assert persons.execute(q, {"id": 0})["rows"] == [{"c": 3}]
    assert list(stream) == []
    for _ in range(3):
        assert persons.execute(q, {"id": 0})["rows"] == [{"c": 4}]


def test_one_text_object_called_again_from_collections_during_a_call(persons):
    """A collection started by an allocation while a result is made may run
    code that calls the same object with other texts: each call still gets
    its own answer."""
    import gc

    q, lookup = HOPS[0], LOOKUPS[1]
    inner = []

    class CallsAgain:
        def __del__(self):
            inner.append(persons.execute(lookup, {"id": 2}))
            inner.append(persons.execute(HOPS[2], {"id": 0}))

    want = [persons.execute(general(q), {"id": key}) for key in range(8)]
    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for i in range(300):
            cycle = CallsAgain()
            cycle.me = cycle
            del cycle
            assert persons.execute(q, {"id": i % 8}) == want[i % 8]
    finally:
        gc.set_threshold(*old)
    gc.collect()
    assert inner, "no collection ran a call"
    assert all(r == {"columns": ["age", "name"], "rows": [{"age": 22, "name": "p2"}]} for r in inner[0::2])
    assert all(r == persons.execute(general(HOPS[2]), {"id": 0}) for r in inner[1::2])


def test_one_database_object_shared_by_threads_each_with_its_texts(persons):
    """Threads take turns on one object with texts of their own and shared
    ones: the kept plan changes hands between calls, every answer stays its
    text's."""

    texts = HOPS + LOOKUPS
    keys = [0, 1, 2, 5, 7, "x"]
    want = {(t, repr(k)): persons.execute(general(t), {"id": k})["rows"] for t in texts for k in keys}
    failures = []

    def work(offset):
        try:
            for i in range(300):
                text = texts[(offset + i // 3) % len(texts)] if offset % 2 else texts[offset % len(texts)]
                key = keys[i % len(keys)]
                got = persons.execute(text, {"id": key})["rows"]
                if sorted(got, key=repr) != sorted(want[(text, repr(key))], key=repr):
                    failures.append((text, key, got))
        except Exception as e:  # reported below
            failures.append(repr(e))

    _run_threads(work, [(n,) for n in range(6)])
    assert failures == []


def test_key_reads_at_the_edges_of_the_store_s_chunks_follow_writes_and_held_versions(db):
    """Nodes whose slots and lists sit at the first and last places of the
    store's chunks of 512 ids (and past them), read by key while writes
    change, copy and grow those chunks: every road answers as the general
    road, and a stream opened before the writes reads the graph as it was."""
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    n = 1100
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:Person {id: i, name: 'p' + toString(i), age: i % 50})",
               {"n": n})
    db.execute("UNWIND range(0, $n - 1) AS i MATCH (a:Person {id: i}), (b:Person {id: (i + 1) % $n}), "
               "(c:Person {id: (i * 7) % $n}) CREATE (a)-[:KNOWS]->(b), (a)-[:KNOWS]->(c)", {"n": n})
    edges = [0, 1, 510, 511, 512, 513, 1023, 1024, 1025, n - 1]
    keys = edges + [n, n + 1, 1536]
    assert_every_road_agrees(db, queries=HOPS + LOOKUPS[:2], keys=keys)
    held = db.stream("MATCH (p:Person) RETURN p.id AS id, p.name AS name, p.age AS age")
    first = next(iter(held))
    changes = [
        ("UNWIND $ids AS i MATCH (p:Person {id: i}) SET p.name = 'new' + toString(i)", {"ids": edges}),
        ("UNWIND $ids AS i MATCH (a:Person {id: i}), (b:Person {id: 0}) CREATE (a)-[:KNOWS]->(b)", {"ids": edges}),
        # New nodes fill the last chunk and start the next ones.
        ("UNWIND range($n, $n + 500) AS i CREATE (:Person {id: i, name: 'q' + toString(i)})", {"n": n}),
        ("UNWIND $ids AS i MATCH (a:Person {id: i}), (b:Person {id: $n + 500}) CREATE (b)-[:KNOWS]->(a)",
         {"ids": edges, "n": n}),
        ("MATCH (p:Person {id: 512}) DETACH DELETE p", {}),
        ("MATCH (p:Person {id: 1023}) REMOVE p:Person", {}),
        ("MATCH (a:Person {id: 511})-[r:KNOWS]->() WITH r LIMIT 1 DELETE r", {}),
    ]
    for query, params in changes:
        db.execute(query, params)
        assert_every_road_agrees(db, queries=HOPS + LOOKUPS[:2], keys=keys)
    rows = [first] + list(held)
    assert len(rows) == n
    assert sorted((r["id"], r["name"], r["age"]) for r in rows) == [(i, f"p{i}", i % 50) for i in range(n)]
    q = HOPS[0]
    assert db.execute(q, {"id": 1024})["rows"] == [{"c": 3}]  # 1025, 568 and 0
    assert db.execute(q, {"id": 512})["rows"] == [{"c": 0}]
    assert db.execute(q, {"id": n + 500})["rows"] == [{"c": len(edges) - 2}]  # 512 is gone, 1023 no Person
    assert db.execute(LOOKUPS[1], {"id": 1025})["rows"] == [{"age": 1025 % 50, "name": "new1025"}]



# ---------------------------------------------------------------------------
# A text called again with a one-key dict of an int has the int read straight
# from the dict: every other argument is converted as before.


class IdDict(dict):
    pass


class Id(int):
    pass


class IdStr(str):
    pass


def the_id_key():
    """A str equal to "id" that is another object than the literal."""
    return "".join(["i", "d"])


# (name, the arguments after the text): each answered, or failed, as a call
# with a new text object answers it.
KEPT_ROAD_CALLS = [
    ("int", lambda: ({"id": 3},)),
    ("negative int", lambda: ({"id": -1},)),
    ("largest int", lambda: ({"id": 2**63 - 1},)),
    ("smallest int", lambda: ({"id": -2**63},)),
    ("int past 64 bits", lambda: ({"id": 2**63},)),
    ("negative int past 64 bits", lambda: ({"id": -2**63 - 1},)),
    ("huge int", lambda: ({"id": 10**40},)),
    ("true", lambda: ({"id": True},)),
    ("false", lambda: ({"id": False},)),
    ("float equal to an int", lambda: ({"id": 7.0},)),
    ("float", lambda: ({"id": 1.5},)),
    ("none", lambda: ({"id": None},)),
    ("str", lambda: ({"id": "x"},)),
    ("list", lambda: ({"id": [1, 2]},)),
    ("int subclass", lambda: ({"id": Id(3)},)),
    ("dict subclass", lambda: (IdDict(id=3),)),
    ("equal key, another object", lambda: ({the_id_key(): 3},)),
    ("str subclass key", lambda: ({IdStr("id"): 3},)),
    ("other key", lambda: ({"other": 3},)),
    ("non-str key", lambda: ({1: 3},)),
    ("empty dict", lambda: ({},)),
    ("no params", lambda: ()),
    ("params None", lambda: (None,)),
    ("params not a dict", lambda: ([("id", 3)],)),
    ("extra param", lambda: ({"id": 3, "more": 1},)),
    ("extra param that does not convert", lambda: ({"id": 3, "more": object()},)),
]


def outcome(call):
    try:
        return ("rows", call())
    except Exception as e:  # compared as type and message
        return (type(e).__name__, str(e))


@pytest.mark.parametrize("name, extra", KEPT_ROAD_CALLS, ids=[c[0] for c in KEPT_ROAD_CALLS])
@pytest.mark.parametrize("query", [HOPS[0], LOOKUPS[0]])
def test_a_kept_text_with_any_parameters_answers_as_a_new_text(persons, query, name, extra):
    persons.execute("CREATE (:Person {id: -1, name: 'minus'}), (:Person {id: 9223372036854775807, name: 'max'}), "
                    "(:Person {id: -9223372036854775808, name: 'min'})")
    keys = (0, 2, -1, 2**63 - 1)
    refs = {key: persons.execute(general(query), {"id": key}) for key in keys}
    want = outcome(lambda: persons.execute("".join(list(query)), *extra()))
    # From here on only the one text runs on the object, so that it stays kept.
    for _ in range(3):  # kept: the text, its layout and its parameter key
        assert persons.execute(query, {"id": 0}) == refs[0]
    for _ in range(2):
        assert outcome(lambda: persons.execute(query, *extra())) == want
        # The kept parameters are as they were after any call between.
        for key in keys:
            assert persons.execute(query, {"id": key}) == refs[key], key
    if extra():  # by keyword as well
        assert outcome(lambda: persons.execute(query, params=extra()[0])) == want
        assert persons.execute(query, {"id": 2}) == refs[2]


def test_a_kept_text_with_one_dict_object_changed_between_calls(persons):
    """A caller reusing one dict, changing its value, its key or its size."""
    q = HOPS[0]
    values = [0, 1, 2, 6, 7, True, 7.0, "x", None, 42, 0, False, 1]
    refs = [persons.execute(general(q), {"id": value}) for value in values]
    more = persons.execute(general(q), {"id": 1, "more": 1})
    params = {"id": 0}
    for value, want in zip(values, refs):  # only the one text on the object
        params["id"] = value
        for _ in range(2):
            assert persons.execute(q, params) == want, value
    params["more"] = 1
    assert persons.execute(q, params) == more
    del params["id"]
    messages = []
    for text in (q, general(q)):
        with pytest.raises(Exception) as missing:
            persons.execute(text, params)
        messages.append((type(missing.value), str(missing.value)))
    assert messages[0] == messages[1]
    params = {the_id_key(): 6}  # an equal key in another object
    for _ in range(3):
        assert persons.execute(q, params)["rows"] == [{"c": 4}]
        assert persons.execute(q, {"id": 1})["rows"] == [{"c": 1}]


def test_kept_parameters_per_object_and_across_texts_and_graph_changes(persons):
    from zelk_python._native import Database

    other = fill_persons(Database())
    try:
        other.execute("MATCH (p:Person {id: 0})-[r:KNOWS]->() DELETE r")
        q, lookup = HOPS[0], LOOKUPS[0]
        scan = general(q)  # one object, called again and again

        def refs(db, query):
            return [db.execute(general(query), {"id": key}) for key in range(8)]

        want = [refs(persons, q), refs(other, q), refs(persons, lookup)]
        for i in range(60):
            key = i % 8
            # Runs of one text, then of another, on each object; the label
            # scan's text never runs on the short road.
            text = [q, lookup, scan][(i // 4) % 3]
            assert persons.execute(text, {"id": key}) == want[2 if text is lookup else 0][key], (i, key)
            assert other.execute(q, {"id": key}) == want[1][key], (i, key)
            if i % 20 == 19:
                persons.execute("MATCH (a:Person {id: $a}), (b:Person {id: $b}) CREATE (a)-[:KNOWS]->(b)",
                                {"a": key, "b": (key + 1) % 8})
                want = [refs(persons, q), refs(other, q), refs(persons, lookup)]
    finally:
        other.close()


def test_kept_parameters_on_threads_with_their_own_keys(persons):
    """Threads calling one text of one object with keys of their own, some
    with the literal key, some with another key object: each gets its key's
    answer."""

    q = HOPS[0]
    want = {k: persons.execute(general(q), {"id": k})["rows"] for k in range(12)}
    failures = []

    def work(offset):
        name = "id" if offset % 2 else the_id_key()
        try:
            for i in range(400):
                key = (offset * 5 + i) % 12
                got = persons.execute(q, {name: key})["rows"]
                if got != want[key]:
                    failures.append((offset, key, got))
        except Exception as e:  # reported below
            failures.append(repr(e))

    _run_threads(work, [(n,) for n in range(6)])
    assert failures == []


# Texts that share the converted str of an earlier equal text, and texts
# that only share its slot: every value is the text stored.
SHARED_TEXTS = ["", "a", "ab", "abc", "abcd", "abcdefg", "abcdefgh", "Alanton", "x" * 21, "x" * 22, "x" * 23,
                "x" * 30, "y" * 200, "é", "naïve café", "日本語", "日本語のテキスト", "emoji 🎉 here", "a\x00b", "a\x00c",
                "\x00",
                # The same first and last eight bytes and length, other bytes between.
                "abcdefgh-1-12345678", "abcdefgh-2-12345678", "abcdefgh-é-12345678"[:19],
                "abcdefgh" + "z" * 5 + "12345678", "abcdefgh" + "w" * 5 + "12345678",
                "abcdefgh" + "z" * 14 + "12345678", "abcdefgh" + "w" * 14 + "12345678"]


def test_text_values_read_again_and_again_are_each_the_text_stored(db):
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    texts = SHARED_TEXTS + [f"name{i}" for i in range(1500)]  # more than are kept
    db.execute("UNWIND range(0, size($t) - 1) AS i CREATE (:Person {id: i, name: $t[i], city: $t[(i * 7) % size($t)]})",
               {"t": texts})
    q = "MATCH (p:Person {id: $id}) RETURN p.name AS name, p.city AS city, p.id AS id"
    order = list(range(len(texts))) * 2 + [i % len(SHARED_TEXTS) for i in range(200)]
    # Texts read again and again between texts read once.
    order += [k for i in range(1000) for k in (i % len(SHARED_TEXTS), len(SHARED_TEXTS) + i)]
    for i in order:
        row, = db.execute(q, {"id": i})["rows"]
        assert row == {"name": texts[i], "city": texts[(i * 7) % len(texts)], "id": i}, i
        assert type(row["name"]) is str and type(row["city"]) is str
    # The same on the statement road.
    assert db.execute(general(q), {"id": 3})["rows"] == db.execute(q, {"id": 3})["rows"]


def typed(value):
    """The value with the type of each part beside it, so that True and 1,
    or 2 and 2.0, compare unequal."""
    if isinstance(value, list):
        return [typed(v) for v in value]
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}
    return (type(value), value)


def test_values_of_every_kind_keep_their_types_on_the_short_road(persons):
    """Key lookups reading properties of every kind answer, value by value
    and type by type, as the general road does, on the first calls of the
    text (rows) and the later ones (values alone): a boolean stays a bool,
    a float equal to an integer a float, a missing property None."""
    persons.execute("MATCH (p:Person {id: 4}) SET p.t = true, p.f = false, p.x = 2.0, p.y = -0.5, "
                    "p.big = -9223372036854775808, p.s = '', p.u = 'naïve 日本', p.l = [1, 2], "
                    "p.fl = [1.0, 2.5], p.bl = [true, false], p.sl = ['a', ''], p.d = date('2024-02-29')")
    persons.execute("MATCH (p:Person {name: 'twin'}) SET p.t = 1, p.x = 2, p.s = 0, p.l = 'text'")
    query = ("MATCH (p:Person {id: $id}) RETURN p.t AS t, p.f AS f, p.x AS x, p.y AS y, p.big AS big, "
             "p.s AS s, p.u AS u, p.l AS l, p.fl AS fl, p.bl AS bl, p.sl AS sl, p.d AS d, "
             "p.none AS none, p.age AS age, p.name AS name")
    keys = [4, 5, 1, 404]
    want = {key: typed(persons.execute(general(query), {"id": key})) for key in keys}
    assert want[4]["rows"] == [typed({
        "t": True, "f": False, "x": 2.0, "y": -0.5, "big": -2**63, "s": "", "u": "naïve 日本", "l": [1, 2],
        "fl": [1.0, 2.5], "bl": [True, False], "sl": ["a", ""], "d": {"kind": "date", "iso": "2024-02-29"},
        "none": None, "age": 24, "name": "p4"})]
    for _ in range(3):
        for key in keys:
            assert typed(full_rows(roads(persons, query, {"id": key}))) == want[key], key
            assert typed(persons.execute(query, {"id": key})) == want[key], key
