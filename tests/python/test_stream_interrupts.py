"""Ctrl-C reaches a stream's consumer after the row being computed, on
either side of the threshold past which a chain's pulls go to a helper
thread: pulled in place, a row at a time, or in batches on the helper. A
signal that arrives while the consumer waits for a batch ends it after the
current row, so KeyboardInterrupt comes within two rows' time, as in
place; the rows computed ahead are kept: the stream, kept, goes on with the
next row in order, none lost or repeated; dropped, it ends cleanly. A
signal handled on a thread with a small stack, whose every pull goes to a
helper in batches, ends the batch alike. A
writing statement runs whole as its stream opens (its rows are computed
then, as execute computes them), and a signal while its rows are handed
out to a slow consumer loses none either: kept, the stream commits every
row at its end; dropped, it rolls back. A signal whose handler raises
nothing changes no answer on any road (execute, streams, a transaction,
profile), the batches it cuts short included.

Each case runs in a child process under a timeout, as signals are sent to
the whole process. Rows are made slow by work per row (a reduce over a
range), calibrated in the child; the bound on the delay is two rows' time
and a margin, far below the batch (16 rows and more) the consumer would
otherwise wait for."""

import json
import subprocess
import sys
import textwrap

import pytest

CHILD_PRELUDE = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    from zelk_python import Database

    db = Database()

    def timed(call):
        start = time.monotonic()
        call()
        return time.monotonic() - start

    def row_time(work):
        # The least of three runs of a row's work.
        return min(timed(lambda: db.execute("RETURN reduce(s = 0, i IN range(1, $n) | s + i) AS r",
                                            {"n": work})) for _ in range(3))

    def slow_work(seconds):
        # A range to reduce over that takes about `seconds` a row.
        n = 20000
        while (took := row_time(n)) < seconds / 2:
            n *= 4
        return int(n * seconds / took)

    def statement(kind, chain, total, work):
        steps = " ".join(f"WITH x, r, {i} AS w{i}" for i in range(chain))
        head = (f"UNWIND range(1, {total}) AS x "
                f"WITH x, reduce(s = 0, i IN range(1, {work}) | s + i) AS r {steps} ")
        if kind == "read":
            return head + "RETURN x"
        return head + "CREATE (:W {x: x}) RETURN x"

    def count():
        return db.execute("MATCH (w:W) RETURN count(w) AS c")["rows"][0]["c"]
""")

INTERRUPTED_DRAIN = CHILD_PRELUDE + textwrap.dedent("""
    kind, chain = sys.argv[1], int(sys.argv[2])
    ROW = 0.05
    work = slow_work(ROW)
    row = row_time(work)
    TOTAL, AFTER = 40, 10
    text = statement(kind, chain, TOTAL, work)

    def drain(stream, keep):
        # Drains `stream`; once AFTER rows are in, a SIGINT reaches the
        # process half a row later. Answers the rows, the seconds from the
        # signal to KeyboardInterrupt, and the rows in by then. A writing
        # stream's rows are ready: the consumer takes a row's time over each.
        got, interrupts = [], []
        armed = threading.Event()
        sent = []

        def interrupt():
            armed.wait()
            time.sleep(row / 2)
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        sender = threading.Thread(target=interrupt)
        sender.start()
        while True:
            try:
                for r in stream:
                    got.append(r["x"])
                    if len(got) == AFTER:
                        armed.set()
                    if kind == "write":
                        until = time.monotonic() + row
                        while time.monotonic() < until:
                            pass
                break
            except KeyboardInterrupt:
                interrupts.append((time.monotonic(), len(got)))
                if not keep:
                    break
        sender.join()
        return got, [(at - sent[0], n) for at, n in interrupts]

    out = {"row": row}
    kept, interrupts = drain(db.stream(text), keep=True)
    out["kept"] = {"rows": kept == list(range(1, TOTAL + 1)), "interrupts": interrupts,
                   "written": count() if kind == "write" else None}
    db.execute("MATCH (w:W) DELETE w")
    stream = db.stream(text)
    dropped, interrupts = drain(stream, keep=False)
    del stream
    out["dropped"] = {"rows": dropped == list(range(1, len(dropped) + 1)), "interrupts": interrupts,
                      "written": count() if kind == "write" else None}
    # Nothing holds the writer lock.
    db.execute("CREATE (:Y)")
    print(json.dumps(out))
