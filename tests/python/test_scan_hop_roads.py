"""Scans and one-hop counts answer the same on every road: a label test that
every node passes, one that some node fails, a transaction that adds an
unlabelled node, and scans large enough to run on the worker pool."""

import random

import pytest

from conftest import one
from test_language_answers import roads

HOP = "MATCH (:Person {id: $id})-[:KNOWS]->(b:Person) RETURN count(b) AS c"


@pytest.fixture
def social(db):
    rnd = random.Random(5)
    db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    db.execute("UNWIND range(0, 49) AS i CREATE (:Person {id: i})")
    edges = [(rnd.randrange(50), rnd.randrange(50)) for _ in range(400)]
    db.execute("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) "
               "CREATE (a)-[:KNOWS]->(b)", {"rows": [list(e) for e in edges]})
    return db, edges


def out_count(edges, src, targets):
    return sum(1 for a, b in edges if a == src and b in targets)


def test_hop_label_test_when_every_node_has_the_label(social):
    db, edges = social
    for src in range(50):
        assert one(db, HOP, {"id": src}) == out_count(edges, src, set(range(50))), src


def test_hop_label_test_when_some_neighbours_lack_the_label(social):
    db, edges = social
    db.execute("MATCH (p:Person) WHERE p.id % 3 = 0 REMOVE p:Person SET p:Former")
    kept = {i for i in range(50) if i % 3 != 0}
    for src in kept:
        assert one(db, HOP, {"id": src}) == out_count(edges, src, kept), src
    # The target bound before the expansion: tested against that node only.
    q = ("MATCH (b:Former {id: $dst}) MATCH (:Former {id: $src})-[:KNOWS]->(b:Former) "
         "RETURN count(*) AS c")
    for src, dst in edges[:40]:
        if src % 3 == 0 and dst % 3 == 0:
            assert one(db, q, {"src": src, "dst": dst}) == edges.count((src, dst))


def test_hop_inside_a_transaction_that_adds_an_unlabelled_neighbour(social):
    db, edges = social
    want = out_count(edges, 7, set(range(50)))
    results = db.transaction([
        {"query": "MATCH (a:Person {id: 7}) CREATE (a)-[:KNOWS]->(:Stranger)"},
        {"query": HOP, "params": {"id": 7}},
        {"query": "MATCH (:Person {id: 7})-[:KNOWS]->(b) RETURN count(b) AS c"},
    ])
    assert results[1]["rows"] == [{"c": want}]
    assert results[2]["rows"] == [{"c": want + 1}]
    assert one(db, HOP, {"id": 7}) == want
    assert one(db, "MATCH (:Person {id: 7})-[:KNOWS]->(b) RETURN count(b) AS c") == want + 1


def test_scans_over_the_worker_pool_match_a_reference(db):
    rnd = random.Random(11)
    cities = ["C%02d" % i for i in range(40)] + ["a long city name past sixteen bytes", ""]
    rows = [{"id": i, "age": rnd.randint(18, 90), "name": rnd.choice(["Al", "Bo", "Ann", "Cy"]),
             "city": rnd.choice(cities)} for i in range(30000)]
    db.execute("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})",
               {"rows": rows})
    got = db.execute("MATCH (p:Person) RETURN p.city AS city, count(*) AS n, sum(p.age) AS s "
                     "ORDER BY city")["rows"]
    want = {}
    for r in rows:
        n, s = want.get(r["city"], (0, 0))
        want[r["city"]] = (n + 1, s + r["age"])
    assert got == [{"city": c, "n": want[c][0], "s": want[c][1]} for c in sorted(want)]
    top = db.execute("MATCH (p:Person) RETURN p.id AS id, p.age AS age "
                     "ORDER BY age DESC, id ASC LIMIT 10")["rows"]
    ranked = sorted(rows, key=lambda r: (-r["age"], r["id"]))[:10]
    assert top == [{"id": r["id"], "age": r["age"]} for r in ranked]
    assert one(db, "MATCH (p:Person) WHERE p.age > 50 AND p.name STARTS WITH 'A' RETURN count(*)") == sum(
        1 for r in rows if r["age"] > 50 and r["name"].startswith("A"))


