"""A writing stream handed from thread to thread, and a write (execute, a
read-write transaction, a schema command, another writing stream, profile)
started while it holds the writer lock.

The stream's actor lets the writer lock go only when a Python thread ends
the stream (the next() after its last row commits, close() or its drop rolls
back), and a thread can do so only through a reference to the stream. So a
write is decided from the stream's holders, on whichever thread it is made:
when nothing but the writing thread's own running code refers to the stream
(its variables, its loops over the stream, what only these hold), the write
could wait only for itself and is refused at once with ZELK_LOCKED, having
changed nothing; when anything else holds it (a queue, a job dictionary or
tuple, a pool's work item, a thread's arguments, a closure another thread
runs, another thread's variables, a reference cycle), the write waits for
that holder's end of the stream, however late the holder comes to it, and
then runs, seeing what the end left. A write beside a stream that another
living thread took up last, which the writing thread's code does not name,
waits without looking further.

The wait goes in slices, and between them the rule is applied again and the
interpreter handles signals: a write whose other holders let the stream go
without ending it, leaving it to the writing thread alone, is refused then
(or runs once the stream is collected and rolled back), and Ctrl-C (SIGINT)
ends any wait with KeyboardInterrupt, having changed nothing.

Each hand-off runs in a child process under a timeout, so that a write that
hangs fails its case instead of the whole run; the child dumps its threads'
stacks before the timeout."""

import _thread
import asyncio
import gc
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import writer_lock_calls
from zelk_python._native import Database, ZelkQueryError

N = 5
STREAM = f"UNWIND range(1, {N}) AS i CREATE (n:S {{i: i}}) RETURN n.i AS i"
SEEN = "MATCH (s:S) WITH count(s) AS c CREATE (:X {seen: c})"
REFUSED = "nothing but this thread's own running code refers to that stream, so no other thread can advance it"
ONLY_THREAD = "no other thread is running Python code, so none can advance that stream"
# How long a consumer holds the stream after telling the writer it started:
# the writer is then already waiting for the writer lock (or refused).
HOLD = 0.2


class Write:
    """One kind of write that needs the writer lock, and the check of its
    effect: the X node records how many S nodes it saw (the stream's rows
    when it ran after a commit, none after a rollback); the index only
    exists."""

    def __init__(self, kind):
        self.kind = kind

    def run(self, db):
        if self.kind == "execute":
            db.execute(SEEN)
        elif self.kind == "transaction":
            db.transaction([{"query": "RETURN 1 AS one"}, {"query": SEEN}])
        elif self.kind == "stream":
            assert len(list(db.stream(SEEN + " RETURN c"))) == 1
        elif self.kind == "schema":
            db.execute("CREATE INDEX s_i FOR (n:S) ON (n.i)")
        elif self.kind == "profile":
            assert db.profile(SEEN)["metrics"]["mutated"] is True
        else:  # pragma: no cover
            raise AssertionError(self.kind)

    def attempt(self, db, why=REFUSED):
        """'ran', or 'refused' (ZELK_LOCKED for the reason `why`, and
        nothing changed)."""
        before = self.effect(db)
        try:
            self.run(db)
        except ZelkQueryError as e:
            assert str(e).startswith("ZELK_LOCKED: "), str(e)
            assert why in str(e), str(e)
            assert self.effect(db) == before
            return "refused"
        return "ran"

    def effect(self, db):
        if self.kind == "schema":
            return [r["name"] for r in db.execute("SHOW INDEXES")["rows"]]
        return [r["seen"] for r in db.execute("MATCH (x:X) RETURN x.seen AS seen")["rows"]]

    def check(self, db, committed):
        """After the stream's end and this write: the stream's S nodes when
        it committed, none when it rolled back, and the write's effect once,
        made after the stream's end."""
        count = db.execute("MATCH (s:S) RETURN count(s) AS c")["rows"][0]["c"]
        assert count == (N if committed else 0)
        assert self.effect(db) == (["s_i"] if self.kind == "schema" else [count])


def refused(write, db, why=REFUSED):
    assert write.attempt(db, why) == "refused"


