"""A writing statement's result is made into Python objects before the
statement commits, so a result within the engine's bounds that Python
cannot hold (under an address-space limit) is a ZelkError with nothing
committed: on execute, in a read-write transaction (all its statements'
results are made before it commits) and on a stream (a row that cannot be
converted ends the stream with the error and rolls it back). profile counts
the rows without converting them: it answers and commits. Without the
limit the same statements answer and commit, and the roads agree.

The conversion takes the interpreter lock while the statement holds the
writer lock: threads reading, writing, streaming and waiting beside it all
finish."""

import os
import textwrap
import threading

import pytest

import limited_child
from limited_child import SET_LIMIT
from zelk_python._native import Database

# 2^23 lists (2^22 of two lists, 2^22 of a 1): within the engine's bounds,
# some 700 MB in Python.
DOUBLED = "reduce(a = [1], i IN range(1, 22) | [a, a])"
REFUSED = "ZELK_IO: statement ran out of memory"

CHILD = SET_LIMIT + textwrap.dedent("""
    import json, sys, threading
    from zelk_python._native import Database, ZelkQueryError
    statements, room_mib, stack = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    db = Database()
    db.execute("CREATE INDEX FOR (n:K) ON (n.k)")
    if room_mib:
        set_address_limit(room_mib)

    def stream(q):
        s = db.stream(q)
        rows = []
        try:
            for row in s:
                rows.append(len(row))
        except ZelkQueryError as e:
            # The stream ended with the error: asked again, it has no row.
            assert list(s) == [], "a stream went on after a row failed"
            raise
        return rows

    roads = {
        "execute": lambda q: len(db.execute(q)["rows"]),
        "transaction": lambda q: [len(r["rows"]) for r in db.transaction(
            [{"query": "CREATE (:T)"}, {"query": q}, {"query": "CREATE (:T)"}])],
        "profile": lambda q: db.profile(q)["metrics"]["total_rows"],
        "stream": stream,
    }
    out = []
    def run():
        for road, query in statements:
            nodes = db.node_count
            try:
                outcome = "answered " + json.dumps(roads[road](query))
            except ZelkQueryError as e:
                outcome = "refused " + str(e)
            except BaseException as e:
                outcome = "other " + type(e).__name__ + ": " + str(e)
            written = db.node_count - nodes
            after = db.execute("CREATE (k:K {k: 1}) RETURN k.k AS k")["rows"]
            db.execute("MATCH (k:K) DELETE k")
            out.append({"outcome": outcome, "written": written, "after": after})
    if stack:
        threading.stack_size(stack)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    else:
        run()
    print(json.dumps(out))
""")


def run_child(statements, room_mib, stack=0, script=CHILD):
    # The next write answers and commits.
    return limited_child.run_child(script, statements, room_mib, stack, after=[{"k": 1}])


# (road, statement, what it writes when it commits)
WRITES = [
    ("execute", f"CREATE (:W) RETURN {DOUBLED} AS v", 1),
    ("execute", f"UNWIND range(1, 3) AS i CREATE (:W {{i: i}}) RETURN i, {DOUBLED} AS d", 3),
    ("transaction", f"CREATE (:W) RETURN {DOUBLED} AS v", 3),
    ("transaction", f"MATCH (t:T) WITH count(t) AS c RETURN {DOUBLED} AS v", 2),
    ("stream", f"CREATE (:W) RETURN {DOUBLED} AS v", 1),
    ("stream", f"UNWIND range(1, 300) AS i CREATE (:W) RETURN CASE WHEN i = 300 THEN {DOUBLED} ELSE i END AS v", 300),
]
WRITE_IDS = [f"{road}-{i}" for i, (road, _, _) in enumerate(WRITES)]


@pytest.mark.parametrize("stack", [0, 256 << 10], ids=["main thread", "256 KiB thread"])
def test_a_result_python_cannot_hold_refuses_the_write_with_nothing_committed(stack):
    results = run_child([(road, q) for road, q, _ in WRITES], room_mib=400, stack=stack)
    for (road, query, _), r in zip(WRITES, results):
        assert r["outcome"] == "refused " + REFUSED, (road, query, r)
        assert r["written"] == 0, (road, query, r)


def test_the_same_writes_without_the_limit_answer_and_commit():
    results = run_child([(road, q) for road, q, _ in WRITES], room_mib=0)
    for (road, query, written), r in zip(WRITES, results):
        assert r["outcome"].startswith("answered"), (road, query, r)
        assert r["written"] == written, (road, query, r)


def test_profile_counts_the_rows_without_converting_them():
    # The rows of a profiled statement never reach Python: the write answers
    # and commits under the limit too.
    query = f"UNWIND range(1, 2) AS i CREATE (:W) RETURN {DOUBLED} AS v"
    for room in (400, 0):
        [r] = run_child([("profile", query)], room_mib=room)
        assert r["outcome"] == "answered 2" and r["written"] == 2, (room, r)


# Writing statements of every write path (in place, on a copy, rowless,
# schema) give the same result on every road, and commit once each.
SAME = [
    ("CREATE (n:P {a: 1}) RETURN n", 1),
    ("CREATE (n:P {a: 1})", 1),
    ("UNWIND range(1, 3) AS i CREATE (:P {i: i})", 3),
    ("UNWIND range(1, 3) AS i CREATE (p:P {i: i}) RETURN p.i AS i, [i, [i]] AS l", 3),
    ("CREATE (n:P) WITH n WHERE false RETURN n", 1),
    ("CREATE (a:P) RETURN 1 AS x UNION ALL CREATE (b:P) RETURN 2 AS x", 2),
]


