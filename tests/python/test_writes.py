"""Writing statements: the live graph, counts, clear, and atomic failures."""

import pytest

from zelk_python._native import Database, ZelkQueryError


def test_create_returns_the_hydrated_node(db):
    result = db.execute("CREATE (n:P {a: 1, b: null}) RETURN n")
    assert result == {
        "columns": ["n"],
        "rows": [{"n": {"id": 0, "kind": "node", "labels": ["P"], "properties": {"a": 1}}}],
    }
    rel = db.execute("CREATE (a:A)-[r:R {w: 2}]->(b:B) RETURN r")["rows"][0]["r"]
    assert rel == {"endId": 2, "id": 0, "kind": "relationship", "properties": {"w": 2},
                   "startId": 1, "type": "R"}


def test_counts_follow_writes(db):
    db.execute("CREATE (:P {i: 1})")
    db.execute("CREATE (a:P {i: 2})-[:KNOWS]->(b:P {i: 3})")
    assert (db.node_count, db.relationship_count) == (3, 1)
    assert repr(db) == "<zelk_python.Database nodes=3 relationships=1>"
    db.execute("UNWIND $rows AS r CREATE (:Q {v: r})", {"rows": list(range(50))})
    assert db.node_count == 53
    db.execute("MATCH (n:P) DETACH DELETE n")
    assert (db.node_count, db.relationship_count) == (50, 0)


def test_writes_without_return_give_no_rows(db):
    assert db.execute("CREATE (:P)") == {"columns": [], "rows": []}
    assert db.execute("MATCH (n:P) SET n.x = 1")["rows"] == []


@pytest.mark.parametrize(
    "query",
    [
        "WITH null AS n DELETE n",
        "UNWIND [1, 2] AS x WITH x AS y CREATE (:A {y: y})",
        "MATCH (n) WITH n AS m SET m.y = 1",
        "WITH 1 AS x FOREACH (i IN [x] | CREATE (:F))",
        "UNWIND [1, 2] AS x CALL { WITH x CREATE (:C) }",
    ],
)
def test_a_statement_without_return_has_no_columns(db, query):
    """Whatever its WITH named, on every road that reports columns."""
    db.execute("CREATE (:P)")
    assert db.execute(query) == {"columns": [], "rows": []}
    stream = db.stream(query)
    assert stream.columns() == []
    assert list(stream) == []
    assert db.transaction([{"query": query}]) == [{"columns": [], "rows": []}]
    assert db.explain(query)["result_columns"] == []
    assert db.profile(query)["plan"]["result_columns"] == []


@pytest.mark.parametrize(
    "query, message",
    [
        ("UNWIND [1, 0] AS x RETURN 1 / x AS y LIMIT -1", "LIMIT expects a non-negative integer, got -1"),
        ("UNWIND [1, 0] AS x RETURN 1 / x AS y SKIP $s", "SKIP expects a non-negative integer, got -2"),
        ("UNWIND [1, 0] AS x CREATE (n:Q {v: 1 / x}) RETURN n LIMIT -1",
         "LIMIT expects a non-negative integer, got -1"),
        ("MATCH (a), (b) WITH a, b ORDER BY 1 / (a.v - b.v) RETURN a LIMIT $l",
         "LIMIT expects a non-negative integer, got 2.5"),
    ],
)
def test_a_bad_limit_fails_before_its_input_runs(db, query, message):
    """The count sees only literals and parameters: it fails first, on every
    road, with nothing written."""
    db.execute("UNWIND [1, 1] AS v CREATE (:P {v: v})")
    params = {"s": -2, "l": 2.5}
    runs = [
        lambda: db.execute(query, params),
        lambda: list(db.stream(query, params)),
        lambda: db.transaction([{"query": query, "params": params}]),
    ]
    for run in runs:
        with pytest.raises(ZelkQueryError) as err:
            run()
        assert str(err.value).endswith(message)
    assert db.node_count == 2


def test_clear(db):
    db.execute("CREATE (:P)-[:R]->(:P)")
    assert db.clear() is None
    assert (db.node_count, db.relationship_count) == (0, 0)
    assert db.execute("MATCH (n) RETURN n")["rows"] == []


