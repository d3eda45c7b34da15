"""A long plan streams as a short one does.

A chain of any length (either side of the 64 operators at which the
executor once computed a statement whole) is pulled row by row on every
road: LIMIT, a stream's first rows and close() give the prefix of the
whole result, and profile meters every operator of the plan, on the main
thread and on a 256 KiB thread. LIMIT stops the work below OPTIONAL
MATCHes and per-row CALLs on every road, the read parts of writing
statements included: a row past the limit that would fail is never
computed. The answers are checked, not the time."""
import os
import subprocess
import sys
import threading
import time

import pytest

from conftest import on_small_stack
from zelk_python import Database, ZelkError

STACKS = {"main": None, "256 KiB": 256 * 1024}
# Either side of 64 chained operators, and far past it.
LENGTHS = (10, 61, 62, 70, 300)


def on_stack(stack, work):
    return work() if stack is None else on_small_stack(work, stack)


@pytest.fixture(scope="module")
def db():
    db = Database()
    # 30 (:P), each but every third with two (:Q) neighbours, and one (:A).
    db.execute("UNWIND range(1, 30) AS i CREATE (p:P {i: i}) "
               "FOREACH (j IN CASE WHEN i % 3 = 0 THEN [] ELSE [1, 2] END | "
               "CREATE (p)-[:R]->(:Q {i: i * 10 + j}))")
    db.execute("CREATE (:A)")
    yield db
    db.close()