def in_thread(fn, *args):
    """Runs fn on a new thread to its end; returns its result or raises its
    exception."""
    out = {}

    def body():
        try:
            out["value"] = fn(*args)
        except BaseException as e:  # noqa: BLE001 - re-raised below
            out["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out.get("value")


def open_and_take_a_row(db):
    s = db.stream(STREAM)
    assert next(s) == {"i": 1}
    return s


class Consumer:
    """A thread that gets the stream (or takes it from a queue), takes its
    next row, signals `started`, holds it for a moment, signals `ending`
    and ends it: drains it (commit) or closes it (rollback). `taken` rows
    were taken before."""

    def __init__(self, source, commit, taken=0):
        self.source, self.commit, self.taken = source, commit, taken
        self.started, self.ending = threading.Event(), threading.Event()
        self.rows, self.error = [], None
        self.thread = threading.Thread(target=self.body)
        self.thread.start()
        self.started.wait()

    def body(self):
        try:
            stream = self.source.get() if isinstance(self.source, queue.Queue) else self.source
            self.source = None
            self.rows.append(next(stream)["i"])
            self.started.set()
            time.sleep(HOLD)
            self.ending.set()
            if self.commit:
                self.rows += [r["i"] for r in stream]
            else:
                stream.close()
        except BaseException as e:  # noqa: BLE001 - raised by join()
            self.error = e
            self.started.set()

    def join(self):
        self.thread.join()
        if self.error is not None:
            raise self.error
        if self.commit:
            assert self.rows == list(range(self.taken + 1, N + 1))


def waits_for(consumer, write, db):
    """The write waits for the consumer's end of the stream, then runs."""
    assert write.attempt(db) == "ran"
    assert consumer.ending.is_set()
    consumer.join()
    write.check(db, consumer.commit)


class Writer:
    """A thread that makes the write while this thread holds the stream:
    the write waits until this thread ends the stream (end_with)."""

    def __init__(self, write, db):
        self.write, self.db = write, db
        self.outcome, self.ended = {}, threading.Event()
        self.thread = threading.Thread(target=self.body)
        self.thread.start()

    def body(self):
        self.outcome["write"] = self.write.attempt(self.db)
        self.outcome["after the end"] = self.ended.is_set()

    def end_with(self, end):
        time.sleep(HOLD)  # the write waits by then
        self.ended.set()
        end()
        self.thread.join()
        assert self.outcome == {"write": "ran", "after the end": True}


# ---- the hand-offs, each run for every kind of write ----


def opened_and_advanced_on_one_thread(write):
    db = Database()
    s = db.stream(STREAM)
    refused(write, db)  # the opening thread alone holds it
    assert next(s) == {"i": 1}
    refused(write, db)
    assert [r["i"] for r in s] == [2, 3, 4, 5]
    assert write.attempt(db) == "ran"
    write.check(db, committed=True)
    # Closed unfinished: rolled back, and the write then runs.
    db = Database()
    s = open_and_take_a_row(db)
    refused(write, db)
    s.close()
    assert write.attempt(db) == "ran"
    write.check(db, committed=False)


def opened_on_one_advanced_and_written_on_another(write):
    # Opened on a pool thread, advanced and written on the main thread.
    db = Database()
    with ThreadPoolExecutor(1) as pool:
        s = pool.submit(db.stream, STREAM).result()
        next(s)
        refused(write, db)
        list(s)
    assert write.attempt(db) == "ran"
    write.check(db, committed=True)
    # Opened on the main thread and handed over: advanced and written on
    # another thread, which alone holds it then, and which ends it.
    db = Database()
    handoff = queue.Queue()
    handoff.put(db.stream(STREAM))

    def advance_and_write():
        s = handoff.get()
        next(s)
        refused(write, db)
        s.close()
        assert write.attempt(db) == "ran"

    in_thread(advance_and_write)
    write.check(db, committed=False)
    # Advanced on another thread while the main thread keeps it: that
    # thread's write waits for the main thread's end of the stream.
    db = Database()
    s = db.stream(STREAM)
    assert in_thread(next, s) == {"i": 1}
    Writer(write, db).end_with(s.close)
    write.check(db, committed=False)


def opened_on_one_drained_by_another_while_the_first_writes(write):
    for commit in (True, False):
        db = Database()
        consumer = Consumer(db.stream(STREAM), commit)
        waits_for(consumer, write, db)


def stream_advanced_from_two_threads(write):
    # The main thread takes a row, then a second thread does: the main
    # thread's write waits for the second thread, which closes the stream.
    db = Database()
    s = open_and_take_a_row(db)
    consumer = Consumer(s, commit=False)
    del s
    waits_for(consumer, write, db)
    # Turn about: a thread took a row, but the main thread keeps the stream:
    # the main thread, its only holder, is refused; another thread's write
    # waits for the main thread's end of it.
    db = Database()
    s = open_and_take_a_row(db)
    assert in_thread(next, s) == {"i": 2}
    assert next(s) == {"i": 3}
    refused(write, db)
    rows = []
    Writer(write, db).end_with(lambda: rows.extend(r["i"] for r in s))
    assert rows == [4, 5]
    write.check(db, committed=True)


def stream_advanced_by_a_thread_that_ended(write):
    # The thread that opened it and took a row has ended: the main thread,
    # its only holder now, is refused, until it hands the stream on.
    db = Database()
    s = in_thread(open_and_take_a_row, db)
    refused(write, db)
    consumer = Consumer(s, commit=True, taken=1)
    del s
    waits_for(consumer, write, db)


def stream_dropped_or_collected(write):
    # Dropped or collected by the thread advancing it while another thread
    # waits: rolled back, and the waiting write runs.
    for cycle in (False, True):
        db = Database()
        holder = {"s": open_and_take_a_row(db)}
        if cycle:
            holder["self"] = holder
        ready, dropped = threading.Event(), threading.Event()
        outcome = {}

        def writer():
            ready.set()
            outcome["write"] = write.attempt(db)
            outcome["after the drop"] = dropped.is_set()

        t = threading.Thread(target=writer)
        t.start()
        ready.wait()
        time.sleep(HOLD)
        dropped.set()
        if cycle:
            del holder
            gc.collect()
        else:
            del holder["s"]
        t.join()
        assert outcome == {"write": "ran", "after the drop": True}
        write.check(db, committed=False)


def opening_waited_on_another_thread(write):
    # Another stream holds the lock; an opening made on this thread is
    # waited for on a second thread. This thread's write is refused while it
    # advances the holder, and waits once a third thread took the holder
    # over: for the holder's rollback, and for the opened stream's commit
    # when that stream takes the lock first.
    db = Database()
    holder = db.stream("UNWIND range(1, 2) AS i CREATE (:H) RETURN i")
    next(holder)
    pending = db._stream_open_nowait(STREAM)
    refused(write, db)
    got = {"ending": False}

    def waiter():
        stream = pending.wait()
        got["rows"] = [next(stream)["i"]]
        time.sleep(HOLD)
        got["ending"] = True
        got["rows"] += [r["i"] for r in stream]

    t = threading.Thread(target=waiter)
    t.start()
    consumer = Consumer(holder, commit=False)
    del holder
    assert write.attempt(db) == "ran"
    after_opened = got["ending"]
    assert consumer.ending.is_set()
    consumer.join()
    t.join()
    assert got["rows"] == [1, 2, 3, 4, 5]
    assert db.execute("MATCH (s:S) RETURN count(s) AS c")["rows"] == [{"c": N}]
    assert db.execute("MATCH (h:H) RETURN count(h) AS c")["rows"] == [{"c": 0}]
    assert write.effect(db) == (["s_i"] if write.kind == "schema" else [N if after_opened else 0])


def asyncio_to_thread(write):
    for busy in (False, True):
        for _ in range(2):
            db = Database()
            asyncio.run(to_thread_round(db, write, busy))
            write.check(db, committed=True)


async def to_thread_round(db, write, busy):
    loop = asyncio.get_running_loop()
    release = threading.Event()
    if busy:
        # One of the two workers stays busy: every task runs on the other.
        loop.set_default_executor(ThreadPoolExecutor(2))
        blocker = loop.run_in_executor(None, release.wait)
    try:
        # Opened in one task, advanced and written in another: on one worker
        # (busy), or on two (idle: the tasks run at once).
        handoff, taken = queue.Queue(), threading.Event()

        def open_stream():
            handoff.put(db.stream(STREAM))
            if not busy:
                taken.wait()
            return threading.get_ident()

        def advance_and_write():
            # The task's own variable alone holds it: refused.
            s = handoff.get()
            taken.set()
            assert next(s) == {"i": 1}
            outcome = write.attempt(db)
            return s, outcome, threading.get_ident()

        if busy:
            opener = await asyncio.to_thread(open_stream)
            s, outcome, advancer = await asyncio.to_thread(advance_and_write)
            assert opener == advancer
        else:
            opener, (s, outcome, advancer) = await asyncio.gather(
                asyncio.to_thread(open_stream), asyncio.to_thread(advance_and_write)
            )
            assert opener != advancer
        assert outcome == "refused"
        # Drained in a task while the event loop's own thread writes.
        started, ending = threading.Event(), threading.Event()

        def drain():
            rows = [next(s)["i"]]
            started.set()
            time.sleep(HOLD)
            ending.set()
            return rows + [r["i"] for r in s]

        drained = loop.run_in_executor(None, drain)
        started.wait()
        assert write.attempt(db) == "ran"
        assert ending.is_set()
        assert await drained == [2, 3, 4, 5]
    finally:
        release.set()
    if busy:
        await blocker


def queue_to_a_worker(write):
    # The worker, which alone holds it, takes a row and writes: refused; it
    # drains the stream, and the main thread's write then runs.
    db = Database()
    handoff, results = queue.Queue(), queue.Queue()

    def worker():
        try:
            s = handoff.get()
            next(s)
            results.put(write.attempt(db))
            results.put([r["i"] for r in s])
        except BaseException as e:  # noqa: BLE001 - reported below
            results.put(e)

    t = threading.Thread(target=worker)
    t.start()
    handoff.put(db.stream(STREAM))
    assert results.get() == "refused"
    assert results.get() == [2, 3, 4, 5]
    t.join()
    assert write.attempt(db) == "ran"
    write.check(db, committed=True)
    # The worker drains it while the main thread writes.
    db = Database()
    handoff.put(db.stream(STREAM))
    waits_for(Consumer(handoff, commit=True), write, db)


def every_waiting_call_is_refused_where_the_stream_is_held_alone():
    """Every call that would wait for the writer lock is refused on a thread
    that alone holds the stream, wherever it was opened, an opening's wait
    included; reads go on."""
    db = Database()
    handoff = queue.Queue()
    handoff.put(db.stream(STREAM))

    def take_and_call():
        s = handoff.get()
        next(s)
        for call in writer_lock_calls(db):
            with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: .*" + REFUSED):
                call()
        pending = db._stream_open_nowait("CREATE (:Later)")
        with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: .*" + REFUSED):
            pending.wait()
        assert db.execute("MATCH (n) RETURN count(n) AS c")["rows"] == [{"c": 0}]
        return s, pending

    s, pending = in_thread(take_and_call)
    # Handed back: the stream and the opening are the main thread's alone;
    # the opening's wait waits once the stream is handed on again.
    with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: .*" + REFUSED):
        db.execute("CREATE (:X)")
    consumer = Consumer(s, commit=True, taken=1)
    del s
    later = pending.wait()
    assert consumer.ending.is_set()
    consumer.join()
    assert list(later) == []
    assert db.execute("MATCH (s:S) WITH count(s) AS c CREATE (:X {seen: c}) RETURN c")["rows"] == [{"c": N}]
    assert db.execute("MATCH (n) RETURN count(n) AS c")["rows"] == [{"c": N + 2}]


# ---- the opener hands the stream on and writes at once ----

ROUNDS = 10
# A refusal at once takes well under this, a wait for a consumer over it.
AT_ONCE = 0.3


def refused_at_once(write, db):
    start = time.monotonic()
    assert write.attempt(db) == "refused"
    took = time.monotonic() - start
    assert took < AT_ONCE, took


class Bystander:
    """Another thread running Python code (idle in a wait) for as long as
    the block lasts, so that a refusal comes from the stream's holders, not
    from there being no other thread to take the stream up."""

    def __enter__(self):
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.done.wait)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def handed_on_then_written(write):
    # The opener hands the stream on (through a queue a worker waits on, to
    # a warm pool, to a new thread) and writes at once, before the consumer
    # has taken a row: the write waits for the consumer's commit and runs
    # after it, never refused. Every other round the opener takes a row
    # first and keeps its own reference.
    with ThreadPoolExecutor(1) as pool:
        pool.submit(lambda: None).result()  # warm: its thread waits for work
        for vehicle in ("queue", "pool", "thread"):
            for n in range(ROUNDS):
                db = Database()
                rows, consumers = [], []

                def drain(stream):
                    rows.extend(r["i"] for r in stream)

                s = db.stream(STREAM)
                taken = [next(s)["i"]] if n % 2 else []
                if vehicle == "queue":
                    handoff = queue.Queue()
                    consumers.append(threading.Thread(target=lambda: drain(handoff.get())))
                    consumers[0].start()
                    handoff.put(s)
                elif vehicle == "pool":
                    done = pool.submit(drain, s)
                else:
                    consumers.append(threading.Thread(target=drain, args=(s,)))
                    consumers[0].start()
                if n % 2 == 0:
                    del s
                assert write.attempt(db) == "ran", (vehicle, n)
                if vehicle == "pool":
                    done.result()
                for t in consumers:
                    t.join()
                assert taken + rows == list(range(1, N + 1)), (vehicle, n)
                write.check(db, committed=True)