@pytest.mark.parametrize("query,written", SAME, ids=[q for q, _ in SAME])
def test_writes_answer_alike_on_every_road(query, written):
    answers = {}
    for road in ("execute", "transaction", "stream", "profile"):
        db = Database()
        if road == "execute":
            answers[road] = db.execute(query)
        elif road == "transaction":
            [answers[road]] = db.transaction([{"query": query}])
        elif road == "stream":
            s = db.stream(query)
            answers[road] = {"columns": s.columns(), "rows": list(s)}
        else:
            assert db.profile(query)["metrics"]["total_rows"] == len(answers["execute"]["rows"])
        assert db.node_count == written, road
    assert answers["execute"]["rows"] == answers["transaction"]["rows"] == answers["stream"]["rows"]
    assert answers["execute"]["columns"] == answers["transaction"]["columns"]
    for row in answers["execute"]["rows"]:
        assert list(row) == answers["execute"]["columns"]


def test_a_failed_conversion_in_a_transaction_leaves_it_rolled_back_in_the_log(tmp_path):
    # A durable database: the refused transaction is not in the log either.
    script = CHILD.replace("db = Database()", f"db = Database.open_wal({str(tmp_path / 'wal')!r})")
    [r] = run_child([("transaction", f"CREATE (:W) RETURN {DOUBLED} AS v")], 400, script=script)
    assert r["outcome"] == "refused " + REFUSED and r["written"] == 0, r
    reopened = Database.open_wal(str(tmp_path / "wal"))
    assert reopened.execute("MATCH (n) RETURN count(n) AS c")["rows"] == [{"c": 0}]


def test_a_write_converting_a_large_result_beside_readers_writers_streams_and_waiters():
    # One thread writes statements whose results take a while to convert
    # (with the writer lock held); the others read, write, stream (reading
    # and writing), run transactions, fork, and wait for the writer lock
    # meanwhile. Every thread finishes and every answer is right.
    db = Database()
    db.execute("UNWIND range(1, 100) AS i CREATE (:R {i: i})")
    big = "UNWIND range(1, 60000) AS i CREATE (:B) RETURN i, [i, toString(i)] AS l, {k: [i]} AS m"
    rounds = 4
    errors = []
    done = threading.Event()

    def guarded(fn):
        def run():
            try:
                fn()
            except BaseException as e:  # reported below
                errors.append(f"{fn.__name__}: {type(e).__name__}: {e}")
        return run

    def converting_writer():
        try:
            for _ in range(rounds):
                rows = db.execute(big)["rows"]
                assert len(rows) == 60000 and rows[-1] == {"i": 60000, "l": [60000, "60000"],
                                                           "m": {"k": [60000]}}
        finally:
            done.set()

    def small_stack_writer():
        for _ in range(rounds):
            assert len(db.execute(big)["rows"]) == 60000

    def reader():
        while not done.is_set():
            assert db.execute("MATCH (r:R) RETURN count(r) AS c")["rows"] == [{"c": 100}]
            assert db.node_count >= 100

    def writer():
        while not done.is_set():
            assert db.execute("CREATE (w:W {x: 1}) RETURN w.x AS x")["rows"] == [{"x": 1}]
            db.execute("CREATE (:W)")

    def streamer():
        while not done.is_set():
            assert len(list(db.stream("MATCH (r:R) RETURN r.i AS i"))) == 100
            assert [row["i"] for row in db.stream("UNWIND range(1, 5) AS i CREATE (:S) RETURN i")] == [1, 2, 3, 4, 5]

    def transactor():
        while not done.is_set():
            [a, b] = db.transaction([{"query": "CREATE (t:T) RETURN 1 AS one"},
                                     {"query": "MATCH (r:R) RETURN count(r) AS c"}])
            assert a["rows"] == [{"one": 1}] and b["rows"] == [{"c": 100}]

    def waiter():
        while not done.is_set():
            plan = db.profile("CREATE (p:Q) RETURN p")
            assert plan["metrics"]["total_rows"] == 1

    def forker():
        while not done.is_set():
            pid = os.fork()
            if pid == 0:
                # The child finds the last published graph and can read it.
                ok = db.execute("MATCH (r:R) RETURN count(r) AS c")["rows"] == [{"c": 100}]
                os._exit(0 if ok else 1)
            _, status = os.waitpid(pid, 0)
            assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0

    threads = [threading.Thread(target=guarded(f)) for f in
               (converting_writer, reader, writer, streamer, transactor, waiter, forker)]
    previous = threading.stack_size(256 << 10)
    try:
        threads.append(threading.Thread(target=guarded(small_stack_writer)))
    finally:
        threading.stack_size(previous)
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=240)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    assert errors == []
    assert db.execute("MATCH (b:B) RETURN count(b) AS c")["rows"] == [{"c": 2 * rounds * 60000}]


def test_each_write_without_rows_answers_a_result_of_its_own():
    # The empty result a write without rows hands over is made ahead, one
    # per call: changing one answer changes no other, on any thread.
    db = Database()
    answers = []

    def write(n):
        for _ in range(n):
            out = db.execute("CREATE (:A)")
            answers.append(out)
            out["rows"].append("changed")
            out["columns"].append("changed")

    threads = [threading.Thread(target=write, args=(200,)) for _ in range(4)]
    for t in threads:
        t.start()
    write(200)
    for t in threads:
        t.join()
    assert len({id(a) for a in answers}) == len(answers) == 1000
    assert all(a == {"columns": ["changed"], "rows": ["changed"]} for a in answers)
    assert db.execute("CREATE (:A)") == {"columns": [], "rows": []}
    assert db.node_count == 1001
