"""A long list of plain rows passed to execute() is kept past the call and
dropped later, while a later statement runs or after a short while, by a
thread of the module: the caller's objects stay as they are, a list whose
freeing could run Python code is dropped when the call returns, and
answers, errors, forks and interpreter exit are those of a module that
drops every list at once."""

import copy
import gc
import os
import subprocess
import sys
import textwrap
import threading
import time
import weakref
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import one
from zelk_python import _native

LOAD = "UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, age: r.age, city: r.city})"
LONG = 20_000


def people(n, offset=0):
    return [{"id": offset + i, "name": f"n{offset + i}", "age": 18 + i % 70, "city": f"c{i % 50}",
             "score": i / 7, "ok": i % 2 == 0, "none": None} for i in range(n)]


@pytest.fixture(autouse=True)
def no_automatic_collections():
    """A full collection drops kept lists: the counts these tests read must
    not depend on when the interpreter runs one of its own."""
    was = gc.isenabled()
    gc.disable()
    yield
    if was:
        gc.enable()


def stored_ids(db):
    return [r["id"] for r in db.execute("MATCH (p:P) RETURN p.id AS id ORDER BY id")["rows"]]


def eventually(condition):
    """Waits (with a generous deadline, for a loaded machine) until
    `condition()` holds; its last answer."""
    deadline = time.monotonic() + 60
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


def later_bulk_call(db):
    db.execute(LOAD, {"rows": people(LONG, 10_000_000)})


def full_collection(db):
    gc.collect()


def no_call(db):
    pass


# What drops a kept list: a later bulk call (at its end at the latest) and a
# full collection do at once; without either, the thread does a little later.
@pytest.mark.parametrize("then,at_once", [(later_bulk_call, True), (full_collection, True), (no_call, False)])
def test_a_plain_list_is_kept_then_dropped_unchanged(db, then, at_once):
    rows = people(LONG)
    before = copy.deepcopy(rows)
    base = sys.getrefcount(rows)
    assert db.execute(LOAD, {"rows": rows}) == {"columns": [], "rows": []}
    assert sys.getrefcount(rows) == base + 1
    then(db)
    if at_once:
        assert sys.getrefcount(rows) == base
    assert eventually(lambda: sys.getrefcount(rows) == base)
    assert rows == before
    assert stored_ids(db)[:LONG] == list(range(LONG))


def test_a_list_shorter_than_a_bulk_one_is_never_kept(db):
    rows = people(5000)
    base = sys.getrefcount(rows)
    db.execute(LOAD, {"rows": rows})
    assert sys.getrefcount(rows) == base


class Dict(dict):
    def __del__(self):
        FREED.append(threading.get_ident())


class Int(int):
    def __del__(self):
        FREED.append(threading.get_ident())


class Str(str):
    def __del__(self):
        FREED.append(threading.get_ident())


class Float(float):
    def __del__(self):
        FREED.append(threading.get_ident())


FREED = []


def with_row(at, row):
    """A list of plain rows but for row `at`, made anew by `row()`."""
    def make():
        rows = people(LONG)
        rows[at] = row()
        return rows
    return make


