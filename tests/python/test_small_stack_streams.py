"""Streams on threads whose stack cannot hold a pull.

There a reading stream's rows are pulled on a helper thread with room for
them, many in one hop: the rows, their order, where a failure comes and what
it says, and the version read are those of a thread with room. A writing
stream's rows come from its own stream thread whatever the caller's stack:
it commits when its rows are exhausted and rolls back when closed early."""

import pytest

from conftest import on_small_stack
from zelk_python._native import Database, ZelkQueryError

# Enough rows for the hops to reach their largest batch several times.
ROWS = 5000
STACKS = {"default": None, "256 KiB": 256 * 1024, "1 MiB": 1024 * 1024}


def on_stack(stack, work):
    return work() if stack is None else on_small_stack(work, stack)


@pytest.fixture(scope="module")
def db():
    db = Database()
    db.execute("UNWIND range(1, $n) AS i CREATE (:P {id: i})", {"n": ROWS})
    yield db
    db.close()


def pulled(stream, limit=None):
    """The rows of `stream` up to `limit`, and the failure that ended it
    (its text), if one did."""
    rows = []
    try:
        for row in stream:
            rows.append(row)
            if limit is not None and len(rows) == limit:
                break
    except ZelkQueryError as error:
        return rows, str(error)
    return rows, None


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
def test_a_reading_stream_gives_every_row_in_order(db, stack):
    query = "MATCH (p:P) RETURN p.id AS id ORDER BY id"
    expected = db.execute(query)["rows"]

    def read():
        stream = db.stream(query)
        rows, failure = pulled(stream)
        with pytest.raises(StopIteration):
            next(stream)
        with pytest.raises(ZelkQueryError, match="^query stream is closed$"):
            stream.columns()
        return rows, failure

    assert on_stack(stack, read) == (expected, None)


@pytest.mark.parametrize("at", [1, 17, 300, 1500])
@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
def test_a_failure_comes_after_the_rows_before_it_and_ends_the_stream(db, stack, at):
    # The row that fails is never pulled past: its rows come first, then its
    # error, then the stream's end.
    query = f"UNWIND range(1, {ROWS}) AS i RETURN 10 / (i - {at}) AS x"

    def read():
        stream = db.stream(query)
        rows, failure = pulled(stream)
        with pytest.raises(StopIteration):
            next(stream)
        return rows, failure

    rows, failure = on_stack(stack, read)
    assert rows == db.execute(f"UNWIND range(1, {at - 1}) AS i RETURN 10 / (i - {at}) AS x")["rows"]
    assert len(rows) == at - 1
    assert failure == "ZELK_VALIDATION: integer division by zero"


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
def test_streams_pulled_in_turn_and_closed_early_keep_their_own_rows_and_version(db, stack):
    # Two streams taken from in turn, one of them read across a write it
    # does not see; closed early, a stream is done.
    def read():
        first = db.stream("MATCH (p:P) RETURN p.id AS id ORDER BY id")
        second = db.stream("MATCH (p:P) RETURN count(p) AS c")
        head = [next(first)["id"] for _ in range(40)]
        db.execute("CREATE (:P {id: 0})")
        try:
            count = next(second)["c"]
            rest = [row["id"] for row in first]
        finally:
            db.execute("MATCH (p:P {id: 0}) DELETE p")
        closing = db.stream("MATCH (p:P) RETURN p.id AS id")
        taken = [next(closing) for _ in range(20)]
        closing.close()
        with pytest.raises(StopIteration):
            next(closing)
        return head + rest, count, len(taken)

    ids, count, taken = on_stack(stack, read)
    assert ids == list(range(1, ROWS + 1))
    assert count == ROWS
    assert taken == 20


@pytest.mark.parametrize("stack", list(STACKS.values()), ids=list(STACKS))
def test_a_writing_stream_commits_when_exhausted_and_rolls_back_when_closed_early(stack):
    def write():
        db = Database()
        done = [row["i"] for row in db.stream("UNWIND range(1, 700) AS i CREATE (:W {i: i}) RETURN i")]
        closed = db.stream("UNWIND range(1, 700) AS i CREATE (:V {i: i}) RETURN i")
        head = [next(closed)["i"] for _ in range(300)]
        closed.close()
        # (A statement that returns rows runs whole at its opening.)
        with pytest.raises(ZelkQueryError) as failed:
            db.stream("UNWIND range(1, 700) AS i CREATE (:U {i: i}) RETURN 10 / (i - 400) AS x")
        counts = db.execute("MATCH (n) RETURN labels(n)[0] AS l, count(n) AS c ORDER BY l")["rows"]
        return done, head, str(failed.value), counts

    assert on_stack(stack, write) == (
        list(range(1, 701)),
        list(range(1, 301)),
        "ZELK_VALIDATION: integer division by zero",
        [{"l": "W", "c": 700}],
    )
