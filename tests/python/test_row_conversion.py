"""Lists of parameter rows: dicts of one key layout after another, as bulk loads pass them.

Rows whose keys repeat the layout of an earlier row are converted in one pass
(keys checked, then each entry built in its sorted place); anything else
takes the general road. Both must give the same values and the same errors.
"""

import enum

import pytest

from conftest import one
from zelk_python._native import InvalidParamsError

PERSON = {"id": 1, "name": "ann", "age": 30, "city": "Oslo"}


class Text(str):
    """A str subclass that behaves as a str."""


class Number(int):
    pass


class Real(float):
    pass


class Colour(enum.IntEnum):
    RED = 7


class OwnKey(str):
    """A str key that equals only itself."""

    __hash__ = object.__hash__

    def __eq__(self, other):
        return self is other


def person(i, **changes):
    row = {"id": i, "name": f"n{i}", "age": 20 + i % 50, "city": "Oslo"}
    row.update(changes)
    return row


# Rows that follow a run of PERSON-layout rows, and what each converts to
# (None: the row itself).
ROWS_AFTER_A_LAYOUT = [
    pytest.param(person(5, age=2**63 - 1, id=-(2**63)), None, id="int-edges"),
    pytest.param(person(5, age=1.5, name=None, city=True), None, id="float-none-bool"),
    pytest.param(person(5, age=float("inf"), city=False), None, id="inf-false"),
    pytest.param(person(5, name="", city="ü and \u20ac and \U0001f600"), None, id="unicode"),
    pytest.param(person(5, name="x" * 300), None, id="long-str"),
    pytest.param(person(5, name=Text("sub")), {**person(5), "name": "sub"}, id="str-subclass-value"),
    pytest.param(person(5, age=Number(4)), {**person(5), "age": 4}, id="int-subclass-value"),
    pytest.param(person(5, age=Real(2.5)), {**person(5), "age": 2.5}, id="float-subclass-value"),
    pytest.param(person(5, age=Colour.RED), {**person(5), "age": 7}, id="intenum-value"),
    pytest.param(person(5, city=[1, "a", None]), None, id="list-value"),
    pytest.param(person(5, city={"z": 1, "a": {"b": None}}), None, id="nested-map"),
    pytest.param(person(5, city=PERSON), None, id="nested-row-of-the-layout"),
    pytest.param({"name": "n", "id": 5, "age": 1, "city": "c"}, None, id="keys-reordered"),
    pytest.param({"id": 5, "name": "n", "age": 1}, None, id="key-missing"),
    pytest.param({**person(5), "extra": 1}, None, id="key-extra"),
    pytest.param({"id": 5, "name": "n", "age": 1, "".join(["ci", "ty"]): "c"}, None, id="equal-key-other-object"),
    pytest.param({"id": 5, "name": "n", "age": 1, Text("city"): "c"}, {**person(5), "name": "n", "age": 1, "city": "c"},
                 id="str-subclass-key"),
    pytest.param({"id": 5, "name": "n", "age": 1, OwnKey("city"): "c", "city": "d"},
                 {"id": 5, "name": "n", "age": 1, "city": "d"}, id="two-keys-of-one-text"),
    pytest.param({"id": 5, "name": "n", "age": 1, "kind": "Date"}, None, id="kind-not-tagged"),
    pytest.param({}, None, id="empty"),
]


@pytest.mark.parametrize("row, expected", ROWS_AFTER_A_LAYOUT)
@pytest.mark.parametrize("where", ["first", "middle", "last"])
def test_rows_after_a_layout_convert_as_alone(db, row, expected, where):
    expected = row if expected is None else expected
    alone = one(db, "RETURN $v AS v", {"v": row})
    assert alone == expected
    rows = [person(i) for i in range(6)]
    at = {"first": 0, "middle": 3, "last": len(rows)}[where]
    rows.insert(at, row)
    back = one(db, "RETURN $v AS v", {"v": rows})
    assert back[at] == expected and list(back[at]) == sorted(expected)
    assert [type(v) for v in back[at].values()] == [type(expected[k]) for k in sorted(expected)]
    assert back[:at] + back[at + 1:] == [person(i) for i in range(6)]
    assert all(list(r) == sorted(r) for r in back)


def test_tagged_rows_keep_their_kind(db):
    # A layout holding "kind" never skips the kind probe: each row is read by its kind.
    rows = [{"kind": "date", "iso": f"2020-01-0{d}"} for d in range(1, 4)] + [{"kind": "x", "iso": "a"}]
    got = db.execute("UNWIND $v AS r RETURN r.day AS d, r.kind AS k", {"v": rows})["rows"]
    assert got == [{"d": 1, "k": None}, {"d": 2, "k": None}, {"d": 3, "k": None}, {"d": None, "k": "x"}]
    points = [{"kind": "point", "x": i, "y": 2} for i in range(3)]
    assert [p["x"] for p in one(db, "RETURN $v AS v", {"v": points})] == [0.0, 1.0, 2.0]


