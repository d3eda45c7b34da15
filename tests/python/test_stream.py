import gc
import os
import sys
import threading
import warnings

import pytest

from conftest import writer_lock_calls

from zelk_python._native import (
    Database,
    InvalidParamsError,
    OpeningStream,
    QueryStream,
    ZelkQueryError,
)


def test_a_reading_stream_yields_its_rows_then_stops(db):
    stream = db.stream("UNWIND [1, 2] AS x RETURN x")
    assert isinstance(stream, QueryStream)
    first, second = stream.columns(), stream.columns()
    assert first == second == ["x"] and first is not second
    assert iter(stream) is stream
    assert list(stream) == [{"x": 1}, {"x": 2}]
    with pytest.raises(StopIteration):
        next(stream)
    with pytest.raises(ZelkQueryError) as err:
        stream.columns()
    assert str(err.value) == "query stream is closed"
    stream.close()  # closing an ended stream does nothing


def test_a_reading_stream_keeps_the_version_it_opened_on(db):
    db.execute("UNWIND [1, 2, 3] AS v CREATE (:N {v: v})")
    stream = db.stream("MATCH (n:N) RETURN n.v AS v ORDER BY v")
    assert next(stream) == {"v": 1}
    db.execute("MATCH (n:N) DETACH DELETE n")
    assert list(stream) == [{"v": 2}, {"v": 3}]


def test_rows_are_dicts_of_converted_values(db):
    rows = list(db.stream("CREATE (a:P {name: 'x'})-[r:R {w: 1}]->(b:Q) RETURN a, r, [1, 'two'] AS l"))
    assert len(rows) == 1
    row = rows[0]
    assert list(row) == ["a", "r", "l"]
    assert row["a"]["kind"] == "node" and row["a"]["properties"] == {"name": "x"}
    assert row["r"]["kind"] == "relationship" and row["r"]["type"] == "R"
    assert row["l"] == [1, "two"]


def test_a_writing_stream_commits_only_when_fully_consumed(db):
    query = "UNWIND range(1, 3) AS i CREATE (n:N {i: i}) RETURN n.i AS i"
    stream = db.stream(query)
    assert [next(stream), next(stream), next(stream)] == [{"i": 1}, {"i": 2}, {"i": 3}]
    stream.close()
    assert db.node_count == 0
    stream = db.stream(query)
    assert list(stream) == [{"i": 1}, {"i": 2}, {"i": 3}]
    assert db.node_count == 3


def test_a_writing_stream_without_rows_commits_on_stop_iteration(db):
    stream = db.stream("CREATE (:A)")
    assert stream.columns() == []
    del stream
    gc.collect()
    assert db.node_count == 0
    stream = db.stream("CREATE (:A)")
    with pytest.raises(StopIteration):
        next(stream)
    assert db.node_count == 1


def test_unsupported_statements(db):
    # SHOW streams the rows execute answers (see test_show_pipeline_statements).
    for method in (db.stream, db._stream_open_nowait):
        stream = method("SHOW INDEXES YIELD name")
        assert (stream.columns(), list(stream)) == (["name"], [])
    cases = {
        "CREATE INDEX i FOR (n:A) ON (n.v)": "schema commands are dispatched outside the analyzer",
        "CALL db.index.vector.queryNodes('i', 1, [1.0])": "Standalone CALL is not yet supported by the analyzer",
    }
    for query, text in cases.items():
        for method in (db.stream, db._stream_open_nowait):
            with pytest.raises(ZelkQueryError) as err:
                method(query)
            assert str(err.value) == "ZELK_SEMANTIC: unsupported feature: " + text


@pytest.mark.parametrize("query", ["RETURN $x AS x", "CREATE (:A {v: $x})"])
def test_a_missing_parameter_fails_the_opening(db, query):
    with pytest.raises(ZelkQueryError) as err:
        db.stream(query)
    assert str(err.value) == "ZELK_INVALID_PARAMS: expected parameter: $x"
    db.execute("CREATE (:Free)")  # no writer lock is left held
    assert list(db.stream(query, {"x": 1})) == ([{"x": 1}] if query.startswith("RETURN") else [])