@pytest.mark.parametrize(
    "query",
    [
        "UNWIND [1, 0] AS x CREATE (:T {v: 1 / x})",
        "CREATE (:T) WITH 1 AS one UNWIND [1, 0] AS x CREATE (:T {v: one / x})",
        "MATCH (n:P) SET n.v = 2 WITH n RETURN 1 / 0 AS boom",
        "MATCH (n:P) DETACH DELETE n WITH 1 AS one RETURN one / 0 AS boom",
        "CREATE (:T {v: 1 / 0})",
        # Relationships between nodes found by key: a later row's CREATE or
        # key fails after earlier rows created theirs.
        "UNWIND [1, 0] AS x MATCH (a:P {v: 1}), (b:P {v: 1}) CREATE (a)-[:R {w: 1 / x}]->(b)",
        "UNWIND [{k: 1, b: 0}, {k: 1, b: true}] AS r "
        "MATCH (a:P {v: r.k}), (b:P {v: r.k + r.b}) CREATE (a)-[:R]->(b)",
    ],
)
def test_a_failing_statement_changes_nothing(db, query):
    db.execute("CREATE (:P {v: 1})-[:R]->(:P {v: 1})")
    with pytest.raises(ZelkQueryError, match="^ZELK_"):
        db.execute(query)
    assert (db.node_count, db.relationship_count) == (2, 1)
    assert [r["v"] for r in db.execute("MATCH (n:P) RETURN n.v AS v")["rows"]] == [1, 1]


def test_a_bulk_create_failing_at_a_late_row_changes_nothing(tmp_path):
    # One node per UNWIND row: the rows are settled before the first node is
    # made, so the third row's refusal leaves the graph and the log untouched.
    vector = {"kind": "vector", "dimension": 1, "coordinateType": "int8", "values": [1]}
    rows = [{"id": 1, "v": 1}, {"id": 2, "v": "x"}, {"id": 3, "v": [vector]}]
    create = "UNWIND $rows AS r CREATE (:T {id: r.id, v: r.v})"
    wal = str(tmp_path / "wal")
    for db in (Database(), Database.open_wal(wal)):
        db.execute("CREATE INDEX FOR (n:T) ON (n.id)")
        db.execute(create, {"rows": rows[:1]})
        with pytest.raises(ZelkQueryError, match="lists stored as properties cannot contain VECTOR values"):
            db.execute(create, {"rows": rows})
        assert db.node_count == 1
        db.execute(create, {"rows": rows[1:2]})
        found = db.execute("MATCH (n:T {id: 2}) RETURN n.v AS v, id(n) AS i")["rows"]
        assert found == [{"v": "x", "i": 1}]
        db.close()
    db = Database.open_wal(wal)
    assert db.node_count == 2
    assert db.execute("MATCH (n:T) RETURN n.id AS id ORDER BY id")["rows"] == [{"id": 1}, {"id": 2}]
    db.close()


def test_explain_of_a_write_changes_nothing_and_estimates_from_statistics(db):
    for i in range(10):
        db.execute("CREATE (:L {i: $i})", {"i": i})
    tree = db.explain("MATCH (n:L) RETURN n")["tree"]
    assert tree["children"][0]["operator"] == "NodeByLabelScan"
    assert tree["children"][0]["estimated_rows"] == 10
    assert db.explain("CREATE (:L) RETURN 1 AS one")["shape"] == "mutating"
    assert db.node_count == 10


def test_a_failed_write_keeps_later_statements_working(db):
    with pytest.raises(ZelkQueryError):
        db.execute("UNWIND [1, 0] AS v CREATE (:T {v: 10 / v})")
    db.execute("CREATE (:T {v: 1})")
    assert db.node_count == 1


def test_schema_commands(db):
    assert db.execute("CREATE INDEX person_id FOR (p:Person) ON (p.id)") == {"columns": [], "rows": []}
    db.execute("UNWIND $ids AS i CREATE (:Person {id: i})", {"ids": list(range(20))})
    assert db.execute("MATCH (p:Person {id: $id}) RETURN p.id AS id", {"id": 7})["rows"] == [{"id": 7}]
    scan = db.explain("MATCH (p:Person {id: $id}) RETURN p")["tree"]["children"][0]
    assert any(n["operator"] == "NodeByPropertyScan" for n in [scan] + scan["children"])
    with pytest.raises(ZelkQueryError) as info:
        db.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
    assert str(info.value) == (
        "ZELK_UNIQUE_CONSTRAINT: [22N70] equivalent index already exists: (:Person {id})")
    db.execute("CREATE CONSTRAINT unique_name FOR (u:User) REQUIRE u.name IS UNIQUE")
    db.execute("CREATE (:User {name: 'a'})")
    with pytest.raises(ZelkQueryError, match="^ZELK_UNIQUE_CONSTRAINT: "):
        db.execute("UNWIND ['b', 'a'] AS n CREATE (:User {name: n})")
    assert len(db.execute("MATCH (u:User) RETURN u")["rows"]) == 1
    with pytest.raises(ZelkQueryError, match=r"^ZELK_NOT_FOUND: \[42N51\] "):
        db.execute("DROP INDEX nope")
    db.execute("DROP INDEX person_id")
    assert [r["name"] for r in db.execute("SHOW INDEXES")["rows"]] == ["unique_name"]