def held_by_the_writer_alone(write):
    with Bystander():
        refused_where_the_writer_alone_holds_it(write)
    # The same on a thread with a 256 KiB stack.
    threading.stack_size(256 << 10)
    try:
        in_thread(refused_where_the_writer_alone_holds_it, write)
    finally:
        threading.stack_size(0)


def refused_where_the_writer_alone_holds_it(write):
    # Nothing but the writing thread's running code refers to the stream
    # while another thread runs Python code: a variable (after next()), a
    # list, a dictionary or a closure only its variables hold, the loop that
    # iterates it (directly, through enumerate, in a comprehension, in a
    # generator of its own), a name of the module being run. Refused at
    # once, before any wait, and nothing written; the stream goes on.
    db = Database()
    s = open_and_take_a_row(db)
    refused_at_once(write, db)
    assert [r["i"] for r in s] == [2, 3, 4, 5]
    assert write.attempt(db) == "ran"
    write.check(db, committed=True)
    for hold in (lambda s: [s], lambda s: {"id": 1, "rows": s}, lambda s: (lambda: s)):
        db = Database()
        held = hold(open_and_take_a_row(db))
        refused_at_once(write, db)
        del held
        assert write.attempt(db) == "ran"
        write.check(db, committed=False)
    db = Database()
    for row in db.stream(STREAM):
        assert row == {"i": 1}
        refused_at_once(write, db)
        break
    assert write.attempt(db) == "ran"
    write.check(db, committed=False)
    db = Database()
    for n, row in enumerate(db.stream(STREAM)):
        refused_at_once(write, db)
        break
    assert write.attempt(db) == "ran"
    write.check(db, committed=False)
    db = Database()
    assert [refused_at_once(write, db) for row in db.stream(STREAM) if row["i"] == 2] == [None]
    assert write.attempt(db) == "ran"
    write.check(db, committed=True)
    db = Database()
    rows = (row["i"] for row in db.stream(STREAM))
    assert next(rows) == 1
    refused_at_once(write, db)
    rows.close()
    assert write.attempt(db) == "ran"
    write.check(db, committed=False)
    db = Database()
    held_in_a_cell(write, db)
    assert write.attempt(db) == "ran"
    write.check(db, committed=False)
    db = Database()
    module = {"db": db, "STREAM": STREAM, "write": write, "refused_at_once": refused_at_once}
    exec("kept = db.stream(STREAM)\nnext(kept)\nrefused_at_once(write, db)\nkept.close()", module)
    assert write.attempt(db) == "ran"
    write.check(db, committed=False)


