"""fork() while other threads of the process are inside the engine: the
child starts with every process-wide lock free and every pool usable, so it
can load, convert, query and stream on a new database and read the ones it
inherited, with the same answers as anywhere else.

Each child reports through its exit status; the parent waits for it with a
limit and kills it past that, so a child that hangs fails the test instead
of hanging the suite.

The busy threads of the first tests work on databases of their own; the
later ones use the very database the child inherits (see below)."""

import json
import os
import random
import signal
import threading
import time
import traceback

import pytest

from zelk_python._native import Database, ZelkQueryError

if not hasattr(os, "fork"):  # pragma: no cover - fork is what is tested
    pytest.skip("no fork() on this platform", allow_module_level=True)

# Seconds a child may take before it counts as hung (it needs well under one).
CHILD_LIMIT = 30
HUNG = "hung"

INHERITED_NODES = 60_000


def wait_child(pid):
    """The child's exit code, or HUNG when it had not ended within the limit
    (it is killed then)."""
    deadline = time.monotonic() + CHILD_LIMIT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return HUNG
        time.sleep(0.005)


def run_in_child(body):
    """Forks; the child runs body() and exits 0 when it returns, 1 when it
    raises (the traceback goes to stderr). Returns the child's outcome."""
    pid = os.fork()
    if pid == 0:  # pragma: no cover - runs in the child
        code = 1
        try:
            body()
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    return wait_child(pid)


def make_inherited():
    db = Database()
    db.execute("CREATE INDEX FOR (p:P) ON (p.k)")
    db.execute(
        "UNWIND range(0, $n - 1) AS i CREATE (:P {i: i, k: i % 1000, s: 's' + toString(i)})",
        {"n": INHERITED_NODES},
    )
    return db


def expected_inherited():
    n = INHERITED_NODES
    return {
        "count7": len(range(0, n, 7)),
        "k5": len(range(5, n, 1000)),
        "sum": n * (n - 1) // 2,
    }


def check_inherited(db):
    want = expected_inherited()
    assert db.execute("MATCH (p:P) WHERE p.i % 7 = 0 RETURN count(p) AS n")["rows"] == [{"n": want["count7"]}]
    assert db.execute("MATCH (p:P {k: 5}) RETURN count(p) AS n")["rows"] == [{"n": want["k5"]}]
    assert db.execute("MATCH (p:P) RETURN sum(p.i) AS t")["rows"] == [{"t": want["sum"]}]
    rows = db.execute("MATCH (p:P) WHERE p.s STARTS WITH 's1234' RETURN p.i AS i ORDER BY i")["rows"]
    assert [r["i"] for r in rows] == [1234, 12340, 12341, 12342, 12343, 12344, 12345, 12346, 12347, 12348, 12349]