# A bulk load's statements through every road that runs a write with
# parameters: the write executor borrows the converted parameters (and the
# stream and profile share them with their cursors) instead of copying them,
# so every road answers, writes and fails exactly as execute does.
BULK_PERSONS = [{"id": i, "name": f"p{i}", "tags": [i, i % 7]} for i in range(3000)]
BULK_KNOWS = [{"src": i, "dst": (i * 7) % 3000, "w": i % 5} for i in range(3000)]
BULK_CASES = [
    ("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, tags: r.tags})", {"rows": BULK_PERSONS}),
    ("UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) CREATE (a)-[:K {w: r.w}]->(b)",
     {"rows": BULK_KNOWS}),
    ("UNWIND $rows AS r MERGE (p:P {id: r.id}) ON MATCH SET p.seen = r.name", {"rows": BULK_PERSONS[::100]}),
    ("UNWIND $rows AS r CREATE (q:Q {id: r.id}) RETURN q.id AS id, r.tags AS tags, $k AS k",
     {"rows": BULK_PERSONS[:5], "k": "x"}),
    ("UNWIND $rows AS r CREATE (:Bad {v: 10 / (r.id - 2000)})", {"rows": BULK_PERSONS}),
]


def _write_through(db, road, query, params):
    if road == "execute":
        return db.execute(query, params)["rows"]
    if road == "stream":
        return list(db.stream(query, params))
    if road == "transaction":
        return db.transaction([{"query": query, "params": params}])[0]["rows"]
    profile = db.profile(query, params)
    return profile["metrics"]["total_rows"]


def _graph_text(db):
    nodes = db.execute("MATCH (n) RETURN labels(n) AS l, properties(n) AS p ORDER BY id(n)")["rows"]
    rels = db.execute("MATCH (a)-[r]->(b) RETURN a.id AS a, b.id AS b, type(r) AS t, "
                      "properties(r) AS p ORDER BY id(r)")["rows"]
    return nodes, rels


@pytest.mark.parametrize("road", ["stream", "transaction", "profile"])
def test_bulk_parameters_answer_alike_on_every_road(road):
    expected_db, db = Database(), Database()
    try:
        for query, params in BULK_CASES:
            kept = repr(params)
            try:
                expected = expected_db.execute(query, params)["rows"]
                expected = len(expected) if road == "profile" else expected
            except ZelkQueryError as err:
                expected = ("error", str(err))
            try:
                got = _write_through(db, road, query, params)
            except ZelkQueryError as err:
                got = ("error", str(err))
            assert got == expected, query
            assert repr(params) == kept
            assert _graph_text(db) == _graph_text(expected_db), query
        assert db.node_count == 3005 and db.relationship_count == 3000
    finally:
        expected_db.close()
        db.close()


def test_close_right_after_bulk_writes():
    # Each statement's parameter list is freed by the database once the
    # statement is done; answers, failures and the caller's rows unchanged.
    rows = [{"id": i, "name": f"n{i}"} for i in range(12_000)]
    db = Database()
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name})", {"rows": rows})
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name})", {"rows": rows})
    with pytest.raises(ZelkQueryError):
        db.execute("UNWIND $rows AS r CREATE (:Q {v: 1 / (r.id - 9)})", {"rows": rows})
    assert db.node_count == 24_000
    assert db.execute("MATCH (p:P {id: 11999}) RETURN count(p) AS c, min(p.name) AS n")["rows"] == [
        {"c": 2, "n": "n11999"}]
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id})", {"rows": rows})
    db.close()
    assert rows[5] == {"id": 5, "name": "n5"}