def held_in_a_cell(write, db):
    # The stream's variable is kept in a cell, for the functions below that
    # capture it: none made yet, one that only the writer's variables hold,
    # one made and gone again.
    s = open_and_take_a_row(db)
    refused_at_once(write, db)
    keep = [lambda: s]
    refused_at_once(write, db)
    del keep
    assert [i for i in range(1) if s] == [0]
    refused_at_once(write, db)
    s.close()


def handed_on_to_no_one_or_late(write):
    # Held where only the writer's own code reaches it (a queue nobody else
    # knows, a list of its own): refused at once, and nothing changed; the
    # stream is whole. In a pool's queue behind a busy task: the write waits
    # for the pool's worker to take it up, however long the task runs, and
    # runs once the worker has drained it.
    with Bystander():
        db = Database()
        handoff = queue.Queue()
        handoff.put(open_and_take_a_row(db))
        refused_at_once(write, db)
        box = [handoff.get()]
        refused_at_once(write, db)
        release = threading.Event()
        with ThreadPoolExecutor(1) as pool:
            pool.submit(release.wait)
            done = pool.submit(lambda stream: [r["i"] for r in stream], box.pop())
            threading.Timer(4 * HOLD, release.set).start()
            assert write.attempt(db) == "ran"
            assert release.is_set()
            assert done.result() == [2, 3, 4, 5]
        write.check(db, committed=True)


# ---- the other holder's end, and Ctrl-C, while a write waits ----


class Holder:
    """A thread that opens a writing stream, takes its first row and idles
    until released; then it ends the stream as `how` says and ends itself:
    'commit' drains it, 'close' closes it, 'drop' leaves it to go with the
    thread's frame, 'cycle' leaves it in a reference cycle for the
    collector, 'keep' leaves it in `kept` (it outlives the thread)."""

    def __init__(self, db, how):
        self.how, self.kept, self.rows, self.error = how, None, [], None
        self.ready, self.released = threading.Event(), threading.Event()
        self.thread = threading.Thread(target=self.body, args=(db,))
        self.thread.start()
        self.ready.wait()

    def body(self, db):
        try:
            s = db.stream(STREAM)
            self.rows.append(next(s)["i"])
            if self.how == "keep":
                self.kept = s
            elif self.how == "cycle":
                box = [s]
                box.append(box)
            self.ready.set()
            self.released.wait()
            if self.how == "commit":
                self.rows += [r["i"] for r in s]
            elif self.how == "close":
                s.close()
        except BaseException as e:  # noqa: BLE001 - raised by join()
            self.error = e
            self.ready.set()

    def release_later(self):
        threading.Timer(HOLD, self.released.set).start()

    def join(self):
        self.released.set()
        self.thread.join()
        if self.error is not None:
            raise self.error
        assert self.rows == (list(range(1, N + 1)) if self.how == "commit" else [1])


def interrupted(call, *args, after=HOLD):
    """Runs call(*args) on this (the main) thread while a SIGINT reaches
    the process `after` seconds in: the call ends with KeyboardInterrupt,
    after the signal was sent. Answers the seconds from the signal to the
    exception."""
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(after, send)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        call(*args)
    took = time.monotonic() - sent[0]
    timer.join()
    return took


