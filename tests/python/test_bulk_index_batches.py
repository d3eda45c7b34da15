"""Long node loads into indexed labels: the equality index is filed from a
whole batch at once (on several threads past a size), and must answer as an
index built afterwards from the same stored nodes does, for batches into an
empty index and into one that already holds the keys, with keys repeated
within a batch and across batches and values of every kind. A unique
constraint broken late in a long batch is reported for the same row, with
the same message, as creating row by row reports it, and keeps nothing of
the batch."""

import pytest

from zelk_python._native import Database, ZelkError


def value(i):
    # Mostly distinct Ints; Floats equal to some of them and not; strings;
    # lists; nulls (never filed); repeats within one batch.
    k = i % 10
    if k == 3:
        return float(i % 5000)
    if k == 5:
        return float(i % 5000) + 0.5
    if k == 6:
        return f"s{i % 700}"
    if k == 7:
        return [i % 13, "x"]
    if k == 8:
        return None
    if k == 9:
        return i % 900
    return i


def rows(first, count):
    return [{"id": value(i), "seq": i} for i in range(first, first + count)]


# Batches of one statement each: long ones, a second one over the same keys
# (all held already), one over new keys, and a short one.
BATCHES = [rows(0, 30_000), rows(0, 30_000), rows(30_000, 20_000), rows(50_000, 300)]

PROBES = [0, 1, 3, 3.0, 13, 13.0, 2.5, 4999.5, 899, 29_999, 49_999, 50_299, 50_300, -1,
          "s0", "s699", "s700", [0, "x"], [12, "x"], [13, "x"], True, ""]

CREATE = "UNWIND $rows AS r CREATE (:Person {id: r.id, seq: r.seq})"
FIND = "MATCH (n:Person {id: $v}) RETURN n.seq AS s ORDER BY s"
SCAN = "MATCH (n:Person) WHERE n.id = $v RETURN n.seq AS s ORDER BY s"


def answers(db, text):
    return [[r["s"] for r in db.execute(text, {"v": v})["rows"]] for v in PROBES]


@pytest.mark.parametrize("index_first", [
    "CREATE INDEX FOR (n:Person) ON (n.id)",
    # The lookup activates the equality index on an empty graph.
    "MATCH (n:Person {id: 0}) RETURN n",
])
def test_long_batches_into_an_index_answer_as_one_built_afterwards(index_first):
    loaded = Database()
    loaded.execute(index_first)
    after = Database()
    for batch in BATCHES:
        loaded.execute(CREATE, {"rows": batch})
        after.execute(CREATE, {"rows": batch})
        assert answers(loaded, FIND) == answers(loaded, SCAN)
    after.execute(index_first)
    expected = answers(after, FIND)
    assert answers(loaded, FIND) == expected
    assert answers(after, SCAN) == expected
    # Something is found for most probes: the comparison is not of empties.
    assert sum(1 for a in expected if a) >= 9
    loaded.close()
    after.close()


@pytest.mark.parametrize("repeat_at, repeated", [(29_990, -7), (16_384, 5), (29_999, 29_998), (0, -20_000)])
def test_unique_constraint_broken_late_in_a_long_batch(repeat_at, repeated):
    # The repeated id is one held before the batch (from an earlier batch)
    # or one of the batch's own earlier rows.
    def load(by_row):
        db = Database()
        db.execute("CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.id IS UNIQUE")
        db.execute("UNWIND $rows AS r CREATE (:Person {id: r.id, seq: r.seq})",
                   {"rows": [{"id": -i - 1, "seq": -i - 1} for i in range(20_000)]})
        batch = [{"id": i, "seq": i} for i in range(30_000)]
        batch[repeat_at] = {"id": repeated, "seq": repeat_at}
        text = f"UNWIND $rows AS r CREATE {'p = ' if by_row else ''}(:Person {{id: r.id, seq: r.seq}})"
        with pytest.raises(ZelkError) as raised:
            db.execute(text, {"rows": batch})
        kept = db.execute("MATCH (n:Person) RETURN count(n) AS c")["rows"][0]["c"]
        found = [db.execute("MATCH (n:Person {id: $v}) RETURN n.seq AS s", {"v": v})["rows"]
                 for v in (-7, 5, 29_999, -20_000)]
        db.close()
        return str(raised.value), kept, found

    in_place = load(by_row=False)
    assert in_place[1] == 20_000
    assert in_place == load(by_row=True)
