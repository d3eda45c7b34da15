"""Lists on the durable roads: what a write logs, what a reopened log, a
container and a snapshot read back, and what recovery refuses. Lists read
back are held in the bytes the store keeps them in; every road must give
the graph the statements made, and the log the bytes it always had."""
import os
import re
import pathlib
import shutil
import sys

import pytest

from durable_modes import log_bytes
from zelk_python._native import Database, ZelkQueryError

FIXTURES = os.path.join(os.path.dirname(__file__), "log_fixtures")
sys.path.insert(0, FIXTURES)
from make_log_fixtures import write  # noqa: E402


def dump(db):
    """Every node and relationship with its labels or type and properties,
    by id; floats by their text, so that NaN compares with itself."""
    nodes = db.execute("MATCH (n) RETURN id(n) AS i, labels(n) AS l, properties(n) AS p ORDER BY i")["rows"]
    rels = db.execute("MATCH (a)-[r]->(b) RETURN id(r) AS i, id(a) AS a, id(b) AS b, type(r) AS t, "
                      "properties(r) AS p ORDER BY i")["rows"]
    return repr(nodes), repr(rels)


def expected_graph():
    db = Database()
    write(db)
    return dump(db)


def test_old_logs_and_containers_open_to_the_graph_their_statements_make(tmp_path):
    expected = expected_graph()
    shutil.copytree(os.path.join(FIXTURES, "lists.wal"), tmp_path / "lists.wal")
    db = Database.open_wal(str(tmp_path / "lists.wal"))
    assert dump(db) == expected
    db.close()
    shutil.copy(os.path.join(FIXTURES, "lists.zelkdb"), tmp_path / "lists.zelkdb")
    db = Database("lists", {"database_dir": str(tmp_path)})
    assert dump(db) == expected
    db.close()


def test_the_same_writes_log_the_same_bytes(tmp_path):
    db = Database.open_wal(str(tmp_path / "w"))
    write(db)
    db.close()
    assert log_bytes(tmp_path / "w") == log_bytes(pathlib.Path(FIXTURES) / "lists.wal") != {}


def fill(db):
    db.execute("UNWIND range(0, 3) AS i CREATE (:S {i: i, l: range(i, 100000 + i), "
               "f: [x IN range(0, 999) | x / 7.0] + [0.0 / 0.0, -0.0], "
               "s: [x IN range(0, 99) | 'é' + toString(x)], n: [[i], [[i, 'a']], []], "
               "m: [{k: i, v: [i, i]}], d: [date('2024-02-29'), localtime('01:02:03')]})")
    db.execute("MATCH (a:S {i: 0}), (b:S {i: 1}) CREATE (a)-[:R {w: range(1, 5000)}]->(b)")


def change(db):
    db.execute("MATCH (n:S) SET n.l = n.l + [2], n.n = n.n + [[n.i]]")
    db.execute("MATCH ()-[r:R]->() SET r.w = r.w + [0]")


ROADS = ["log", "log with checkpoints", "container", "snapshot file", "snapshot bytes", "snapshot into a log"]


@pytest.mark.parametrize("road", ROADS)
def test_long_lists_read_back_as_written_on_every_road(road, tmp_path):
    reference = Database()
    fill(reference)
    change(reference)
    saved = reference.save_snapshot()
    wal_options = {"snapshot_dir": str(tmp_path / "snaps"), "snapshot_every_commits": 2} \
        if road == "log with checkpoints" else {}

    def reopen():
        if road in ("log", "log with checkpoints", "snapshot into a log"):
            return Database.open_wal(str(tmp_path / "wal"), wal_options)
        if road == "container":
            return Database("g", {"database_dir": str(tmp_path)})
        db = Database()
        if road == "snapshot file":
            path = str(tmp_path / "g.snap")
            if not os.path.exists(path):
                reference.save_snapshot(path)
            db.load_snapshot(path)
        else:
            db.load_snapshot(saved)
        return db

    if road == "snapshot into a log":
        db = reopen()
        db.load_snapshot(saved)
        db.close()
    elif road in ("log", "log with checkpoints", "container"):
        db = reopen()
        fill(db)
        change(db)
        db.close()
    db = reopen()
    assert dump(db) == dump(reference)
    # A list read back changes as any other: the change is the writer's,
    # and is logged and read back in turn.
    change(db)
    change(reference)
    assert dump(db) == dump(reference)
    if road in ("log", "log with checkpoints", "container", "snapshot into a log"):
        db.close()
        db = reopen()
        assert dump(db) == dump(reference)
    db.close()


def damage_at(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x10
    path.write_bytes(bytes(data))
    return bytes(data)


def test_a_refused_open_changes_no_file_and_the_repaired_log_opens_whole(tmp_path):
    expected = expected_graph()
    wal = tmp_path / "lists.wal"
    shutil.copytree(os.path.join(FIXTURES, "lists.wal"), wal)
    segment = wal / "0000000001.wal"
    original = segment.read_bytes()
    # A byte of the second record (a batch): intact records follow it.
    damaged = damage_at(segment, 32 + 25 + 30)
    # The refusal names the log's folder in front of recovery's words.
    with pytest.raises(ZelkQueryError, match=r"^read write-ahead log " + re.escape(str(wal)) +
                       r": WAL structure is malformed: damaged record at offset 57 of segment "
                       r".* is followed by an intact record at offset \d+: "):
        Database.open_wal(str(wal))
    assert segment.read_bytes() == damaged
    segment.write_bytes(original)
    db = Database.open_wal(str(wal))
    assert dump(db) == expected
    db.close()
    # A torn last record is cut off: its transaction (the last statement) is
    # not applied, every one before it is.
    segment.write_bytes(original[:-7])
    db = Database.open_wal(str(wal))
    assert dump(db) != expected
    assert db.execute("MATCH (n:L {i: 39}) RETURN count(n) AS c")["rows"] == [{"c": 1}]
    db.close()
    assert len(segment.read_bytes()) < len(original) - 7
