"""Databases backed by a write-ahead log."""

import errno
import os
import subprocess
import time
import warnings

import pytest

from zelk_python._native import Database, ZelkQueryError


def labels(db, label):
    return len(db.execute(f"MATCH (n:{label}) RETURN n")["rows"])


def test_the_directory_is_locked_while_open(tmp_path):
    wal = str(tmp_path / "wal")
    first = Database.open_wal(wal)
    with pytest.raises(ZelkQueryError) as info:
        Database.open_wal(wal)
    assert str(info.value) == f"database directory is locked by another process or live handle: {wal}"
    first.close()
    second = Database.open_wal(wal)
    second.close()


def test_writes_survive_a_reopen_and_failures_do_not_poison(tmp_path):
    wal = str(tmp_path / "wal")
    db = Database.open_wal(wal)
    db.execute("CREATE (:P {v: 1})-[:R]->(:P {v: 2})")
    with pytest.raises(ZelkQueryError, match="^ZELK_VALIDATION"):
        db.execute("UNWIND [1, 0] AS x CREATE (:T {v: 1 / x})")
    with pytest.raises(ZelkQueryError, match="^ZELK_VALIDATION"):
        db.execute("CREATE (:T {v: 1 / 0})")
    db.execute("CREATE (:P {v: 3})")
    db.close()
    db = Database.open_wal(wal)
    assert (db.node_count, db.relationship_count) == (3, 1)
    assert labels(db, "T") == 0
    db.clear()
    db.close()
    db = Database.open_wal(wal)
    assert db.node_count == 0
    db.close()


def test_managed_snapshots(tmp_path):
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    db = Database.open_wal(wal, {"snapshot_dir": str(snaps), "snapshot_every_commits": 2})
    for i in range(5):
        db.execute("CREATE (:P {i: $i})", {"i": i})
    db.close()
    assert (snaps / "CURRENT").exists()
    assert any(p.name.endswith(".lsnap") for p in snaps.iterdir())
    db = Database.open_wal(wal, {"snapshotDir": str(snaps)})
    assert db.node_count == 5
    db.close()


RAW_KEY = {"type": "rawKey", "keyId": "ops", "keyBytes": list(range(32))}


@pytest.mark.parametrize("options, credentials", [
    ({}, None),
    ({"compression": "gzip"}, None),
    ({"compression": "gzip", "encryption": RAW_KEY}, {"keyId": "ops", "keyBytes": list(range(32))}),
])
def test_checkpoint_files_follow_the_snapshot_options(tmp_path, options, credentials):
    """Checkpoints write their files with the database's snapshot options;
    the file loads as any snapshot, and reopening reads it back."""
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    opening = {"snapshot_dir": str(snaps), "snapshot_every_commits": 2, "snapshot_options": options}
    db = Database.open_wal(wal, opening)
    for i in range(4):
        db.execute("UNWIND range(1, 50) AS j CREATE (:P {i: $i, j: j, s: 'row ' + toString(j)})", {"i": i})
    rows = db.execute("MATCH (p:P) RETURN p.i AS i, p.j AS j, p.s AS s ORDER BY i, j")["rows"]
    db.close()
    current = snaps / (snaps / "CURRENT").read_text().strip()
    copy = Database()
    meta = copy.load_snapshot(str(current), options=credentials)
    assert meta["nodeCount"] == 200
    if credentials:
        with pytest.raises(ZelkQueryError) as info:
            Database().load_snapshot(str(current))
        assert str(info.value) == "ZELK_SNAPSHOT_CRYPTO: snapshot encryption could not be processed"
    db = Database.open_wal(wal, opening)
    assert db.execute("MATCH (p:P) RETURN p.i AS i, p.j AS j, p.s AS s ORDER BY i, j")["rows"] == rows
    db.close()


@pytest.mark.parametrize("current", ["", "  \n", "/etc/passwd\n", "../elsewhere.lsnap"])
def test_a_suspicious_snapshot_pointer_refuses_to_open(tmp_path, current):
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    db = Database.open_wal(wal, {"snapshot_dir": str(snaps), "snapshot_every_commits": 1})
    db.execute("CREATE (:P)")
    db.close()
    (snaps / "CURRENT").write_text(current)
    with pytest.raises(ZelkQueryError, match="snapshot pointer"):
        Database.open_wal(wal, {"snapshot_dir": str(snaps)})


