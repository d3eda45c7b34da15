"""Python values to engine values and back, through RETURN $param."""

import datetime
import math

import pytest

from conftest import on_small_stack, one
from zelk_python._native import InvalidParamsError, ZelkError


@pytest.mark.parametrize(
    "value",
    [None, True, False, 0, -(2**63), 2**63 - 1, 1.5, "", "text ü", [1, "a", None, [2.5]], {"a": [1, {"b": None}]}],
)
def test_plain_values_round_trip(db, value):
    back = one(db, "RETURN $v AS v", {"v": value})
    assert back == value
    assert type(back) is type(value)


def test_special_floats_and_bools(db):
    assert math.isnan(one(db, "RETURN $v AS v", {"v": float("nan")}))
    assert one(db, "RETURN $v AS v", {"v": float("inf")}) == float("inf")
    assert one(db, "RETURN $v AS v", {"v": True}) is True


def test_map_keys_come_back_sorted(db):
    assert list(one(db, "RETURN $v AS v", {"v": {"b": 1, "a": 2}})) == ["a", "b"]


def test_byte_strings(db):
    assert one(db, "RETURN $v AS v", {"v": b""}) == {"kind": "binary", "length": 0, "segments": []}
    assert one(db, "RETURN $v AS v", {"v": bytearray(b"ab")}) == {
        "kind": "binary", "length": 2, "segments": [b"ab"]}
    blob = {"kind": "blob", "segments": [b"", b"xy", bytearray(b"z")]}
    assert one(db, "RETURN $v AS v", {"v": blob}) == {
        "kind": "binary", "length": 3, "segments": [b"", b"xy", b"z"]}
    back = one(db, "RETURN $v AS v", {"v": {"kind": "binary", "segments": [b"a", b"bc"]}})
    assert one(db, "RETURN $v AS v", {"v": back}) == back


@pytest.mark.parametrize(
    "kind, iso",
    [
        ("date", "2020-01-02"),
        ("localtime", "10:00:00.005"),
        ("localtime", "10:00:00.000000005"),
        ("localtime", "10:00:00"),
        ("time", "10:00:00Z"),
        ("localdatetime", "2020-01-02T03:04:05"),
        ("datetime", "2020-01-02T03:04:05+01:00"),
        ("duration", "P0D"),
        ("duration", "P1Y2M3DT4H5M6.5S"),
    ],
)
def test_temporal_round_trip(db, kind, iso):
    assert one(db, "RETURN $v AS v", {"v": {"kind": kind, "iso": iso}}) == {"kind": kind, "iso": iso}


def test_points(db):
    p = one(db, "RETURN $v AS v", {"v": {"kind": "point", "x": 1, "y": 2}})
    assert p == {"kind": "point", "srid": 7203, "crs": "cartesian", "x": 1.0, "y": 2.0}
    assert list(p) == ["kind", "srid", "crs", "x", "y"]
    geo = one(db, "RETURN $v AS v", {"v": {"kind": "point", "srid": 4979, "x": 1, "y": 2, "z": 3}})
    assert list(geo) == ["kind", "srid", "crs", "x", "y", "z", "longitude", "latitude", "height"]
    assert geo["crs"] == "WGS-84-3D" and geo["height"] == 3.0
    odd = one(db, "RETURN $v AS v", {"v": {"kind": "point", "srid": 1234, "x": 0.5, "y": 0.5}})
    assert odd["crs"] == "unknown"
    assert one(db, "RETURN $v AS v", {"v": geo}) == geo