""")

# Chains either side of the threshold at which the main thread's pulls go
# to a helper (about 445 chained operators): short, long but within the
# stack (pulled in place behind the helper's cursor), and past it.
CHAINS = {"read": (20, 400, 450), "write": (20, 450)}


@pytest.mark.parametrize("kind,chain", [(kind, chain) for kind, chains in CHAINS.items() for chain in chains])
def test_ctrl_c_reaches_a_draining_consumer_after_the_current_row(kind, chain):
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_DRAIN, kind, str(chain)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    out = json.loads(done.stdout)
    row = out["row"]
    for case in ("kept", "dropped"):
        got = out[case]
        assert got["rows"], (case, got)
        assert len(got["interrupts"]) == 1, (case, got)
        ((delay, rows_in),) = got["interrupts"]
        # The signal came after the tenth row: KeyboardInterrupt within two
        # rows' time (and a margin for a busy machine), rows short of a
        # batch the helper or the stream's thread would compute otherwise.
        assert rows_in >= 10, (case, got)
        assert 0 <= delay < 2 * row + 0.1, (case, delay, row)
    # Kept, the writing stream commits every row at its end; dropped, it
    # rolls back.
    assert out["kept"]["written"] == (40 if kind == "write" else None)
    assert out["dropped"]["written"] == (0 if kind == "write" else None)


SMALL_STACK = CHILD_PRELUDE + textwrap.dedent("""
    chain = int(sys.argv[1])
    work = slow_work(0.05)
    row = row_time(work)
    text = statement("read", chain, 40, work)
    signal.signal(signal.SIGUSR1, lambda *_: None)
    arrivals = []
    armed = threading.Event()

    def consume():
        for r in db.stream(text):
            arrivals.append((time.monotonic(), r["x"]))
            if len(arrivals) == 10:
                armed.set()

    threading.stack_size(256 * 1024)
    consumer = threading.Thread(target=consume)
    threading.stack_size(0)
    consumer.start()
    armed.wait()
    time.sleep(row / 2)
    sent = time.monotonic()
    signal.pthread_kill(consumer.ident, signal.SIGUSR1)
    consumer.join()
    later = [at - sent for at, _ in arrivals if at > sent]
    print(json.dumps({"row": row, "rows": [x for _, x in arrivals] == list(range(1, 41)),
                      "next": later[0] if later else None}))
""")


@pytest.mark.parametrize("chain", [20, 450])
def test_a_signal_to_a_small_stack_consumer_ends_its_batch_after_the_current_row(chain):
    """A thread whose stack cannot hold a pull has every row pulled on a
    helper in batches (and a long chain's on a further helper, in batches
    of its own): a signal handled on that thread while it waits ends both
    after the current row, and the rest come in order."""
    done = subprocess.run([sys.executable, "-c", SMALL_STACK, str(chain)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    out = json.loads(done.stdout)
    assert out["rows"], out
    assert out["next"] is not None and out["next"] < 2 * out["row"] + 0.1, out


QUIET_SIGNALS = CHILD_PRELUDE + textwrap.dedent("""
    chain = int(sys.argv[1])
    work = slow_work(0.005)
    read = statement("read", chain, 60, work)
    write = statement("write", chain, 60, work)
    db.execute("CREATE (:Seed)")

    def roads():
        out = {}
        out["execute"] = db.execute(read)["rows"]
        out["stream"] = list(db.stream(read))
        (out["transaction"],) = db.transaction([{"query": read}])
        profiled = db.profile(read)["metrics"]
        out["profile"] = (profiled["total_rows"],
                          sorted(e["rows"] for e in profiled["per_operator"].values()))
        out["writing stream"] = list(db.stream(write))
        out["written"] = count()
        db.execute("MATCH (w:W) DELETE w")
        out["execute write"] = db.execute(write)["rows"]
        db.execute("MATCH (w:W) DELETE w")
        return out

    quiet = roads()
    # A handler that raises nothing, and signals every few milliseconds all
    # along: each one that reaches a wait ends a batch or a chunk early.
    hits = []
    signal.signal(signal.SIGINT, lambda *_: hits.append(1))
    stop = threading.Event()

    def send():
        while not stop.wait(0.003):
            os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        loud = roads()
    finally:
        stop.set()
        sender.join()
    print(json.dumps({"same": loud == quiet, "hits": len(hits) > 0,
                      "rows": len(quiet["stream"]), "written": quiet["written"]}))
""")


@pytest.mark.parametrize("chain", [20, 450])
def test_signals_that_raise_nothing_change_no_answer_on_any_road(chain):
    done = subprocess.run([sys.executable, "-c", QUIET_SIGNALS, str(chain)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    assert json.loads(done.stdout) == {"same": True, "hits": True, "rows": 60, "written": 60}
