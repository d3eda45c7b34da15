"""Long parameter lists (thousands of rows, converted on the bulk road: the
list's own buffer and the rows' regions made ready ahead) convert every
value kind as a short list or a single value does, report the first bad
value with the same error, and store nothing when conversion fails."""

import pytest

from durable_modes import open_graph

LONG = 6000  # past the length at which a list takes the bulk road


class IntKind(int):
    pass


class DictKind(dict):
    pass


# Values of every kind a row may hold, each with what reading it back gives.
KINDS = [
    ("int max", 2**63 - 1, 2**63 - 1),
    ("int min", -(2**63), -(2**63)),
    ("zero", 0, 0),
    ("true", True, True),
    ("false", False, False),
    ("float", -0.5, -0.5),
    ("float inf", float("inf"), float("inf")),
    ("none", None, None),
    ("empty str", "", ""),
    ("ascii", "Person123", "Person123"),
    ("non-ascii", "Zoë 東京 😀", "Zoë 東京 😀"),
    ("embedded nul", "a\x00b", "a\x00b"),
    ("long str", "x" * 300, "x" * 300),
    ("int subclass", IntKind(7), 7),
    ("nested list", [1, "a", None, [2.5, True]], [1, "a", None, [2.5, True]]),
    ("nested map", {"k": {"j": [1, 2]}, "s": "t"}, {"k": {"j": [1, 2]}, "s": "t"}),
    ("dict subclass", DictKind(a=1), {"a": 1}),
]


def rows_of(value, n=LONG):
    return [{"id": i, "v": value, "name": f"n{i}"} for i in range(n)]


@pytest.mark.parametrize("what,value,back", KINDS, ids=[k[0] for k in KINDS])
def test_every_kind_in_a_long_list_converts_as_alone(db, what, value, back):
    rows = rows_of(value)
    # Every row, and the rows' values read one by one.
    got = db.execute("UNWIND $rows AS r RETURN r.v AS v, r.id AS id", {"rows": rows})["rows"]
    assert len(got) == LONG
    assert all(g["v"] == back and g["id"] == i for i, g in enumerate(got))
    assert all(type(g["v"]) is type(back) for g in got[:3] + got[-3:])
    # The same value converted alone, and as a short list.
    alone = db.execute("RETURN $v AS v", {"v": value})["rows"][0]["v"]
    short = db.execute("UNWIND $rows AS r RETURN r.v AS v", {"rows": rows_of(value, 3)})["rows"]
    assert alone == back and [s["v"] for s in short] == [back] * 3


def test_rows_of_mixed_shapes_and_subclasses_in_one_long_list(db):
    rows = []
    for i in range(LONG):
        if i % 5 == 0:
            rows.append(DictKind(id=i, name=f"n{i}"))
        elif i % 5 == 1:
            rows.append({"name": f"n{i}", "id": i})  # the same keys in another order
        elif i % 5 == 2:
            rows.append({"id": i, "name": f"n{i}", "extra": [i]})
        else:
            rows.append({"id": i, "name": f"n{i}"})
    got = db.execute("UNWIND $rows AS r RETURN r", {"rows": rows})["rows"]
    assert [g["r"] for g in got] == [dict(r) for r in rows]


class Odd:
    pass


# Bad values: what the first of them raises, alone.
BAD = [
    ("int past 64 bits", 2**64, "integer parameter does not fit in i64"),
    ("unsupported type", Odd(), "unsupported parameter type: Odd"),
    ("set", {1}, "unsupported parameter type: set"),
    ("non-str key", {1: "a"}, "map keys must be str"),
]


def error_of(db, query, params):
    with pytest.raises(Exception) as info:
        db.execute(query, params)
    return type(info.value), str(info.value)


@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
def test_the_first_bad_value_wins_and_nothing_is_stored(tmp_path, kind):
    db = open_graph(kind, tmp_path, "g")
    try:
        db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
        query = "UNWIND $rows AS r CREATE (:P {id: r.id, v: r.v})"
        for (_, first, text), (_, second, _) in zip(BAD, BAD[1:] + BAD[:1]):
            # The same error as the value gives alone, for the earlier of two
            # bad rows, at the start, the middle or the end of the list.
            alone = error_of(db, "RETURN $v", {"v": first})
            assert text in alone[1]
            for at in (0, LONG // 2, LONG - 2):
                rows = rows_of(1)
                rows[at]["v"] = first
                rows[at + 1]["v"] = second
                assert error_of(db, query, {"rows": rows}) == alone
                assert db.node_count == 0
        # A statement error after the last row loses to a conversion error of
        # any row: the conversion runs first.
        rows = rows_of(1)
        rows[-1]["v"] = 2**70
        failing = "UNWIND $rows AS r CREATE (:P {id: r.id, v: 1 / (r.id - 3)})"
        assert "does not fit in i64" in error_of(db, failing, {"rows": rows})[1]
        assert db.node_count == 0
        # And the database takes a correct load after it all.
        rows = rows_of("ok")
        db.execute(query, {"rows": rows})
        got = db.execute("MATCH (p:P) RETURN p.id AS id, p.v AS v ORDER BY id")["rows"]
        assert got == [{"id": r["id"], "v": "ok"} for r in rows]
    finally:
        db.close()