def test_parameter_conversion_errors(db):
    with pytest.raises(InvalidParamsError):
        db.stream("RETURN $x", {"x": {"kind": "date", "value": 1}})
    with pytest.raises(TypeError):
        db.stream("RETURN $x", {"x": object()})
    with pytest.raises(TypeError):
        db.stream(1)


def test_a_failure_while_pulling_comes_after_the_rows_before_it(db):
    stream = db.stream(
        "UNWIND range(1, 300) AS i RETURN i UNION ALL UNWIND [0] AS z CREATE (:V {v: 1 / z}) RETURN z AS i"
    )
    rows = []
    with pytest.raises(ZelkQueryError) as err:
        for row in stream:
            rows.append(row["i"])
    assert str(err.value) == "ZELK_VALIDATION: integer division by zero"
    assert rows == list(range(1, 301))
    with pytest.raises(StopIteration):
        next(stream)
    assert db.node_count == 0
    # A streaming write that fails on its first row opens, and fails next().
    stream = db.stream("UNWIND [1, 0] AS x CREATE (:D {v: 1 / x})")
    with pytest.raises(ZelkQueryError, match="integer division by zero"):
        next(stream)
    assert db.node_count == 0
    db.execute("CREATE (:Free)")


def test_delete_means_the_same_through_a_stream(db):
    setup = "CREATE (a:A)-[:R]->(:B), (a)-[:S]->(:C)"
    for run in (lambda q: db.execute(q), lambda q: list(db.stream(q))):
        db.execute("MATCH (n) DETACH DELETE n")
        db.execute(setup)
        run("MATCH (a:A)-[r]->(b) DELETE a, r")
        assert (db.node_count, db.relationship_count) == (2, 0)
        run("MATCH (a), (b) DELETE a")
        assert db.node_count == 0


def test_open_nowait_while_another_writer_holds_the_lock(db):
    holder = db.stream("CREATE (:First)")
    pending = db._stream_open_nowait("CREATE (:Second) RETURN 1 AS one")
    assert isinstance(pending, OpeningStream)
    holder.close()
    stream = pending.wait()
    assert isinstance(stream, QueryStream)
    with pytest.raises(ZelkQueryError) as err:
        pending.wait()
    assert str(err.value) == "query stream is closed"
    assert list(stream) == [{"one": 1}]
    assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Second"]}]
    # Without contention the stream may come back at once (or after its
    # brief spin as an opening); reads always come back at once.
    third = db._stream_open_nowait("CREATE (:Third)")
    if isinstance(third, OpeningStream):
        third = third.wait()
    assert list(third) == [] and db.node_count == 2
    assert list(db._stream_open_nowait("RETURN 1 AS x")) == [{"x": 1}]


def test_a_dropped_opening_rolls_back_once_it_opens(db):
    holder = db.stream("CREATE (:First)")
    pending = db._stream_open_nowait("CREATE (:Dropped)")
    assert isinstance(pending, OpeningStream)
    del pending
    gc.collect()
    list(holder)
    db.execute("CREATE (:After)")  # waits for the dropped opening's rollback
    assert sorted(r["l"][0] for r in db.execute("MATCH (n) RETURN labels(n) AS l")["rows"]) == ["After", "First"]


def test_a_blocked_writer_proceeds_when_the_stream_closes(db):
    stream = db.stream("UNWIND range(1, 3) AS i CREATE (:S {i: i}) RETURN i")
    next(stream)
    started = threading.Event()
    done = []

    def writer():
        started.set()
        db.execute("CREATE (:W)")
        done.append(db.node_count)

    thread = threading.Thread(target=writer)
    thread.start()
    started.wait()
    stream.close()
    thread.join()
    assert done == [1]


def test_streams_outlive_the_closed_database():
    db = Database()
    db.execute("UNWIND range(1, 3) AS i CREATE (:N {i: i})")
    reading = db.stream("MATCH (n:N) RETURN n.i AS i ORDER BY i")
    writing = db.stream("MATCH (n:N) SET n.j = n.i RETURN n.i AS i")
    db.close()
    assert [r["i"] for r in writing] == [1, 2, 3]
    assert [r["i"] for r in reading] == [1, 2, 3]
    with pytest.raises(ZelkQueryError, match="database is closed"):
        db.stream("RETURN 1")


