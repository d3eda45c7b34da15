"""Long lists of dict rows (tens of thousands, as bulk loads pass them) are
read on the calling thread and their maps built by other threads, a run of
rows at a time. Whatever the road, a long list converts value for value as
short lists do, the first bad value in list order raises the error it raises
alone, nothing is stored when conversion fails, and Python code run by a
value's hook meets a list whose earlier rows are fully converted."""

import gc
import os

import pytest

from zelk_python._native import Database

LONG = 40_000  # many runs of rows past the length at which maps are built off the calling thread

# Rows around the first run edges (row 0 is read on the general road first),
# the middle and the end.
EDGES = [1, 2, 1024, 1025, 1026, 2048, 2049, 2050, LONG // 2, LONG - 2, LONG - 1]


def typed(value):
    """The value with every scalar tagged by its type, so True never equals 1."""
    if isinstance(value, dict):
        return {k: typed(v) for k, v in value.items()}
    if isinstance(value, list):
        return [typed(v) for v in value]
    return (type(value).__name__, value)


def varied_row(i):
    """A row of the layout id/name/score/tag whose values change kind with i."""
    names = ["", "Zoë 東京 😀", "a\x00b", "x" * 40, f"p{i}", "fifteen-chars!!", "sixteen-chars!!!"]
    scores = [i * 0.25, None, True, False, -(2**63), 2**63 - 1, float("-inf")]
    return {"id": i, "name": names[i % 7], "score": scores[(i // 7) % 7], "tag": f"t{i % 13}"}


def rows_back(db, rows):
    return [r["r"] for r in db.execute("UNWIND $rows AS r RETURN r", {"rows": rows})["rows"]]


def test_a_long_list_converts_as_short_lists(db):
    rows = [varied_row(i) for i in range(LONG)]
    back = rows_back(db, rows)
    assert typed(back) == typed(rows)
    # The same rows in short lists, and a row alone.
    for lo in (0, 1020, LONG - 10):
        assert typed(rows_back(db, rows[lo:lo + 10])) == typed(back[lo:lo + 10])
    assert typed(db.execute("RETURN $v AS v", {"v": rows[5]})["rows"][0]["v"]) == typed(rows[5])


class Number(int):
    pass


class Text(str):
    pass


class Row(dict):
    pass


# Rows off the layout of their neighbours, and what each reads back as.
ODD_ROWS = [
    ("other keys", {"x": 1}, {"x": 1}),
    ("keys in another order", {"tag": "t", "id": -1, "name": "n", "score": 1.5},
     {"id": -1, "name": "n", "score": 1.5, "tag": "t"}),
    ("a nested list", {"id": -1, "name": ["a", [None]], "score": 0.5, "tag": "t"},
     {"id": -1, "name": ["a", [None]], "score": 0.5, "tag": "t"}),
    ("a nested map", {"id": -1, "name": {"k": 1}, "score": 0.5, "tag": "t"},
     {"id": -1, "name": {"k": 1}, "score": 0.5, "tag": "t"}),
    ("an int subclass", {"id": Number(-1), "name": "n", "score": 0.5, "tag": "t"},
     {"id": -1, "name": "n", "score": 0.5, "tag": "t"}),
    ("a str subclass", {"id": -1, "name": Text("n"), "score": 0.5, "tag": "t"},
     {"id": -1, "name": "n", "score": 0.5, "tag": "t"}),
    ("a dict subclass", Row(id=-1, name="n", score=0.5, tag="t"), {"id": -1, "name": "n", "score": 0.5, "tag": "t"}),
    ("a tagged date", {"kind": "date", "iso": "2024-02-29"}, {"kind": "date", "iso": "2024-02-29"}),
    ("not a dict", 7, 7),
]


@pytest.mark.parametrize("what,odd,back", ODD_ROWS, ids=[o[0] for o in ODD_ROWS])
def test_rows_off_the_layout_at_run_edges(db, what, odd, back):
    rows = [varied_row(i) for i in range(LONG)]
    expected = [dict(r) for r in rows]
    for at in EDGES:
        rows[at] = odd
        expected[at] = back
    assert typed(rows_back(db, rows)) == typed(expected)


class Odd:
    pass


# Bad values: what each raises alone.
BAD = [
    ("int past 64 bits", 2**64),
    ("int below 64 bits", -(2**63) - 1),
    ("lone surrogate", "a\ud800"),
    ("unsupported type", Odd()),
    ("non-str key", {1: "a"}),
]


def error_of(db, query, params):
    with pytest.raises(Exception) as info:
        db.execute(query, params)
    return type(info.value), str(info.value)


@pytest.mark.parametrize("at", EDGES)
def test_the_first_bad_value_at_run_edges_wins_and_nothing_is_stored(db, at):
    db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    query = "UNWIND $rows AS r CREATE (:P {id: r.id, v: r.name})"
    rows = [varied_row(i) for i in range(LONG)]
    for (_, first), (_, second) in zip(BAD, BAD[1:] + BAD[:1]):
        alone = error_of(db, "RETURN $v", {"v": first})
        good = rows[at], rows[min(at + 1, LONG - 1)]
        rows[at] = {**good[0], "name": first}
        if at + 1 < LONG:
            rows[at + 1] = {**good[1], "score": second}
        assert error_of(db, query, {"rows": rows}) == alone
        assert db.node_count == 0
        rows[at], rows[min(at + 1, LONG - 1)] = good
    # The same list, made good, loads whole.
    db.execute(query, {"rows": rows})
    assert db.node_count == LONG


class Dropper:
    """A point coordinate whose conversion drops every row before its own,
    then fills the freed memory with other texts of the same sizes."""

    def __init__(self, rows, upto):
        self.rows, self.upto, self.collector_on = rows, upto, None

    def __float__(self):
        self.collector_on = gc.isenabled()
        del self.rows[: self.upto]
        self.junk = [f"junk-{i:06d}" for i in range(4 * self.upto)]
        return 1.5


@pytest.mark.parametrize("collector_on", [True, False])
@pytest.mark.parametrize("hook_at", [1026, 2050, 30_001])
def test_a_hook_that_drops_converted_rows(db, hook_at, collector_on):
    rows = [{"id": i, "name": f"name-{i:06d}"} for i in range(LONG)]
    dropper = Dropper(rows, hook_at)
    rows[hook_at] = {"id": hook_at, "name": {"kind": "point", "x": dropper, "y": 0}}
    was_on = gc.isenabled()
    (gc.enable if collector_on else gc.disable)()
    try:
        got = db.execute("UNWIND $rows AS r RETURN r.id AS id, r.name AS name", {"rows": rows})["rows"]
        assert gc.isenabled() == collector_on
    finally:
        (gc.enable if was_on else gc.disable)()
    # The hook sees the collector as the caller left it.
    assert dropper.collector_on == collector_on
    # Rows up to the hook's were read before it ran; the list then holds
    # LONG - hook_at rows, of which those past index hook_at are read on.
    assert [g["id"] for g in got] == list(range(hook_at + 1)) + list(range(2 * hook_at + 1, LONG))
    assert all(g["name"] == f"name-{g['id']:06d}" for g in got if g["id"] != hook_at)
    assert got[hook_at]["name"]["x"] == 1.5


def test_a_forked_child_converts_a_long_list_alike(db):
    rows = [varied_row(i) for i in range(LONG)]
    expected = typed(rows_back(db, rows))
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            child = Database()
            code = 0 if typed(rows_back(child, rows)) == expected else 2
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def nested_rows(depth, at):
    """A long list of rows whose row `at` holds, as its name, such a list
    one level less deep."""
    rows = [varied_row(i) for i in range(LONG)]
    if depth > 1:
        rows[at] = {"id": -depth, "name": nested_rows(depth - 1, at), "score": None, "tag": "nested"}
    return rows


@pytest.mark.parametrize("at", [1, 2049, LONG - 2])
def test_long_lists_nested_in_rows_of_long_lists(db, at):
    # A list converted while an outer one, paused at its row, still holds
    # its tapes; nested three deep, late rows leave the innermost list
    # fewer tapes (or none) to hand over than the others took.
    rows = nested_rows(3, at)
    assert typed(rows_back(db, rows)) == typed(rows)


def test_more_nested_long_lists_than_tapes_to_hand_over(db):
    # Each level, paused at its row 2, keeps the tape it filled with row 1;
    # the process has tapes for a few dozen such lists, and the innermost
    # ones build their rows without handing any over.
    tail = [{"i": k} for k in range(16_384)]
    depth = 68
    rows = [{"i": -1}, {"i": -2}, {"i": -3}] + tail
    for d in range(depth - 1):
        rows = [{"i": d}, {"i": -d}, {"n": rows}] + tail
    back = db.execute("RETURN $rows AS v", {"rows": rows})["rows"][0]["v"]
    for _ in range(depth):
        assert len(back) == len(rows) and back[:2] == rows[:2] and back[3:] == tail
        if "n" not in rows[2]:
            break
        back, rows = back[2]["n"], rows[2]["n"]
    assert back[2] == {"i": -3}


class Recycler:
    """A point coordinate whose conversion drops every reference to the
    texts the rows share, then gives the rows after its own new texts of
    other lengths, made where the old ones were freed."""

    def __init__(self, rows, at):
        self.rows, self.at = rows, at

    def __float__(self):
        for r in self.rows:
            if isinstance(r["city"], str):
                r["city"] = None
        new = [f"new-city-{k}-abcd" for k in range(8)]
        for r in self.rows[self.at + 1:]:
            r["city"] = new[r["id"] % 8]
        return 1.5


def shared_text_rows():
    # Eight str objects, each shared by every eighth row and held by the rows alone.
    cities = [f"old-{k}" for k in range(8)]
    return [{"id": i, "city": cities[i % 8]} for i in range(LONG)]


@pytest.mark.parametrize("at", [1026, 30_001])
def test_texts_shared_by_rows_and_replaced_by_a_hook(db, at):
    rows = shared_text_rows()
    rows[at] = {"id": at, "city": {"kind": "point", "x": Recycler(rows, at), "y": 0}}
    got = db.execute("UNWIND $rows AS r RETURN r.id AS id, r.city AS city", {"rows": rows})["rows"]
    assert [g["city"] for g in got[:at]] == [f"old-{i % 8}" for i in range(at)]
    assert [g["city"] for g in got[at + 1:]] == [f"new-city-{i % 8}-abcd" for i in range(at + 1, LONG)]


class Swapper:
    """A point coordinate whose conversion drops the texts the rows of one
    list share and gives another list's rows new texts of other lengths."""

    def __init__(self, dropped, given):
        self.dropped, self.given = dropped, given

    def __float__(self):
        for r in self.dropped:
            r["city"] = None
        new = [f"new-city-{k}-abcd" for k in range(8)]
        for r in self.given:
            r["city"] = new[r["id"] % 8]
        return 1.5


def test_texts_read_for_one_long_list_are_not_taken_for_the_next(db):
    # Three values of a short list: a long list, a hook, a long list whose
    # texts the hook made after dropping the first one's.
    first = shared_text_rows()
    second = [{"id": i, "city": None} for i in range(LONG)]
    hook = {"kind": "point", "x": Swapper(first, second), "y": 0}
    v = db.execute("RETURN $rows AS v", {"rows": [first, hook, second]})["rows"][0]["v"]
    assert [r["city"] for r in v[0]] == [f"old-{i % 8}" for i in range(LONG)]
    assert [r["city"] for r in v[2]] == [f"new-city-{i % 8}-abcd" for i in range(LONG)]