def child_work(inherited, tag):
    """What every child does: a converted load, reads, fresh names, a zone,
    a writing stream, on a new database; reads on the inherited one."""
    db = Database()
    rows = [{"i": i, "s": f"c{i}", "m": [i, i + 1], f"fresh_{tag}_{i % 13}": i} for i in range(20_000)]
    db.execute("UNWIND $rows AS r CREATE (:C {i: r.i, s: r.s, m: r.m})", {"rows": rows})
    assert db.execute("MATCH (c:C) RETURN count(c) AS n, sum(c.i) AS t")["rows"] == [
        {"n": 20_000, "t": 20_000 * 19_999 // 2}
    ]
    got = db.execute("UNWIND $rows AS r RETURN keys(r) AS k LIMIT 1", {"rows": rows[:1]})["rows"]
    assert sorted(got[0]["k"]) == sorted(rows[0].keys())
    db.execute(f"CREATE (:Fresh_{tag} {{name_{tag}: 1}})")
    assert db.execute(f"MATCH (f:Fresh_{tag}) RETURN f.name_{tag} AS v")["rows"] == [{"v": 1}]
    zone = db.execute("RETURN datetime({year: 2024, month: 7, day: 1, timezone: 'Asia/Kolkata'}).offset AS o")
    assert zone["rows"] == [{"o": "+05:30"}]
    streamed = [r["i"] for r in db.stream("UNWIND range(0, 9) AS i CREATE (:S {i: i}) RETURN i")]
    assert streamed == list(range(10))
    assert db.execute("MATCH (s:S) RETURN count(s) AS n")["rows"] == [{"n": 10}]
    db.close()
    check_inherited(inherited)


def test_writing_stream_in_a_child_after_the_parent_streamed():
    """The parent's stream thread waits idle for the next stream; the child
    has no such thread and must start its own."""
    db = Database()
    assert [r["i"] for r in db.stream("UNWIND range(0, 2) AS i CREATE (:A {i: i}) RETURN i")] == [0, 1, 2]

    def body():
        got = [r["i"] for r in db.stream("UNWIND range(0, 4) AS i CREATE (:B {i: i}) RETURN i")]
        assert got == [0, 1, 2, 3, 4]
        assert db.execute("MATCH (n) RETURN count(n) AS n")["rows"] == [{"n": 8}]

    for _ in range(3):
        assert run_in_child(body) == 0
    db.close()


def test_parallel_reads_in_children_forked_while_a_thread_runs_them():
    """Another thread keeps running reads on the worker pool while the main
    thread forks: the pool's threads are not in the child, and the reader
    was inside the pool at the fork; the child's parallel reads still run
    and give every answer."""
    db = make_inherited()
    check_inherited(db)
    busy_db = make_inherited()
    stop = threading.Event()
    errors = []

    def read():
        try:
            while not stop.is_set():
                check_inherited(busy_db)
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        outcomes = [run_in_child(lambda: check_inherited(db)) for _ in range(12)]
    finally:
        stop.set()
        reader.join()
    assert errors == []
    assert outcomes == [0] * 12
    db.close()
    busy_db.close()


def load_and_read(db):
    """Batch loads of nodes (into an index) and relationships (found by key),
    then answers that depend on every structure those loads fill."""
    n = 24_000
    db.execute("CREATE INDEX FOR (p:P) ON (p.k)")
    db.execute(
        "UNWIND $rows AS r CREATE (:P {k: r.k, g: r.g, s: r.s})",
        {"rows": [{"k": i, "g": i % 17, "s": f"n{i}"} for i in range(n)]},
    )
    db.execute(
        "UNWIND $pairs AS pr MATCH (a:P {k: pr.a}), (b:P {k: pr.b}) CREATE (a)-[:R {w: pr.w}]->(b)",
        {"pairs": [{"a": i, "b": (i * 7 + 1) % n, "w": i % 5} for i in range(n)]},
    )
    queries = [
        "MATCH (p:P) RETURN count(p) AS c, sum(p.k) AS t",
        "MATCH (p:P) RETURN p.g AS g, count(*) AS c ORDER BY g",
        "MATCH (p:P {k: 4321}) RETURN p.s AS s",
        "MATCH (p:P) WHERE p.k >= 100 AND p.k < 110 RETURN p.k AS k ORDER BY k",
        "MATCH (a:P)-[r:R]->(b:P) RETURN count(r) AS c, sum(r.w) AS w, sum(b.k) AS bk",
        "MATCH (a:P {k: 5})-[:R]->(b)-[:R]->(c) RETURN b.k AS b, c.k AS c",
        "MATCH (p:P) RETURN p.k AS k, size([(p)-->() | 1]) AS d ORDER BY d DESC, k LIMIT 5",
    ]
    return [db.execute(q)["rows"] for q in queries]


def test_loads_in_a_child_answer_as_in_the_parent(tmp_path):
    """A child forked after the parent's pool ran does its batch loads on
    the calling thread alone; the stored graph answers every query as the
    same loads made in the parent, in memory and in a write-ahead log."""
    warm = make_inherited()  # the parent's pool and allocators are in use
    want = load_and_read(Database())
    read_end, write_end = os.pipe()

    def body():
        os.close(read_end)
        got = load_and_read(Database())
        durable = Database.open_wal(str(tmp_path / "child.wal"))
        got_durable = load_and_read(durable)
        durable.close()
        reopened = Database.open_wal(str(tmp_path / "child.wal"))
        got_reopened = reopened.execute("MATCH (p:P)-[r:R]->() RETURN count(r) AS c")["rows"]
        reopened.close()
        with os.fdopen(write_end, "w") as out:
            json.dump([got, got_durable, got_reopened], out)

    outcome = run_in_child(body)
    os.close(write_end)
    with os.fdopen(read_end) as answers:
        text = answers.read()
    assert outcome == 0
    got, got_durable, got_reopened = json.loads(text)
    want = json.loads(json.dumps(want))
    assert got == want
    assert got_durable == want
    assert got_reopened == [{"c": 24_000}]
    warm.close()


class Busy:
    """Threads that keep loading, converting, querying and streaming until
    stopped; they record any failure."""

    def __init__(self):
        self.shared = make_inherited()
        self.stop = threading.Event()
        self.errors = []
        self.rounds = 0
        kinds = [self.load, self.load, self.query, self.query, self.stream, self.names]
        self.threads = [threading.Thread(target=self.loop, args=(k, n)) for n, k in enumerate(kinds)]

    def loop(self, kind, n):
        rnd = random.Random(n)
        try:
            while not self.stop.is_set():
                kind(rnd, n)
                self.rounds += 1
        except BaseException as e:  # pragma: no cover - reported by the test
            self.errors.append(e)

    def load(self, rnd, n):
        db = Database()
        size = rnd.randint(2_000, 12_000)
        rows = [{"i": i, "s": f"v{i}", "l": [i]} for i in range(size)]
        db.execute("UNWIND $rows AS r CREATE (:L {i: r.i, s: r.s, l: r.l})", {"rows": rows})
        db.execute("MATCH (a:L) WHERE a.i % 50 = 0 MATCH (b:L {i: a.i + 1}) CREATE (a)-[:R]->(b)")
        assert db.execute("MATCH (l:L) RETURN count(l) AS n")["rows"] == [{"n": size}]
        db.close()

    def query(self, rnd, n):
        check_inherited(self.shared)

    def stream(self, rnd, n):
        db = Database()
        got = [r["i"] for r in db.stream("UNWIND range(0, 99) AS i CREATE (:S {i: i}) RETURN i")]
        assert got == list(range(100))
        db.close()

    def names(self, rnd, n):
        db = Database()
        tag = f"{n}_{rnd.randrange(1 << 40)}"
        db.execute(f"UNWIND range(0, 50) AS i CREATE (:T_{tag} {{p_{tag}: i}})")
        db.execute("UNWIND $rows AS r RETURN r", {"rows": [{f"q_{tag}_{i}": i} for i in range(50)]})
        db.close()

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join()
        self.shared.close()


@pytest.mark.parametrize("forks", [40])
def test_forks_while_other_threads_work(forks):
    inherited = make_inherited()
    check_inherited(inherited)
    outcomes = []
    with Busy() as busy:
        rnd = random.Random(7)
        while busy.rounds < 20:
            time.sleep(0.01)
        for f in range(forks):
            time.sleep(rnd.uniform(0, 0.02))
            outcomes.append(run_in_child(lambda: child_work(inherited, f)))
    assert busy.errors == []
    assert outcomes == [0] * forks
    # The parent is unharmed too.
    check_inherited(inherited)
    inherited.close()


# ---- a database in use by another thread at the fork ----------------------
#
# The other thread holds that database's own locks at the fork: the writer
# lock (an open writing stream, a transaction, a write), the live graph's lock
# (a write run in place), and so on. The child has no such thread: whatever
# it was doing never happened there, and the child reads and writes the
# database as it was last published.

BASE_NODES = 1_000
BIG_WRITE = 1_500_000


def make_base():
    db = Database()
    db.execute("UNWIND range(1, $n) AS i CREATE (:B {i: i})", {"n": BASE_NODES})
    return db


def use_inherited(db, labels_seen):
    """The child's use of an inherited in-memory database: reads, a write,
    reads of that write, then close. `labels_seen` maps a label the other
    thread was writing to the counts the child may find (none of an
    unfinished write, all of a finished one)."""
    assert db.execute("MATCH (b:B) RETURN count(b) AS n, sum(b.i) AS t")["rows"] == [
        {"n": BASE_NODES, "t": BASE_NODES * (BASE_NODES + 1) // 2}
    ]
    for label, allowed in labels_seen.items():
        got = db.execute(f"MATCH (x:{label}) RETURN count(x) AS n")["rows"][0]["n"]
        assert got in allowed, (label, got, allowed)
    db.execute("CREATE (:Child {k: 1})")
    db.execute("UNWIND range(1, 5) AS i CREATE (:Child {k: i + 1})")
    db.execute("MATCH (c:Child {k: 1}) SET c.seen = true")
    assert db.execute("MATCH (c:Child) RETURN count(c) AS n, sum(c.k) AS t")["rows"] == [{"n": 6, "t": 21}]
    assert [r["i"] for r in db.stream("UNWIND range(0, 2) AS i CREATE (:ChildS {i: i}) RETURN i")] == [0, 1, 2]
    db.close()


class OtherThread:
    """Runs `start(db)` on a thread of its own, which then waits until told
    to finish (`finish(db, state)`); the main thread forks meanwhile."""

    def __init__(self, db, start, finish=None):
        self.db = db
        self.started = threading.Event()
        self.release = threading.Event()
        self.errors = []
        self.start_fn, self.finish_fn = start, finish
        self.thread = threading.Thread(target=self.run)

    def run(self):
        try:
            state = self.start_fn(self.db, self.started)
            self.release.wait()
            if self.finish_fn is not None:
                self.finish_fn(self.db, state)
        except BaseException as e:  # pragma: no cover - reported by the test
            self.errors.append(e)
            self.started.set()

    def __enter__(self):
        self.thread.start()
        assert self.started.wait(60)
        return self

    def __exit__(self, *exc):
        self.release.set()
        self.thread.join()


def open_writing_stream(db, started):
    stream = db.stream("UNWIND range(1, 100) AS i CREATE (:W {i: i}) RETURN i")
    it = iter(stream)
    assert next(it)["i"] == 1
    started.set()
    return stream


def finish_writing_stream(db, stream):
    assert [r["i"] for r in stream] == list(range(2, 101))


def long_transaction(db, started):
    started.set()
    db.transaction(
        [
            {"query": "UNWIND range(1, $n) AS i CREATE (:T {i: i})", "params": {"n": BIG_WRITE}},
            {"query": "CREATE (:T {i: 0})"},
        ]
    )


def long_write_in_place(db, started):
    started.set()
    db.execute("UNWIND range(1, $n) AS i CREATE (:U {i: i})", {"n": BIG_WRITE})


def long_write_on_copy(db, started):
    started.set()
    db.execute("UNWIND range(1, $n) AS i MERGE (:M {i: i})", {"n": BIG_WRITE})


# (what the other thread does, what it does after the fork, the counts the
# child may find of the label it writes (none while it is unfinished at the
# fork, all once it is published), the count the parent finds at the end,
# how long the main thread lets it run before forking)
OTHER_WRITERS = {
    # The stream's thread holds the writer lock until the stream ends.
    "writing stream": (open_writing_stream, finish_writing_stream, "W", {0}, 100, 0),
    # The writer lock for the whole of a transaction.
    "transaction": (long_transaction, None, "T", {0, BIG_WRITE + 1}, BIG_WRITE + 1, 0.3),
    # The live graph's lock for the whole of a write made in place: the fork
    # waits for it, so the child finds none or all of it.
    "write in place": (long_write_in_place, None, "U", {0, BIG_WRITE}, BIG_WRITE, 0.3),
    # The writer lock while a private copy is written.
    "write on a copy": (long_write_on_copy, None, "M", {0, BIG_WRITE}, BIG_WRITE, 0.1),
}


@pytest.mark.parametrize("case", list(OTHER_WRITERS))
def test_child_uses_a_database_another_thread_was_writing(case):
    start, finish, label, child_sees, parent_sees, pause = OTHER_WRITERS[case]
    db = make_base()
    with OtherThread(db, start, finish) as other:
        time.sleep(pause)
        outcome = run_in_child(lambda: use_inherited(db, {label: child_sees}))
    assert other.errors == []
    assert outcome == 0
    # The parent is unaffected: the other thread's write is whole, and the
    # child's writes are not here.
    assert db.execute(f"MATCH (x:{label}) RETURN count(x) AS n")["rows"] == [{"n": parent_sees}]
    assert db.execute("MATCH (c:Child) RETURN count(c) AS n")["rows"] == [{"n": 0}]
    db.execute("CREATE (:After)")
    assert db.execute("MATCH (a:After) RETURN count(a) AS n")["rows"] == [{"n": 1}]
    db.close()


def test_children_forked_while_threads_read_compile_and_write_one_database():
    """Several threads keep reading (with fresh texts, so plans are compiled
    and cached), writing in place and on copies, and streaming on the very
    database the children use."""
    db = make_base()
    stop = threading.Event()
    errors = []

    def loop(kind):
        n = 0
        try:
            while not stop.is_set():
                if kind == "read":
                    db.execute(f"MATCH (b:B) WHERE b.i > {n % 300} RETURN count(b) AS c")
                elif kind == "in place":
                    db.execute("UNWIND range(1, 2000) AS i CREATE (:P {i: i})")
                elif kind == "copy":
                    db.execute("MERGE (:Q {i: $i})", {"i": n % 100})
                else:
                    assert len(list(db.stream("UNWIND range(1, 20) AS i CREATE (:S {i: i}) RETURN i"))) == 20
                n += 1
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=loop, args=(k,)) for k in ("read", "read", "in place", "copy", "stream")]
    for t in threads:
        t.start()
    try:
        outcomes = []
        rnd = random.Random(3)
        for _ in range(15):
            time.sleep(rnd.uniform(0, 0.03))
            outcomes.append(run_in_child(lambda: use_inherited(db, {})))
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert errors == []
    assert outcomes == [0] * 15
    db.close()


