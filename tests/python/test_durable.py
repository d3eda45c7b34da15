"""Databases backed by a write-ahead log."""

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


@pytest.mark.parametrize("current", ["", "  \n", "/etc/passwd\n", "../elsewhere.lsnap"])
def test_a_suspicious_snapshot_pointer_refuses_to_open(tmp_path, current):
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    db = Database.open_wal(wal, {"snapshot_dir": str(snaps), "snapshot_every_commits": 1})
    db.execute("CREATE (:P)")
    db.close()
    (snaps / "CURRENT").write_text(current)
    with pytest.raises(ZelkQueryError, match="snapshot pointer"):
        Database.open_wal(wal, {"snapshot_dir": str(snaps)})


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
