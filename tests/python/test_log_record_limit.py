"""A write whose log record would be longer than the largest record the log
holds is refused before the graph changes, naming the limit: the durable
database keeps answering reads and writes without a reopen, and a reopen
shows nothing of the refused write. (It was logged as an unreadable record
and left the handle refusing every statement until reopened.)

A snapshot loads into every kind of database that could have made it: a
node given two long values one SET at a time is loaded into a plain log as
its creation and one write per value, in one log transaction, so that a
crash in the middle of it leaves the graph before the load. A single value
longer than a record loads in memory and where the load is a checkpoint (a
log with managed snapshots, a named database), and is refused by a plain
log as a write of it is.

These tests hold values of hundreds of MiB: each takes a few seconds and
about a GiB of memory at its peak."""

import signal
import subprocess
import sys
import textwrap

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


MIB = 1 << 20
BIG = ("MATCH (n:Big) RETURN n.k AS k, size(n.a) AS a, size(n.b) AS b, "
       "crypto.blake3(n.a) AS ha, crypto.blake3(n.b) AS hb")


@pytest.fixture(scope="module")
def two_long_values(tmp_path_factory):
    """The snapshot file of a logged database whose node was given two
    150 MiB values, each by its own SET, as a record holds one of them and
    not both; and what reading them answers."""
    where = tmp_path_factory.mktemp("two_long_values")
    source = Database.open_wal(str(where / "log"))
    source.execute("CREATE (:Big {k: 1})")
    for key, fill in (("a", "p"), ("b", "q")):
        source.execute("MATCH (n:Big) SET n.%s = $v" % key, {"v": fill * (150 * MIB) + key})
    expected = source.execute(BIG)["rows"]
    assert [(r["a"], r["b"]) for r in expected] == [(150 * MIB + 1, 150 * MIB + 1)]
    source.save_snapshot(str(where / "big.snap"))
    source.close()
    return str(where / "big.snap"), expected


CRASHING_LOAD = textwrap.dedent("""
    import os, resource, signal, sys
    from zelk_python._native import Database
    log, snapshot, room = sys.argv[1], sys.argv[2], int(sys.argv[3])
    db = Database.open_wal(log)
    (segment,) = [os.path.join(log, f) for f in os.listdir(log) if f.endswith(".wal")]
    # The log's one segment may grow by `room` bytes more: the write past
    # that ends the process (SIGXFSZ, which Python ignores unless told), as
    # a crash would, inside the load.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    limit = os.path.getsize(segment) + room
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    print(limit, flush=True)
    db.load_snapshot(snapshot)
    print("loaded", flush=True)
""")


def segments_size(log):
    return sum(f.stat().st_size for f in log.iterdir() if f.suffix == ".wal")


def test_a_node_given_long_values_one_at_a_time_restores_into_a_log(two_long_values, tmp_path):
    snapshot, expected = two_long_values
    log = tmp_path / "log"
    db = Database.open_wal(str(log))
    db.execute("CREATE (:Before)")
    db.close()
    # A crash with the record of the node and its first value whole in the
    # log and the next one cut: the load is not there after a reopen, and
    # the log goes on.
    crashed = subprocess.run([sys.executable, "-c", CRASHING_LOAD, str(log), snapshot, str(200 * MIB)],
                             capture_output=True, text=True, timeout=300)
    assert crashed.returncode == -signal.SIGXFSZ, crashed.stderr[-2000:]
    assert segments_size(log) == int(crashed.stdout.split()[0]), "cut where the limit stood"
    reopened = Database.open_wal(str(log))
    assert labels_of(reopened) == [{"l": ["Before"], "k": 0}]
    reopened.close()
    db = Database.open_wal(str(log))
    db.load_snapshot(snapshot)
    assert db.execute(BIG)["rows"] == expected
    db.execute("CREATE (:After)")
    db.close()
    reopened = Database.open_wal(str(log))
    assert reopened.execute(BIG)["rows"] == expected
    assert labels_of(reopened) == [{"l": ["After"], "k": 0}, {"l": ["Big"], "k": 3}]
    reopened.close()


@pytest.fixture(scope="module")
def one_longer_value(tmp_path_factory):
    """The snapshot file of an in-memory graph holding one value longer
    than the largest log record."""
    where = tmp_path_factory.mktemp("one_longer_value")
    source = Database()
    source.execute("CREATE (:Big {k: 1, a: $v, b: ''})", {"v": "x" * LIMIT})
    source.save_snapshot(str(where / "longer.snap"))
    expected = source.execute(BIG)["rows"]
    source.close()
    return str(where / "longer.snap"), expected


# Where the load is a checkpoint, the database is opened, loaded and left
# without a close, as a crash leaves it, in a process of its own.
CHECKPOINTED_LOAD = textwrap.dedent("""
    import json, os, sys
    from zelk_python._native import Database
    road, where, snapshot = sys.argv[1], sys.argv[2], sys.argv[3]
    if road == "managed snapshots":
        db = Database.open_wal(where + "/log", {"snapshot_dir": where + "/snapshots"})
    else:
        db = Database("g", {"database_dir": where})
    db.execute("CREATE (:Before)")
    db.load_snapshot(snapshot)
    print(json.dumps(db.execute("MATCH (n) RETURN labels(n) AS l")["rows"]), flush=True)
    os._exit(0)
""")


def reopen(road, where):
    if road == "managed snapshots":
        return Database.open_wal(str(where / "log"), {"snapshot_dir": str(where / "snapshots")})
    return Database("g", {"database_dir": str(where)})


@pytest.mark.parametrize("road", ["memory", "log", "managed snapshots", "named"])
def test_a_value_longer_than_a_log_record_loads_wherever_the_load_is_no_log_record(
        road, one_longer_value, tmp_path):
    snapshot, expected = one_longer_value
    if road == "memory":
        db = Database()
        db.execute("CREATE (:Before)")
        db.load_snapshot(snapshot)
        assert db.execute(BIG)["rows"] == expected
        db.close()
    elif road == "log":
        # Such a value cannot go into a log record, as a write of it cannot:
        # the load is refused, naming the limit, before the log or the graph
        # change; the database goes on without a reopen.
        db = Database.open_wal(str(tmp_path / "log"))
        db.execute("CREATE (:Before)")
        logged = log_bytes(tmp_path / "log")
        with pytest.raises(ZelkQueryError) as refused:
            db.load_snapshot(snapshot)
        message = str(refused.value)
        assert message.startswith("ZELK_VALIDATION: log record of "), message
        assert message.endswith(REFUSED), message
        assert int(message.split()[4]) > LIMIT, message
        assert log_bytes(tmp_path / "log") == logged
        assert labels_of(db) == [{"l": ["Before"], "k": 0}]
        db.execute("CREATE (:After)")
        db.close()
        reopened = Database.open_wal(str(tmp_path / "log"))
        assert labels_of(reopened) == [{"l": ["After"], "k": 0}, {"l": ["Before"], "k": 0}]
        reopened.close()
    else:
        # The load is a checkpoint of the loaded graph: it holds the value
        # whole, through a crash right after the load.
        loaded = subprocess.run([sys.executable, "-c", CHECKPOINTED_LOAD, road, str(tmp_path), snapshot],
                                capture_output=True, text=True, timeout=300)
        assert loaded.returncode == 0, loaded.stderr[-2000:]
        assert loaded.stdout.split("\n")[0] == '[{"l": ["Big"]}]'
        reopened = reopen(road, tmp_path)
        assert reopened.execute(BIG)["rows"] == expected
        assert labels_of(reopened) == [{"l": ["Big"], "k": 3}]
        reopened.close()