# ---- a durable database inherited by a child -------------------------------
#
# The log, its directory lock, its flush thread and a container's writer are
# the parent's: two processes never append to one log. The child reads what
# was last published; every write is refused as the lock of a database held
# elsewhere is (ZELK_LOCKED), and closing leaves the parent's files alone.

LOCKED = "database directory is locked by another process or live handle: "


def open_durable(kind, tmp_path):
    if kind == "log":
        return Database.open_wal(str(tmp_path / "wal"))
    if kind == "log with snapshots":
        return Database.open_wal(
            str(tmp_path / "wal"), {"snapshot_dir": str(tmp_path / "snaps"), "snapshot_every_commits": 3}
        )
    return Database("g", {"database_dir": str(tmp_path)})


def refused(action):
    try:
        action()
    except ZelkQueryError as e:
        assert str(e).startswith("ZELK_LOCKED: "), str(e)
        assert LOCKED in str(e), str(e)
        return
    raise AssertionError("not refused")


def child_of_durable(db, tmp_path, kind):
    rows = db.execute("MATCH (d:D) RETURN count(d) AS n, max(d.i) AS top")["rows"][0]
    n = rows["n"]
    assert n >= BASE_NODES and rows["top"] == n
    snapshot = Database()
    snapshot.execute("CREATE (:Other)")
    saved = snapshot.save_snapshot()
    for action in (
        lambda: db.execute("CREATE (:D {i: -1})"),
        lambda: db.execute("UNWIND range(1, 3) AS i CREATE (:D {i: -i})"),
        lambda: db.execute("MATCH (d:D {i: 1}) SET d.x = 1"),
        lambda: db.execute("CREATE INDEX FOR (d:D) ON (d.x)"),
        lambda: db.transaction([{"query": "CREATE (:D {i: -2})"}]),
        lambda: list(db.stream("CREATE (:D {i: -3}) RETURN 1 AS one")),
        lambda: db.clear(),
        lambda: db.load_snapshot(saved),
    ):
        refused(action)
    # Nothing of it shows, and reads go on.
    assert db.execute("MATCH (d:D) RETURN count(d) AS n, min(d.i) AS low")["rows"] == [{"n": n, "low": 1}]
    assert db.execute("MATCH (d:D {i: 1}) RETURN d.x AS x")["rows"] == [{"x": None}]
    # A second handle on the same files is refused as in any other process.
    with pytest.raises(ZelkQueryError):
        open_durable(kind, tmp_path)
    db.close()


