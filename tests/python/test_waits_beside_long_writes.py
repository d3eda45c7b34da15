"""Calls made beside a long write wait for it with the interpreter lock
released, so the other Python threads (a heartbeat, the main thread's
signal handlers) run meanwhile.

A write of 1.5 million nodes changes the graph in place and holds the
store's lock for its whole run (about a second). A cached key lookup (whose
short road tries that lock once and otherwise takes the statement road),
the node and relationship counts, the representation and the opening of a
reading stream all meet it; each must leave a ticker that sleeps 5 ms at a
time running, and Ctrl-C must reach an idle main thread at once. A lookup
made while the lock is held answers exactly as one made while it is free.
The waits of a writing stream for its actor (its commit, its rollback) do
not hold the interpreter lock either.

A statement whose chain of operators needs a helper thread that cannot be
started (its stack cannot be mapped under an address-space limit), a call
from a thread too small for any engine work whose helper cannot be
started, and a writing stream whose stream thread cannot be started are
refused naming that thread and its stack, before anything runs: nothing
changes, what needs no such thread still runs, and once threads can be
started again the same calls answer.

Everything runs in child processes under a timeout: a call that held the
interpreter lock would stall the child, not pytest."""

import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

TIMEOUT = 240
# The longest pause of the ticker allowed: a call that waited for the write
# holding the interpreter lock would pause it for the whole write.
MAX_PAUSE = 0.1

