import signal

import pytest

from zelk_python import _native

# A runner started in the background by a shell without job control starts
# with Ctrl-C ignored, and the child processes the Ctrl-C tests start would
# inherit that and never see their own SIGINT. Handled here, it is handled
# in the children too (exec resets a handled signal to its default).
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture
def db():
    database = _native.Database()
    yield database
    database.close()


def writer_lock_calls(db):
    """Calls that take the database's writer lock (and so wait for a
    writing stream that holds it), each made anew when called."""
    return [
        lambda: db.execute("CREATE (:X)"),
        lambda: db.execute("CREATE INDEX i FOR (n:S) ON (n.i)"),
        lambda: db.profile("CREATE (:X)"),
        lambda: db.transaction([{"query": "RETURN 1"}]),
        lambda: db.stream("CREATE (:X)"),
        lambda: db.clear(),
        lambda: db.load_snapshot(db.save_snapshot(format="bytes"), format="bytes"),
    ]


def one(db, query, params=None):
    """The single value of a one-row, one-column result."""
    result = db.execute(query, params)
    assert len(result["rows"]) == 1, result
    (value,) = result["rows"][0].values()
    return value


def roads(db, query, params=None):
    """The result of a reading query on execute, stream and a transaction,
    which must agree; then the result."""
    executed = db.execute(query, params)
    stream = db.stream(query, params)
    streamed = {"columns": stream.columns(), "rows": list(stream)}
    (in_transaction,) = db.transaction([{"query": query, "params": params}])
    assert streamed == executed, query
    assert in_transaction == executed, query
    return executed


def rows_on(db, road, query, params=None):
    """The rows of a statement run on one road: "execute", "stream" or
    "transaction"."""
    if road == "execute":
        return db.execute(query, params)["rows"]
    if road == "stream":
        return list(db.stream(query, params))
    (result,) = db.transaction([{"query": query, "params": params}])
    return result["rows"]


def road_errors(db, query, params=None, plans=False):
    """The error texts of a refused query on execute, stream and a
    transaction (and explain and profile when `plans`), in that order; the
    node and relationship counts are unchanged after them."""
    from zelk_python import ZelkQueryError

    before = (db.node_count, db.relationship_count)
    runs = [
        lambda: db.execute(query, params),
        lambda: list(db.stream(query, params)),
        lambda: db.transaction([{"query": query, "params": params}]),
    ]
    if plans:
        runs += [lambda: db.explain(query, params), lambda: db.profile(query, params)]
    texts = []
    for run in runs:
        with pytest.raises(ZelkQueryError) as err:
            run()
        texts.append(str(err.value))
    assert (db.node_count, db.relationship_count) == before, query
    return texts


def on_small_stack(work, stack_bytes=256 * 1024):
    """Runs `work()` on a thread whose native stack holds `stack_bytes`, as a
    host's threads may; answers what it returned, or raises what it raised."""
    import threading

    out = {}

    def run():
        try:
            out["value"] = work()
        except BaseException as error:  # handed to the caller's thread
            out["error"] = error

    previous = threading.stack_size(stack_bytes)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    if "error" in out:
        raise out["error"]
    return out["value"]