def holder_ends_while_a_write_waits(write):
    # The stream outlives the thread that held it: once that thread has
    # ended, nothing but the writing thread's own code (through the Holder
    # object) refers to the stream, and the waiting write is refused then. A
    # thread that takes the stream up afterwards ends it, and the write
    # runs.
    db = Database()
    holder = Holder(db, "keep")
    holder.release_later()
    refused(write, db)
    assert holder.released.is_set()
    holder.join()
    consumer = Consumer(holder.kept, commit=True, taken=1)
    holder.kept = None
    waits_for(consumer, write, db)
    # Left in a reference cycle nothing else refers to, which only the
    # collector can free: with no other thread left, none can advance it,
    # and the write is refused once the holder has ended; beside another
    # thread the write waits until a collection rolls the stream back, and
    # then runs. (No collection may run before.)
    gc.disable()
    try:
        db = Database()
        holder = Holder(db, "cycle")
        holder.release_later()
        refused(write, db, ONLY_THREAD)
        holder.join()
        gc.collect()
        assert write.attempt(db) == "ran"
        write.check(db, committed=False)
        db = Database()
        with Bystander():
            holder = Holder(db, "cycle")
            holder.released.set()
            holder.join()
            collecting = threading.Event()

            def collect():
                collecting.set()
                gc.collect()

            collector = threading.Timer(HOLD, collect)
            collector.start()
            assert write.attempt(db) == "ran"
            assert collecting.is_set()
            collector.join()
    finally:
        gc.enable()
    write.check(db, committed=False)
    # The stream goes with the thread's frame: rolled back, and the waiting
    # write runs after it.
    db = Database()
    holder = Holder(db, "drop")
    holder.release_later()
    assert write.attempt(db) == "ran"
    assert holder.released.is_set()
    holder.join()
    write.check(db, committed=False)


def sigint_while_a_write_waits(write):
    # The thread holding the stream lives but idles: the write waits until a
    # SIGINT ends the wait with KeyboardInterrupt, having changed nothing.
    # Once the stream has ended, the write runs.
    for how in ("commit", "close"):
        db = Database()
        holder = Holder(db, how)
        before = write.effect(db)
        interrupted(write.run, db)
        assert write.effect(db) == before
        holder.join()
        assert write.attempt(db) == "ran"
        write.check(db, committed=how == "commit")


def sigint_on_the_event_loop(write):
    # Opened in a worker of the loop's pool, which keeps it and idles, and
    # written on the loop's own thread: the write waits until a SIGINT ends
    # it. (A loop of its own: asyncio.run would take the first SIGINT to
    # cancel its main task.) Released, the worker takes the rows and
    # commits, and the write runs. Held by the loop's thread alone, the
    # stream has the write refused at once.
    db = Database()
    loop = asyncio.new_event_loop()
    try:
        opened, release = queue.Queue(), threading.Event()

        def open_and_hold():
            s = db.stream(STREAM)
            opened.put(None)
            release.wait()
            return [r["i"] for r in s]

        drained = loop.run_in_executor(None, open_and_hold)
        opened.get()
        before = write.effect(db)

        async def write_on_the_loop():
            return write.attempt(db)

        interrupted(loop.run_until_complete, write_on_the_loop())
        assert write.effect(db) == before
        release.set()
        assert loop.run_until_complete(drained) == list(range(1, N + 1))
        assert loop.run_until_complete(write_on_the_loop()) == "ran"
        write.check(db, committed=True)
        db = Database()
        s = loop.run_until_complete(asyncio.to_thread(db.stream, STREAM))
        assert loop.run_until_complete(write_on_the_loop()) == "refused"
        assert [r["i"] for r in s] == list(range(1, N + 1))
        assert loop.run_until_complete(write_on_the_loop()) == "ran"
        write.check(db, committed=True)
    finally:
        loop.run_until_complete(loop.shutdown_default_executor())
        loop.close()


def sigint_while_only_the_value_stack_holds_it(write):
    # Held on the writing thread's value stack alone (an operand of the
    # expression under way), which no frame shows, while another thread
    # runs Python code: counted as another holder, the write waits, and a
    # SIGINT ends the wait, having changed nothing. With no other thread
    # running Python code, none could take the stream up: refused at once.
    db = Database()
    with Bystander():
        s = open_and_take_a_row(db)
        before = write.effect(db)
        held = (s, interrupted(write.run, db))
        assert write.effect(db) == before
        del held
        s.close()
    assert threading.active_count() == 1
    s = open_and_take_a_row(db)
    held = (s, write.attempt(db, ONLY_THREAD))
    assert held[1] == "refused"
    del held
    s.close()
    assert write.attempt(db) == "ran"
    write.check(db, committed=False)


def every_waiting_call_is_refused_once_the_other_holder_ends():
    """Every call that waits for the writer lock, an opening's wait
    included, is refused once the thread that held the stream has ended,
    leaving it to the waiting thread alone; a refused opening stays
    pending."""
    db = Database()
    for call in writer_lock_calls(db):
        holder = Holder(db, "keep")
        holder.release_later()
        with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: .*" + REFUSED):
            call()
        assert holder.released.is_set()
        holder.join()
        holder.kept.close()
    holder = Holder(db, "keep")
    pending = db._stream_open_nowait("CREATE (:Later)")
    holder.release_later()
    with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: .*" + REFUSED):
        pending.wait()
    holder.join()
    holder.kept.close()
    assert list(pending.wait()) == []
    assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Later"]}]
    assert db.execute("SHOW INDEXES")["rows"] == []


# When Ctrl-C comes to a waiting call, and how soon it must end the call.
SIGINT_AT, SIGINT_WITHIN = 0.5, 0.3