CHILD = textwrap.dedent(r'''
    import json, os, signal, sys, tempfile, threading, time
    sys.path.insert(0, sys.argv[2])
    from zelk_python._native import Database, ZelkQueryError

    LONG = "UNWIND range(1, 1500000) AS i CREATE (:M {i: i})"
    Q = "MATCH (p:P {id: $id}) RETURN p.id AS id"

    def opened(mode):
        db = Database.open_wal(tempfile.mkdtemp()) if mode == "wal" else Database()
        db.execute("UNWIND range(1, 1000) AS i CREATE (:P {id: i})")
        db.execute("CREATE (:P {id: 5, name: 'twin'}), (:P {id: 'x'})")
        db.execute("CREATE INDEX p_id FOR (p:P) ON (p.id)")
        for _ in range(3):
            db.execute(Q, {"id": 7})  # cached: the short road answers it from now on
        return db

    # What the loop beside the write calls, and whether its answer is right.
    LOOPS = {
        "key lookup": lambda db: db.execute(Q, {"id": 7})["rows"] == [{"id": 7}],
        "node_count": lambda db: db.node_count >= 1002,
        "relationship_count": lambda db: db.relationship_count == 0,
        "repr": lambda db: repr(db).startswith("<zelk_python.Database nodes="),
        "reading stream": lambda db: sorted(r["id"] for r in db.stream(
            "MATCH (p:P) WHERE p.id IN [1, 2] RETURN p.id AS id")) == [1, 2],
        "SHOW stream": lambda db: [r["name"] for r in db.stream("SHOW INDEXES YIELD name")] == ["p_id"],
    }

    def answer(db, query, params):
        try:
            result = db.execute(query, params)
            return {"columns": result["columns"],
                    "rows": sorted((json.dumps(r, sort_keys=True) for r in result["rows"]))}
        except ZelkQueryError as e:
            return {"error": str(e)}

    class Ticker(threading.Thread):
        """Sleeps 5 ms at a time; worst(begin, end) is its longest pause
        beyond that which overlaps the time from `begin` to `end`."""
        def __init__(self):
            super().__init__(daemon=True)
            self.gaps, self.stop = [], threading.Event()
        def run(self):
            last = time.monotonic()
            while not self.stop.is_set():
                time.sleep(0.005)
                now = time.monotonic()
                self.gaps.append((last, now))
                last = now
        def worst(self, begin, end):
            return max((b - a - 0.005 for a, b in self.gaps if b > begin and a < end), default=0.0)

    def pauses(mode, kind):
        db = opened(mode)
        call, stop, seen = LOOPS[kind], threading.Event(), {"calls": 0, "wrong": 0}
        def loop():
            while not stop.is_set():
                seen["calls"] += 1
                seen["wrong"] += 0 if call(db) else 1
        looper, ticker = threading.Thread(target=loop), Ticker()
        looper.start(); ticker.start()
        time.sleep(0.05)
        began = time.monotonic()
        db.execute(LONG)
        ended = time.monotonic()
        stop.set(); ticker.stop.set(); looper.join(); ticker.join()
        # The pauses while the write ran: a call that waited for it holding
        # the interpreter lock stops the ticker until the write ends.
        return {"write": ended - began, "pause": ticker.worst(began, ended), **seen}

    def sigint(mode, kind):
        db = opened(mode)
        call, stop, ended = LOOPS[kind], threading.Event(), []
        def loop():
            while not stop.is_set():
                call(db)
        def write():
            db.execute(LONG)
            ended.append(time.monotonic())
        threading.Thread(target=loop, daemon=True).start()
        writer = threading.Thread(target=write)
        sent = []
        def send():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        writer.start()
        threading.Timer(0.3, send).start()
        try:
            while writer.is_alive():
                time.sleep(0.001)
            raised = None
        except KeyboardInterrupt:
            raised = time.monotonic()
        writer.join()
        stop.set()
        return {"raised_after": None if raised is None else raised - sent[0],
                "write_left": None if raised is None else ended[0] - raised}

    # Key lookups of every form the short road answers, and some it
    # declines, each called once while the store's lock is free and once
    # while the long write holds it.
    FORMS = [
        (Q, {"id": 7}), (Q, {"id": 5}), (Q, {"id": 404}), (Q, {"id": "x"}), (Q, {"id": 7.0}),
        ("MATCH (p:P {id: $id}) RETURN count(p) AS c", {"id": 5}),
        ("MATCH (p:P {id: $id}) RETURN p.id AS id, p.name AS name", {"id": 5}),
        ("MATCH (p:P {id: $id}) RETURN p.id / $d AS x", {"id": 7, "d": 0}),
        (Q, {}),
    ]
    SCANNED = "MATCH (p:P) WHERE p.id = $id RETURN "

    def both_sides(mode, _):
        db = opened(mode)
        for query, params in FORMS:
            answer(db, query, params)  # the plan of this version cached
        free = [answer(db, query, params) for query, params in FORMS]
        writer = threading.Thread(target=db.execute, args=(LONG,))
        writer.start()
        time.sleep(0.15)  # the write holds the store's lock by now
        held = [None] * len(FORMS)
        def ask(i):
            began = time.monotonic()
            got = answer(db, *FORMS[i])
            held[i] = {"answer": got, "began": began, "ended": time.monotonic()}
        askers = [threading.Thread(target=ask, args=(i,)) for i in range(len(FORMS))]
        for t in askers:
            t.start()
        writer.join()
        write_ended = time.monotonic()
        for t in askers:
            t.join()
        # The same question where no key lookup is planned.
        general = [answer(db, SCANNED + query.split(" RETURN ", 1)[1], params) for query, params in FORMS]
        after = [answer(db, query, params) for query, params in FORMS]
        return {"free": free, "held": held, "general": general, "after": after,
                "write_ended": write_ended}

    case, mode, kind = json.loads(sys.argv[1])
    print(json.dumps({"pauses": pauses, "sigint": sigint, "both sides": both_sides}[case](mode, kind)))
''')


def run_child(case, mode, kind=None):
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, json.dumps([case, mode, kind]), here],
                              capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired as e:  # pragma: no cover - a hang
        pytest.fail(f"{case} {mode} {kind} hung: {e.stdout}\n{e.stderr}")
    assert done.returncode == 0, done.stdout + done.stderr
    return json.loads(done.stdout.splitlines()[-1])


MODES = ("memory", "wal")
KINDS = ("key lookup", "node_count", "relationship_count", "repr", "reading stream", "SHOW stream")
PAUSE_CASES = [(mode, kind) for mode in MODES for kind in KINDS
               if mode == "memory" or kind in ("key lookup", "node_count")]


# A busy machine may keep a runnable thread off every processor for a
# while: a run whose ticker paused longer is tried again, at most this many
# times in all. A call that waits holding the interpreter lock pauses the
# ticker for the whole write in every run.
ATTEMPTS = 3


