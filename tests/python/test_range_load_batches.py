"""Person loads into a label with a RANGE index: a batch's keys above every
key held are appended to the index together, the others filed one by one.
Whatever way a batch's keys lie against those held (above them all, below,
between, repeated, shuffled, of other kinds), range questions and ordered
scans must answer as an index built afterwards from the same stored nodes
does; a reader that began before a load sees none of it, and a statement
that fails part-way leaves the index as it was."""

import random

import pytest

from zelk_python._native import Database, ZelkQueryError

LOAD = "UNWIND $rows AS r CREATE (:Person {id: r.id, seq: r.seq})"
QUESTIONS = [
    ("MATCH (n:Person) WHERE n.id >= $lo AND n.id < $hi RETURN n.id AS id, n.seq AS s ORDER BY id, s",
     {"lo": 2_500, "hi": 9_100}),
    ("MATCH (n:Person) WHERE n.id < $hi RETURN n.id AS id, n.seq AS s ORDER BY id DESC, s LIMIT 50",
     {"hi": 7_000}),
    ("MATCH (n:Person) WHERE n.id > $lo RETURN n.id AS id, n.seq AS s ORDER BY id, s LIMIT 70",
     {"lo": 14_990}),
    ("MATCH (n:Person) WHERE n.id >= $lo RETURN count(n) AS c", {"lo": 0}),
    ("MATCH (n:Person) WHERE n.id >= $lo AND n.id <= $hi RETURN n.seq AS s ORDER BY s",
     {"lo": 1.5, "hi": 3_000.5}),
    ("MATCH (n:Person) WHERE n.id >= $lo RETURN n.id AS id, n.seq AS s ORDER BY id, s", {"lo": "k"}),
]


def rows(ids, first_seq):
    return [{"id": v, "seq": first_seq + i} for i, v in enumerate(ids)]


shuffled = list(range(10_000, 15_000))
random.Random(4).shuffle(shuffled)

# (case, the ids of each statement after a first one of ids 0..4999)
CASES = [
    ("ascending above, over statements", [range(5_000, 9_000), range(9_000, 15_000)]),
    ("shuffled above", [shuffled]),
    ("repeated ids above", [[5_000 + i // 3 for i in range(9_000)]]),
    ("between and above", [range(-1, 12_000, 2)]),
    ("below every key", [range(-6_000, -1)]),
    ("at keys held", [range(1_000, 8_000)]),
    ("floats and strings beside ints", [[i + 0.5 for i in range(3_000)] + [f"k{i:05}" for i in range(3_000)]]),
]


def answers(db):
    return [db.execute(q, p)["rows"] for q, p in QUESTIONS]


@pytest.mark.parametrize("case,batches", CASES, ids=[c[0] for c in CASES])
def test_loads_answer_as_an_index_built_afterwards(case, batches):
    indexed_first = Database()
    indexed_first.execute("CREATE INDEX FOR (n:Person) ON (n.id)")
    afterwards = Database()
    statements = [rows(range(5_000), 0)]
    seq = 5_000
    for ids in batches:
        statements.append(rows(list(ids), seq))
        seq += len(statements[-1])
    for statement in statements:
        indexed_first.execute(LOAD, {"rows": statement})
        afterwards.execute(LOAD, {"rows": statement})
    afterwards.execute("CREATE INDEX FOR (n:Person) ON (n.id)")
    assert answers(indexed_first) == answers(afterwards)


def test_a_reader_and_a_failed_load_see_none_of_the_batch():
    db = Database()
    db.execute("CREATE INDEX FOR (n:Person) ON (n.id)")
    db.execute(LOAD, {"rows": rows(range(3_000), 0)})
    before = answers(db)
    stream = db.stream("MATCH (n:Person) WHERE n.id >= $lo RETURN n.id AS id ORDER BY id", {"lo": 0})
    first = next(stream)
    db.execute(LOAD, {"rows": rows(range(3_000, 9_000), 3_000)})
    assert [first["id"]] + [r["id"] for r in stream] == list(range(3_000))
    after = answers(db)
    # A row that cannot be stored, last in a batch above every key: nothing
    # of the batch is kept.
    failing = rows(range(9_000, 16_000), 9_000)
    failing[-1]["seq"] = [{"kind": "vector", "dimension": 2, "coordinateType": "FLOAT32", "values": [1.0, 2.0]}]
    with pytest.raises(ZelkQueryError):
        db.execute(LOAD, {"rows": failing})
    assert answers(db) == after
    assert after != before