def every_waiting_call_ends_on_sigint():
    """Every call that waits for the writer lock, an opening's wait
    included, ends on SIGINT, soon, and changes nothing (whatever the main
    thread's stack: on a small one the wait runs on a helper thread, and
    the signal is still handled on the main thread between its slices); an
    interrupted opening stays pending and opens once the stream has ended."""
    db = Database()
    db.execute("CREATE (:Kept)")
    empty = Database().save_snapshot(format="bytes")
    # (A snapshot of an empty database: loaded, it would drop the Kept node.)
    calls = writer_lock_calls(db) + [lambda: db.load_snapshot(empty, format="bytes")]

    def state():
        count = "MATCH (n) RETURN labels(n)[0] AS l, count(n) AS c ORDER BY l"
        return db.execute(count)["rows"], [r["name"] for r in db.execute("SHOW INDEXES")["rows"]]

    before = state()
    for call in calls:
        holder = Holder(db, "close")
        took = interrupted(call, after=SIGINT_AT)
        assert took < SIGINT_WITHIN, took
        assert state() == before
        holder.join()
    holder = Holder(db, "commit")
    pending = db._stream_open_nowait("CREATE (:Later)")
    took = interrupted(pending.wait, after=SIGINT_AT)
    assert took < SIGINT_WITHIN, took
    assert state() == before
    holder.join()
    assert list(pending.wait()) == []
    count = "MATCH (n) RETURN labels(n)[0] AS l, count(n) AS c ORDER BY l"
    assert db.execute(count)["rows"] == [{"l": "Kept", "c": 1}, {"l": "Later", "c": 1}, {"l": "S", "c": N}]
    assert db.execute("SHOW INDEXES")["rows"] == []


# ---- a consumer that comes late ----
#
# The opener hands a stream of 20 rows on in one of the everyday ways and
# writes at once, while the consumer does other work for `late` seconds
# before it takes its first row: the write waits for the consumer's commit,
# however late, and both land.

LATE_STREAM = "UNWIND range(1, 20) AS i CREATE (n:S {i: i}) RETURN n.i AS i"
LATE_ROWS = list(range(1, 21))
LATENESS = {"0.1 s": 0.1, "1.5 s": 1.5}
LATE_ROUNDS = 3


def job_dict_on_a_queue(db, late, rows):
    jobs = queue.Queue()

    def worker():
        time.sleep(late)
        job = jobs.get()
        rows.extend(r["i"] for r in job["rows"])

    t = threading.Thread(target=worker)
    t.start()
    jobs.put({"id": 1, "rows": db.stream(LATE_STREAM)})
    return t.join


def thread_arguments(db, late, rows):
    def worker(stream):
        junk = [[i] for i in range(50_000)]
        del junk
        gc.collect()
        time.sleep(late)
        rows.extend(r["i"] for r in stream)

    t = threading.Thread(target=worker, args=(db.stream(LATE_STREAM),))
    t.start()
    gc.collect()
    return t.join


def taken_off_a_queue_into_a_local(db, late, rows):
    handoff, took = queue.Queue(), threading.Event()

    def worker():
        stream = handoff.get()
        took.set()
        time.sleep(late)
        rows.extend(r["i"] for r in stream)

    t = threading.Thread(target=worker)
    t.start()
    handoff.put(db.stream(LATE_STREAM))
    took.wait()
    return t.join


def pool_submit_after_a_collection(db, late, rows):
    pool = ThreadPoolExecutor(1)

    def drain(stream):
        time.sleep(late)
        rows.extend(r["i"] for r in stream)

    gc.collect()
    done = pool.submit(drain, db.stream(LATE_STREAM))
    gc.collect()

    def finish():
        done.result()
        pool.shutdown()

    return finish


def closure_on_a_thread(db, late, rows):
    s = db.stream(LATE_STREAM)

    def worker():
        time.sleep(late)
        rows.extend(r["i"] for r in s)

    t = threading.Thread(target=worker)
    t.start()
    return t.join


def closure_in_a_pool(db, late, rows):
    s = db.stream(LATE_STREAM)
    pool = ThreadPoolExecutor(1)
    done = pool.submit(lambda: (time.sleep(late), rows.extend(r["i"] for r in s)))

    def finish():
        done.result()
        pool.shutdown()

    return finish


def lambda_on_an_unkept_thread(db, late, rows):
    # The stream's variable is kept in a cell that a lambda another thread
    # runs holds too; nothing of the writer's code reaches that lambda.
    s = db.stream(LATE_STREAM)
    done = threading.Event()

    def drain(stream):
        time.sleep(late)
        rows.extend(r["i"] for r in stream)
        done.set()

    threading.Thread(target=lambda: drain(s)).start()
    return done.wait


def started_by_the_thread_module(db, late, rows):
    # A thread of the low-level module, which may not yet run when the
    # write is made: a thread like any other.
    done = threading.Event()

    def drain(stream):
        time.sleep(late)
        rows.extend(r["i"] for r in stream)
        done.set()

    _thread.start_new_thread(drain, (db.stream(LATE_STREAM),))
    return done.wait


def late_consumer(form, write, late):
    db = Database()
    rows = []
    start = time.monotonic()
    finish = form(db, late, rows)
    outcome = write.attempt(db)
    waited = time.monotonic() - start
    finish()
    assert (outcome, rows) == ("ran", LATE_ROWS), form.__name__
    assert waited >= late, (form.__name__, waited)
    assert db.execute("MATCH (s:S) RETURN count(s) AS c")["rows"] == [{"c": 20}]
    assert write.effect(db) == (["s_i"] if write.kind == "schema" else [20])


LATE_FORMS = {
    f.__name__: f
    for f in (
        job_dict_on_a_queue,
        thread_arguments,
        taken_off_a_queue_into_a_local,
        pool_submit_after_a_collection,
        closure_on_a_thread,
        closure_in_a_pool,
        lambda_on_an_unkept_thread,
        started_by_the_thread_module,
    )
}


