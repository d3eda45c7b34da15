"""A write whose log record would be longer than the largest record the log
holds is refused before the graph changes, naming the limit: the durable
database keeps answering reads and writes without a reopen, and a reopen
shows nothing of the refused write. (It was logged as an unreadable record
and left the handle refusing every statement until reopened.)"""

import pytest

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
