"""Long node loads: a batch this large has its records encoded and its
statistics counted in parts side by side. It must save the very snapshot
bytes the same rows made row by row save, and a batch failing late must
fail as row by row fails and leave the graph as it was."""

import math
import random

import pytest

from durable_modes import open_graph
from zelk_python._native import ZelkQueryError

BATCHED = "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, age: r.age, city: r.city, x: r.x})"
ROW_BY_ROW = "UNWIND $rows AS r CREATE p = (:P {id: r.id, name: r.name, age: r.age, city: r.city, x: r.x})"


def rows(first, count, seed):
    rnd = random.Random(seed)
    out = []
    for i in range(first, first + count):
        row = {"id": i, "name": f"person_{i}", "age": 18 + i % 60, "city": rnd.choice(["Oslo", "Lima", "Pune"])}
        # Values of other kinds and lengths, and a key first met late.
        if i % 97 == 0:
            row["name"] = "n" * (250 + i % 20)  # records past the short length header
        if i % 13 == 0:
            row["age"] = None
        if i % 31 == 0:
            row["city"] = [i, i + 1]
        if i % 41 == 0:
            row["age"] = float(i % 7) + 0.5
        if i % 53 == 0:
            row["age"] = math.nan
        if i - first > count * 3 // 4 and i % 5 == 0:
            row["x"] = rnd.choice([True, "late", 1.25, i])
        out.append(row)
    return out


def loaded(kind, tmp_path, name, statement, batches, unique=False):
    db = open_graph(kind, tmp_path, name)
    if unique:
        db.execute("CREATE CONSTRAINT u FOR (n:P) REQUIRE n.id IS UNIQUE")
    else:
        db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    db.execute("CREATE INDEX FOR (n:P) ON (n.x)")
    for batch in batches:
        db.execute(statement, {"rows": batch})
    return db


# Sizes on both sides of the point where parts begin (16,384), and batches
# whose last part holds one record; a second batch goes into structures the
# first filled.
@pytest.mark.parametrize("kind", ["memory", "file"])
@pytest.mark.parametrize("sizes", [(16_383,), (16_384,), (24_577,), (20_000, 30_001)])
def test_long_batches_save_the_snapshot_of_row_by_row(tmp_path, kind, sizes):
    batches, first = [], 0
    for s, size in enumerate(sizes):
        batches.append(rows(first, size, s))
        first += size
    saved = []
    for i, statement in enumerate((BATCHED, ROW_BY_ROW)):
        db = loaded(kind, tmp_path, f"g{i}", statement, batches)
        assert db.node_count == first
        saved.append(db.save_snapshot())
        counts = db.execute("MATCH (n:P) WHERE n.x IS NOT NULL RETURN count(n) AS c")["rows"]
        saved.append(counts)
        db.close()
    assert saved[0] == saved[2]
    assert saved[1] == saved[3]


@pytest.mark.parametrize("late", [20_000, 29_999])
def test_a_long_batch_failing_late_fails_as_row_by_row_and_changes_nothing(tmp_path, late):
    errors = []
    for i, statement in enumerate((BATCHED, ROW_BY_ROW)):
        db = loaded("memory", tmp_path, f"g{i}", BATCHED, [rows(0, 20_000, 0)], unique=True)
        before = db.save_snapshot()
        batch = rows(20_000, 30_000, 1)
        # Two violations: an id held before the batch, and, later, an id an
        # earlier row of the batch holds. The first is the one reported.
        batch[late - 1]["id"] = 7
        batch[-1]["id"] = batch[0]["id"]
        with pytest.raises(ZelkQueryError) as failed:
            db.execute(statement, {"rows": batch})
        errors.append(str(failed.value))
        assert db.node_count == 20_000
        assert db.save_snapshot() == before
        # The graph still loads the batch once its rows are mended.
        batch[late - 1]["id"] = 10**9
        batch[-1]["id"] = 10**9 + 1
        db.execute(statement, {"rows": batch})
        assert db.node_count == 50_000
        db.close()
    assert errors[0] == errors[1]