def late_main(form, late):
    """Rounds of one form, each with another kind of write; the last one on
    a thread with a 256 KiB stack."""
    f = LATE_FORMS[form]
    first = list(LATE_FORMS).index(form)
    for r in range(LATE_ROUNDS):
        write = Write(KINDS[(first + r) % len(KINDS)])
        if r < LATE_ROUNDS - 1:
            late_consumer(f, write, late)
            continue
        threading.stack_size(256 << 10)
        try:
            in_thread(late_consumer, f, write, late)
        finally:
            threading.stack_size(0)


CASES = {
    f.__name__: f
    for f in (
        opened_and_advanced_on_one_thread,
        opened_on_one_advanced_and_written_on_another,
        opened_on_one_drained_by_another_while_the_first_writes,
        stream_advanced_from_two_threads,
        stream_advanced_by_a_thread_that_ended,
        stream_dropped_or_collected,
        opening_waited_on_another_thread,
        asyncio_to_thread,
        queue_to_a_worker,
        holder_ends_while_a_write_waits,
        handed_on_then_written,
        held_by_the_writer_alone,
        handed_on_to_no_one_or_late,
    )
}
SIGINT_CASES = {
    f.__name__: f
    for f in (sigint_while_a_write_waits, sigint_on_the_event_loop, sigint_while_only_the_value_stack_holds_it)
}
KINDS = ("execute", "transaction", "schema", "stream", "profile")
TIMEOUT = 90


ONCE = {
    f.__name__: f
    for f in (
        every_waiting_call_is_refused_where_the_stream_is_held_alone,
        every_waiting_call_is_refused_once_the_other_holder_ends,
    )
}
SIGINT_ONCE = {"every_waiting_call_ends_on_sigint": every_waiting_call_ends_on_sigint}


def child_main(case):
    import faulthandler

    faulthandler.dump_traceback_later(TIMEOUT - 15, exit=True)
    if case.startswith("late:"):
        _, form, late = case.split(":")
        late_main(form, LATENESS[late])
        print("once ok", flush=True)
        return
    once = ONCE | SIGINT_ONCE
    if case in once:
        once[case]()
        print("once ok", flush=True)
        return
    for kind in KINDS:
        (CASES | SIGINT_CASES)[case](Write(kind))
        print(kind, "ok", flush=True)


@pytest.mark.parametrize("case", list(CASES) + list(ONCE))
def test_a_write_beside_a_handed_off_stream_runs_after_it_or_is_refused_at_once(case):
    run_child(case)


@pytest.mark.parametrize("case", list(SIGINT_CASES))
def test_sigint_ends_a_write_waiting_beside_a_stream_and_changes_nothing(case):
    run_child(case)


@pytest.mark.parametrize("late", list(LATENESS))
@pytest.mark.parametrize("form", list(LATE_FORMS))
def test_a_write_waits_for_a_consumer_however_late_it_comes_to_the_stream(form, late):
    run_child(f"late:{form}:{late}")


# The issue's own program: a module-level queue a worker function reads by
# name, a job dictionary, and a worker busy before its first row; then a
# top-level self-wait beside a thread running the script's own code.
SCRIPT = """
import queue, sys, threading, time
from zelk_python._native import Database, ZelkQueryError
late = float(sys.argv[1])
for round in range(3):
    db = Database(); jobs = queue.Queue()
    def worker():
        time.sleep(late)
        job = jobs.get()
        for row in job["rows"]: pass
    start = time.monotonic()
    t = threading.Thread(target=worker); t.start()
    jobs.put({"id": 1, "rows": db.stream("UNWIND range(1, 20) AS i CREATE (n:S {i: i}) RETURN n.i AS i")})
    db.execute("CREATE (:X)")
    assert time.monotonic() - start >= late
    t.join()
    assert db.execute("MATCH (s:S) RETURN count(s) AS c")["rows"] == [{"c": 20}]
    assert db.execute("MATCH (x:X) RETURN count(x) AS c")["rows"] == [{"c": 1}]
stop = threading.Event()
def heartbeat():
    while not stop.wait(0.005):
        pass
threading.Thread(target=heartbeat).start()
s = db.stream("UNWIND range(1, 20) AS i CREATE (n:T {i: i}) RETURN n.i AS i")
next(s)
start = time.monotonic()
try:
    db.execute("CREATE (:Y)")
except ZelkQueryError as e:
    print(e)
assert time.monotonic() - start < 0.3
stop.set()
assert db.execute("MATCH (n) WHERE n:T OR n:Y RETURN count(n) AS c")["rows"] == [{"c": 0}]
"""


