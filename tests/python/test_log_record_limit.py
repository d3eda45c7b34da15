"""A write whose log record would be longer than the largest record the log
holds is refused before the graph changes, naming the limit: the durable
database keeps answering reads and writes without a reopen, and a reopen
shows nothing of the refused write. (It was logged as an unreadable record
and left the handle refusing every statement until reopened.) A snapshot
load into a logged database is refused alike."""

import pytest

from durable_modes import log_bytes
from zelk_python import Database, ZelkQueryError

LIMIT = 268435456
REFUSED = "exceeds the largest record the log can hold ({} bytes)".format(LIMIT)


def open_durable(where, path):
    if where == "log":
        return Database.open_wal(str(path / "log"))
    return Database("g", {"database_dir": str(path)})


def labels_of(db):
    return db.execute("MATCH (n) RETURN labels(n) AS l, size(keys(n)) AS k ORDER BY l")["rows"]


@pytest.mark.parametrize("where", ["log", "named"])
def test_a_write_longer_than_a_log_record_is_refused_and_changes_nothing(where, tmp_path):
    db = open_durable(where, tmp_path)
    db.execute("CREATE (:Before)")
    huge = "x" * 2**28
    half = "y" * (150 << 20)
    writes = [
        ("CREATE (:N {v: $v})", {"v": huge}),
        ("CREATE (:N {a: $a, b: $b})", {"a": half, "b": half}),
        ("MATCH (b:Before) SET b.v = $v", {"v": huge}),
        ("MATCH (b:Before) SET b = {w: 1, v: $v}", {"v": huge}),
        ("MATCH (b:Before) SET b += {w: 1, v: $v}", {"v": huge}),
        ("CREATE (:A) CREATE (:N {v: $v})", {"v": huge}),
        ("MATCH (b:Before) CREATE (b)-[:R {v: $v}]->(:M)", {"v": huge}),
        ("UNWIND [1, 2] AS i CREATE (:N {i: i, v: $v})", {"v": huge}),
    ]
    for query, params in writes:
        with pytest.raises(ZelkQueryError) as refused:
            db.execute(query, params)
        message = str(refused.value)
        assert message.startswith("ZELK_VALIDATION: log record of "), message
        assert message.endswith(REFUSED), message
        # Reads and writes go on without a reopen.
        assert labels_of(db) == [{"l": ["Before"], "k": 0}]
    with pytest.raises(ZelkQueryError, match="largest record the log can hold"):
        db.transaction([{"query": "CREATE (:T)"}, {"query": "CREATE (:N {v: $v})", "params": {"v": huge}}])
    del huge, half
    db.execute("CREATE (:After)")
    # Two properties that fit one record each make the node, in two writes.
    part = "z" * (150 << 20)
    db.execute("MATCH (a:After) SET a.p = $p", {"p": part})
    db.execute("MATCH (a:After) SET a.q = $p", {"p": part})
    del part
    expected = [{"l": ["After"], "k": 2}, {"l": ["Before"], "k": 0}]
    assert labels_of(db) == expected
    db.close()
    reopened = open_durable(where, tmp_path)
    assert labels_of(reopened) == expected
    reopened.close()


def test_a_snapshot_holding_a_value_longer_than_a_log_record_is_refused_and_changes_nothing(tmp_path):
    # Accepted in memory, such a value cannot go into a log as the loaded
    # graph's events: the load into a logged database is refused, naming
    # the limit, before the log or the graph change. (It wrote an unreadable
    # record and left the handle refusing every statement until reopened.)
    source = Database()
    source.execute("CREATE (:Big {v: $v})", {"v": "x" * (300 << 20)})
    snapshot = source.save_snapshot(format="binary")
    source.close()
    db = Database.open_wal(str(tmp_path / "log"))
    db.execute("CREATE (:Before)")
    logged = log_bytes(tmp_path / "log")
    with pytest.raises(ZelkQueryError) as refused:
        db.load_snapshot(snapshot)
    del snapshot
    message = str(refused.value)
    assert message.startswith("ZELK_VALIDATION: log record of "), message
    assert message.endswith(REFUSED), message
    assert int(message.split()[4]) > LIMIT, message
    assert log_bytes(tmp_path / "log") == logged
    # The next read and write answer without a reopen, and a snapshot that
    # fits still loads.
    assert labels_of(db) == [{"l": ["Before"], "k": 0}]
    db.execute("CREATE (:After)")
    fits = Database()
    fits.execute("CREATE (:Loaded {v: $v})", {"v": "y" * (100 << 20)})
    db.load_snapshot(fits.save_snapshot(format="binary"))
    fits.close()
    db.execute("CREATE (:Last)")
    expected = [{"l": ["Last"], "k": 0}, {"l": ["Loaded"], "k": 1}]
    assert labels_of(db) == expected
    db.close()
    # The log holds exactly what was acknowledged.
    reopened = Database.open_wal(str(tmp_path / "log"))
    assert labels_of(reopened) == expected
    assert reopened.execute("MATCH (n:Loaded) RETURN size(n.v) AS s")["rows"] == [{"s": 100 << 20}]
    reopened.close()