@pytest.mark.parametrize("kind", ["log", "log with snapshots", "container"])
def test_child_of_a_durable_database_reads_and_never_writes_its_files(tmp_path, kind):
    db = open_durable(kind, tmp_path)
    db.execute("UNWIND range(1, $n) AS i CREATE (:D {i: i})", {"n": BASE_NODES})
    stop = threading.Event()
    errors = []
    written = [BASE_NODES]

    def write():
        # Commits, flushes and checkpoints keep going while the main thread
        # forks.
        try:
            while not stop.is_set():
                i = written[0] + 1
                db.execute("CREATE (:D {i: $i})", {"i": i})
                written[0] = i
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    writer = threading.Thread(target=write)
    writer.start()
    try:
        outcomes = []
        for _ in range(4):
            time.sleep(0.06)
            outcomes.append(run_in_child(lambda: child_of_durable(db, tmp_path, kind)))
    finally:
        stop.set()
        writer.join()
    assert errors == []
    assert outcomes == [0] * 4
    # The parent goes on writing and closes as usual; reopened, the database
    # holds the parent's writes and nothing of the children's.
    db.execute("CREATE (:D {i: $i})", {"i": written[0] + 1})
    total = written[0] + 1
    db.close()
    if kind == "container":
        # The children's closes left the work directory; the parent's
        # removed it.
        assert sorted(p.name for p in tmp_path.iterdir()) == ["g.zelkdb"]
    again = open_durable(kind, tmp_path)
    assert again.execute("MATCH (d:D) RETURN count(d) AS n, min(d.i) AS low, max(d.i) AS top")["rows"] == [
        {"n": total, "low": 1, "top": total}
    ]
    assert again.execute("MATCH (x:Other) RETURN count(x) AS n")["rows"] == [{"n": 0}]
    again.close()