def test_own_writing_stream_refuses_calls_that_would_wait_for_it(db):
    stream = db.stream("UNWIND range(1, 2) AS i CREATE (:S {i: i}) RETURN i")
    next(stream)
    for call in writer_lock_calls(db):
        with pytest.raises(ZelkQueryError) as err:
            call()
        assert str(err.value).startswith("ZELK_LOCKED: ")
        assert str(err.value).endswith(
            ' the writing stream of "UNWIND range(1, 2) AS i CREATE (:S {i: i}) RETURN i": nothing but this '
            "thread's own running code refers to that stream, so no other thread can advance it; exhaust or "
            "close the stream first, or hand it to another thread"
        )
    # Reads go on, and a pending opening is refused only at its wait.
    assert db.execute("MATCH (n) RETURN count(n) AS c")["rows"] == [{"c": 0}]
    assert db.transaction([{"query": "RETURN 1 AS x"}], mode="ro") == [{"columns": ["x"], "rows": [{"x": 1}]}]
    assert list(db.stream("RETURN 2 AS y")) == [{"y": 2}]
    assert db.profile("RETURN 3 AS z")["metrics"]["total_rows"] == 1
    pending = db._stream_open_nowait("CREATE (:Later)")
    assert isinstance(pending, OpeningStream)
    with pytest.raises(ZelkQueryError, match="ZELK_LOCKED"):
        pending.wait()
    # Another database is not affected.
    other = Database()
    other.execute("CREATE (:Y)")
    other.close()
    # Once the stream has committed, everything proceeds.
    assert list(stream) == [{"i": 2}]
    later = pending.wait()
    assert list(later) == []
    db.execute("CREATE (:X)")
    assert db.node_count == 4


def test_the_refusal_names_the_stream_by_the_start_of_its_text(db):
    """Which stream, why the call cannot wait, and what to do: the text on
    one line, cut after 60 characters (never inside one), the call named."""
    query = "UNWIND range(1, 2) AS i\n   CREATE (:S {i: i, name: 'ÄÖÜ-äöü-ß-long-enough-to-be-cut'})\n RETURN i"
    stream = db.stream(query)
    next(stream)
    shown = "UNWIND range(1, 2) AS i CREATE (:S {i: i, name: 'ÄÖÜ-äöü-ß-l..."
    for call, what, holds in (
        (lambda: db.execute("CREATE (:X)"), "this writing statement would", "held by"),
        (lambda: db.clear(), "clear() would", "held by"),
        (lambda: db.transaction([{"query": "CREATE (:X)"}]), "a read-write transaction would", "held by"),
        (lambda: db._stream_open_nowait("CREATE (:X)").wait(), "waiting for this writing stream would", "held by"),
    ):
        with pytest.raises(ZelkQueryError) as err:
            call()
        assert str(err.value).startswith(
            f'ZELK_LOCKED: {what} wait forever for the writer lock, {holds} the writing stream of "{shown}": '
        ), str(err.value)
    assert list(stream) == [{"i": 2}]


def test_the_refusal_for_an_opening_held_alone_says_it_still_opens(db):
    """Another thread's stream holds the writer lock; this thread's opening
    waits for it, and nothing but this thread refers to the opening: a write
    here could wait forever, since that stream would take the lock."""
    opened, done = threading.Event(), threading.Event()

    def hold():
        s = db.stream("UNWIND range(1, 2) AS i CREATE (:H {i: i}) RETURN i")
        next(s)
        opened.set()
        done.wait()
        s.close()

    holder = threading.Thread(target=hold)
    holder.start()
    opened.wait()
    pending = db._stream_open_nowait("CREATE (:Later)")
    assert isinstance(pending, OpeningStream)
    with pytest.raises(ZelkQueryError) as err:
        db.execute("CREATE (:X)")
    assert str(err.value) == (
        "ZELK_LOCKED: this writing statement could wait forever for the writer lock, which the writing "
        'stream of "CREATE (:Later)" is waiting to take: nothing but this thread\'s own running code refers '
        "to that stream, so no other thread can advance it once it opens; wait for it and exhaust or close "
        "it first, or hand it to another thread"
    )
    done.set()
    holder.join()
    assert list(pending.wait()) == []
    db.execute("CREATE (:X)")
    assert db.execute("MATCH (n) RETURN labels(n)[0] AS l ORDER BY l")["rows"] == [{"l": "Later"}, {"l": "X"}]


