"""Ctrl-C (SIGINT) does not stop a statement that is running: the call runs
it to its end and commits what it writes, and KeyboardInterrupt follows in
place of the call's result, on every road (execute, profile, a transaction,
a snapshot load; a reading statement likewise), in memory and in a log,
where a reopen shows the write. The opening of a writing stream is a wait:
the interrupt ends it and the stream is rolled back, having changed
nothing.

The calls run in a child process under a timeout, as signals are sent to
the whole process."""

import json
import subprocess
import sys
import textwrap

import pytest

from zelk_python import Database

N = 300_000

CHILD = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    from zelk_python._native import Database
    where, n = sys.argv[1], int(sys.argv[2])
    open_db = (lambda: Database()) if where == "memory" else (lambda: Database.open_wal(where))
    db = open_db()
    WRITE = "UNWIND range(1, $n) AS i CREATE (:W {i: i})"
    source = Database()
    source.execute(WRITE, {"n": n})
    snapshot = source.save_snapshot()
    source.close()
    roads = {
        "writing stream": lambda: db.stream(WRITE + " RETURN i", {"n": n}),
        "execute": lambda: db.execute(WRITE, {"n": n}),
        "profile": lambda: db.profile(WRITE, {"n": n}),
        "transaction": lambda: db.transaction([{"query": WRITE, "params": {"n": n}}]),
        "load_snapshot": lambda: db.load_snapshot(snapshot),
        "read": lambda: db.execute("UNWIND range(1, 10 * $n) AS i WITH i WHERE i % 7 = 0 "
                                   "RETURN count(*) AS c", {"n": n}),
    }

    def count():
        return db.execute("MATCH (w:W) RETURN count(w) AS c")["rows"][0]["c"]

    out = {}
    for road, call in roads.items():
        if road != "read":
            db.execute("MATCH (w:W) DELETE w")
        calling = threading.Event()
        sent = []

        def interrupt():
            # Once the call has begun its engine work (a large part of a
            # second, or more).
            calling.wait()
            time.sleep(0.02)
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        sender = threading.Thread(target=interrupt)
        sender.start()
        result = None
        try:
            calling.set()
            result = call()
            outcome = "returned"
        except KeyboardInterrupt:
            outcome = "interrupted"
        ended = time.monotonic()
        sender.join()
        out[road] = {"outcome": outcome, "result": result is not None, "sent before the end": sent[0] < ended,
                     "nodes": count()}
    print(json.dumps(out))
""")


@pytest.mark.parametrize("where", ["memory", "log"])
def test_ctrl_c_lets_a_running_statement_finish_and_commit_and_then_interrupts(where, tmp_path):
    target = "memory" if where == "memory" else str(tmp_path / "log")
    done = subprocess.run([sys.executable, "-c", CHILD, target, str(N)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    out = json.loads(done.stdout)
    finished = {"outcome": "interrupted", "result": False, "sent before the end": True, "nodes": N}
    expected = {road: finished for road in ("execute", "profile", "transaction", "load_snapshot", "read")}
    expected["writing stream"] = dict(finished, nodes=0)
    assert out == expected
    if where == "log":
        # The interrupted calls' writes were logged: the load's is there.
        reopened = Database.open_wal(target)
        assert reopened.execute("MATCH (w:W) RETURN count(w) AS c")["rows"] == [{"c": N}]
        reopened.close()