@pytest.mark.parametrize("late", list(LATENESS))
def test_the_module_level_hand_off_waits_and_the_top_level_self_wait_is_refused(late):
    done = subprocess.run(
        [sys.executable, "-c", SCRIPT, str(LATENESS[late])], capture_output=True, text=True, timeout=TIMEOUT
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout == (
        "ZELK_LOCKED: this writing statement would wait forever for the writer lock, held by the writing "
        'stream of "UNWIND range(1, 20) AS i CREATE (n:T {i: i}) RETURN n.i AS i": '
        + REFUSED
        + "; exhaust or close the stream first, or hand it to another thread\n"
    )


# A global of the script named like an attribute another thread's code
# reads (`f.result()`): that thread does not load the global, so the
# script's own stream is refused at once. A thread whose code loads the
# global (running already, or started and not yet in its target) makes the
# write wait for it.
NAMES_SCRIPT = """
import threading, time
from concurrent.futures import ThreadPoolExecutor
from zelk_python._native import Database, ZelkQueryError
STREAM = "UNWIND range(1, 3) AS i CREATE (:S {i: i}) RETURN i"
pool = ThreadPoolExecutor(2)
for round in range(20):
    db = Database()
    jobs = [pool.submit(time.sleep, 0.001) for _ in range(3)]
    go = threading.Event()
    def collect():
        go.wait()
        for f in jobs:
            f.result()
    watcher = threading.Thread(target=collect)
    watcher.start()
    result = db.stream(STREAM)
    next(result)
    try:
        db.execute("CREATE (:X)")
        print("ran")
    except ZelkQueryError as e:
        assert "nothing but this thread's own running code refers to that stream" in str(e), str(e)
    go.set()
    watcher.join()
    def drain():
        time.sleep(0.01)
        for row in result:
            pass
    entered = threading.Event()
    def drain_when_told():
        entered.set()
        drain()
    for target in (drain_when_told, drain):
        t = threading.Thread(target=target)
        t.start()
        if target is drain_when_told:
            entered.wait()
        db.execute("CREATE (:Y)")
        t.join()
        if target is drain_when_told:
            result = db.stream(STREAM)
            next(result)
    assert db.execute("MATCH (n) RETURN labels(n)[0] AS l, count(n) AS c ORDER BY l")["rows"] == [
        {"l": "S", "c": 6}, {"l": "Y", "c": 2}]
pool.shutdown()
print("done")
"""


def test_a_global_named_as_another_threads_attribute_is_refused_and_one_it_loads_waits():
    done = subprocess.run([sys.executable, "-c", NAMES_SCRIPT], capture_output=True, text=True, timeout=TIMEOUT)
    assert (done.returncode, done.stdout) == (0, "done\n"), done.stdout + done.stderr


# Five streams handed to a pool beside a million objects the program
# holds, each followed by a write: each write waits for the pool's commit,
# and the decision costs nothing the heap's size would show, so a thread
# ticking every millisecond never stops for long. (The longest pause of the
# best of three runs: a search that walked the heap with the interpreter
# lock held paused it for half a second and more.)
POOL_SCRIPT = """
import threading, time
from concurrent.futures import ThreadPoolExecutor
from zelk_python._native import Database
held = [[i] for i in range(10 ** 6)]
def drain(stream):
    return [row["i"] for row in stream]
best = None
for run in range(3):
    db = Database()
    stop, pauses = threading.Event(), []
    def tick():
        last = time.monotonic()
        while not stop.wait(0.001):
            now = time.monotonic()
            pauses.append(now - last)
            last = now
    ticker = threading.Thread(target=tick)
    ticker.start()
    with ThreadPoolExecutor(2) as pool:
        for n in range(5):
            done = pool.submit(drain, db.stream("UNWIND range(1, 5) AS i CREATE (:S {i: i}) RETURN i"))
            db.execute("CREATE (:X)")
            assert done.result() == [1, 2, 3, 4, 5]
    stop.set()
    ticker.join()
    counts = db.execute("MATCH (n) RETURN labels(n)[0] AS l, count(n) AS c ORDER BY l")["rows"]
    assert counts == [{"l": "S", "c": 25}, {"l": "X", "c": 5}], counts
    best = max(pauses) if best is None else min(best, max(pauses))
print(best < 0.05, round(best, 4))
"""


def test_pool_hand_offs_beside_a_million_objects_commit_and_never_pause_other_threads():
    done = subprocess.run([sys.executable, "-c", POOL_SCRIPT], capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.split()[0] == "True", done.stdout


# The main thread's stack: the process's stack limit, which sets it. Below
# 2 MiB of room, statements run their engine work on a helper thread.
MAIN_STACKS = {"default": None, "1 MiB": 1 << 20, "2 MiB": 2 << 20}


@pytest.mark.parametrize("stack", list(MAIN_STACKS))
def test_sigint_ends_every_waiting_call_whatever_the_main_stack(stack):
    run_child("every_waiting_call_ends_on_sigint", MAIN_STACKS[stack])


def run_child(case, stack=None):
    here = os.path.dirname(os.path.abspath(__file__))
    script = f"import sys; sys.path.insert(0, {here!r}); import test_stream_handoffs as t; t.child_main({case!r})"

    def limit_stack():
        if stack is not None:
            import resource

            resource.setrlimit(resource.RLIMIT_STACK, (stack, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    try:
        done = subprocess.run(
            [sys.executable, "-c", script], capture_output=True, text=True, timeout=TIMEOUT, preexec_fn=limit_stack
        )
    except subprocess.TimeoutExpired as e:  # pragma: no cover - a hang
        pytest.fail(f"{case} hung: {e.stdout}\n{e.stderr}")
    assert done.returncode == 0, done.stdout + done.stderr
    kinds = ["once"] if case in ONCE or case in SIGINT_ONCE or case.startswith("late:") else KINDS
    assert done.stdout.split() == [w for kind in kinds for w in (kind, "ok")]


# ---- the interpreter's exit while writes wait ----

EXIT_CHILD = f"""
import random, threading, time
from zelk_python._native import Database

db = Database()
ready = threading.Event()

def hold():
    s = db.stream({STREAM!r})
    next(s)
    ready.set()
    threading.Event().wait()

threading.Thread(target=hold, daemon=True).start()
ready.wait()
calls = [
    lambda: db.execute("CREATE (:X)"),
    lambda: db.transaction([{{"query": "CREATE (:X)"}}]),
    lambda: db.stream("CREATE (:X)"),
    lambda: db._stream_open_nowait("CREATE (:X)").wait(),
    db.clear,
]
for i in range(50):
    threading.Thread(target=calls[i % len(calls)], daemon=True).start()
time.sleep(random.uniform(0.05, 0.2))
"""


def test_the_interpreter_exits_cleanly_while_daemon_threads_wait_for_the_writer_lock():
    # A stream held by an idle daemon thread keeps the writer lock to the
    # end; many daemon threads wait for it in slices, each taking the
    # interpreter lock between two. One that asks for it once the
    # interpreter finalizes is parked, not unwound through the engine's
    # frames (which aborted the process).
    failures = []
    for _ in range(2):
        children = [
            subprocess.Popen([sys.executable, "-c", EXIT_CHILD], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            for _ in range(4)
        ]
        for child in children:
            out, _ = child.communicate(timeout=TIMEOUT)
            if child.returncode != 0:
                failures.append((child.returncode, out.decode(errors="replace")[-400:]))
    assert failures == []
