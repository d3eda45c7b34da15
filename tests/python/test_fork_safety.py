"""fork() while other threads of the process are inside the engine: the
child starts with every process-wide lock free and every pool usable, so it
can load, convert, query and stream on a new database and read the ones it
inherited, with the same answers as anywhere else.

Each child reports through its exit status; the parent waits for it with a
limit and kills it past that, so a child that hangs fails the test instead
of hanging the suite.

The busy threads work on databases of their own: a database that another
thread was using at the fork (holding its own locks, such as its plan
cache's) is not one the child may use."""

import json
import os
import random
import signal
import threading
import time
import traceback

import pytest

from zelk_python._native import Database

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
