"""Named databases: one container file per database under `database_dir`."""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import textwrap

import pytest

from container_bytes import CONTAINER_HEADER as HEADER, log_frame
from zelk_python._native import Database, ZelkQueryError


def opts(tmp_path, **more):
    return {"database_dir": str(tmp_path), **more}


def names(db, label):
    rows = db.execute(f"MATCH (n:{label}) RETURN n.name AS name ORDER BY name")["rows"]
    return [row["name"] for row in rows]


def files(directory):
    return sorted(p.name for p in directory.iterdir())


def test_writes_survive_close_and_only_the_container_is_left(tmp_path):
    db = Database("g", opts(tmp_path))
    db.execute("CREATE (:P {name: 'a'})-[:R]->(:P {name: 'b'})")
    db.execute("MATCH (n:P {name: 'a'}) SET n.age = 3")
    db.execute("CREATE INDEX p_name FOR (n:P) ON (n.name)")
    db.close()
    assert files(tmp_path) == ["g.zelkdb"]

    db = Database.create("g", {"databaseDir": str(tmp_path)})
    assert names(db, "P") == ["a", "b"]
    assert db.relationship_count == 1
    assert db.execute("MATCH (n:P {name: 'a'}) RETURN n.age AS age")["rows"] == [{"age": 3}]
    assert [r["name"] for r in db.execute("SHOW INDEXES")["rows"]] == ["p_name"]
    # A second session's writes come on top of the first one's.
    db.execute("MATCH (n:P {name: 'b'}) DETACH DELETE n")
    db.execute("CREATE (:P {name: 'c'})")
    db.close()
    assert files(tmp_path) == ["g.zelkdb"]

    db = Database("g", opts(tmp_path))
    assert names(db, "P") == ["a", "c"]
    assert db.relationship_count == 0
    db.close()
    db.close()  # idempotent
    assert files(tmp_path) == ["g.zelkdb"]


def test_nested_names_and_the_default_directory(tmp_path, monkeypatch):
    db = Database("a/b/c", opts(tmp_path))
    db.execute("CREATE (:N)")
    db.close()
    assert (tmp_path / "a" / "b" / "c.zelkdb").is_file()
    # "./a/b/c.zelkdb" names the same container; without database_dir the
    # current directory is used.
    monkeypatch.chdir(tmp_path)
    db = Database("./a/b/c.zelkdb")
    assert db.node_count == 1
    db.close()
    assert files(tmp_path / "a" / "b") == ["c.zelkdb"]


def test_a_second_open_is_refused_at_once(tmp_path):
    first = Database("g", opts(tmp_path))
    first.execute("CREATE (:N)")
    path = f"{tmp_path}/g.zelkdb"
    for opener in (Database, Database.create):
        with pytest.raises(ZelkQueryError) as info:
            opener("g", opts(tmp_path))
        assert str(info.value) == f"database directory is locked by another process or live handle: {path}"
        # The same container under another spelling of its name.
        with pytest.raises(ZelkQueryError):
            opener("./g.zelkdb", opts(tmp_path))
    # The first handle is not disturbed.
    first.execute("CREATE (:N)")
    assert first.node_count == 2
    first.close()
    second = Database("g", opts(tmp_path))
    assert second.node_count == 2
    second.close()


def test_clear_stays_durable(tmp_path):
    db = Database("g", opts(tmp_path))
    db.execute("UNWIND range(1, 10) AS i CREATE (:N {i: i})")
    db.clear()
    db.execute("CREATE (:After)")
    db.close()
    db = Database("g", opts(tmp_path))
    assert (db.node_count, names(db, "After")) == (1, [None])
    db.clear()
    db.close()
    db = Database("g", opts(tmp_path))
    assert db.node_count == 0
    db.close()


def test_a_loaded_snapshot_survives_close_and_reopen(tmp_path):
    source = Database()
    source.execute("CREATE (:S {name: 'x'})-[:R]->(:S {name: 'y'})")
    data = source.save_snapshot()
    source.close()

    db = Database("g", opts(tmp_path))
    db.execute("CREATE (:Old {name: 'o'})")
    db.load_snapshot(data)
    db.execute("CREATE (:After {name: 'z'})")
    db.close()
    assert files(tmp_path) == ["g.zelkdb"]
    db = Database("g", opts(tmp_path))
    assert (names(db, "S"), names(db, "Old"), names(db, "After")) == (["x", "y"], [], ["z"])
    assert db.relationship_count == 1
    db.close()