def reach(edges, src, hops):
    """The nodes at the end of a walk of 1..hops KNOWS steps from src."""
    seen, frontier = set(), {src}
    for _ in range(hops):
        frontier = {b for a, b in edges if a in frontier}
        seen |= frontier
    return seen


def two_hop(edges, src, labelled):
    """The ends of two distinct KNOWS relationships src -> m -> c, m and c labelled."""
    return {c for i, (a, m) in enumerate(edges) if a == src and m in labelled
            for j, (m2, c) in enumerate(edges) if j != i and m2 == m and c in labelled}


def test_multi_hop_label_tests_with_and_without_a_label_on_every_node(social):
    db, edges = social
    q = "MATCH (:Person {id: $id})-[:KNOWS*%s..2]->(b:Person) RETURN count(DISTINCT b) AS c"
    hop2 = ("MATCH (:%s {id: $id})-[:KNOWS]->(:Person)-[:KNOWS]->(c:Person) "
            "RETURN count(DISTINCT c) AS c")
    everyone = set(range(50))
    for lo in (0, 1):
        for src in range(0, 50, 7):
            assert one(db, q % lo, {"id": src}) == len(reach(edges, src, 2) | ({src} if lo == 0 else set()))
    for src in range(0, 50, 7):
        assert one(db, hop2 % "Person", {"id": src}) == len(two_hop(edges, src, everyone)), src
    db.execute("MATCH (p:Person) WHERE p.id % 3 = 0 REMOVE p:Person SET p:Former")
    kept = {i for i in range(50) if i % 3 != 0}
    q_any = "MATCH (:Former {id: $id})-[:KNOWS*0..2]->(b:Person) RETURN count(DISTINCT b) AS c"
    for src in range(0, 50, 3):
        assert one(db, q_any, {"id": src}) == sum(1 for b in reach(edges, src, 2) if b % 3 != 0), src
        assert one(db, hop2 % "Former", {"id": src}) == len(two_hop(edges, src, kept)), src


# Stored values of the key and the names of the nodes an equality lookup
# finds: `=` compares an integer with a float as that float, and never
# matches NaN.
KEYED = [("int", 1), ("float", 1.0), ("text", "1"), ("yes", True), ("list", [1, None]),
         ("big", 2**53 + 1), ("bigf", float(2**53)), ("nan", float("nan"))]
LOOKUPS = [(1, ["float", "int"]), (1.0, ["float", "int"]), ("1", ["text"]), (True, ["yes"]),
           ([1, None], ["list"]), (2**53 + 1, ["big", "bigf"]), (2**53, ["bigf"]), (float("nan"), []),
           (2, []), (None, [])]


@pytest.mark.parametrize("value,names", LOOKUPS)
def test_key_lookup_keeps_the_answers_of_equality(db, value, names):
    db.execute("CREATE INDEX FOR (n:K) ON (n.k)")
    db.execute("UNWIND $rows AS r CREATE (n:K {name: r.name, k: r.k})-[:R]->(:K {name: r.name})",
               {"rows": [{"name": n, "k": k} for n, k in KEYED]})
    got = db.execute("MATCH (n:K {k: $v}) RETURN n.name AS name ORDER BY name", {"v": value})["rows"]
    assert [r["name"] for r in got] == names
    assert one(db, "MATCH (:K {k: $v})-[:R]->(m:K) RETURN count(m) AS c", {"v": value}) == len(names)
    if isinstance(value, (bool, int, str)) and value is not None:
        literal = "true" if value is True else repr(value).replace("'", '"')
        got = db.execute("MATCH (n:K {k: %s}) RETURN n.name AS name ORDER BY name" % literal)["rows"]
        assert [r["name"] for r in got] == names


def test_counts_over_an_expansion_and_over_an_optional_one(social):
    db, edges = social
    q = ("MATCH (a:Person {id: $id})-[:KNOWS]->(b) "
         "RETURN count(b) AS b, count(*) AS rows, count(a) AS a, count(b.missing) AS none")
    for src in (0, 7, 23):
        n = out_count(edges, src, set(range(50)))
        assert db.execute(q, {"id": src})["rows"] == [{"b": n, "rows": n, "a": n, "none": 0}]
    q = "MATCH (a:Person {id: 3}) OPTIONAL MATCH (a)-[:NOPE]->(b) RETURN count(b) AS b, count(*) AS rows"
    assert db.execute(q)["rows"] == [{"b": 0, "rows": 1}]


