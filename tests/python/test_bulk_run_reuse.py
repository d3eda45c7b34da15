"""A load in batches: each statement converts its rows into memory the
statement before it freed (kept for the run), and a full collection or a
small statement gives that memory back between runs. Whatever a batch finds
in the memory it reuses, every stored value and every answer is the one
passed in: batches of other shapes (keys missing, strings longer or shorter,
other kinds of values) never show a value of an earlier batch."""

import gc

from zelk_python import _native

PEOPLE = "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, age: r.age})"
KNOWS = ("UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) "
         "CREATE (a)-[:K {since: r.since, note: r.note}]->(b)")
N = 20_000


# Each batch of relationships has its own shape: the values of one batch
# would show in the next if a reused buffer were read before it is written.
def batch(shape, lo, hi):
    out = []
    for i in range(lo, hi):
        src, dst = i % N, (i * 7 + 3) % N
        if shape == "long strings":
            out.append({"src": src, "dst": dst, "since": i, "note": f"note-{i}-" + "x" * (i % 40)})
        elif shape == "no note":
            out.append({"src": src, "dst": dst, "since": i})
        elif shape == "floats and nulls":
            out.append({"src": src, "dst": dst, "since": i + 0.25, "note": None})
        elif shape == "keys reordered":
            out.append({"note": f"n{i}", "dst": dst, "since": -i, "src": src})
        else:
            raise AssertionError(shape)
    return out


SHAPES = ["long strings", "no note", "floats and nulls", "keys reordered"]


def stored_relationships(db):
    rows = db.execute("MATCH (a:P)-[k:K]->(b:P) RETURN a.id AS src, b.id AS dst, k.since AS since, "
                      "k.note AS note")["rows"]
    return sorted(rows, key=lambda r: (r["since"] if isinstance(r["since"], int) else -1, repr(r)))


def expected_relationships(batches):
    out = [{"src": r["src"], "dst": r["dst"], "since": r["since"], "note": r.get("note")} for b in batches for r in b]
    return sorted(out, key=lambda r: (r["since"] if isinstance(r["since"], int) else -1, repr(r)))


def test_batches_of_other_shapes_read_back_exactly():
    db = _native.Database()
    db.execute("CREATE INDEX pid FOR (p:P) ON (p.id)")
    people = [{"id": i, "name": f"p{i}" * (1 + i % 3), "age": i % 90} for i in range(N)]
    for lo in range(0, N, N // 2):
        db.execute(PEOPLE, {"rows": people[lo:lo + N // 2]})
    done = []
    # Two runs of batches, a full collection (which gives the run's memory
    # back) between them, and the shapes in another order in the second.
    for run, shapes in enumerate((SHAPES, SHAPES[::-1] + SHAPES[:1])):
        for k, shape in enumerate(shapes):
            lo = (run * 10 + k) * N
            rows = batch(shape, lo, lo + N)
            assert db.execute(KNOWS, {"rows": rows}) == {"columns": [], "rows": []}
            done.append(rows)
            del rows
            # Each batch answers a read of its own values at once, while the
            # next batch's memory is the one it just freed.
            got = db.execute("MATCH (:P {id: $src})-[k:K {since: $since}]->(b) RETURN b.id AS dst, k.note AS note",
                             {"src": lo % N, "since": done[-1][0]["since"]})["rows"]
            assert got == [{"dst": done[-1][0]["dst"], "note": done[-1][0].get("note")}]
        gc.collect()
    assert stored_relationships(db) == expected_relationships(done)
    assert db.execute("MATCH (p:P) RETURN count(p) AS c, sum(p.age) AS s")["rows"] == [
        {"c": N, "s": sum(p["age"] for p in people)}]
    names = db.execute("MATCH (p:P) RETURN p.id AS id, p.name AS name ORDER BY id")["rows"]
    assert names == [{"id": p["id"], "name": p["name"]} for p in people]


def test_a_small_statement_between_batches_and_returned_rows():
    # A statement that is not a bulk one ends the run (its memory goes back)
    # and the next batch starts from fresh memory; rows a bulk statement
    # returns are the ones passed in, batch after batch.
    db = _native.Database()
    for t, shape in enumerate(SHAPES):
        rows = batch(shape, t * N, t * N + N)
        got = db.execute("UNWIND $rows AS r RETURN r", {"rows": rows})["rows"]
        assert [g["r"] for g in got] == rows
        assert db.execute("RETURN $x AS x", {"x": shape})["rows"] == [{"x": shape}]
