"""Converted parameter rows that outlive their statement, or die on another
thread, or half made: every value read back is the one passed in, whatever
later statements convert meanwhile."""

import threading

import pytest

from zelk_python import _native


def rows(n, tag, offset=0):
    return [{"id": offset + i, "name": f"{tag}{i}", "w": i * 0.5, "ok": i % 2 == 0, "none": None}
            for i in range(n)]


NESTED = [{"id": i, "inner": {"a": {"b": [i, {"c": f"x{i}"}]}, "z": None}, "tags": [f"t{i}", "u"]}
          for i in range(300)]
HUGE = [{f"key{j:05d}": j * 3 + i for j in range(5000)} for i in range(3)]


def churn(db, times=3):
    """Statements that convert and free many rows, so any free memory is reused."""
    for t in range(times):
        assert db.execute("UNWIND $rows AS r RETURN count(r.id) AS c", {"rows": rows(60_000, f"c{t}")})[
            "rows"] == [{"c": 60_000}]


@pytest.mark.parametrize("value", [rows(20_000, "a"), NESTED, HUGE, [{}], [{"only": {"m": {}}}]],
                         ids=["rows", "nested", "huge", "empty", "empty-inner"])
def test_rows_read_back_after_later_statements(db, value):
    whole = db.execute("RETURN $v AS v", {"v": value})["rows"][0]["v"]
    each = [r["r"] for r in db.execute("UNWIND $v AS r RETURN r", {"v": value})["rows"]]
    # A stream holds its parameters while it is read, across other statements.
    stream = db.stream("UNWIND $v AS r RETURN r", {"v": value})
    first = [next(stream)["r"] for _ in range(len(value) // 2)]
    churn(db)
    rest = [r["r"] for r in stream]
    churn(db, 1)
    assert whole == value and each == value and first + rest == value


def test_rows_kept_by_a_transaction_and_stored(db):
    db.execute("CREATE INDEX pid FOR (p:P) ON (p.id)")
    people = rows(30_000, "p")
    for r in people:
        r["tags"] = [r["name"], "x"]
    statements = [
        {"query": "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, tags: r.tags, w: r.w})",
         "params": {"rows": people[:15_000]}},
        {"query": "UNWIND $rows AS r RETURN count(*) AS c", "params": {"rows": rows(60_000, "q")}},
        {"query": "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, tags: r.tags, w: r.w})",
         "params": {"rows": people[15_000:]}},
        {"query": "UNWIND $rows AS r MATCH (a:P {id: r.id}) RETURN count(a) AS c, collect(r)[0] AS first",
         "params": {"rows": people[:7]}},
    ]
    out = db.transaction(statements)
    assert out[1]["rows"] == [{"c": 60_000}]
    assert out[3]["rows"] == [{"c": 7, "first": people[0]}]
    churn(db)
    got = db.execute("MATCH (p:P) RETURN p.id AS id, p.name AS name, p.tags AS tags, p.w AS w ORDER BY id")["rows"]
    assert got == [{k: r[k] for k in ("id", "name", "tags", "w")} for r in people]


def test_rows_freed_on_other_threads(db):
    # Statements run at once on several threads (the GIL is let go while
    # they run), each converting, reading and freeing its own rows.
    failures = []

    def work(k):
        try:
            for t in range(4):
                mine = rows(20_000, f"t{k}-{t}", offset=k * 1_000_000)
                got = db.execute("UNWIND $rows AS r RETURN sum(r.id) AS s, collect(r.name)[-1] AS last, "
                                 "collect(r)[100] AS row", {"rows": mine})["rows"]
                want = [{"s": sum(r["id"] for r in mine), "last": mine[-1]["name"], "row": mine[100]}]
                if got != want:
                    failures.append((k, t, got, want))
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append((k, repr(e)))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


@pytest.mark.parametrize("where", [0, 50_000, 99_999])
def test_a_conversion_failing_half_way(db, where):
    bad = rows(100_000, "b")
    bad[where]["id"] = 1 << 70
    for _ in range(3):
        with pytest.raises(_native.InvalidParamsError, match="integer parameter does not fit in i64"):
            db.execute("UNWIND $rows AS r RETURN count(*) AS c", {"rows": bad})
    good = rows(100_000, "g")
    assert db.execute("UNWIND $rows AS r RETURN count(*) AS c, collect(r)[-1] AS last", {"rows": good})[
        "rows"] == [{"c": 100_000, "last": good[-1]}]