def test_an_open_refused_by_the_lock_leaves_a_checkpoint_under_way_alone(tmp_path):
    """A child (or any other process or handle) that tries to open a
    database with managed snapshots while its owner checkpoints is refused by
    the log's lock, and must not sweep the owner's temporary files first: the
    owner's checkpoint would fail. Only the lock's holder sweeps them."""
    wal, snaps = str(tmp_path / "wal"), tmp_path / "snaps"
    db = Database.open_wal(wal, {"snapshot_dir": str(snaps)})
    # What a checkpoint under way has written so far.
    (snaps / "CURRENT.tmp").write_bytes(b"partial")

    def refused_open():
        with pytest.raises(ZelkQueryError, match="^database directory is locked"):
            Database.open_wal(wal, {"snapshot_dir": str(snaps)})

    refused_open()
    assert run_in_child(refused_open) == 0
    assert (snaps / "CURRENT.tmp").read_bytes() == b"partial"
    db.close()
    # The next owner sweeps what a failed checkpoint left.
    Database.open_wal(wal, {"snapshot_dir": str(snaps)}).close()
    assert not (snaps / "CURRENT.tmp").exists()


def test_child_drops_a_writing_stream_it_inherited():
    """A writing stream open at the fork belongs to the parent: its thread is
    not in the child. The child cannot advance it (the stream is closed
    there), closes or drops it without waiting, and then writes; the parent's
    stream goes on to its end."""
    db = make_base()
    held = {"stream": iter(db.stream("UNWIND range(1, 50) AS i CREATE (:W {i: i}) RETURN i"))}
    assert next(held["stream"])["i"] == 1

    def child_closes():
        stream = held["stream"]
        # While the stream this thread opened is open, its writes are refused
        # as in the parent.
        with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: "):
            db.execute("CREATE (:Child)")
        with pytest.raises(ZelkQueryError, match="^query stream is closed$"):
            for _ in range(100):
                next(stream)
        assert list(stream) == []
        stream.close()
        use_inherited(db, {"W": {0}})

    def child_drops():
        # The child's last reference to it goes.
        del held["stream"]
        use_inherited(db, {"W": {0}})

    assert run_in_child(child_closes) == 0
    assert run_in_child(child_drops) == 0
    assert [r["i"] for r in held["stream"]] == list(range(2, 51))
    assert db.execute("MATCH (w:W) RETURN count(w) AS n")["rows"] == [{"n": 50}]
    assert db.execute("MATCH (c:Child) RETURN count(c) AS n")["rows"] == [{"n": 0}]
    db.close()