def test_vectors(db):
    v = {"kind": "vector", "dimension": 3, "coordinateType": "int8", "values": [-1, 0, 1]}
    back = one(db, "RETURN $v AS v", {"v": v})
    assert back == {"kind": "vector", "dimension": 3, "coordinateType": "INTEGER8", "values": [-1, 0, 1]}
    f32 = one(db, "RETURN $v AS v",
              {"v": {"kind": "vector", "dimension": 2, "coordinateType": "FLOAT32", "values": [0.1, 2]}})
    assert f32["values"] == [pytest.approx(0.1, rel=1e-6), 2.0]
    assert all(type(x) is float for x in f32["values"])
    assert one(db, "RETURN $v AS v", {"v": back}) == back


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (2**63, InvalidParamsError, "integer parameter does not fit in i64"),
        (-(2**63) - 1, InvalidParamsError, "integer parameter does not fit in i64"),
        ((1, 2), TypeError, "unsupported parameter type: tuple"),
        ({1, 2}, TypeError, "unsupported parameter type: set"),
        (datetime.date(2020, 1, 1), TypeError, "unsupported parameter type: date"),
        ({1: "a"}, TypeError, "map keys must be str"),
        ([1, (2,)], TypeError, "unsupported parameter type: tuple"),
        ({"kind": "date"}, InvalidParamsError, "date value requires iso: str"),
        ({"kind": "date", "iso": 5}, InvalidParamsError, "date.iso must be str"),
        ({"kind": "point", "y": 1}, InvalidParamsError, "point.x required"),
        ({"kind": "point"}, InvalidParamsError, "point.x required"),
        ({"kind": "point", "x": 1}, InvalidParamsError, "point.y required"),
        ({"kind": "vector"}, InvalidParamsError, "vector.dimension required"),
        ({"kind": "vector", "dimension": 2}, InvalidParamsError, "vector.coordinateType required"),
        ({"kind": "vector", "dimension": 2, "coordinateType": "weird", "values": [1, 2]},
         InvalidParamsError, "unknown vector coordinate type `weird`"),
        ({"kind": "vector", "dimension": 2, "coordinateType": "FLOAT64"}, InvalidParamsError,
         "vector.values required"),
        ({"kind": "vector", "dimension": 2, "coordinateType": "FLOAT64", "values": (1, 2)},
         InvalidParamsError, "vector.values must be a list"),
        ({"kind": "vector", "dimension": 2, "coordinateType": "FLOAT64", "values": [1, True]},
         InvalidParamsError, "vector.values entries must be numeric"),
        ({"kind": "vector", "dimension": 2, "coordinateType": "FLOAT64", "values": [1, "x"]},
         InvalidParamsError, "vector.values entries must be numeric"),
        ({"kind": "vector", "dimension": 2, "coordinateType": "FLOAT64", "values": [1, float("nan")]},
         InvalidParamsError, "vector.values cannot be NaN or Infinity"),
        ({"kind": "vector", "dimension": 3, "coordinateType": "FLOAT64", "values": [1, 2]},
         InvalidParamsError, "vector value length 2 does not match declared dimension 3"),
        ({"kind": "vector", "dimension": 0, "coordinateType": "FLOAT64", "values": []},
         InvalidParamsError, "vector dimension must be between 1 and 4096, got 0"),
        ({"kind": "binary"}, InvalidParamsError, "binary.segments required"),
        ({"kind": "binary", "segments": b"ab"}, InvalidParamsError, "binary.segments must be a list of bytes"),
        ({"kind": "blob", "segments": ["ab"]}, InvalidParamsError, "binary segment must be bytes"),
    ],
)
def test_refused_parameters(db, value, exc, message):
    with pytest.raises(exc) as info:
        db.execute("RETURN $v AS v", {"v": value})
    assert str(info.value) == message


def test_temporal_parse_failures_name_the_kind(db):
    with pytest.raises(InvalidParamsError) as info:
        db.execute("RETURN $v AS v", {"v": {"kind": "date", "iso": "not a date"}})
    assert str(info.value).startswith("date: ")


def test_parameter_maps(db):
    with pytest.raises(InvalidParamsError) as info:
        db.execute("RETURN 1 AS x", [("a", 1)])
    assert str(info.value) == "params must be a dict keyed by parameter name"
    with pytest.raises(InvalidParamsError) as info:
        db.execute("RETURN 1 AS x", {1: 1})
    assert str(info.value) == "param keys must be str"
    # The top-level map is never a tagged value.
    assert db.execute("RETURN $kind AS k, $iso AS i", {"kind": "date", "iso": "2020-01-01"})["rows"] == [
        {"k": "date", "i": "2020-01-01"}]
    # The kind test is exact; anything else is an ordinary map.
    assert one(db, "RETURN $v AS v", {"v": {"kind": "Date", "iso": "x"}}) == {"iso": "x", "kind": "Date"}
    assert one(db, "RETURN $v AS v", {"v": {"kind": 3}}) == {"kind": 3}


def test_self_reference_and_depth_are_refused(db):
    loop = [1]
    loop.append(loop)
    with pytest.raises(InvalidParamsError, match="contains itself"):
        db.execute("RETURN $v AS v", {"v": loop})
    cyclic = {}
    cyclic["me"] = cyclic
    with pytest.raises(InvalidParamsError, match="contains itself"):
        db.execute("RETURN $v AS v", {"v": cyclic})
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(InvalidParamsError, match="nested too deeply"):
        db.execute("RETURN $v AS v", {"v": deep})
    shared = [1, 2]
    assert one(db, "RETURN $v AS v", {"v": [shared, shared]}) == [[1, 2], [1, 2]]
    ok = []
    for _ in range(999):
        ok = [ok]
    assert db.execute("RETURN size($v) AS n", {"v": ok})["rows"] == [{"n": 1}]