@pytest.mark.parametrize("mode, kind", PAUSE_CASES)
def test_a_ticker_runs_on_while_a_call_meets_a_long_write(mode, kind):
    runs = []
    for _ in range(ATTEMPTS):
        got = run_child("pauses", mode, kind)
        # The write was long enough to tell, and the loop ran and answered
        # right.
        assert got["write"] > 0.3, got
        assert got["calls"] > 0 and got["wrong"] == 0, got
        runs.append(got)
        if got["pause"] < MAX_PAUSE:
            break
    # The ticker never stopped for long while the write ran.
    assert runs[-1]["pause"] < MAX_PAUSE, runs


@pytest.mark.parametrize("mode, kind", [("memory", "key lookup"), ("wal", "key lookup"),
                                        ("memory", "node_count")])
def test_sigint_reaches_an_idle_main_thread_during_a_long_write(mode, kind):
    got = run_child("sigint", mode, kind)
    assert got["raised_after"] is not None, got
    assert got["raised_after"] < MAX_PAUSE, got
    # Raised while the write still ran, not when it ended.
    assert got["write_left"] > 0.1, got


@pytest.mark.parametrize("mode", MODES)
def test_a_key_lookup_answers_alike_with_the_store_lock_free_or_held(mode):
    got = run_child("both sides", mode)
    for i, held in enumerate(got["held"]):
        # Asked while the write held the lock, answered once it let go.
        assert held["began"] < got["write_ended"] <= held["ended"] + 0.05, (i, held)
        assert held["answer"] == got["free"][i] == got["after"][i], i
    # Each form answers as the statement road does where no key lookup is
    # planned (the error of a missing parameter included).
    assert got["free"] == got["general"]
    assert got["free"][0]["rows"] == ['{"id": 7}']
    assert len(got["free"][1]["rows"]) == 2
    assert got["free"][-2] == {"error": "ZELK_VALIDATION: integer division by zero"}
    assert got["free"][-1] == {"error": "ZELK_INVALID_PARAMS: expected parameter: $id"}


# ---- the waits of a writing stream for its actor ----

STREAM_CHILD = textwrap.dedent(r'''
    import json, sys, tempfile, threading, time
    from zelk_python._native import Database

    how = sys.argv[1]
    work = tempfile.mkdtemp()
    # Every commit takes a checkpoint: the stream's commit writes the log
    # and a snapshot of the half million nodes it made.
    db = Database.open_wal(work + "/log", {"snapshot_dir": work + "/snap", "snapshot_every_commits": 1})
    stream = db.stream("UNWIND range(1, 500000) AS i CREATE (:M {i: i})")
    ticks, stop = [], threading.Event()
    def tick():
        while not stop.is_set():
            time.sleep(0.005)
            ticks.append(time.monotonic())
    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.05)
    began = time.monotonic()
    if how == "commit":
        assert list(stream) == []
    elif how == "close":
        stream.close()
    else:
        del stream
    ended = time.monotonic()
    stop.set(); ticker.join()
    inside = [t for t in ticks if began < t < ended]
    edges = [began] + inside + [ended]
    print(json.dumps({"took": ended - began, "ticks": len(inside), "nodes": db.node_count,
                      "pause": max(b - a for a, b in zip(edges, edges[1:])) - 0.005}))
''')


def ticked_through(got):
    # The ticker ran all along the wait: several ticks inside it (a wait
    # holding the interpreter lock lets in one at most, as it returns) and
    # no long pause.
    return got["ticks"] >= 3 and got["pause"] < MAX_PAUSE


@pytest.mark.parametrize("how", ["commit", "close", "drop"])
def test_a_writing_stream_waits_for_its_actor_without_the_interpreter_lock(how):
    # next() waits for the actor's commit (with a checkpoint, most of a
    # second); close() and the drop wait for its rollback of half a million
    # nodes (some tens of milliseconds).
    runs = []
    for _ in range(ATTEMPTS):
        done = subprocess.run([sys.executable, "-c", STREAM_CHILD, how], capture_output=True, text=True,
                              timeout=TIMEOUT)
        assert done.returncode == 0, done.stdout + done.stderr
        got = json.loads(done.stdout.splitlines()[-1])
        assert got["nodes"] == (500000 if how == "commit" else 0), got
        runs.append(got)
        if ticked_through(got):
            break
    assert ticked_through(runs[-1]), runs