@pytest.mark.parametrize("kind", ["log", "log with snapshots", "container"])
def test_parent_reopens_a_durable_database_while_a_child_that_inherited_it_lives(tmp_path, kind):
    """A child that outlives the parent's close (a pool's worker, say) does
    not keep the database's lock: the parent closes and reopens it while the
    child lives. The child still reads what it inherited and is refused
    writes; another process is refused while the parent holds the files."""
    db = open_durable(kind, tmp_path)
    db.execute("UNWIND range(1, $n) AS i CREATE (:D {i: i})", {"n": BASE_NODES})
    go_read, go_write = os.pipe()
    ready_read, ready_write = os.pipe()
    pid = os.fork()
    if pid == 0:  # pragma: no cover - runs in the child
        code = 1
        try:
            os.close(go_write)
            os.write(ready_write, b"r")
            assert os.read(go_read, 1) == b"x"
            assert db.execute("MATCH (d:D) RETURN count(d) AS n")["rows"] == [{"n": BASE_NODES}]
            refused(lambda: db.execute("CREATE (:D {i: -1})"))
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    os.close(go_read)
    os.close(ready_write)
    again = None
    try:
        # The child is under way: it let go of its copy of the lock file as
        # it started.
        assert os.read(ready_read, 1) == b"r"
        os.close(ready_read)
        db.close()
        again = open_durable(kind, tmp_path)
        again.execute("CREATE (:D {i: $i})", {"i": BASE_NODES + 1})

        def other_open():
            with pytest.raises(ZelkQueryError, match="locked"):
                open_durable(kind, tmp_path)

        assert run_in_child(other_open) == 0
    finally:
        os.write(go_write, b"x")
        os.close(go_write)
        outcome = wait_child(pid)
    assert outcome == 0
    again.close()
    final = open_durable(kind, tmp_path)
    assert final.execute("MATCH (d:D) RETURN count(d) AS n, max(d.i) AS top")["rows"] == [
        {"n": BASE_NODES + 1, "top": BASE_NODES + 1}
    ]
    final.close()
