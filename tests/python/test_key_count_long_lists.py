"""Counts over an expansion from a key, where the start nodes' lists are long
enough to leave the list word (a count of a list of the graph's first
relationship type may then come from the list's word alone): they answer as
a query with no key scan (label scan and filter), on every road, through
relationship and node deletes, label removals, self loops, parallel
relationships, relationships of another type, transactions, streams opened
before a change, and readers on threads while one thread writes."""

import pytest

from growing_count import start_readers
from test_language_answers import roads

HOP = "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS c"
QUERIES = [
    HOP,
    "MATCH (:Person {id: $id})-[:KNOWS]->(b) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})<-[:KNOWS]-(b:Person) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})-[:KNOWS]-(b:Person) RETURN count(*) AS c",
    "MATCH (:Person {id: $id})-[:KNOWS|LIKES]->(b:Person) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})-[:LIKES]->(b:Person) RETURN count(b) AS c",
    "MATCH (:Person {id: $id})-->(b:Person) RETURN count(b) AS c",
]
N = 40
# Out-degrees: none, inline lists, and lists of 3 to 300 entries.
DEGREES = {0: 0, 1: 1, 2: 2, 3: 3, 4: 5, 5: 12, 6: 40, 7: 300}


def general(query):
    """The same count with the start node found by a label scan and a filter."""
    return query.replace("MATCH (:Person {id: $id})", "MATCH (a0:Person) WHERE a0.id = $id MATCH (a0)", 1)


def fill(db, first_type="KNOWS"):
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:Person {id: i, name: 'p' + toString(i)})", {"n": N})
    if first_type != "KNOWS":
        # Another type made first: KNOWS is not the graph's first type.
        db.execute("MATCH (a:Person {id: 0}), (b:Person {id: 1}) CREATE (a)-[:LIKES]->(b)")
    rows = [[src, (src * 7 + k) % N] for src, degree in DEGREES.items() for k in range(degree)]
    db.execute("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) "
               "CREATE (a)-[:KNOWS]->(b)", {"rows": rows})
    return db


def assert_counts_agree(db, keys=tuple(DEGREES) + (N + 5,)):
    for query in QUERIES:
        for key in keys:
            params = {"id": key}
            want = db.execute(general(query), params)
            assert want["columns"] == ["c"] and len(want["rows"]) == 1
            assert roads(db, query, params) == want, (query, key)
            # Called again with the text kept: the same answer.
            assert db.execute(query, params) == want, (query, key)


# Each case: the type made first, then changes; after each change every
# count agrees with the general road.
CHANGES = {
    "loaded": [],
    "another type first": [],
    "self loops and parallel": [
        "MATCH (a:Person {id: 6}) CREATE (a)-[:KNOWS]->(a), (a)-[:KNOWS]->(a)",
        "MATCH (a:Person {id: 5}), (b:Person {id: 9}) CREATE (a)-[:KNOWS]->(b), (a)-[:KNOWS]->(b)",
    ],
    "relationships deleted": [
        "MATCH (:Person {id: 6})-[r:KNOWS]->(b) WHERE b.id % 3 = 0 DELETE r",
        "MATCH (:Person {id: 7})-[r:KNOWS]->() WITH r LIMIT 150 DELETE r",
        "MATCH (:Person {id: 3})-[r:KNOWS]->() DELETE r",
    ],
    "neighbours deleted": ["MATCH (b:Person) WHERE b.id IN [7, 8, 9, 20] DETACH DELETE b"],
    "label removed": ["MATCH (b:Person {id: 13}) REMOVE b:Person"],
    "label removed and given back": ["MATCH (b:Person {id: 13}) REMOVE b:Person",
                                      "MATCH (b {id: 13}) SET b:Person"],
    "another type mixed in": [
        "MATCH (a:Person {id: 6}), (b:Person {id: 2}) CREATE (a)-[:LIKES]->(b)",
        "MATCH (a:Person {id: 6})-[r:LIKES]->() DELETE r",
    ],
    "neighbour with another label": ["MATCH (a:Person {id: 5}) CREATE (a)-[:KNOWS]->(:Robot {id: 99})"],
}


@pytest.mark.parametrize("case", list(CHANGES))
def test_counts_over_long_lists_agree_with_the_general_road(db, case):
    fill(db, "LIKES" if case == "another type first" else "KNOWS")
    assert_counts_agree(db)
    for change in CHANGES[case]:
        db.execute(change)
        assert_counts_agree(db)


def test_counts_over_long_lists_in_a_transaction_and_a_stream_held(db):
    """A transaction counts its own changes; a stream opened before a
    change counts the graph as it was; the live graph after the commit."""
    fill(db)
    before = {key: db.execute(HOP, {"id": key})["rows"] for key in DEGREES}
    stream = db.stream("UNWIND [6, 7, 5] AS k MATCH (:Person {id: k})-[:KNOWS]->(b:Person) "
                       "RETURN k, count(b) AS c")
    first = next(stream)
    changes = ["MATCH (:Person {id: 7})-[r:KNOWS]->() WITH r LIMIT 100 DELETE r",
               "MATCH (a:Person {id: 6}), (b:Person {id: 1}) CREATE (a)-[:KNOWS]->(b)",
               "MATCH (b:Person {id: 14}) DETACH DELETE b"]
    staged = db.transaction([{"query": c} for c in changes] +
                            [{"query": HOP, "params": {"id": key}} for key in DEGREES])
    rest = list(stream)
    got = sorted([first] + rest, key=lambda row: row["k"])
    assert got == [{"k": k, "c": before[k][0]["c"]} for k in (5, 6, 7)]
    for i, key in enumerate(DEGREES):
        want = db.execute(general(HOP), {"id": key})["rows"]
        assert staged[len(changes) + i]["rows"] == want, key
        assert db.execute(HOP, {"id": key})["rows"] == want, key
    assert_counts_agree(db)


def test_a_failed_transaction_leaves_the_counts_as_they_were(db):
    fill(db)
    before = {key: db.execute(HOP, {"id": key}) for key in DEGREES}
    with pytest.raises(Exception):
        db.transaction([{"query": "MATCH (:Person {id: 7})-[r:KNOWS]->() DELETE r"},
                        {"query": "MATCH (a:Person {id: 6}) CREATE (a)-[:KNOWS]->(:Person {id: 1000})"},
                        {"query": "RETURN 1 / 0"}])
    for key in DEGREES:
        assert db.execute(HOP, {"id": key}) == before[key], key
    assert_counts_agree(db)


def test_counts_read_by_threads_while_one_writes(db):
    """Readers see, call after call, counts of the long list that only grow
    while a writer adds to it (and removes from other lists); the last
    count is the final one."""
    fill(db)
    start = db.execute(HOP, {"id": 7})["rows"][0]["c"]
    added = 80
    readers, failures = start_readers(lambda: db.execute(HOP, {"id": 7})["rows"][0]["c"], start, added, 300)
    for i in range(added):
        db.execute("MATCH (a:Person {id: 7}), (b:Person {id: $b}) CREATE (a)-[:KNOWS]->(b)", {"b": i % N})
        if i % 10 == 0:
            db.execute("MATCH (:Person {id: 6})-[r:KNOWS]->() WITH r LIMIT 1 DELETE r")
    for t in readers:
        t.join()
    assert failures == []
    assert db.execute(HOP, {"id": 7})["rows"] == [{"c": start + added}]
    assert_counts_agree(db)