# Lists whose freeing would run Python code, or holding values other than
# scalars: dropped when the call returns, their finalizers run at `del`.
NOT_PLAIN = [
    ("dict subclass rows", lambda: [Dict(r) for r in people(LONG)], LONG),
    ("int subclass last", with_row(-1, lambda: {"id": Int(-5), "name": "x"}), 1),
    ("str subclass first", with_row(0, lambda: {"id": -5, "name": Str("x")}), 1),
    ("float subclass in the middle", with_row(LONG // 2, lambda: {"id": -5, "score": Float(0.5)}), 1),
    ("a nested list value", with_row(3, lambda: {"id": -5, "tags": [1, 2]}), 0),
    ("a nested map value", with_row(3, lambda: {"id": -5, "m": {"a": 1}}), 0),
]


# A statement long enough for the releasing thread to check the rows while
# it runs, and one too short for that (the calling thread checks them).
@pytest.mark.parametrize("query", ["UNWIND $rows AS r CREATE (:Q {id: r.id})", "RETURN size($rows) AS n"])
@pytest.mark.parametrize("make,finalizers", [c[1:] for c in NOT_PLAIN], ids=[c[0] for c in NOT_PLAIN])
def test_a_list_whose_freeing_may_run_code_is_dropped_at_once(db, make, finalizers, query):
    rows = make()
    base = sys.getrefcount(rows)
    db.execute(query, {"rows": rows})
    assert sys.getrefcount(rows) == base
    FREED.clear()
    del rows
    assert FREED == [threading.get_ident()] * finalizers


class WeakDict(dict):
    pass


def test_rows_weakly_referenced_go_when_the_caller_drops_them(db):
    rows = [WeakDict(r) for r in people(LONG)]
    gone = []
    refs = [weakref.ref(rows[i], lambda _: gone.append(threading.get_ident())) for i in (0, LONG // 2, -1)]
    db.execute(LOAD, {"rows": rows})
    del rows
    assert [r() for r in refs] == [None] * 3
    assert gone == [threading.get_ident()] * 3


@pytest.mark.parametrize("at", [0, LONG // 2, LONG - 1, "appended"])
def test_a_list_changed_after_its_call_is_freed_by_a_calling_thread(db, at):
    rows = people(LONG)
    db.execute(LOAD, {"rows": rows})
    if at == "appended":
        rows.append(Int(7))
    else:
        rows[at]["later"] = Int(7)
    FREED.clear()
    del rows
    assert FREED == []
    # The releasing thread finds the changed row and leaves the list; a
    # calling thread drops it, at the latest at the end of its next bulk call.
    later_bulk_call(db)
    assert FREED == [threading.get_ident()]


FAILING = [
    ("in the engine", "UNWIND $rows AS r CREATE (:P {v: 10 / r.d})",
     lambda: [{"d": 1}] * (LONG - 1) + [{"d": 0}], 1),
    ("in the conversion", LOAD, lambda: people(LONG - 1) + [{"id": 1 << 70}], 0),
]


@pytest.mark.parametrize("query,make,kept", [c[1:] for c in FAILING], ids=[c[0] for c in FAILING])
def test_a_failing_call_drops_its_list_in_the_end(db, query, make, kept):
    rows = make()
    base = sys.getrefcount(rows)
    with pytest.raises(Exception) as info:
        db.execute(query, {"rows": rows})
    assert isinstance(info.value, (_native.ZelkError, _native.InvalidParamsError))
    del info
    assert sys.getrefcount(rows) == base + kept
    later_bulk_call(db)
    assert sys.getrefcount(rows) == base
    assert db.node_count == LONG


def test_threads_loading_at_once_each_keep_their_lists_whole(db):
    db.execute("CREATE INDEX pid FOR (p:P) ON (p.id)")
    kept = []

    def load(t):
        for b in range(3):
            rows = people(LONG, (t * 3 + b) * LONG)
            kept.append((rows, copy.deepcopy(rows)))
            db.execute(LOAD, {"rows": rows})

    # Raises here what a thread raised.
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(load, range(4)))
    later_bulk_call(db)
    for rows, before in kept:
        # The tuple, the loop variable's cell and the argument of getrefcount.
        assert eventually(lambda: sys.getrefcount(rows) == 3)
        assert rows == before
    assert stored_ids(db) == list(range(12 * LONG)) + list(range(10_000_000, 10_000_000 + LONG))


def run_script(body):
    script = textwrap.dedent("""
        import os, sys, threading
        from zelk_python import _native
        LOAD = "UNWIND $rows AS r CREATE (:P {id: r.id})"
        def rows(n, lo=0):
            return [{"id": lo + i} for i in range(n)]
        class Loud(int):
            def __del__(self):
                print("freed on the main thread" if threading.current_thread() is threading.main_thread()
                      else "freed on another thread", flush=True)
        db = _native.Database()
    """) + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)


EXITS = [
    ("a kept list", """
        kept = rows(30_000)
        db.execute(LOAD, {"rows": kept})
        db.execute(LOAD, {"rows": rows(30_000, 30_000)})
        print(db.node_count)
     """, "60000\n"),
    ("a kept list changed after its call", """
        kept = rows(30_000)
        db.execute(LOAD, {"rows": kept})
        kept.append(Loud(1))
        del kept
        print(db.node_count, flush=True)
     """, "30000\nfreed on the main thread\n"),
    ("the database closed", """
        db.execute(LOAD, {"rows": rows(30_000)})
        db.close()
        print("closed")
     """, "closed\n"),
    ("a list kept by another thread's call", """
        t = threading.Thread(target=lambda: db.execute(LOAD, {"rows": rows(30_000)}))
        t.start()
        t.join()
        print(db.node_count, flush=True)
        sys.exit(0)
     """, "30000\n"),
]


@pytest.mark.parametrize("body,out", [e[1:] for e in EXITS], ids=[e[0] for e in EXITS])
def test_interpreter_exit_with_lists_kept(body, out):
    done = run_script(body)
    assert (done.returncode, done.stdout, done.stderr) == (0, out, "")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_loads_and_exits_with_a_list_the_parent_kept():
    done = run_script("""
        kept = rows(30_000)
        db.execute(LOAD, {"rows": kept})
        base = sys.getrefcount(kept) - 1
        pid = os.fork()
        if pid == 0:
            own = rows(30_000, 30_000)
            own_base = sys.getrefcount(own)
            db.execute(LOAD, {"rows": own})
            # The child keeps no list, and dropped the one it inherited.
            print("child", db.node_count, sys.getrefcount(own) - own_base, sys.getrefcount(kept) - base,
                  flush=True)
            more = rows(30_000, 60_000)
            db.execute(LOAD, {"rows": more})
            sys.exit(0)
        _, status = os.waitpid(pid, 0)
        print("parent", os.waitstatus_to_exitcode(status), db.node_count, flush=True)
        db.execute(LOAD, {"rows": rows(30_000, 30_000)})
        print("parent", db.node_count, sys.getrefcount(kept) - base, flush=True)
    """)
    assert (done.returncode, done.stdout, done.stderr) == (
        0, "child 60000 0 0\nparent 0 30000\nparent 60000 0\n", "")


# The rows of a list as the conversion reads them: onto tapes (one key
# layout), one by one on its general road (a "kind" key that tags nothing,
# more key layouts than it learns), or a mix.
def kind_rows(n):
    return [{"kind": "person", "id": i, "name": f"n{i}"} for i in range(n)]


def many_layouts(n):
    return [{"id": i, f"k{i % 12}": i / 2, "on": i % 3 == 0, "none": None} for i in range(n)]


ROADS = [("tapes", people), ("kind key", kind_rows), ("many layouts", many_layouts)]
ROAD_LOAD = "UNWIND $rows AS r CREATE (:Q {id: r.id})"


@pytest.mark.parametrize("make", [r[1] for r in ROADS], ids=[r[0] for r in ROADS])
def test_plain_rows_read_on_any_road_are_kept_then_dropped_unchanged(db, make):
    rows = make(LONG)
    before = copy.deepcopy(rows)
    base = sys.getrefcount(rows)
    db.execute(ROAD_LOAD, {"rows": rows})
    assert sys.getrefcount(rows) == base + 1
    later_bulk_call(db)
    assert sys.getrefcount(rows) == base
    assert rows == before
    assert one(db, "MATCH (q:Q) RETURN count(q) AS n") == LONG


# One row that is not plain, at the start, in the middle or at the end of a
# list whose other rows take each road: the list is dropped when the call
# returns, and the finalizers run when the caller lets go of it.
BAD_ROWS = [
    ("int subclass value", lambda r: {**r, "id": Int(-1)}, 1),
    ("dict subclass row", lambda r: Dict({**r, "id": -1}), 1),
    ("str subclass key", lambda r: {(Str(k) if k == "id" else k): v for k, v in r.items()}, 1),
    ("nested list value", lambda r: {**r, "id": [-1]}, 0),
]


# The changed row keeps its keys in their order: on the tapes road it is
# read as its neighbours are, as far as it can be.
@pytest.mark.parametrize("at", [0, LONG // 2, LONG - 1])
@pytest.mark.parametrize("bad,finalizers", [b[1:] for b in BAD_ROWS], ids=[b[0] for b in BAD_ROWS])
@pytest.mark.parametrize("make", [r[1] for r in ROADS], ids=[r[0] for r in ROADS])
def test_a_row_that_is_not_plain_on_any_road_drops_its_list_at_once(db, make, bad, finalizers, at):
    rows = make(LONG)
    rows[at] = bad(rows[at])
    base = sys.getrefcount(rows)
    db.execute(ROAD_LOAD, {"rows": rows})
    assert sys.getrefcount(rows) == base
    assert one(db, "MATCH (q:Q) RETURN count(q) AS n") == LONG
    FREED.clear()
    del rows
    assert FREED == [threading.get_ident()] * finalizers


@pytest.mark.parametrize("make", [r[1] for r in ROADS], ids=[r[0] for r in ROADS])
def test_a_row_with_a_key_that_is_not_a_str_fails_and_keeps_nothing(db, make):
    rows = make(LONG)
    rows[LONG // 2] = {"id": 1, 2: "x"}
    base = sys.getrefcount(rows)
    with pytest.raises(TypeError, match="map keys must be str"):
        db.execute(ROAD_LOAD, {"rows": rows})
    assert sys.getrefcount(rows) == base
    assert db.node_count == 0


HELD = []


class Late:
    """A point coordinate whose reading changes the first row of the list
    held in HELD, already read as a plain one by then."""

    def __float__(self):
        HELD[0][0]["late"] = Int(7)
        return 1.0


class QueryText(str):
    """A query text whose freeing changes a row of the list held in HELD."""

    def __del__(self):
        HELD[0][5]["late"] = Int(7)


def hook_in_another_parameter(db, rows):
    HELD.append(rows)
    return db.execute("RETURN size($rows) AS n, $p.x AS x",
                      {"rows": rows, "p": {"kind": "point", "x": Late(), "y": 0.0}})


def freed_query_text(db, rows):
    HELD.append(rows)
    text = QueryText("RETURN 1 AS one")
    db.execute(text)
    # The database's memo of its last text now holds the only reference:
    # the next call lets go of it after its parameters are converted.
    del text
    return db.execute(LOAD, {"rows": rows})


# Python code that runs inside the call after the list's rows were read
# and changes one of them: the list is dropped when the call returns, as
# one passed that way.
@pytest.mark.parametrize("call", [hook_in_another_parameter, freed_query_text])
def test_a_row_changed_by_code_run_within_the_call_drops_its_list_at_once(db, call):
    later_bulk_call(db)
    rows = people(LONG)
    base = sys.getrefcount(rows)
    call(db, rows)
    HELD.clear()
    assert sys.getrefcount(rows) == base
    assert rows[0 if call is hook_in_another_parameter else 5]["late"] == 7
    FREED.clear()
    del rows
    assert FREED == [threading.get_ident()]
