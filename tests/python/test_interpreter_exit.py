"""The interpreter's exit while daemon threads are inside statements ends the
process cleanly: a thread that comes back from the engine after the
interpreter began to finalize parks until the process is gone, instead of
being unwound through the binding's frames (which aborted the process with
"terminate called without an active exception", or crashed it when those
frames let go of Python objects as the finalizing thread's collector ran).
One thread keeps asking whether a write may wait beside its own writing
stream, a search that runs code written in Python."""

import subprocess
import sys
import textwrap

CHILD = textwrap.dedent("""
    import random, sys, threading, time
    from zelk_python import Database

    memory = Database()
    log = Database.open_wal(sys.argv[1])

    def forever(call):
        def run():
            while True:
                call()
        threading.Thread(target=run, daemon=True).start()

    count = "UNWIND range(1, 20000) AS i RETURN count(*) AS c"
    forever(lambda: memory.execute(count))
    forever(lambda: memory.execute(count))
    forever(lambda: memory.transaction([{"query": count}]))
    forever(lambda: memory.save_snapshot())
    forever(lambda: log.execute("CREATE (:N {v: 1})"))
    forever(lambda: log.execute("UNWIND range(1, 200) AS i CREATE (:M {i: i})"))
    forever(lambda: log.transaction([{"query": "CREATE (:T)"}]))
    forever(lambda: list(log.stream("CREATE (:S) RETURN 1 AS one")))

    def write_beside_own_stream():
        stream = memory.stream("UNWIND range(1, 3) AS i CREATE (:O) RETURN i")
        for row in stream:
            try:
                memory.execute("CREATE (:P)")
            except Exception:
                pass
            break
        stream.close()
    forever(write_beside_own_stream)
    # Exit at a moment that falls inside some statement or other.
    time.sleep(random.uniform(0.01, 0.06))
""")

RUNS = 30
AT_ONCE = 6


def test_exit_with_daemon_threads_inside_statements(tmp_path):
    failures = []
    for first in range(0, RUNS, AT_ONCE):
        children = [
            subprocess.Popen([sys.executable, "-c", CHILD, str(tmp_path / f"log{i}")],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            for i in range(first, min(first + AT_ONCE, RUNS))
        ]
        for child in children:
            out, _ = child.communicate(timeout=120)
            if child.returncode != 0:
                failures.append((child.returncode, out.decode(errors="replace")[-400:]))
    assert failures == []
