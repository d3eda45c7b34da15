"""Results of counts and lookups from a key, called again and again with one
text: a result the caller has let go of may be filled in again for the next
call, so each call must still answer exactly as the statement road does
(values, types, the order of the keys of the result and of each row), and
nothing a caller holds, or did to a result before letting it go, may show in
a later result."""

import copy
from collections import OrderedDict

import pytest

from test_key_count_roads import HOPS, LOOKUPS, fill_persons, general


@pytest.fixture
def persons(db):
    return fill_persons(db)


# Texts of every layout the short road answers: one count, two counts, one
# row of values, several rows (the key 7 is held by 7 and 7.0), and keys
# whose answer has no row.
TEXTS = [HOPS[0], HOPS[6], LOOKUPS[0], LOOKUPS[1], "MATCH (p:Person {id: $id}) RETURN p.name"]
KEYS = [0, 7, 2, 404, 6, 3, 5, "x", 1]


def typed(value):
    """The value with each part's type beside it (True != 1, 2 != 2.0)."""
    if isinstance(value, list):
        return [typed(v) for v in value]
    if isinstance(value, dict):
        return [type(value)] + [(k, typed(v)) for k, v in value.items()]
    return (type(value), value)


def expected(db, query, key):
    """The statement road's answer, typed, in key order."""
    return typed(db.execute(general(query), {"id": key}))


@pytest.mark.parametrize("query", TEXTS)
def test_each_call_of_a_dropped_result_answers_as_the_statement_road(persons, query):
    want = {key: expected(persons, query, key) for key in KEYS}
    for _ in range(3):
        for key in KEYS + KEYS[::-1]:
            assert typed(persons.execute(query, {"id": key})) == want[key], key


def retype_row(res):
    res["rows"][0] = OrderedDict(res["rows"][0])


def swap_outer(res):
    columns = res.pop("columns")
    res["columns"] = columns


def reorder_row(res):
    row = res["rows"][0]
    first = next(iter(row))
    row[first] = row.pop(first)


def equal_column_names(res):
    res["columns"][:] = ["".join(list(name)) for name in res["columns"]]


def equal_row_keys(res):
    res["rows"][0] = {"".join(list(k)): v for k, v in res["rows"][0].items()}


class ListOfRows(list):
    pass


# What a caller may do to a result before it lets go of it.
MUTATIONS = {
    "columns appended": lambda res: res["columns"].append("extra"),
    "columns reversed": lambda res: res["columns"].reverse(),
    "columns emptied": lambda res: res["columns"].clear(),
    "column names equal strings": equal_column_names,
    "rows appended": lambda res: res["rows"].append(dict(res["rows"][0])),
    "rows emptied": lambda res: res["rows"].clear(),
    "rows a list subclass": lambda res: res.update(rows=ListOfRows(res["rows"])),
    "row emptied": lambda res: res["rows"][0].clear(),
    "row key added": lambda res: res["rows"][0].update(extra=1),
    "row keys reordered": reorder_row,
    "row keys equal strings": equal_row_keys,
    "row an OrderedDict": retype_row,
    "row values replaced": lambda res: res["rows"][0].update((k, [k]) for k in res["rows"][0]),
    "result key added": lambda res: res.update(more=True),
    "result keys reordered": swap_outer,
    "result emptied": lambda res: res.clear(),
}


@pytest.mark.parametrize("change", list(MUTATIONS))
@pytest.mark.parametrize("query", [HOPS[0], HOPS[6], LOOKUPS[0]])
def test_what_a_caller_did_to_a_result_before_dropping_it_never_shows(persons, query, change):
    mutate = MUTATIONS[change]
    keys = [0, 7, 1, 6, 2]
    want = {key: expected(persons, query, key) for key in keys}
    for i, key in enumerate(keys * 2):
        res = persons.execute(query, {"id": key})
        assert typed(res) == want[key], (i, key)
        assert type(res["columns"]) is list and type(res["rows"]) is list
        if res["rows"]:
            mutate(res)
        del res


# Parts of a result a caller keeps past the next call.
KEPT = {
    "result": lambda res: res,
    "columns": lambda res: res["columns"],
    "rows": lambda res: res["rows"],
    "row": lambda res: res["rows"][0],
    "value": lambda res: next(iter(res["rows"][0].values())),
}


