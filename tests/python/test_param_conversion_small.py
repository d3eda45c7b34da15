"""The parameters of per-call statements, and texts of every short length.

A params dict of at most a few str keys holding plain values ({"id": 42})
is converted directly; any other dict takes the general road. Both must give
the same values, the same errors (message and type) and store nothing on an
error. Short texts (keys and values) are copied inline: every length around
the copy's widths must come back byte for byte.
"""

import enum
import math

import pytest

from conftest import one
from zelk_python._native import InvalidParamsError


class Text(str):
    pass


class Number(int):
    pass


class Colour(enum.IntEnum):
    RED = 7


class Indexed:
    def __index__(self):
        return 5


class Params(dict):
    pass


# Values that go through the direct road, and values next to them that
# must not (subclasses, hooks, containers), each with what it reads back as.
SMALL_VALUES = [
    pytest.param(1, 1, id="int"),
    pytest.param(0, 0, id="zero"),
    pytest.param(2**63 - 1, 2**63 - 1, id="int-max"),
    pytest.param(-(2**63), -(2**63), id="int-min"),
    pytest.param(True, True, id="true"),
    pytest.param(False, False, id="false"),
    pytest.param(1.5, 1.5, id="float"),
    pytest.param(-0.0, -0.0, id="negative-zero"),
    pytest.param(float("inf"), float("inf"), id="inf"),
    pytest.param(None, None, id="none"),
    pytest.param("", "", id="empty-str"),
    pytest.param("abc", "abc", id="short-str"),
    pytest.param("x" * 15, "x" * 15, id="str-15"),
    pytest.param("x" * 16, "x" * 16, id="str-16"),
    pytest.param("ü\u20ac\U0001f600", "ü\u20ac\U0001f600", id="unicode"),
    pytest.param("y" * 300, "y" * 300, id="long-str"),
    pytest.param(Number(4), 4, id="int-subclass"),
    pytest.param(Colour.RED, 7, id="intenum"),
    pytest.param(Text("sub"), "sub", id="str-subclass"),
    pytest.param([1, "a"], [1, "a"], id="list"),
    pytest.param({"b": 1, "a": None}, {"a": None, "b": 1}, id="map"),
    pytest.param({"kind": "date", "iso": "2020-01-02"}, None, id="tagged"),
]


@pytest.mark.parametrize("value, expected", SMALL_VALUES)
@pytest.mark.parametrize("others", [0, 1, 7, 8])
def test_small_params_read_back_as_given(db, value, expected, others):
    params = {f"p{i}": i for i in range(others)}
    params["v"] = value
    if expected is None and value is not None:
        assert one(db, "RETURN $v.year AS y", params) == 2020
        return
    got = one(db, "RETURN $v AS v", params)
    assert got == expected and type(got) is type(expected)
    if isinstance(expected, float):
        assert math.copysign(1.0, got) == math.copysign(1.0, expected)
    if others:
        # Every key of a few-key dict is found by its name, whatever the
        # dict's order.
        names = sorted(params)
        got = db.execute("RETURN " + ", ".join(f"${k} AS {k}" for k in names), params)["rows"][0]
        assert list(got) == names
        assert all(got[k] == params[k] for k in names if k != "v")


def test_nan_and_keys_in_any_order(db):
    assert math.isnan(one(db, "RETURN $v AS v", {"v": float("nan")}))
    forward = {"b": 2, "a": 1, "c": 3}
    backward = dict(reversed(list(forward.items())))
    for params in (forward, backward):
        assert db.execute("RETURN $a AS a, $b AS b, $c AS c", params)["rows"] == [{"a": 1, "b": 2, "c": 3}]


