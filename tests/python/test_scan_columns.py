"""Scans of many nodes may read a property from a column of cached values
instead of each node's record. Their answers must be those of the general
road (each read wrapped in coalesce(), which no scan takes a shortcut for),
on execute, stream and inside a transaction, with ties, missing
properties and values of mixed kinds, and after every kind of write:
SET, REMOVE, DELETE, CREATE, a bulk UNWIND CREATE, label changes and a
transaction rolled back."""

import pytest

from zelk_python._native import ZelkError

N = 30000  # above the size at which a scan spreads over the worker threads

# (fast query, the same answer through the general road, ordered)
QUERIES = [
    ("MATCH (p:P) RETURN p.id AS id, p.age AS age ORDER BY age DESC, id ASC LIMIT 10",
     "MATCH (p:P) RETURN coalesce(p.id) AS id, coalesce(p.age) AS age "
     "ORDER BY age DESC, id ASC LIMIT 10", True),
    ("MATCH (p:P) RETURN p.id AS id, p.age AS age ORDER BY age ASC, id DESC LIMIT 7",
     "MATCH (p:P) RETURN coalesce(p.id) AS id, coalesce(p.age) AS age "
     "ORDER BY age ASC, id DESC LIMIT 7", True),
    ("MATCH (p:P) RETURN p.id AS id, p.score AS s ORDER BY s DESC, id ASC LIMIT 12",
     "MATCH (p:P) RETURN coalesce(p.id) AS id, coalesce(p.score) AS s "
     "ORDER BY s DESC, id ASC LIMIT 12", True),
    ("MATCH (p:P) WHERE p.age > 50 AND p.name STARTS WITH 'A' RETURN count(*) AS c",
     "MATCH (p:P) WHERE coalesce(p.age) > 50 AND coalesce(p.name) STARTS WITH 'A' "
     "RETURN count(*) AS c", True),
    ("MATCH (p:P) WHERE p.score >= 90 OR p.name = 'Bo' RETURN count(*) AS c",
     "MATCH (p:P) WHERE coalesce(p.score) >= 90 OR coalesce(p.name) = 'Bo' RETURN count(*) AS c",
     True),
    ("MATCH (p:P) RETURN p.city AS city, count(*) AS n, avg(p.age) AS mean ORDER BY city",
     "MATCH (p:P) RETURN coalesce(p.city) AS city, count(*) AS n, avg(coalesce(p.age)) AS mean "
     "ORDER BY city", True),
    ("MATCH (p:P) RETURN p.name AS name, max(p.age) AS top, sum(p.age) AS total",
     "MATCH (p:P) RETURN coalesce(p.name) AS name, max(coalesce(p.age)) AS top, "
     "sum(coalesce(p.age)) AS total", False),
]

NAMES = ["Al", "Ann", "Bo", "Ara", "Cy", "Abe", "Dee", "An"]


def person(i):
    row = {"id": i, "name": NAMES[i % len(NAMES)], "city": f"C{i % 37}", "age": None,
           "score": None}
    if i % 23:
        row["age"] = 18 + (i * 7) % 73
    if i % 17 == 3:
        row["age"] = 40.5 + i % 30  # a Float among Ints
    if i % 31 == 2:
        row["city"] = i % 5  # an Int among texts
    if i % 11 == 1:
        row["score"] = "s" + str(i % 9)  # texts among Ints
    elif i % 13:
        row["score"] = i % 100  # many ties
    return row


def answers(run, ordered):
    rows = [tuple(sorted(r.items())) for r in run]
    return rows if ordered else sorted(rows, key=repr)


def check(db):
    for fast, general, ordered in QUERIES:
        expected = answers(db.execute(general)["rows"], ordered)
        assert answers(db.execute(fast)["rows"], ordered) == expected, fast
        assert answers(db.stream(fast), ordered) == expected, fast
        in_tx = db.transaction([{"query": fast}, {"query": general}])
        assert answers(in_tx[0]["rows"], ordered) == answers(in_tx[1]["rows"], ordered), fast


@pytest.fixture
def people(db):
    # Nulls are not stored: a missing value is an absent property.
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, city: r.city, age: r.age, "
               "score: r.score})", {"rows": [person(i) for i in range(N)]})
    db.execute("CREATE (:Other {age: 1000, name: 'Aaa', city: 'C1'})")
    check(db)  # the first scans build the columns
    check(db)
    return db


WRITES = [
    "MATCH (p:P) WHERE p.id % 97 = 0 SET p.age = 95",
    "MATCH (p:P) WHERE p.id % 89 = 0 SET p.age = 'old'",
    "MATCH (p:P) WHERE p.id % 83 = 0 SET p.name = 'Azure', p.score = 99",
    "MATCH (p:P) WHERE p.id % 79 = 0 REMOVE p.age, p.city",
    "MATCH (p:P) WHERE p.id % 73 = 0 DETACH DELETE p",
    "MATCH (p:P) WHERE p.id % 71 = 0 SET p += {age: 90, city: 'C3'}",
    "MATCH (p:P) WHERE p.id % 67 = 0 SET p:Q",
    "MATCH (p:P) WHERE p.id % 61 = 0 REMOVE p:P",
    "CREATE (:P {id: 100000, age: 200, name: 'Ax', city: 'C0', score: 1000})",
    "UNWIND range(1, 3000) AS i CREATE (:P {id: 200000 + i, age: i % 120, name: 'Ab', "
    "city: 'C' + toString(i % 5), score: i % 100})",
    "MATCH (p:P) SET p.age = p.age",
]