# ---- a helper thread that cannot be started ----

HELPER_CHILD = textwrap.dedent(r'''
    import json, resource, sys, threading
    sys.path.insert(0, sys.argv[2])
    from conftest import rows_on
    from test_chain_limit import statement
    from zelk_python._native import Database, ZelkQueryError

    stack_kib = int(sys.argv[1])
    db = Database()
    db.execute("CREATE (:A)-[:R]->(:B)")
    # Chains of 5003 operators want a helper with a stack of 80 MiB; the
    # 2.25 MiB thread cannot hold them. From the 256 KiB thread, any engine
    # work moves to a helper with a stack of 8 MiB.
    reading, writing = statement("with", 5000), statement("set", 5000)
    small = "MATCH (a:A)-[:R]->(b) RETURN count(b) AS c"
    for q in (reading, writing, small):
        db.explain(q)  # compiled and cached before the limit

    def mapped():
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) << 10 for l in f if l.startswith("VmSize:"))

    def run(q, road):
        try:
            if road == "profile":
                return {"rows": db.profile(q)["metrics"]["total_rows"]}
            return {"rows": rows_on(db, road, q)}
        except ZelkQueryError as e:
            return {"error": str(e)}

    def state():
        return db.execute("MATCH (n) RETURN count(n) AS n, sum(size(keys(n))) AS k")["rows"]

    out = {"before": state()}
    limited, warmed = threading.Event(), threading.Event()
    def work():
        db.node_count  # the thread's own memory set up before the limit
        warmed.set()
        limited.wait()
        try:
            out["limited"] = {road: [run(q, road) for q in (reading, writing, small)]
                              for road in ("execute", "stream", "transaction", "profile")}
            out["count"] = db.node_count  # no engine work: answered on the thread
        finally:
            limited.clear()
        limited.wait()
        out["unlimited"] = [run(q, "execute") for q in (reading, small)]
    threading.stack_size(stack_kib << 10)
    worker = threading.Thread(target=work)
    worker.start()
    warmed.wait()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    # Room for the statements' memory, not for the helper's stack.
    resource.setrlimit(resource.RLIMIT_AS, (mapped() + (4 << 20), hard))
    limited.set()
    while limited.is_set():
        worker.join(0.01)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    out["state"] = state()
    limited.set()
    worker.join()
    print(json.dumps(out))
''')


def run_helper_child(stack_kib):
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([sys.executable, "-c", HELPER_CHILD, str(stack_kib), here],
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    # Nothing changed, the thread answers what needs no engine work, and
    # once the limit is gone the same thread runs the statements.
    assert got["state"] == got["before"]
    assert got["count"] == 2
    assert got["unlimited"] == [{"rows": [{"v": 5000}]}, {"rows": [{"c": 1}]}]
    return got["limited"]


def cause(mib):
    return f"no helper thread with a stack of {mib} MiB could be started (out of memory, address space or threads: "


def test_a_chain_whose_helper_cannot_start_is_refused_naming_it_on_every_road():
    for road, (reading, writing, small) in run_helper_child(2304).items():
        for refused in (reading, writing):
            if road == "stream" and refused is writing:
                # A writing stream runs on a stream thread of its own, with
                # the thread library's stack, which cannot be made either.
                assert re.match(r"ZELK_IO: could not start stream thread: no helper thread with a stack of "
                                r"\d+ MiB could be started \(out of memory, address space or threads: ",
                                refused["error"]), refused
            else:
                assert refused["error"].startswith("ZELK_IO: statement needs a helper thread, but " + cause(80)), (
                    road, refused)
        assert small == {"rows": 1 if road == "profile" else [{"c": 1}]}, (road, small)


def test_a_call_from_a_small_thread_whose_helper_cannot_start_is_refused_naming_it():
    for road, answers in run_helper_child(256).items():
        for refused in answers:
            assert refused["error"].startswith("ZELK_IO: this call needs a helper thread, but " + cause(8)), (
                road, refused)