def test_a_loaded_snapshot_survives_a_crash(tmp_path):
    source = Database()
    source.execute("CREATE (:S {name: 'x'})")
    path = str(tmp_path / "source.snap")
    source.save_snapshot(path)
    script = f"""
        db = Database("g", {opts(tmp_path)!r})
        db.execute("CREATE (:Old {{name: 'o'}})")
        db.load_snapshot({path!r})
        db.execute("CREATE (:After {{name: 'z'}})")
    """
    run_child(script, ending="os._exit(0)")
    db = Database("g", opts(tmp_path))
    assert (names(db, "S"), names(db, "Old"), names(db, "After")) == (["x"], [], ["z"])
    db.close()


def run_child(body, ending):
    code = "import os, signal\nfrom zelk_python._native import Database\n" + textwrap.dedent(body)
    code += f"\nprint('committed', flush=True)\n{ending}\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert "committed" in done.stdout, done.stderr
    return done


@pytest.mark.parametrize("ending", ["os._exit(0)", "os.kill(os.getpid(), signal.SIGKILL)"])
def test_every_committed_write_survives_a_crash(tmp_path, ending):
    script = f"""
        db = Database("g", {opts(tmp_path)!r})
        for i in range(50):
            db.execute("CREATE (:N {{i: $i}})", {{"i": i}})
        db.execute("MATCH (n:N) WHERE n.i < 5 DELETE n")
        db.execute("CREATE CONSTRAINT u FOR (n:N) REQUIRE n.i IS UNIQUE")
    """
    done = run_child(script, ending)
    if "SIGKILL" in ending:
        assert done.returncode == -signal.SIGKILL
    # The crashed run left its log beside the container.
    assert "g.zelkdb.wal" in files(tmp_path)
    db = Database("g", opts(tmp_path))
    assert db.node_count == 45
    assert db.execute("MATCH (n:N) RETURN min(n.i) AS lo, max(n.i) AS hi")["rows"] == [{"lo": 5, "hi": 49}]
    with pytest.raises(ZelkQueryError, match="^ZELK_UNIQUE_CONSTRAINT"):
        db.execute("CREATE (:N {i: 7})")
    db.execute("CREATE (:N {i: 100})")
    db.close()
    assert files(tmp_path) == ["g.zelkdb"]
    db = Database("g", opts(tmp_path))
    assert db.node_count == 46
    db.close()


def test_a_crash_after_a_clean_session_keeps_both(tmp_path):
    db = Database("g", opts(tmp_path))
    db.execute("CREATE (:First)")
    db.close()
    run_child(f"""
        db = Database("g", {opts(tmp_path)!r})
        db.execute("CREATE (:Second)")
    """, ending="os._exit(0)")
    db = Database("g", opts(tmp_path))
    assert (len(names(db, "First")), len(names(db, "Second"))) == (1, 1)
    db.close()


def test_dropping_the_handle_without_close_writes_the_container(tmp_path):
    db = Database("g", opts(tmp_path))
    db.execute("CREATE (:N)")
    del db
    assert files(tmp_path) == ["g.zelkdb"]
    db = Database("g", opts(tmp_path))
    assert db.node_count == 1
    db.close()


@pytest.mark.parametrize(
    "name, message",
    [
        ("", "database name must not be empty"),
        ("..", "database name `..` is reserved"),
        (".", "database name `.` is reserved"),
        ("a/../b", "database name `a/../b` is reserved"),
        ("/x", "invalid database name `/x`: use a relative path under `database_dir`"),
        ("\\x", "invalid database name `\\x`: use a relative path under `database_dir`"),
        ("C:\\x", "invalid database name `C:\\x`: use a relative path under `database_dir`"),
    ]
    + [
        (bad, f"invalid database name `{bad}`: use relative path components containing only "
              "letters, digits, `+`, `_`, `-`, with an optional `.zelkdb` suffix on the basename")
        for bad in (".zelkdb", "a//b", "a/", "a b", "caf\u00e9", "a.b", "x/y z/c")
    ],
)
def test_bad_names_are_refused_and_create_nothing(tmp_path, name, message):
    for opener in (Database, Database.create):
        with pytest.raises(ZelkQueryError) as info:
            opener(name, opts(tmp_path))
        assert str(info.value) == message
    assert files(tmp_path) == []