@pytest.mark.parametrize("pattern, aggregate, want", [
    ("-[:KNOWS]->(b:Person)", "count(*) AS c, count(b) AS d",
     lambda es, s: [sum(a == s for a, _ in es)] * 2),
    ("<-[:KNOWS]-(b:Person)", "count(b) AS c", lambda es, s: [sum(b == s for _, b in es)]),
    ("-[:KNOWS]-(b:Person)", "count(b) AS c", lambda es, s: [sum(s in e for e in es)]),
    ("-[:KNOWS {w: 1}]->(b)", "count(b) AS c", lambda es, s: [int(s == 3)]),
    ("-[:NOPE]->(b:Person)", "count(*) AS c", lambda es, s: [0]),
    ("-[:KNOWS]->(b:Missing)", "count(*) AS c", lambda es, s: [0]),
    ("-[:KNOWS]->(b:Person)", "count(DISTINCT b) AS c",
     lambda es, s: [len({b for a, b in es if a == s})]),
])
def test_counts_over_an_expansion_agree_on_every_road(social, pattern, aggregate, want):
    db, edges = social
    db.execute("MATCH (a:Person {id: 3}) CREATE (a)-[:KNOWS {w: 1}]->(a)")
    edges = edges + [(3, 3)]
    query = "MATCH (a:Person {id: $id})%s RETURN %s" % (pattern, aggregate)
    for src in (0, 3, 7, 23):
        rows = roads(db, query, {"id": src})["rows"]
        assert [list(r.values()) for r in rows] == [want(edges, src)], (query, src)


# Filtered counts over a scan large enough for the worker pool: the count
# (nodes given to the filter by id, their record read once for every
# property compared) agrees with the rows the filter keeps on the row road
# (an unbounded sort), with streaming and with a transaction, whatever the
# kinds of the stored values: missing, null, float, text where an integer
# is usual, and the reverse.
FILTERS = [
    "p.age > 50 AND p.name STARTS WITH 'A'",
    "p.name STARTS WITH 'A' AND p.age > 50",
    "p.age > 50 OR p.name = 'Bo'",
    "NOT p.age < 30",
    "p.age >= $a AND p.name <> $n",
    "p.missing = 1 OR p.age = 40",
    "p.name ENDS WITH 'n' AND (p.age <= 20 OR p.age > 80)",
    "p.name CONTAINS 'o' AND p.id % 2 = 0",
    "p = p AND p.age < 25",
]


@pytest.fixture
def mixed_people(db):
    rnd = random.Random(23)
    ages = [None, 50.5, "60", 40.0, True]
    names = ["Al", "Ann", "Bo", "Cy", "", 7, None]
    rows = []
    for i in range(30000):
        row = {"id": i}
        row["age"] = rnd.randint(18, 90) if rnd.random() < 0.9 else rnd.choice(ages)
        row["name"] = rnd.choice(names)
        rows.append({k: v for k, v in row.items() if v is not None})
    db.execute("UNWIND $rows AS r CREATE (p:Person) SET p = r", {"rows": rows})
    return db


@pytest.mark.parametrize("where", FILTERS)
def test_filtered_counts_agree_on_every_road(mixed_people, where):
    db = mixed_people
    params = {"a": 45, "n": "Ann"}
    count = roads(db, f"MATCH (p:Person) WHERE {where} RETURN count(*) AS c", params)["rows"]
    kept = roads(db, f"MATCH (p:Person) WHERE {where} RETURN p.id AS id ORDER BY id", params)["rows"]
    assert count == [{"c": len(kept)}]
    assert len(kept) > 0


def test_a_failing_filter_fails_alike_on_every_road(mixed_people):
    db = mixed_people
    query = "MATCH (p:Person) WHERE p.id >= 0 AND p.id / (p.id - 20000) > 0 RETURN count(*)"
    messages = []
    for run in (lambda: db.execute(query), lambda: list(db.stream(query)),
                lambda: db.transaction([{"query": query}])):
        with pytest.raises(Exception) as caught:
            run()
        messages.append(str(caught.value))
    assert len(set(messages)) == 1