@pytest.mark.parametrize(
    "params, exc, message",
    [
        ({"id": 2**63}, InvalidParamsError, "integer parameter does not fit in i64"),
        ({"id": -(2**63) - 1}, InvalidParamsError, "integer parameter does not fit in i64"),
        ({"a": 1, "id": 2**70, "b": "\ud800"}, InvalidParamsError, "integer parameter does not fit in i64"),
        ({"a": 1, "b": "\ud800", "id": 2**70}, UnicodeEncodeError, None),
        ({"\ud800": 1}, UnicodeEncodeError, None),
        ({"a": 1, 4: 1}, InvalidParamsError, "param keys must be str"),
        ({"a": 2**64, 4: 1}, InvalidParamsError, "integer parameter does not fit in i64"),
        ({"a": (1,)}, TypeError, "unsupported parameter type: tuple"),
        ({f"k{i}": i for i in range(8)} | {"id": 2**63}, InvalidParamsError,
         "integer parameter does not fit in i64"),
    ],
)
def test_small_params_errors_as_the_general_road(db, params, exc, message):
    for query in ("RETURN 1 AS x", "CREATE (:P {id: 1})"):
        with pytest.raises(exc) as info:
            db.execute(query, params)
        if message is not None:
            assert str(info.value) == message
    assert one(db, "MATCH (n) RETURN count(n) AS c") == 0
    # The same dict nested one level goes through the converter: same error.
    with pytest.raises(exc):
        db.execute("RETURN 1 AS x", {"outer": [dict(params)]} if all(isinstance(k, str) for k in params) else params)


def test_params_that_are_not_plain(db):
    # A dict subclass, str-subclass keys and __index__ hooks take the general
    # road and read back as before.
    assert one(db, "RETURN $id AS v", Params(id=3)) == 3
    assert one(db, "RETURN $id AS v", {Text("id"): 4}) == 4
    with pytest.raises(TypeError, match="unsupported parameter type: Indexed"):
        db.execute("RETURN $id AS v", {"id": Indexed()})
    assert one(db, "RETURN $v AS v", {"v": {"kind": "point", "x": Indexed(), "y": 1}})["x"] == 5.0
    assert db.execute("RETURN 1 AS x", {})["rows"] == [{"x": 1}]


def test_small_params_from_threads(db):
    import threading

    db.execute("UNWIND range(0, 99) AS i CREATE (:P {id: i, name: 'n' + toString(i)})")
    db.execute("CREATE INDEX FOR (p:P) ON (p.id)")
    failures = []

    def reader(start):
        for i in range(start, start + 400):
            got = db.execute("MATCH (p:P {id: $id}) RETURN p.name AS n", {"id": i % 100})["rows"]
            if got != [{"n": f"n{i % 100}"}]:
                failures.append((i, got))

    threads = [threading.Thread(target=reader, args=(k * 7,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def text_of(length, seed):
    return "".join(chr(ord("a") + (seed + i * 7) % 26) for i in range(length))


def test_texts_of_every_short_length_in_rows(db):
    # Keys and values of each length 0..40 (one byte, two bytes and four
    # bytes a character), as row keys and values, alone and in bulk rows.
    texts = [text_of(n, n) for n in range(41)] + ["é" * n for n in range(1, 12)] + ["\U0001f600" * n for n in range(1, 6)]
    keys = [k for k in texts if k]
    layout = {k: k[::-1] for k in keys[:60]}
    rows = [dict(layout) for _ in range(5)] + [{k: v for k, v in zip(keys, texts)}]
    back = one(db, "RETURN $rows AS v", {"rows": rows})
    assert back == rows
    for t in texts:
        assert one(db, "RETURN $t AS v", {"t": t}) == t
        assert one(db, "RETURN $rows[0].k AS v", {"rows": [{"k": t, "n": 1}, {"k": t, "n": 2}]}) == t
    stored = [{"id": i, "name": texts[i % len(texts)]} for i in range(200)]
    db.execute("UNWIND $rows AS r CREATE (:T {id: r.id, name: r.name})", {"rows": stored})
    got = db.execute("MATCH (t:T) RETURN t.id AS id, t.name AS name ORDER BY id")["rows"]
    assert got == stored
