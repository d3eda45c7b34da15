"""A duration scaled by a number: an Int and the equal Float give one
answer, and whatever is left below a nanosecond is cut toward zero, by `*`
and `/` alike; months and days carry their fractions down as before.
Checked on execute, stream and a transaction."""

from __future__ import annotations

import pytest

from conftest import roads

BIG = "duration({years: 12, months: 5, days: 14, hours: 16, minutes: 12, seconds: 70, nanoseconds: 1})"
BIG_TEXT = "P12Y5M14DT16H13M10.000000001S"
TWICE = "P24Y10M28DT32H26M20.000000002S"
HALF = "P6Y2M22DT13H21M8S"

# duration, operator, equal factors, answer
SCALINGS = [
    (BIG, "*", ["1", "1.0"], BIG_TEXT),
    (BIG, "*", ["2", "2.0"], TWICE),
    (BIG, "*", ["0.5"], HALF),
    (BIG, "/", ["1", "1.0"], BIG_TEXT),
    (BIG, "/", ["2", "2.0"], HALF),
    (BIG, "/", ["0.5"], TWICE),
    ("duration('PT2S')", "/", ["3", "3.0"], "PT0.666666666S"),
    ("(-duration('PT2S'))", "/", ["3", "3.0"], "PT-0.666666666S"),
    ("duration('PT2S')", "*", ["-0.5"], "PT-1S"),
    ("duration('PT1S')", "/", ["3", "3.0"], "PT0.333333333S"),
    ("duration('PT1S')", "*", ["(1.0 / 3)"], "PT0.333333333S"),
    ("duration('PT0.000000001S')", "*", ["0.5"], "P0D"),
    ("duration('PT0.000000001S')", "/", ["2", "2.0"], "P0D"),
    ("(-duration('PT0.000000003S'))", "*", ["0.5"], "PT-0.000000001S"),
    ("(-duration('PT0.000000003S'))", "/", ["2", "2.0"], "PT-0.000000001S"),
    ("duration('PT0.999999999S')", "*", ["0.5"], "PT0.499999999S"),
    ("duration('PT0.999999999S')", "/", ["2", "2.0"], "PT0.499999999S"),
    ("duration('PT1.5S')", "/", ["1.5"], "PT1S"),
    ("duration('PT1S')", "*", ["0.7"], "PT0.7S"),
    ("duration('PT1H')", "*", ["2.5"], "PT2H30M"),
    ("duration('P1M')", "*", ["0.5"], "P15DT5H14M33S"),
    ("duration('P1M')", "/", ["2", "2.0"], "P15DT5H14M33S"),
    ("duration('P1M3D')", "/", ["4", "4.0"], "P8DT8H37M16.5S"),
    ("duration('P1D')", "/", ["3", "3.0"], "PT8H"),
    ("duration('P1D')", "*", ["-0.25"], "PT-6H"),
    ("duration('P1Y')", "*", ["3", "3.0"], "P3Y"),
]


def value(db, expr):
    (row,) = roads(db, f"RETURN {expr} AS v")["rows"]
    return row["v"]


@pytest.mark.parametrize("duration, op, factors, expected", SCALINGS)
def test_scaling_by_an_int_and_the_equal_float_agree(db, duration, op, factors, expected):
    want = {"kind": "duration", "iso": expected}
    for factor in factors:
        assert value(db, f"{duration} {op} {factor}") == want, factor
        if op == "*":
            assert value(db, f"{factor} * {duration}") == want, factor


def test_factors_from_a_list_scale_row_by_row(db):
    got = value(db, "[f IN $fs | duration('PT2S') / f]".replace("$fs", "[3, 3.0, 2, 2.0, 1.5]"))
    assert [d["iso"] for d in got] == ["PT0.666666666S", "PT0.666666666S", "PT1S", "PT1S", "PT1.333333333S"]


def test_the_duration_constructor_keeps_its_rounding(db):
    # Building a duration from a map rounds each step half away from zero;
    # only scaling cuts below a nanosecond.
    assert value(db, "duration({seconds: 0.0000000005})") == {"kind": "duration", "iso": "PT0.000000001S"}
    assert value(db, "duration({months: 0.5})") == {"kind": "duration", "iso": "P15DT5H14M33S"}