def shape(name, n):
    """A statement of about n chained clauses, without RETURN's tail."""
    if name == "with":
        return ("MATCH (p:P) WITH p.i AS v0 " + " ".join(f"WITH v{i} + 1 AS v{i + 1}" for i in range(n))
                + f" RETURN v{n} AS v")
    if name == "carry":
        return "MATCH (p:P) " + " ".join(f"WITH p, {i} AS w{i}" for i in range(n)) + f" RETURN p.i AS i, w{n - 1} AS w"
    if name == "optional":
        # Two matches a row for the first two clauses, one or none after.
        return ("MATCH (p:P) " + " ".join(
            f"OPTIONAL MATCH (p)-[:R]->(b{i}{'' if i < 2 else ' {i: p.i * 10 + 1}'})" for i in range(n))
                + f" RETURN p.i AS i, b0.i AS first, b{n - 1}.i AS last")
    if name == "call":
        return ("MATCH (p:P) WITH p, p.i AS v " + "CALL { WITH v RETURN v + 1 AS w } WITH p, w AS v " * (n // 2)
                + "RETURN p.i AS i, v")
    if name == "fanout":
        # Each CALL yields two rows per row for the first three, one after.
        return ("MATCH (p:P) WITH p.i AS v0 "
                + " ".join(f"CALL {{ WITH v{i} UNWIND range(1, {2 if i < 3 else 1}) AS k "
                           f"RETURN v{i} + k AS v{i + 1} }}" for i in range(n // 2))
                + f" RETURN v{n // 2} AS v")
    if name == "comma":
        return "MATCH (p:P), " + ", ".join(f"(a{i}:A)" for i in range(n)) + " RETURN p.i AS i"
    if name == "unwind":
        return "MATCH (p:P) " + " ".join(f"UNWIND [p.i] AS x{i}" for i in range(n)) + f" RETURN x{n - 1} AS x"
    raise ValueError(name)


SHAPES = ("with", "carry", "optional", "call", "fanout", "comma", "unwind")


def tree_ids(tree):
    ids, level = [], [tree]
    while level:
        ids += [node["id"] for node in level]
        level = [child for node in level for child in node["children"]]
    return sorted(ids)


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
@pytest.mark.parametrize("n", LENGTHS + (450, 1000))
def test_profile_meters_every_operator_of_a_read_plan(db, n, stack):
    text = "MATCH (p:P) " + " ".join(f"WITH p, {i} AS w{i}" for i in range(n)) + " RETURN count(*) AS c"

    def work():
        return db.explain(text), db.profile(text)

    explained, profiled = on_stack(stack, work)
    ids = tree_ids(explained["tree"])
    assert len(ids) == n + 2
    per_operator = profiled["metrics"]["per_operator"]
    assert sorted(per_operator) == ids
    assert profiled["metrics"]["total_rows"] == 1
    # Every projection of the chain passed every (:P) row once.
    assert sorted(entry["rows"] for entry in per_operator.values()) == [1] + [30] * (n + 1)


def prefixes(db, text, k):
    """The first k rows of `text` on every road: LIMIT k on execute, stream,
    a transaction and profile (its row count, and the most rows any operator
    passed), and the first k rows of a stream of the whole result, closed
    there."""
    limited = f"{text} LIMIT {k}"
    stream = db.stream(text)
    first = [row for _, row in zip(range(k), stream)]
    stream.close()
    (in_transaction,) = db.transaction([{"query": limited}])
    metrics = db.profile(limited)["metrics"]
    return {
        "execute": db.execute(limited)["rows"],
        "stream": list(db.stream(limited)),
        "transaction": in_transaction["rows"],
        "first rows": first,
        "profile": (metrics["total_rows"], max(e["rows"] for e in metrics["per_operator"].values()),
                    sorted(metrics["per_operator"]) == tree_ids(db.explain(limited)["tree"])),
    }


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
@pytest.mark.parametrize("name", SHAPES)
def test_limit_first_rows_and_close_give_the_whole_results_prefix(db, name, stack):
    for n in LENGTHS:
        text = shape(name, n)

        def work():
            return db.execute(text)["rows"], [prefixes(db, text, k) for k in (1, 3)]

        whole, got = on_stack(stack, work)
        assert len(whole) >= 3, (name, n)
        for k, roads in zip((1, 3), got):
            # Every operator ran, and none went on past the rows the limit
            # needed (a row of (:P) gives at most eight).
            total, most, every = roads.pop("profile")
            assert total == k and most <= 8 and every, (name, n, k, most, every)
            for road, rows in roads.items():
                assert rows == whole[:k], (name, n, k, road)


# Each row past the second fails (1 / 0); LIMIT 2 must stop before it. The
# clauses between the rows and the limit run per row.
BETWEEN = {
    "with": " ".join(f"WITH x, {i} AS w{i}" for i in range(70)),
    "optional": " ".join(f"OPTIONAL MATCH (p:P {{i: x}})-[:R]->(b{i})" for i in range(10)) + " WITH x",
    "call": "CALL { WITH x RETURN x + 1 AS v } WITH x CALL { WITH x UNWIND [x] AS u RETURN u } WITH x",
    "where": " ".join(f"WITH x WHERE x <> {i + 10}" for i in range(70)),
    "unwind": " ".join(f"UNWIND [x] AS u{i}" for i in range(70)) + " WITH x",
    "hop": "MATCH (p:P {i: 1})-[:R]->(q) MATCH (q)<-[:R]-(r) WITH x",
    "walk": "MATCH (p:P {i: 1})-[:R*0..1]->(q) WHERE q:Q WITH x",
}


@pytest.mark.parametrize("between", list(BETWEEN))
def test_rows_past_the_limit_are_never_computed_on_any_road(between):
    db = Database()
    db.execute("UNWIND range(1, 3) AS i CREATE (p:P {i: i})-[:R]->(:Q)")
    head = f"UNWIND [1, 2, 0, 0] AS x {BETWEEN[between]} WITH x, 1 / x AS y "
    read = head + "RETURN y LIMIT 2"
    (in_transaction,) = db.transaction([{"query": read}])
    assert db.execute(read)["rows"] == list(db.stream(read)) == in_transaction["rows"] == [{"y": 1}, {"y": 0}]
    assert db.profile(read)["metrics"]["total_rows"] == 2
    # A writing statement's read part stops at its limit too: two nodes a
    # statement, on every road.
    write = head + "LIMIT 2 CREATE (:N {y: y}) RETURN count(*) AS c"
    (written,) = db.transaction([{"query": write}])
    assert db.execute(write)["rows"] == list(db.stream(write)) == written["rows"] == [{"c": 2}]
    assert db.profile(write)["metrics"]["total_rows"] == 1
    assert db.execute("MATCH (n:N) RETURN n.y AS y, count(*) AS c ORDER BY y")["rows"] == [
        {"y": 0, "c": 4}, {"y": 1, "c": 4}]
    # A LIMIT inside a CALL body run per row stops its body alike.
    body = "UNWIND [1, 2] AS v CALL { WITH v UNWIND [v, 0] AS x RETURN v / x AS y LIMIT 1 } RETURN v, y"
    (in_transaction,) = db.transaction([{"query": body}])
    assert db.execute(body)["rows"] == list(db.stream(body)) == in_transaction["rows"] == [
        {"v": 1, "y": 1}, {"v": 2, "y": 1}]
    db.close()


# A chain longer than a thread's stack holds (about 445 chained operators
# on the main thread, 440 on a 256 KiB thread, whose pulls run on an
# ordinary helper) is pulled on a helper thread held for the stream's
# life, in batches after a first row pulled alone. Lengths either side of
# that threshold, and far past it; each shape over `x`, without RETURN.
THRESHOLD_LENGTHS = (400, 440, 450, 1000, 2000)
LONG_SHAPES = {
    "with": lambda n: " ".join(f"WITH x, {i} AS w{i}" for i in range(n)),
    "optional": lambda n: " ".join(f"OPTIONAL MATCH (a{i}:A)" for i in range(n)) + " WITH x",
    "call": lambda n: "CALL { WITH x RETURN x + 1 AS v } WITH x " * (n // 2),
}


def threads_now():
    return set(os.listdir("/proc/self/task"))


def failure(db, text):
    with pytest.raises(ZelkError) as failed:
        db.execute(text)
    return type(failed.value), str(failed.value)


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
@pytest.mark.parametrize("name", list(LONG_SHAPES))
def test_a_long_streams_first_row_comes_alone_and_the_rest_in_order(db, name, stack):
    def work():
        for n in THRESHOLD_LENGTHS:
            body = LONG_SHAPES[name](n)
            # The second row fails: the first comes before it is computed,
            # and the failure is the one execute reports.
            text = f"UNWIND [1, 0, 2] AS x {body} RETURN 1 / x AS y"
            stream = db.stream(text)
            assert next(stream) == {"y": 1}, (name, n)
            with pytest.raises(ZelkError) as failed:
                next(stream)
            assert (type(failed.value), str(failed.value)) == failure(db, text), (name, n)
            # Past several batches: every row in order, a failure after the
            # rows before it, and a stream closed or dropped early, while the
            # threads the drain sees stay one helper's, not one a row.
            rows = f"UNWIND range(1, 300) AS x {body} RETURN x"
            before = threads_now()
            seen = set()
            got = []
            for row in db.stream(rows):
                got.append(row["x"])
                seen |= threads_now()
            assert got == list(range(1, 301)), (name, n)
            assert len(seen - before) <= 2, (name, n, len(seen - before))
            # Every batch reads the statement's one clock.
            clock = f"UNWIND range(1, 150) AS x {body} RETURN datetime() AS t"
            assert len({str(row["t"]) for row in db.stream(clock)}) == 1, (name, n)
            failing = f"UNWIND range(1, 300) AS x {body} RETURN 1 / (200 - x) AS y"
            stream = db.stream(failing)
            assert [next(stream)["y"] for _ in range(199)] == [1 // (200 - x) for x in range(1, 200)]
            with pytest.raises(ZelkError) as failed:
                next(stream)
            assert (type(failed.value), str(failed.value)) == failure(db, failing), (name, n)
            stream = db.stream(rows)
            assert [next(stream)["x"] for _ in range(5)] == [1, 2, 3, 4, 5]
            stream.close()
            stream = db.stream(rows)
            assert next(stream) == {"x": 1}
            # Dropped on another thread than the one that pulled it.
            holder = [stream]
            del stream
            dropper = threading.Thread(target=holder.clear)
            dropper.start()
            dropper.join()

    on_stack(stack, work)


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
def test_a_long_streams_pull_lets_other_threads_run_while_it_waits(db, stack):
    """The pull waits for its helper without the interpreter lock: with
    the lock's switch interval far longer than the test, a thread beside
    it runs only when a call lets the lock go, and it does while the pull
    of a long stream's row is in progress."""
    text = ("UNWIND [1, 2] AS x WITH x, reduce(s = 0, i IN range(1, 100000) | s + i) AS r "
            + " ".join(f"WITH r, {i} AS w{i}" for i in range(1000)) + " RETURN r")
    state = {"inside": False, "runs": 0, "stop": False}

    def beside():
        while not state["stop"]:
            if state["inside"]:
                state["runs"] += 1
            time.sleep(0)

    def work():
        stream = db.stream(text)
        thread = threading.Thread(target=beside)
        previous = sys.getswitchinterval()
        sys.setswitchinterval(1000)
        try:
            thread.start()
            state["inside"] = True
            first = next(stream)
            state["inside"] = False
        finally:
            state["stop"] = True
            sys.setswitchinterval(previous)
            thread.join()
        stream.close()
        return first

    assert on_stack(stack, work) == {"r": 100000 * 100001 // 2}
    assert state["runs"] > 0


CHILD_AT_EXIT = r'''
import sys, threading
from zelk_python import Database
db = Database()
body = " ".join(f"WITH x, {i} AS w{i}" for i in range(1000))
text = f"UNWIND range(1, 300) AS x {body} RETURN x"
kept = db.stream(text)
assert next(kept) == {"x": 1}
def pull_on_a_thread():
    global other
    other = db.stream(text)
    assert [next(other)["x"] for _ in range(3)] == [1, 2, 3]
thread = threading.Thread(target=pull_on_a_thread)
thread.start(); thread.join()
print("ok", flush=True)
'''


def test_long_streams_left_open_at_interpreter_exit():
    """Streams of a long chain left open, mid-way, when the interpreter
    exits (one pulled on another thread): the exit is clean."""
    done = subprocess.run([sys.executable, "-c", CHILD_AT_EXIT], capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, "ok\n", "")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_a_long_stream_pulled_on_in_a_forked_child(db):
    """The child of a fork does not have the parent's helper: the rest of a
    long stream pulled there takes one of its own, and the parent's pulls
    go on."""
    text = f"UNWIND range(1, 300) AS x {LONG_SHAPES['with'](1000)} RETURN x"
    stream = db.stream(text)
    assert [next(stream)["x"] for _ in range(3)] == [1, 2, 3]
    pid = os.fork()
    if pid == 0:  # pragma: no cover - runs in the child
        code = 1
        try:
            code = 0 if [row["x"] for row in stream] == list(range(4, 301)) else 2
        finally:
            os._exit(code)
    assert [row["x"] for row in stream] == list(range(4, 301))
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
