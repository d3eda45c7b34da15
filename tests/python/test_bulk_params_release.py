"""A bulk statement's parameters are freed after it answers, off the calling
thread: answers, errors and stored data stay those of a statement whose
parameters are freed before it answers (a small one), whatever comes next."""

import re
import threading

import pytest

from durable_modes import open_graph

LOAD = "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, age: r.age, city: r.city})"


def people(n, offset=0, tag="n"):
    return [{"id": offset + i, "name": f"{tag}{i}", "age": 18 + i % 70, "city": f"c{i % 50}"} for i in range(n)]


def stored(db):
    return db.execute("MATCH (p:P) RETURN p.id AS id, p.name AS name, p.age AS age, p.city AS city "
                      "ORDER BY id")["rows"]


@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
def test_loads_read_back_at_once(tmp_path, kind):
    db = open_graph(kind, tmp_path, "g")
    try:
        db.execute("CREATE INDEX pid FOR (p:P) ON (p.id)")
        expected = []
        # Batches at, below and above the size handed over; each read back at
        # once, while the previous batch may still be being freed.
        for lo, n in ((0, 4095), (4095, 4096), (8191, 20_000), (28_191, 3)):
            rows = people(n, lo)
            assert db.execute(LOAD, {"rows": rows}) == {"columns": [], "rows": []}
            expected += rows
            assert db.execute("MATCH (p:P {id: $id}) RETURN p.name AS n", {"id": lo + n - 1})["rows"] == [
                {"n": rows[-1]["name"]}]
        assert stored(db) == expected
    finally:
        db.close()
    if kind != "memory":
        again = open_graph(kind, tmp_path, "g")
        try:
            assert stored(again) == expected
        finally:
            again.close()


def test_rows_returned_from_their_parameters(db):
    rows = people(6000) + [{"id": -1, "nested": {"l": [1, "x", None]}, "long": "y" * 100}]
    got = db.execute("UNWIND $rows AS r CREATE (:T) RETURN r", {"rows": rows})["rows"]
    assert [g["r"] for g in got] == rows
    got = db.execute("UNWIND $rows AS r CREATE (n:T {id: r.id}) RETURN r.name AS name", {"rows": rows})["rows"]
    assert [g["name"] for g in got] == [r.get("name") for r in rows]


# Each failing statement, once with a few rows (freed before the answer) and
# once with 20,000 (handed over): the same error, nothing stored, and the
# database takes a correct load after it.
FAILING = [
    ("division at the last row", "UNWIND $rows AS r CREATE (:P {v: 10 / r.d})",
     lambda n: [{"d": 1}] * (n - 1) + [{"d": 0}]),
    ("type error at the first row", "UNWIND $rows AS r CREATE (:P {v: toInteger(r.v) + [1]})",
     lambda n: [{"v": "x"}] + [{"v": 1}] * (n - 1)),
    ("unique key broken in the middle", "UNWIND $rows AS r CREATE (:U {k: r.k})",
     lambda n: [{"k": i} for i in range(n // 2)] + [{"k": 0}] + [{"k": -i - 1} for i in range(n - n // 2 - 1)]),
]


@pytest.mark.parametrize("what,query,make", FAILING, ids=[f[0] for f in FAILING])
@pytest.mark.parametrize("kind", ["memory", "wal"])
def test_failing_bulk_statements_keep_their_errors(tmp_path, kind, what, query, make):
    errors = []
    for n in (5, 20_000):
        db = open_graph(kind, tmp_path, f"g{n}")
        try:
            db.execute("CREATE CONSTRAINT uk FOR (u:U) REQUIRE u.k IS UNIQUE")
            with pytest.raises(Exception) as info:
                db.execute(query, {"rows": make(n)})
            # The ids a uniqueness refusal names follow the rows written.
            errors.append((type(info.value), re.sub(r"node \d+", "node N", str(info.value))))
            assert db.node_count == 0
            db.execute(LOAD, {"rows": people(n)})
            assert db.node_count == n
        finally:
            db.close()
    assert errors[0] == errors[1]


def test_a_conversion_error_after_a_bulk_load(db):
    db.execute(LOAD, {"rows": people(30_000)})
    bad = people(30_000, 30_000)
    bad[-1]["age"] = 1 << 70
    with pytest.raises(Exception, match="integer parameter does not fit in i64"):
        db.execute(LOAD, {"rows": bad})
    bad[-1]["age"] = 3
    db.execute(LOAD, {"rows": bad})
    assert stored(db) == people(30_000) + bad


def test_threads_loading_at_once(db):
    db.execute("CREATE INDEX pid FOR (p:P) ON (p.id)")
    failures = []

    def load(t):
        try:
            for b in range(3):
                db.execute(LOAD, {"rows": people(5000, (t * 3 + b) * 5000, f"t{t}")})
        except Exception as exc:  # pragma: no cover - reported below
            failures.append(exc)

    threads = [threading.Thread(target=load, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    expected = [r for t in range(4) for b in range(3) for r in people(5000, (t * 3 + b) * 5000, f"t{t}")]
    assert stored(db) == sorted(expected, key=lambda r: r["id"])