def test_deep_results_built_by_reduce(db):
    deep = "reduce(a = [], x IN range(1, {}) | [a])"
    # A million levels are built, measured and released.
    assert db.execute(f"RETURN size({deep.format(1_000_000)}) AS n")["rows"] == [{"n": 1}]
    # Returned whole, a value deeper than the conversion follows is refused
    # with an error, on the calling thread and on a thread with a small stack.
    for n in (100_000, 1_000_000):
        with pytest.raises(ZelkError, match="^ZELK_VALIDATION: result value is nested too deeply to convert"):
            db.execute(f"RETURN {deep.format(n)} AS v")
    with pytest.raises(ZelkError):
        on_small_stack(lambda: db.execute(f"RETURN {deep.format(1_000_000)} AS v"), 512 * 1024)
    # Shallow enough to convert, it arrives whole.
    value = one(db, f"RETURN {deep.format(500)} AS v")
    depth = 0
    while value:
        value = value[0]
        depth += 1
    assert depth == 500


class Shrinker:
    """A coordinate whose float conversion empties the list holding it."""

    def __init__(self, victim):
        self.victim = victim

    def __float__(self):
        self.victim.clear()
        return 1.0


def test_hooks_that_change_the_containers(db):
    outer = []
    outer.extend([{"kind": "point", "x": Shrinker(outer), "y": 2}, "dropped", "too"])
    back = one(db, "RETURN $v AS v", {"v": outer})
    assert len(back) == 1 and back[0]["x"] == 1.0

    class Grower:
        def __init__(self, victim):
            self.victim = victim

        def __float__(self):
            self.victim["new"] = 1
            return 1.0

    holder = {}
    holder["p"] = {"kind": "point", "x": Grower(holder), "y": 2}
    with pytest.raises(RuntimeError):
        db.execute("RETURN $v AS v", {"v": holder})


@pytest.mark.parametrize("size", [1, 2, 16, 17, 40])
def test_map_keys_sorted_at_every_size(db, size):
    # Small maps are sorted in place, long ones by merging: same answer.
    keys = [f"k{(i * 7) % size:02d}" for i in range(size)]
    value = {k: i for i, k in enumerate(keys)}
    back = one(db, "RETURN $v AS v", {"v": value})
    assert list(back) == sorted(keys)
    assert back == value


def test_a_bulk_parameter_list_converts_every_row(db):
    # Past the bulk threshold the freed heap is handed back once the run of
    # bulk statements ends; the rows, tagged dicts among them, still arrive whole and in order.
    rows = [{"id": i, "name": f"n{i}", "day": {"kind": "date", "iso": "2020-01-02"}} for i in range(70_000)]
    rows[123] = {"id": 123, "name": "n123", "day": {"kind": "Date", "iso": "x"}}
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, day: r.day})", {"rows": rows})
    assert db.node_count == 70_000
    got = db.execute("MATCH (p:P) WHERE p.id IN [0, 69999] RETURN p.id AS id, p.name AS name, "
                     "toString(p.day) AS day ORDER BY id")["rows"]
    assert got == [{"id": 0, "name": "n0", "day": "2020-01-02"}, {"id": 69999, "name": "n69999", "day": "2020-01-02"}]
    with pytest.raises(InvalidParamsError):
        db.execute("UNWIND $rows AS r CREATE (:P {id: r.id})", {"rows": rows + [{"id": 2**70}]})
    assert db.node_count == 70_000


class OwnKey(str):
    """A str key that equals only itself: two of one text are two dict keys."""

    __hash__ = object.__hash__

    def __eq__(self, other):
        return self is other