@pytest.mark.parametrize("written_with, damage, reason", [
    ({}, b"garbage", "snapshot decode error: truncated snapshot header"),
    ({"encryption": RAW_KEY}, None,
     "snapshot is encrypted with key id `ops`, but no matching key was supplied"),
])
def test_a_snapshot_that_cannot_be_loaded_refuses_the_open_naming_it(tmp_path, written_with, damage, reason):
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    db = Database.open_wal(wal, {"snapshot_dir": str(snaps), "snapshot_every_commits": 1,
                                 "snapshot_options": written_with})
    db.execute("CREATE (:P)")
    db.close()
    current = snaps / (snaps / "CURRENT").read_text().strip()
    if damage is not None:
        current.write_bytes(damage)
    content = current.read_bytes()
    with pytest.raises(ZelkQueryError) as info:
        Database.open_wal(wal, {"snapshot_dir": str(snaps)})
    assert str(info.value) == f"load snapshot {current}: {reason}"
    assert current.read_bytes() == content


def test_a_damaged_log_refuses_the_open_naming_its_folder(tmp_path):
    wal = tmp_path / "wal"
    db = Database.open_wal(str(wal))
    db.execute("CREATE (:P)")
    db.close()
    (segment,) = wal.glob("*.wal")
    segment.write_bytes(b"garbage" * 10)
    with pytest.raises(ZelkQueryError) as info:
        Database.open_wal(str(wal))
    assert str(info.value) == f"read write-ahead log {wal}: WAL segment header is malformed: bad magic"
    assert segment.read_bytes() == b"garbage" * 10


def test_a_loaded_snapshot_survives_a_reopen(tmp_path):
    source = Database()
    source.execute("CREATE (:S {v: 1})-[:R]->(:S {v: 2})")
    data = source.save_snapshot()
    for options in ({}, {"snapshot_dir": str(tmp_path / "snaps")}):
        wal = str(tmp_path / ("wal-managed" if options else "wal-plain"))
        db = Database.open_wal(wal, options)
        db.execute("CREATE (:Old)")
        db.load_snapshot(data)
        db.execute("CREATE (:After)")
        db.close()
        db = Database.open_wal(wal, options)
        assert (labels(db, "S"), labels(db, "Old"), labels(db, "After")) == (2, 0, 1)
        assert db.relationship_count == 1
        db.close()


def graph_dump(db):
    """Every node and relationship with its labels or type and properties, by id."""
    nodes = db.execute("MATCH (n) RETURN id(n) AS i, labels(n) AS l, properties(n) AS p ORDER BY i")
    rels = db.execute("MATCH (a)-[r]->(b) RETURN id(r) AS i, id(a) AS a, id(b) AS b, type(r) AS t, "
                      "properties(r) AS p ORDER BY i")
    return nodes["rows"], rels["rows"]


def test_a_loaded_graph_of_many_value_kinds_survives_a_reopen(tmp_path):
    # Logged as one batch made from the graph record by record: the reopened
    # graph is the loaded one, ids, values and schema included.
    source = Database()
    source.execute("CREATE CONSTRAINT unique_mail FOR (n:Person) REQUIRE n.mail IS UNIQUE")
    source.execute("CREATE INDEX by_age FOR (n:Person) ON (n.age)")
    source.execute(
        "UNWIND range(1, 300) AS i "
        "CREATE (p:Person:Member {mail: toString(i) + '@example.org', age: i, score: i / 7.0, "
        "active: i % 2 = 0, tags: ['t' + toString(i % 5), 'all'], ranks: range(0, i % 6), "
        "born: date({year: 1950 + i % 50, month: 1 + i % 12, day: 1}), "
        "seen: datetime({year: 2024, month: 3, day: 1 + i % 28, hour: i % 24, timezone: 'Europe/Paris'}), "
        "wait: duration({days: i, seconds: i % 60}), at: point({x: i, y: -i}), blob: $blob})"
        "-[:WORKS_AT {since: 2000 + i % 20, weight: i / 3.0}]->(:Company {name: 'c' + toString(i)})",
        {"blob": b"\x00\x01binary"})
    source.execute("MATCH (n:Person) WHERE n.age % 10 = 0 DETACH DELETE n")
    data = source.save_snapshot()
    wal = str(tmp_path / "wal")
    db = Database.open_wal(wal)
    db.execute("CREATE (:Old)-[:GONE]->(:Old)")
    db.load_snapshot(data)
    db.close()
    db = Database.open_wal(wal)
    assert graph_dump(db) == graph_dump(source)
    assert len(graph_dump(db)[1]) == 270
    with pytest.raises(ZelkQueryError, match="^ZELK_UNIQUE_CONSTRAINT"):
        db.execute("CREATE (:Person {mail: '1@example.org'})")
    assert db.execute("MATCH (n:Person) WHERE n.age = 42 RETURN n.mail AS m")["rows"] == [{"m": "42@example.org"}]
    db.close()


def test_schema_survives_a_reopen(tmp_path):
    wal = str(tmp_path / "wal")
    db = Database.open_wal(wal)
    db.execute("CREATE CONSTRAINT u FOR (n:U) REQUIRE n.k IS UNIQUE")
    db.execute("CREATE (:U {k: 1})")
    db.close()
    db = Database.open_wal(wal)
    with pytest.raises(ZelkQueryError, match="^ZELK_UNIQUE_CONSTRAINT"):
        db.execute("CREATE (:U {k: 1})")
    db.close()