@pytest.mark.parametrize("part", list(KEPT))
@pytest.mark.parametrize("query", [HOPS[0], LOOKUPS[0], LOOKUPS[1]])
def test_parts_of_results_a_caller_keeps_stay_as_they_were(persons, query, part):
    keys = [0, 7, 1, 6, 2, 3]
    want = {key: expected(persons, query, key) for key in keys}
    kept = []
    for key in keys * 2:
        res = persons.execute(query, {"id": key})
        assert typed(res) == want[key], key
        kept.append((KEPT[part](res), copy.deepcopy(KEPT[part](res)), key))
        del res
        # Every part kept so far is as it was made, and none is shared with
        # another call's result.
        for held, snapshot, _ in kept:
            assert typed(held) == typed(snapshot)
    parts = [held for held, _, _ in kept if not isinstance(held, (int, str, type(None)))]
    assert len({id(p) for p in parts}) == len(parts)


def test_a_value_freed_while_a_result_is_refilled_may_call_again(persons):
    """A caller's object left in a dropped result is freed when the next
    call refills it; its __del__ calls the same text again: each call gets
    its own result with its own answer."""
    query = LOOKUPS[1]
    inner = []

    class CallsAgain:
        def __del__(self):
            inner.append(persons.execute(query, {"id": 6}))

    want = {key: expected(persons, query, key) for key in (2, 3, 6)}
    for key in (2, 3) * 5:
        res = persons.execute(query, {"id": key})
        res["rows"][0]["age"] = CallsAgain()
        del res
        got = persons.execute(query, {"id": 3 if key == 2 else 2})
        assert typed(got) == want[3 if key == 2 else 2]
        assert all(got is not r and got["rows"] is not r["rows"] for r in inner)
        del got
    assert len(inner) == 10
    assert all(typed(r) == want[6] for r in inner)


def test_results_of_many_rows_answer_on_every_call(persons):
    """A key held by more nodes than a kept result has rows, between keys
    of one row: every call answers in full."""
    persons.execute("UNWIND range(1, 40) AS i CREATE (:Person {id: 500, name: 'm' + toString(i), age: i})")
    query = LOOKUPS[1]

    def rows(result):
        return sorted(typed(result["rows"]), key=repr)

    want = {key: persons.execute(general(query), {"id": key}) for key in (500, 2)}
    assert len(want[500]["rows"]) == 40
    for key in (500, 500, 2, 500, 2, 2, 500):
        got = persons.execute(query, {"id": key})
        assert got["columns"] == want[key]["columns"]
        assert rows(got) == rows(want[key]), key
        del got


@pytest.mark.parametrize("query", [
    "MATCH (p:Person {id: $id}) RETURN p.age AS x, p.name AS p",
    "MATCH (p:Person {id: $id}) RETURN p.name AS z, p.age AS p, p.id AS a",
    "MATCH (p:Person {id: $id}) RETURN p.age AS age, p.name AS p, p.age AS again",
])
def test_lookups_whose_columns_reuse_a_variable_s_name_on_every_call(persons, query):
    """A column named as the matched variable may take that variable's
    place in the row: each column still holds its own property on the
    first call and every later one."""
    want = {key: expected(persons, query, key) for key in KEYS}
    for _ in range(3):
        for key in KEYS:
            assert typed(persons.execute(query, {"id": key})) == want[key], key


class Held:
    """An object a caller leaves in a result it drops."""


@pytest.mark.parametrize("then", [
    lambda db: db.execute(LOOKUPS[1], {"id": 2}),             # another layout
    lambda db: db.execute(HOPS[0], {"id": 3}),                # the same text: refilled
    lambda db: db.execute("MATCH (p:Person) RETURN count(p) AS n"),  # the statement road
    lambda db: db.execute(HOPS[2], {"id": 3}),                # a cached plan, layout not known
    lambda db: db.close(),
])
def test_what_a_caller_left_in_a_dropped_result_is_freed_by_its_next_call(persons, then):
    import gc
    import weakref

    persons.execute(HOPS[2], {"id": 1})  # its plan is cached
    # The text's first call compiles its plan, the second learns the layout
    # of its rows; the third makes a result the memo keeps.
    for _ in range(3):
        res = persons.execute(HOPS[0], {"id": 0})
    held = Held()
    ref = weakref.ref(held)
    res["rows"][0]["c"] = held
    del res, held
    gc.collect()
    assert ref() is not None  # kept, to be refilled
    then(persons)
    gc.collect()
    assert ref() is None