def test_answers_follow_every_write(people):
    for write in WRITES:
        people.execute(write)
        check(people)


def test_a_rolled_back_transaction_leaves_no_trace(people):
    before = [people.execute(fast)["rows"] for fast, _, _ in QUERIES]
    with pytest.raises(ZelkError):
        people.transaction([
            {"query": "MATCH (p:P) SET p.age = 500, p.name = 'Aq', p.city = 'Z'"},
            {"query": "UNWIND range(1, 2000) AS i CREATE (:P {id: -i, age: 600})"},
            {"query": QUERIES[0][0]},
            {"query": "RETURN 1 / 0"},
        ])
    assert [people.execute(fast)["rows"] for fast, _, _ in QUERIES] == before
    check(people)


def test_a_transaction_reads_its_own_writes(people):
    results = people.transaction([
        {"query": "MATCH (p:P) WHERE p.id < 20000 SET p.age = p.id % 5"},
        {"query": QUERIES[0][0]},
        {"query": QUERIES[0][1]},
        {"query": QUERIES[3][0]},
        {"query": QUERIES[3][1]},
        {"query": QUERIES[5][0]},
        {"query": QUERIES[5][1]},
    ])
    for fast, general in ((1, 2), (3, 4), (5, 6)):
        assert results[fast]["rows"] == results[general]["rows"]
    check(people)


def test_two_databases_never_mix(db):
    from zelk_python._native import Database
    other = Database()
    try:
        for d, shift in ((db, 0), (other, 1)):
            d.execute("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, city: r.city, "
                      "age: r.age, score: r.score})",
                      {"rows": [dict(person(i), age=(i + shift) % 50) for i in range(N)]})
        for _ in range(2):
            check(db)
            check(other)
        top = "MATCH (p:P) RETURN p.id AS id, p.age AS age ORDER BY age DESC, id ASC LIMIT 3"
        assert [r["id"] for r in db.execute(top)["rows"]] == [49, 99, 149]
        assert [r["id"] for r in other.execute(top)["rows"]] == [48, 98, 148]
    finally:
        other.close()


# Top-k over Int keys of many shapes: where the winners lie (so the cut-off
# tightens early or late), Ints past 32 bits and at the edges of 32 and 64
# bits, one value for every node, missing values; then a few chunks of
# nodes written with new winners, a deleted node, a node left without it.
TOP_K_SHAPES = [
    ("winners last", lambda i: i // 100),
    ("winners first", lambda i: -(i // 100)),
    ("past 32 bits", lambda i: (i % 50) * (1 << 40) - (1 << 41)),
    ("32-bit edges", lambda i: [-(2 ** 31), 2 ** 31 - 1, -(2 ** 31) + 1, 0][i % 4] if i % 3 else i % 7),
    ("64-bit edges", lambda i: [-(2 ** 63), 2 ** 63 - 1][i % 2] if i % 1000 == 0 else i % 9),
    ("one value", lambda i: 5),
    ("mostly missing", lambda i: i % 13 if i % 4 == 0 else None),
]


@pytest.mark.parametrize("name,age", TOP_K_SHAPES, ids=[s[0] for s in TOP_K_SHAPES])
def test_top_k_over_int_shapes(db, name, age):
    rows = []
    for i in range(N):
        row = {"id": i}
        if age(i) is not None:
            row["a"] = age(i)
        rows.append(row)
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id, a: r.a})", {"rows": rows})
    db.execute("MATCH (p:P) WHERE p.id % 3 = 0 SET p:Q")

    def same_as_general():
        for labels in (":P", ":P:Q"):
            for order in ("a DESC, id ASC", "a ASC, id DESC", "a DESC, id DESC"):
                for k in (0, 1, 10, 300):
                    fast = f"MATCH (p{labels}) RETURN p.id AS id, p.a AS a ORDER BY {order} LIMIT {k}"
                    general = (f"MATCH (p{labels}) RETURN coalesce(p.id) AS id, coalesce(p.a) AS a "
                               f"ORDER BY {order} LIMIT {k}")
                    expected = db.execute(general)["rows"]
                    assert db.execute(fast)["rows"] == expected, fast
                    assert list(db.stream(fast)) == expected, fast

    same_as_general()  # builds the columns
    same_as_general()
    db.execute("MATCH (p:P) WHERE p.id IN [5000, 5001, 17000] SET p.a = 4611686018427387904")
    db.execute("MATCH (p:P) WHERE p.id IN [5002, 17001] SET p.a = -4611686018427387904")
    db.execute("MATCH (p:P) WHERE p.id = 9000 SET p.a = 123456789")
    db.execute("MATCH (p:P) WHERE p.id = 9001 DETACH DELETE p")
    db.execute("MATCH (p:P) WHERE p.id = 25000 REMOVE p.a")
    same_as_general()