@pytest.mark.parametrize(
    "content, reason",
    [
        (b"not a container at all, not at all", "database container has invalid magic"),
        (b"ZELKDB", "database container header is truncated"),
        (b"ZELKDB2\x00" + struct.pack("<II", 3, 0) + bytes(16), "unsupported database container version 3"),
        (b"ZELKDB2\x00" + struct.pack("<II", 1, 4) + bytes(16), "unsupported database container flags 4"),
        (HEADER, "database container does not contain snapshot or WAL frames"),
        (HEADER + b"ZELKFRX\x00" + bytes(40), "database container frame has invalid magic"),
    ],
)
def test_a_damaged_container_refuses_to_open_naming_it_and_is_left_alone(tmp_path, content, reason):
    # The refusal names the container the caller's name and folder make, and
    # speaks of the container, not of a log.
    path = tmp_path / "g.zelkdb"
    path.write_bytes(content)
    for opener in (Database, Database.create):
        with pytest.raises(ZelkQueryError) as info:
            opener("g", opts(tmp_path))
        assert str(info.value) == f"database container {path} cannot be opened: {reason}"
    assert path.read_bytes() == content
    assert "g.zelkdb" in files(tmp_path) and "g.zelkdb.wal" not in files(tmp_path)


def test_a_damaged_container_beside_a_crashed_log_is_named_too(tmp_path):
    # The log a crash left is whole, and the container holds the snapshot
    # it continues: a container that cannot be read refuses the open.
    db = Database("g", opts(tmp_path))
    db.execute("CREATE (:N)")
    db.close()
    run_child(f"""
        db = Database("g", {opts(tmp_path)!r})
        db.execute("CREATE (:N)")
    """, "os._exit(0)")
    assert "g.zelkdb.wal" in files(tmp_path)
    path = tmp_path / "g.zelkdb"
    path.write_bytes(b"not a container at all, not at all")
    with pytest.raises(ZelkQueryError) as info:
        Database("g", opts(tmp_path))
    assert str(info.value) == f"database container {path} cannot be read: database container has invalid magic"


def test_a_container_path_that_is_a_directory_is_refused(tmp_path):
    (tmp_path / "d.zelkdb").mkdir()
    with pytest.raises(ZelkQueryError) as info:
        Database("d", opts(tmp_path))
    assert str(info.value) == f"database container path is a directory: {tmp_path / 'd.zelkdb'}"


def test_two_named_databases_are_independent(tmp_path):
    a, b = Database("a", opts(tmp_path)), Database("b", opts(tmp_path))
    a.execute("CREATE (:A)")
    b.execute("CREATE (:B), (:B)")
    a.close()
    b.close()
    assert files(tmp_path) == ["a.zelkdb", "b.zelkdb"]
    a, b = Database("a", opts(tmp_path)), Database("b", opts(tmp_path))
    assert (a.node_count, b.node_count) == (1, 2)
    a.close()
    b.close()


def test_a_failed_write_changes_nothing_durably(tmp_path):
    db = Database("g", opts(tmp_path))
    db.execute("CREATE (:P {v: 1})")
    with pytest.raises(ZelkQueryError, match="^ZELK_VALIDATION"):
        db.execute("UNWIND [1, 0] AS x CREATE (:T {v: 1 / x})")
    db.close()
    db = Database("g", opts(tmp_path))
    assert (db.node_count, names(db, "T")) == (1, [])
    db.close()


def test_reopen_after_many_sessions(tmp_path):
    for i in range(4):
        db = Database("g", opts(tmp_path))
        assert db.node_count == i
        db.execute("CREATE (:N {i: $i})", {"i": i})
        db.close()
    assert files(tmp_path) == ["g.zelkdb"]
    assert os.path.getsize(tmp_path / "g.zelkdb") > 0


# ---- a crashed container's work directory, damaged ----

@pytest.fixture(scope="module")
def crashed(tmp_path_factory):
    """A container closed cleanly once, then a run of 20 commits killed: the
    commits live only in the work directory, over three segments."""
    root = tmp_path_factory.mktemp("crashed")
    db = Database("g", opts(root))
    db.execute("CREATE (:N {i: -1})")
    db.close()
    run_child(f"""
        db = Database("g", {opts(root)!r})
        big = "x" * 1000000
        for i in range(20):
            db.execute("CREATE (:N {{i: $i, b: $b}})", {{"i": i, "b": big}})
    """, ending="os.kill(os.getpid(), signal.SIGKILL)")
    names = sorted(p.name for p in (root / "g.zelkdb.wal").iterdir() if p.suffix == ".wal")
    assert names == [f"{i:010d}.wal" for i in range(1, 4)]
    return root