@pytest.fixture
def small_disk(tmp_path):
    """A 4 MiB tmpfs to fill up; skipped where mounting is not allowed."""
    mount = tmp_path / "disk"
    mount.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {made.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], capture_output=True)


def fill(disk):
    """Fills the file system with one file; removing it frees the space."""
    filler = disk / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        chunk = b"\0" * 4096
        while True:
            try:
                os.write(fd, chunk)
            except OSError as e:
                assert e.errno == errno.ENOSPC
                break
    finally:
        os.close(fd)
    return filler


@pytest.mark.parametrize("kind", ["log directory", "named"])
def test_a_write_refused_on_a_full_disk_is_not_there_after_a_reopen(small_disk, kind):
    def open_db():
        if kind == "named":
            return Database("db", {"database_dir": str(small_disk)})
        return Database.open_wal(str(small_disk / "wal"))

    db = open_db()
    db.execute("CREATE (:P {v: 1})")
    if kind == "named":
        # The container's first write, within about a second of opening.
        deadline = time.monotonic() + 10
        while not (small_disk / "db.zelkdb").exists() and time.monotonic() < deadline:
            time.sleep(0.05)
    filler = fill(small_disk)
    with pytest.raises(ZelkQueryError, match="^ZELK_IO"):
        db.execute("CREATE (:P {v: 2, pad: $pad})", {"pad": "x" * 200_000})
    filler.unlink()
    # Room again: the database still refuses until it is reopened.
    with pytest.raises(ZelkQueryError):
        db.execute("MATCH (n) RETURN n")
    db.close()
    db = open_db()
    assert [r["v"] for r in db.execute("MATCH (n:P) RETURN n.v AS v")["rows"]] == [1]
    db.execute("CREATE (:P {v: 3})")
    db.close()
    db = open_db()
    assert labels(db, "P") == 2
    db.close()


def test_failed_checkpoints_leave_no_temporary_files_and_wait_their_turn(tmp_path, small_disk):
    snaps = small_disk / "snaps"
    db = Database.open_wal(str(tmp_path / "wal"), {"snapshot_dir": str(snaps), "snapshot_every_commits": 5})
    filler = fill(small_disk)
    pad = "x" * 20_000
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for i in range(20):
            db.execute("CREATE (:P {i: $i, pad: $pad})", {"i": i, "pad": pad})
            assert not [p.name for p in snaps.iterdir() if p.name.endswith(".tmp")]
    failures = [w for w in caught if issubclass(w.category, RuntimeWarning)]
    assert len(failures) == 4, [str(w.message) for w in caught]
    # Each is the storage's failure, as any failed write of the log's files.
    assert {str(w.message) for w in failures} == {
        "checkpoint after a committed write failed (the write is durable in the log): "
        "ZELK_IO: database storage is temporarily unavailable"}
    filler.unlink()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for i in range(20, 25):
            db.execute("CREATE (:P {i: $i})", {"i": i})
    assert not caught
    assert any(p.name.endswith(".lsnap") for p in snaps.iterdir())
    db.close()
    db = Database.open_wal(str(tmp_path / "wal"), {"snapshot_dir": str(snaps)})
    assert db.node_count == 25
    db.close()


def test_leftover_checkpoint_files_are_swept_at_open(tmp_path):
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    snaps.mkdir()
    for name in ("snapshot-00000000000000000009.lsnap.tmp", "CURRENT.tmp", "mine.tmp"):
        (snaps / name).write_bytes(b"partial")
    db = Database.open_wal(wal, {"snapshot_dir": str(snaps)})
    db.close()
    assert sorted(p.name for p in snaps.iterdir()) == ["mine.tmp"]


def test_a_checkpointed_log_without_its_snapshots_refuses_to_open(tmp_path):
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    db = Database.open_wal(wal, {"snapshot_dir": str(snaps), "snapshot_every_commits": 250})
    pad = "x" * 20_000
    for i in range(1000):
        db.execute("CREATE (:P {i: $i, pad: $pad})", {"i": i, "pad": pad})
    db.close()
    assert not (tmp_path / "wal" / "0000000001.wal").exists(), "a checkpoint removed the oldest segment"
    with pytest.raises(ZelkQueryError, match=r"^WAL structure is malformed: the log in .* starts at lsn \d+, "
                                             r"and lsn 1 to \d+ are in no loaded snapshot .*\(`snapshot_dir`\)$"):
        Database.open_wal(wal)
    for p in snaps.iterdir():
        p.unlink()
    with pytest.raises(ZelkQueryError, match=f"the snapshot directory {snaps} holds no snapshot"):
        Database.open_wal(wal, {"snapshot_dir": str(snaps)})
