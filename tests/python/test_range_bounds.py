"""`range` takes Int bounds and an Int step: a bound or step of any other kind
(Null, a Float, a String, a Bool, a list) is a wrong kind and gives Null, as
for every builtin, never a bound of 0 or a step of 1. The same answer in
RETURN, in UNWIND (Null unwinds to no rows) and in a list comprehension."""

from __future__ import annotations

import pytest

from conftest import roads

INT_CASES = [
    ("1, 3", {}, [1, 2, 3]),
    ("3, 1", {}, []),
    ("5, 1, -2", {}, [5, 3, 1]),
    ("0, 10, 4", {}, [0, 4, 8]),
    ("$a, $b", {"a": -1, "b": 1}, [-1, 0, 1]),
    ("$a, $b, $s", {"a": 0, "b": 6, "s": 3}, [0, 3, 6]),
    ("0, 3, 0", {}, None),  # a zero step
]

WRONG_KINDS = ["null", "$none", "1.5", "1.0", "0.25", "'5'", "true", "[1]"]


def wrong_kind_cases():
    for text in WRONG_KINDS:
        yield f"{text}, 3"  # start
        yield f"0, {text}"  # end
        yield f"0, 3, {text}"  # step


def answers(db, args, params):
    params = {"none": None, **params}
    ret = roads(db, f"RETURN range({args}) AS r", params)["rows"][0]["r"]
    unwound = [r["i"] for r in roads(db, f"UNWIND range({args}) AS i RETURN i", params)["rows"]]
    comprehension = roads(db, f"RETURN [i IN range({args}) | i * 10] AS c", params)["rows"][0]["c"]
    counted = roads(db, f"UNWIND range({args}) AS i RETURN count(*) AS n", params)["rows"][0]["n"]
    return ret, unwound, comprehension, counted


@pytest.mark.parametrize("args, params, expected", INT_CASES)
def test_int_bounds_and_steps(db, args, params, expected):
    ret, unwound, comprehension, counted = answers(db, args, params)
    assert ret == expected
    assert unwound == (expected or [])
    assert comprehension == (None if expected is None else [i * 10 for i in expected])
    assert counted == len(expected or [])


@pytest.mark.parametrize("args", list(wrong_kind_cases()))
def test_a_bound_or_step_of_another_kind_gives_null(db, args):
    assert answers(db, args, {}) == (None, [], None, 0)