def test_rows_of_repeated_and_differing_key_layouts(db):
    # Rows after the first of a layout reuse its keys' order; any row that
    # leaves the layout, at its first key or later, converts as it would alone.
    joined = "".join(["na", "me"])  # equal text, another object
    rows = [
        {"id": 1, "name": "a", "age": 30},
        {"id": 2, "name": "b", "age": 31},
        {"id": 2, "name": "b", "age": {"z": {"y": 1}}},
        {"name": "c", "id": 3, "age": 32},
        {"id": 4, "name": "d"},
        {"id": 5, "name": "e", "city": "x"},
        {"id": 6, joined: "f", "age": 33},
        {"id": 7, "name": "g", "age": {"id": 0, "name": "nested", "age": None}},
        {"id": 8, "name": [{"id": 9, "name": "h", "age": 1.5}], "age": True},
        {"id": 10, "name": "i", "kind": "other"},
        {"id": 11, "name": "j", "iso": "2020-01-01"},
        {},
    ]
    back = one(db, "RETURN $v AS v", {"v": rows})
    assert back == rows
    assert [list(r) for r in back] == [sorted(r) for r in rows]
    # More layouts than are kept, each met again after the others.
    many = [{f"k{j}": j, "x": i, **({"y": [{f"k{j}": i}]} if j % 2 else {})} for i in range(3) for j in range(12)]
    assert one(db, "RETURN $v AS v", {"v": many}) == many
    # A dict of the layout's keys whose "kind" names a kind is tagged.
    tagged = [{"kind": "x", "iso": "a"}, {"kind": "date", "iso": "2020-01-02"}]
    assert db.execute("UNWIND $v AS r RETURN r.year AS y", {"v": tagged})["rows"] == [{"y": None}, {"y": 2020}]
    # Keys of one text that the dict keeps apart: the later one wins, as for a lone dict.
    apart = {OwnKey("a"): 1, OwnKey("a"): 2}
    assert one(db, "RETURN $v AS v", {"v": [{"a": 0, "b": 0}, apart, apart]}) == [{"a": 0, "b": 0}, {"a": 2}, {"a": 2}]


@pytest.mark.parametrize(
    "bad, exc, message",
    [
        ({"id": 1, 2: "x", "age": 3}, TypeError, "map keys must be str"),
        ({"id": 1, "name": "x", 3: 3}, TypeError, "map keys must be str"),
        ({"id": 1, "name": 2**70, "age": 3}, InvalidParamsError, "integer parameter does not fit in i64"),
        ({"id": 1, "name": (1,), "age": 3}, TypeError, "unsupported parameter type: tuple"),
        ({"id": 1, "name": "ok", "\ud800": 3}, UnicodeEncodeError, None),
    ],
)
def test_a_row_that_fails_after_rows_of_its_layout(db, bad, exc, message):
    rows = [{"id": i, "name": "n", "age": i} for i in range(3)] + [bad]
    with pytest.raises(exc) as info:
        db.execute("UNWIND $rows AS r RETURN count(*) AS c", {"rows": rows})
    if message is not None:
        assert str(info.value) == message


def unwind_on_every_road(db, query, params):
    """The rows of a reading statement through execute, a stream and a transaction."""
    executed = db.execute(query, params)["rows"]
    streamed = list(db.stream(query, params))
    (in_transaction,) = db.transaction([{"query": query, "params": params}])
    assert streamed == executed and in_transaction["rows"] == executed
    return executed


def test_unwind_over_a_parameter_leaves_the_parameter_whole(db):
    rows = [{"id": 1, "tags": ["a"]}, None, 7, [1, [2]], {"id": 2, "tags": []}]
    params = {"rows": rows, "n": None, "one": {"id": 3}}
    got = unwind_on_every_road(db, "UNWIND [1, 2] AS k UNWIND $rows AS r RETURN k, r, size($rows) AS n", params)
    assert got == [{"k": k, "r": r, "n": 5} for k in (1, 2) for r in rows]
    assert unwind_on_every_road(db, "UNWIND $n AS r RETURN r", params) == []
    assert unwind_on_every_road(db, "UNWIND $one AS r RETURN r.id AS id, $one AS o", params) == [{"id": 3, "o": {"id": 3}}]
    assert unwind_on_every_road(db, "UNWIND $rows AS a UNWIND $rows AS b RETURN count(*) AS c", params) == [{"c": 25}]
    # Writing statements read it the same way, and the created values are copies.
    maps = {"rows": [r for r in rows if isinstance(r, dict)]}
    db.execute("UNWIND $rows AS r CREATE (:T {id: r.id, tags: r.tags})", maps)
    db.execute("UNWIND $rows AS r CREATE (:T {id: r.id + 10, tags: r.tags})", maps)
    assert db.execute("MATCH (t:T) RETURN t.id AS id, t.tags AS tags ORDER BY id")["rows"] == [
        {"id": 1, "tags": ["a"]}, {"id": 2, "tags": []}, {"id": 11, "tags": ["a"]}, {"id": 12, "tags": []}]