def test_a_refusal_keeps_no_stream_alive_and_changes_no_variable(db):
    """Deciding a refusal reads the running functions' variables: after it
    they are as they were, a stream dropped then is rolled back at once (a
    write on another thread runs), and a trace function that makes the
    write leaves the traced call's arguments whole."""
    stream = db.stream("UNWIND range(1, 2) AS i CREATE (:S {i: i}) RETURN i")
    kept = [1, 2]
    next(stream)
    with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: "):
        db.execute("CREATE (:X)")
    assert kept == [1, 2]
    del stream
    other = threading.Thread(target=db.execute, args=("CREATE (:Y)",))
    other.start()
    other.join(timeout=10)
    assert not other.is_alive()
    assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Y"]}]

    stream = db.stream("UNWIND range(1, 2) AS i CREATE (:S {i: i}) RETURN i")
    next(stream)
    refusals = []

    def tracer(frame, event, arg):
        if event == "call" and frame.f_code.co_name == "traced":
            with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: ") as err:
                db.execute("CREATE (:X)")
            refusals.append(err.value)

    def traced(a, b):
        return a + b

    sys.settrace(tracer)
    try:
        assert traced(1, 2) == 3
    finally:
        sys.settrace(None)
    assert len(refusals) == 1
    assert list(stream) == [{"i": 2}]


def test_own_writing_stream_lets_cached_key_reads_run_and_refuses_key_writes(db):
    """Reads from a key whose plans are cached take their short road while
    this thread's writing stream holds the writer lock; a statement of the
    same shape that writes is refused as before."""
    db.execute("CREATE INDEX FOR (p:P) ON (p.id)")
    db.execute("UNWIND range(0, 3) AS i CREATE (:P {id: i})-[:KNOWS]->(:P {id: 10 + i})")
    hop = "MATCH (:P {id: $id})-[:KNOWS]->(b:P) RETURN count(b) AS c"
    look = "MATCH (p:P {id: $id}) RETURN p.id AS id"
    write = "MATCH (p:P {id: $id}) SET p.seen = true RETURN p.id AS id"
    for query in (hop, look, write):
        db.execute(query, {"id": 0})
    stream = db.stream("UNWIND range(1, 2) AS i CREATE (:S {i: i}) RETURN i")
    next(stream)
    for _ in range(2):
        assert db.execute(hop, {"id": 1})["rows"] == [{"c": 1}]
        assert db.execute(look, {"id": 2})["rows"] == [{"id": 2}]
        with pytest.raises(ZelkQueryError, match="^ZELK_LOCKED: "):
            db.execute(write, {"id": 1})
    assert list(stream) == [{"i": 2}]
    assert db.execute(write, {"id": 1})["rows"] == [{"id": 1}]
    assert db.execute("MATCH (p:P {seen: true}) RETURN count(p) AS c")["rows"] == [{"c": 2}]


def test_a_failed_checkpoint_after_a_stream_commit_warns(tmp_path):
    wal, snaps = str(tmp_path / "wal"), str(tmp_path / "snaps")
    db = Database.open_wal(wal, {"snapshot_dir": snaps, "snapshot_every_commits": 1})
    os.rename(snaps, snaps + ".kept")
    open(snaps, "w").close()
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert list(db.stream("CREATE (:A)")) == []
        assert [w.category for w in caught] == [RuntimeWarning]
        assert db.node_count == 1
    finally:
        db.close()
        os.remove(snaps)
        os.rename(snaps + ".kept", snaps)
    del db
    gc.collect()
    db = Database.open_wal(wal, {"snapshot_dir": snaps, "snapshot_every_commits": 1})
    assert db.node_count == 1


def test_stream_classes_cannot_be_instantiated():
    with pytest.raises(TypeError):
        QueryStream()
    with pytest.raises(TypeError):
        OpeningStream()
    assert Database.stream.__text_signature__ == "($self, query, params=None)"
    assert QueryStream.close.__doc__.startswith("Close the stream.")
    assert OpeningStream.wait.__doc__ == "Wait (GIL released) until the stream is open and return it."