def flip_header(work, name):
    data = bytearray((work / name).read_bytes())
    data[3] ^= 1
    (work / name).write_bytes(bytes(data))


WORK_DIR_DAMAGES = {
    "the first segment removed": (lambda root, work: (work / "0000000001.wal").unlink(),
                                  "{incomplete}its first segment starts at lsn \\d+"),
    "a middle segment removed": (lambda root, work: (work / "0000000002.wal").unlink(),
                                 "{incomplete}segment 0000000003.wal does not follow 0000000001.wal: "
                                 "segment 0000000002.wal is missing"),
    "the last segment removed": (lambda root, work: (work / "0000000003.wal").unlink(),
                                 "segment 0000000003.wal is missing: segment 0000000002.wal is sealed, and a "
                                 "segment is sealed only once the next one exists \\({work}\\)"),
    "a header damaged": (lambda root, work: flip_header(work, "0000000002.wal"),
                         "{incomplete}segment 0000000002.wal has no valid header"),
    "a segment copied under the next id": (
        lambda root, work: shutil.copy(work / "0000000002.wal", work / "0000000004.wal"),
        "segment base_lsn \\d+ is not greater than previous base_lsn \\d+ \\({work}/0000000004.wal\\)"),
    "a log frame repeated in the container": (
        lambda root, work: (root / "g.zelkdb").write_bytes(
            (root / "g.zelkdb").read_bytes() + 2 * log_frame("0000000001.wal", (work / "0000000001.wal").read_bytes())),
        "database container {container} cannot be read: log frame 0000000001.wal appears twice"),
}


def stored_files(root):
    """The container and the work directory, byte for byte."""
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*")
            if p.is_file() and (p.name == "g.zelkdb" or p.parent.name == "g.zelkdb.wal")}


@pytest.mark.parametrize("damage", [None] + list(WORK_DIR_DAMAGES))
def test_a_crashed_containers_damaged_work_directory_is_refused_and_left_alone(tmp_path, crashed, damage):
    root = tmp_path / "db"
    shutil.copytree(crashed, root)
    work, container = root / "g.zelkdb.wal", root / "g.zelkdb"
    if damage is None:
        # Undamaged, every commit the killed run made comes back.
        db = Database("g", opts(root))
        assert db.execute("MATCH (n:N) RETURN count(n) AS c, max(n.i) AS hi")["rows"] == [{"c": 21, "hi": 19}]
        db.close()
        return
    change, reason = WORK_DIR_DAMAGES[damage]
    change(root, work)
    before = stored_files(root)
    expected = reason.format(
        incomplete=re.escape(f"database container {container} cannot be opened: its work directory {work} "
                             "holds the newest state of its log and is incomplete: "),
        work=re.escape(str(work)), container=re.escape(str(container)))
    for _ in range(2):
        with pytest.raises(ZelkQueryError) as info:
            Database("g", opts(root))
        assert re.fullmatch(expected, str(info.value)), str(info.value)
        assert stored_files(root) == before
        assert sorted(p.name for p in root.iterdir() if not p.name.endswith(".lock")) == ["g.zelkdb", "g.zelkdb.wal"]


def test_a_crashed_containers_work_directory_without_any_segment_opens_from_the_container(tmp_path, crashed):
    """A work directory that holds no log segment is what a crash leaves
    between making it and the log's first write, when the container holds
    everything acknowledged: the open takes it as empty and reads the
    container alone, as the README says (the directory emptied by hand
    loses what only it held)."""
    assert "holds no log segment at all is what a crash leaves" in " ".join(
        open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md"), encoding="utf-8").read().split())
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(crashed / "g.zelkdb", alone / "g.zelkdb")
    db = Database("g", opts(alone))
    in_container = db.execute("MATCH (n:N) RETURN count(n) AS c")["rows"]
    db.close()
    root = tmp_path / "db"
    shutil.copytree(crashed, root)
    for segment in (root / "g.zelkdb.wal").iterdir():
        segment.unlink()
    db = Database("g", opts(root))
    assert db.execute("MATCH (n:N) RETURN count(n) AS c")["rows"] == in_container
    db.execute("CREATE (:N {i: 100})")
    db.close()
    db = Database("g", opts(root))
    assert db.execute("MATCH (n:N {i: 100}) RETURN count(n) AS c")["rows"] == [{"c": 1}]
    db.close()