@pytest.mark.parametrize(
    "bad, exc, message",
    [
        # The first failing value in the dict's order names the error, not
        # the first in key order (age sorts before id and name).
        ({"id": 1, "name": 2**70, "age": "\ud800", "city": "c"}, InvalidParamsError,
         "integer parameter does not fit in i64"),
        ({"id": 1, "name": "\ud800", "age": 2**70, "city": "c"}, UnicodeEncodeError, None),
        ({"id": 2**63, "name": "n", "age": 1, "city": "c"}, InvalidParamsError, "integer parameter does not fit in i64"),
        ({"id": -(2**63) - 1, "name": "n", "age": 1, "city": "c"}, InvalidParamsError,
         "integer parameter does not fit in i64"),
        ({"id": 1, "name": "n", "age": 1, "city": (1,)}, TypeError, "unsupported parameter type: tuple"),
        ({"id": 1, "name": "n", "age": 1, 4: "c"}, TypeError, "map keys must be str"),
        ({"id": 1, "name": "n", "age": {2: 1}, "city": "c"}, TypeError, "map keys must be str"),
    ],
)
@pytest.mark.parametrize("where", [0, 2, 5])
def test_a_failing_row_at_any_position(db, bad, exc, message, where):
    rows = [person(i) for i in range(5)]
    rows.insert(where, bad)
    for query in ("UNWIND $rows AS r RETURN count(*) AS c", "UNWIND $rows AS r CREATE (:P {id: r.id})"):
        with pytest.raises(exc) as info:
            db.execute(query, {"rows": rows})
        if message is not None:
            assert str(info.value) == message
    assert db.node_count == 0
    # The same rows converted after the failure: nothing of it stayed behind.
    rows.pop(where)
    assert one(db, "RETURN $v AS v", {"v": rows}) == rows


class Mutating:
    """A number whose conversion changes the dict holding it."""

    def __init__(self, victim, key):
        self.victim, self.key = victim, key

    def __index__(self):
        self.victim[self.key] = 0
        return 1

    def __float__(self):
        self.victim[self.key] = 0
        return 1.0


def test_rows_changed_during_conversion(db):
    rows = [person(i) for i in range(3)]
    row = person(9, city={"kind": "point", "x": 1, "y": 2})
    row["city"]["x"] = Mutating(row, "grown")
    rows.append(row)
    with pytest.raises(RuntimeError, match="dictionary changed size during parameter conversion"):
        db.execute("UNWIND $rows AS r RETURN count(*) AS c", {"rows": rows})
    # A hook that rewrites a value already read, without changing the size.
    row = person(9, city={"kind": "point", "srid": 7203, "x": 1, "y": 2})
    row["city"]["srid"] = Mutating(row, "age")
    rows[-1] = row
    back = one(db, "RETURN $v AS v", {"v": rows})
    assert back[-1]["age"] == 29 and back[-1]["city"]["srid"] == 1


def test_layout_rows_at_the_nesting_limit(db):
    def nested(levels, inner):
        value = inner
        for _ in range(levels):
            value = [value]
        return value

    # The outer list, 998 more lists and the row: 1,000 containers deep.
    ok = [person(0), nested(998, person(1))]
    back = one(db, "RETURN $v AS v", {"v": ok})[1]
    for _ in range(998):
        (back,) = back
    assert back == person(1)
    with pytest.raises(InvalidParamsError, match="nested too deeply"):
        db.execute("RETURN $v AS v", {"v": [person(0), nested(999, person(1))]})


def test_many_layouts_and_the_top_level_params(db):
    # More layouts than are kept; a params dict of a row's keys is never one row.
    rows = [{f"k{j}": i, "x": f"{i}"} for i in range(4) for j in range(20)]
    assert one(db, "RETURN $v AS v", {"v": rows}) == rows
    params = {"rows": [PERSON, PERSON], **{k: v for k, v in PERSON.items()}}
    got = db.execute("RETURN $id AS id, $city AS city, size($rows) AS n", params)["rows"]
    assert got == [{"id": 1, "city": "Oslo", "n": 2}]


def test_a_bulk_load_of_layout_rows(db):
    db.execute("CREATE INDEX pid FOR (p:P) ON (p.id)")
    rows = [person(i, score=i * 0.5, tag=None if i % 3 else "t") for i in range(5000)]
    db.execute("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, age: r.age, score: r.score, tag: r.tag})",
               {"rows": rows})
    got = db.execute("MATCH (p:P) WHERE p.id IN [0, 1, 4999] RETURN p.id AS id, p.name AS name, p.age AS age, "
                     "p.score AS score, p.tag AS tag ORDER BY id")["rows"]
    assert got == [{k: rows[i][k] for k in ("id", "name", "age", "score", "tag")} for i in (0, 1, 4999)]
    rels = [{"src": i, "dst": (i * 7) % 5000, "since": 2000 + i % 20} for i in range(5000)]
    db.execute("UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) CREATE (a)-[:K {since: r.since}]->(b)",
               {"rows": rels})
    assert db.relationship_count == 5000
    assert db.execute("MATCH (:P {id: 3})-[k:K]->(b) RETURN b.id AS b, k.since AS s")["rows"] == [{"b": 21, "s": 2003}]
