"""Bulk node loads under equality and RANGE indexes: the loaders' statement
files each batch's index entries together; the same statement binding a
path makes its nodes row by row. Both must leave the same nodes, index
answers, range scans and log, and every index answer must be the one a scan
gives, with keys that repeat, Ints beside equal Floats, values without a
key, and two labels per node."""

import math
import random

import pytest

from durable_modes import log_bytes, open_graph

BATCHED = "UNWIND $rows AS r CREATE (:P:Q {id: r.id, v: r.v, w: r.w})"
ROW_BY_ROW = "UNWIND $rows AS r CREATE p = (:P:Q {id: r.id, v: r.v, w: r.w})"
PROBES = [0, 1, 1.0, 2, 2.5, 3.0, -1, "a", "b", True, None, 699, 700.0, 1500]


def value(rnd):
    return rnd.choice([rnd.randint(-2, 5), float(rnd.randint(0, 4)), rnd.randint(0, 4) + 0.5, "a", "b",
                       None, math.nan, True, [1, 2], rnd.randint(0, 10**6)])


def batches(seed):
    rnd = random.Random(seed)
    out, next_id = [], 0
    # Sizes around the point where the equality batch sorts its entries, and
    # one large enough for the batch's structures to be brought up to date
    # side by side.
    for size in (700, 1, 64, 65, 900, 2600):
        rows = []
        for _ in range(size):
            # Ids mostly ascending, some repeated, some as Floats.
            key = rnd.choice([next_id, next_id, next_id, max(next_id - 3, 0), float(next_id)])
            next_id += 1
            row = {"id": key, "v": value(rnd)}
            if rnd.random() < 0.8:
                row["w"] = value(rnd)
            rows.append(row)
        out.append(rows)
    return out


def state_of(db):
    nodes = db.execute("MATCH (n) RETURN id(n) AS i, labels(n) AS l, properties(n) AS p ORDER BY i")["rows"]
    lookups = []
    for k in PROBES:
        for label, key in (("P", "id"), ("Q", "v"), ("P", "w"), ("Q", "w")):
            found = db.execute(f"MATCH (n:{label} {{{key}: $k}}) RETURN collect(id(n)) AS ids", {"k": k})["rows"]
            # The same equality where no index can answer it.
            scanned = db.execute(f"MATCH (n:{label}) WHERE (n.{key} = $k) = true RETURN collect(id(n)) AS ids",
                                 {"k": k})["rows"]
            assert sorted(found[0]["ids"]) == sorted(scanned[0]["ids"]), (label, key, k)
            lookups.append(found)
    scans = [db.execute(text)["rows"] for text in (
        "MATCH (n:P) WHERE n.id >= 100 AND n.id < 900 RETURN id(n) AS i, n.id AS k ORDER BY n.id, i",
        "MATCH (n:Q) WHERE n.v > 1 RETURN id(n) AS i ORDER BY n.v DESC, i",
        "MATCH (n:Q) WHERE n.v >= 'a' RETURN id(n) AS i ORDER BY n.v, i",
        "MATCH (n:P) WHERE n.id > 1000.5 RETURN collect(id(n)) AS ids",
    )]
    in_range = db.execute("MATCH (n:P) WHERE n.id + 0 >= 100 AND n.id + 0 < 900 "
                          "RETURN id(n) AS i, n.id AS k ORDER BY n.id, i")["rows"]
    assert scans[0] == in_range
    # repr keeps NaN comparable.
    return repr(nodes), lookups, scans, db.node_count


@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
def test_batched_node_index_entries_match_row_by_row(tmp_path, kind):
    states = []
    for i, statement in enumerate((BATCHED, ROW_BY_ROW)):
        db = open_graph(kind, tmp_path, f"g{i}")
        db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
        db.execute("CREATE INDEX FOR (n:Q) ON (n.v)")
        # A lookup activates the equality index on w before the load.
        assert db.execute("MATCH (n:P {w: 1}) RETURN count(n) AS c")["rows"] == [{"c": 0}]
        for rows in batches(7):
            db.execute(statement, {"rows": rows})
        states.append(state_of(db))
        db.close()
        if kind == "wal":
            states.append(log_bytes(tmp_path / f"g{i}"))
        if kind != "memory":
            reopened = open_graph(kind, tmp_path, f"g{i}")
            states.append(state_of(reopened))
            reopened.close()
    half = len(states) // 2
    assert states[:half] == states[half:]
    assert states[0][3] == sum(len(rows) for rows in batches(7))
