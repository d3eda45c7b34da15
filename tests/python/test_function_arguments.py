"""Builtins read every argument they are given, on every road: a Null or
an argument of the wrong kind is never passed over as if it were absent or
coerced (substring, round), numbers are compared without rounding
(math.max, math.min), a pattern the temporal text functions do not read is
refused, every temporal kind answers the fields it holds, and temporal.add
refuses what `+` refuses. Answers are computed here, in Python."""
import datetime
import decimal
import itertools

import pytest

from conftest import road_errors, roads
from zelk_python import ZelkQueryError

INT_MIN, INT_MAX = -(2**63), 2**63 - 1


def literal(value):
    """The value as the query language writes it."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return "'" + value + "'"
    if isinstance(value, float):
        return repr(value).replace("e+", "e")
    return str(value)


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


# ---- substring -------------------------------------------------------------------

ABSENT = object()


def substring(s, start, length=ABSENT):
    """A Null or non-Int start or length gives Null, as `left` does; a
    negative start counts as 0."""
    if not isinstance(s, str) or not is_int(start) or (length is not ABSENT and not is_int(length)):
        return None
    start = max(start, 0)
    if length is ABSENT:
        return s[start:]
    return "" if length <= 0 else s[start:start + length]


TEXTS = ["hello", "héllo wörld", "", None, 5]
STARTS = [None, 2, 2.0, "2", True, -2, 0, 20, INT_MIN, INT_MAX]
LENGTHS = [ABSENT, None, 2, 2.0, "2", False, 0, -1, INT_MAX]


def test_substring_every_argument_position(db):
    cases = list(itertools.product(TEXTS, STARTS, LENGTHS))
    for length_given in (False, True):
        chosen = [c for c in cases if (c[2] is not ABSENT) == length_given]
        query = ("UNWIND $cases AS c RETURN substring(c.s, c.start, c.length) AS r" if length_given
                 else "UNWIND $cases AS c RETURN substring(c.s, c.start) AS r")
        params = {"cases": [{"s": s, "start": start, **({"length": length} if length_given else {})}
                            for s, start, length in chosen]}
        rows = roads(db, query, params)["rows"]
        assert [row["r"] for row in rows] == [substring(*c) if length_given else substring(*c[:2]) for c in chosen]


@pytest.mark.parametrize("s, start, length", [
    ("hello", None, 2), ("hello", 2.0, 2), ("hello", 1, None), ("hello", 1, 2.0), ("hello", "1", 2),
    ("hello", -2, 2), ("hello", 1, ABSENT), ("hello", 1, 0), ("hello", None, ABSENT), (None, 1, 2),
])
def test_substring_written_forms(db, s, start, length):
    args = [literal(s), literal(start)] + ([] if length is ABSENT else [literal(length)])
    for name in ("substring", "string.slice"):
        query = f"RETURN {name}({', '.join(args)}) AS r"
        assert roads(db, query)["rows"] == [{"r": substring(s, start, length)}], query


def test_left_and_substring_agree_on_a_wrong_kind(db):
    assert roads(db, "RETURN left('hello', 2.0) AS l, substring('hello', 0, 2.0) AS s")["rows"] == [
        {"l": None, "s": None}]


# ---- round -----------------------------------------------------------------------

PRECISIONS = [0, 1, 2, -1, -2, 15, 31, 2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**32, -(2**32), 2**32 + 1,
              INT_MAX, INT_MIN, 400, -400, 324, -309]
NUMBERS = [1.25, -1.25, 2.5, -2.5, 1234.5678, 0.1, 5e-324, 1e300, -1e300, 0.0, 7, -7, 2**62, INT_MAX, INT_MIN, 15, 0]


def round_half_up(x, p):
    """`round` at precision p, ties away from zero, decided on the digits a
    user reads (the shortest text of a Float); a precision beyond every
    digit leaves the value, one above every digit gives 0."""
    if p is None:
        return None
    if is_int(x):
        if p >= 0:
            return x
        if -p > 40:
            return 0
        unit = 10 ** (-p)
        q, r = divmod(abs(x), unit)
        if 2 * r >= unit:
            q += 1
        result = (q * unit) * (1 if x >= 0 else -1)
        return result if INT_MIN <= result <= INT_MAX else float(result)
    if p > 400:
        return x
    if p < -400:
        return 0.0
    with decimal.localcontext() as context:
        context.prec = 2000
        exact = decimal.Decimal(repr(x)).quantize(decimal.Decimal(1).scaleb(-p), rounding=decimal.ROUND_HALF_UP)
        return float(exact)


def test_round_precision_is_read_whole(db):
    cases = [{"x": x, "p": p} for x in NUMBERS for p in PRECISIONS]
    rows = roads(db, "UNWIND $cases AS c RETURN round(c.x, c.p) AS r", {"cases": cases})["rows"]
    for case, row in zip(cases, rows):
        want = round_half_up(case["x"], case["p"])
        assert row["r"] == want, case
        assert isinstance(row["r"], float) == isinstance(want, float), case


@pytest.mark.parametrize("written, want", [
    ("round(1.25, 4294967297)", 1.25),
    ("round(1.25, 2147483648)", 1.25),
    ("round(1.25, -2147483648)", 0.0),
    ("round(1.25, 4294967296)", 1.25),
    ("round(-1.25, -4294967296)", -0.0),
    ("round(1.25, 9223372036854775807)", 1.25),
    ("round(1.25, -9223372036854775808)", 0.0),
    ("round(1.25, -9223372036854775808, 'UP')", float("inf")),
    ("round(2.5, null)", None),
    ("round(2.5, null, 'FLOOR')", None),
    ("round(2.5, 0, null)", None),
    ("round(7, null)", None),
    ("round(null, 1)", None),
    ("round(2.5)", 3),
    ("round(2.5, 0)", 3.0),
    ("round(2.5, 0, 'FLOOR')", 2.0),
    ("round(1234, -2)", 1200),
])
def test_round_written_forms(db, written, want):
    (row,) = roads(db, f"RETURN {written} AS r")["rows"]
    assert row["r"] == want and type(row["r"]) is type(want), written


def test_round_refusals_are_unchanged(db):
    for written, message in [("round(2.5, 1.5)", "`math.round` precision must be an integer, got 1.5"),
                             ("round(2.5, null, 'banker')", "`math.round` mode must be one of")]:
        for text in road_errors(db, f"RETURN {written} AS r"):
            assert message in text, written


# ---- math.max and math.min -------------------------------------------------------

TWO53 = 2**53
EXTREME_LISTS = [
    [TWO53 + 1, TWO53], [TWO53, TWO53 + 1], [TWO53 - 1, TWO53 + 1, TWO53],
    [INT_MAX, INT_MAX - 1], [INT_MAX - 1, INT_MAX], [INT_MIN, INT_MIN + 1], [INT_MIN + 1, INT_MIN],
    [TWO53 + 1, float(TWO53)], [float(TWO53), TWO53 + 1], [INT_MAX, 2.0**63], [2.0**63, INT_MAX],
    [INT_MIN, -(2.0**63)], [-(2.0**63), INT_MIN], [1, 2.5, 2], [3, 7, 5], [2, 2.0], [2.0, 2], [4],
    [TWO53 + 3, TWO53 + 2, TWO53 + 1],
]


def extreme(values, want_max):
    """The first greatest (least) value in exact order; an Int when all are
    Ints, else that value as a Float."""
    best = values[0]
    for v in values[1:]:
        if (v > best) if want_max else (v < best):
            best = v
    return best if all(is_int(v) for v in values) else float(best)


@pytest.mark.parametrize("values", EXTREME_LISTS, ids=lambda v: ",".join(map(repr, v)))
def test_max_and_min_compare_exactly(db, values):
    args = ", ".join(literal(v) for v in values)
    (row,) = roads(db, f"RETURN math.max({args}) AS hi, math.min({args}) AS lo")["rows"]
    assert (row["hi"], row["lo"]) == (extreme(values, True), extreme(values, False))
    assert type(row["hi"]) is type(extreme(values, True))
    params = {f"p{i}": v for i, v in enumerate(values)}
    names = ", ".join(f"$p{i}" for i in range(len(values)))
    (row,) = roads(db, f"RETURN math.max({names}) AS hi, math.min({names}) AS lo", params)["rows"]
    assert (row["hi"], row["lo"]) == (extreme(values, True), extreme(values, False))


# ---- temporal text functions ------------------------------------------------------

PARSE = "`temporal.parse` takes no pattern: it reads ISO 8601 text"
FORMAT = "`temporal.format` takes no pattern: it gives ISO 8601 text"
REFORMAT = "`temporal.reformat` takes no patterns: it reads and gives ISO 8601 text"
PATTERN_REFUSALS = [
    ("temporal.format(date('2024-01-15'), 'dd/MM/yyyy')", FORMAT),
    ("temporal.format(datetime('2024-01-15T10:00Z'), 'yyyy-MM-dd')", FORMAT),
    ("temporal.format(localtime('10:00'), 'HH:mm')", FORMAT),
    ("temporal.format(duration('P1D'), 5)", FORMAT),
    ("temporal.format(null, 'dd')", FORMAT),
    ("temporal.parse('15/01/2024', 'dd/MM/yyyy')", PARSE),
    ("temporal.parse('2024-01-15', 'yyyy-MM-dd')", PARSE),
    ("temporal.parse('2024-01-15', 'yyyy-MM-dd', 'date')", PARSE),
    ("temporal.parse(null, '')", PARSE),
    ("temporal.reformat('2024-01-15', 'yyyy-MM-dd', 'dd.MM.yyyy')", REFORMAT),
    ("temporal.reformat('2024-01-15', 'yyyy-MM-dd', null)", REFORMAT),
    ("temporal.reformat('2024-01-15', null, 'dd.MM.yyyy')", REFORMAT),
]


@pytest.mark.parametrize("written, message", PATTERN_REFUSALS)
def test_a_pattern_is_refused(db, written, message):
    db.execute("CREATE (:Keep)")
    assert road_errors(db, f"RETURN {written} AS r") == [f"ZELK_VALIDATION: {message}"] * 3
    # A writing statement refused by it writes nothing, here or in a transaction.
    for run in (lambda q: db.execute(q), lambda q: db.transaction([{"query": "CREATE (:Before)"}, {"query": q}])):
        with pytest.raises(ZelkQueryError, match="takes no pattern"):
            run(f"CREATE (:Made {{v: {written}}})")
    assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Keep"]}]


@pytest.mark.parametrize("written, want", [
    ("temporal.format(date('2024-01-15'))", "2024-01-15"),
    ("temporal.format(date('2024-01-15'), null)", "2024-01-15"),
    ("temporal.format(localdatetime('2024-01-15T10:00'))", "2024-01-15T10:00:00"),
    ("temporal.parse('2024-01-15')", {"kind": "date", "iso": "2024-01-15"}),
    ("temporal.parse('2024-01-15', null, 'date')", {"kind": "date", "iso": "2024-01-15"}),
    ("temporal.parse('P2W')", {"kind": "duration", "iso": "P14D"}),
    ("temporal.parse('15/01/2024')", None),
    ("temporal.reformat('2024-01-15', null, null)", None),
])
def test_iso_text_without_a_pattern_as_before(db, written, want):
    assert roads(db, f"RETURN {written} AS r")["rows"] == [{"r": want}]


# ---- temporal.get and temporal.fields -----------------------------------------------

def expected_fields(kind, text):
    """The fields a value holds, from Python's reading of its text, and the
    date-derived ones temporal.get answers beside them."""
    stored, derived = {}, {}
    if kind in ("date", "datetime", "localdatetime"):
        day = datetime.date.fromisoformat(text[:10])
        stored.update(year=day.year, month=day.month, day=day.day)
        derived.update(day_of_week=day.isoweekday(), day_of_year=day.timetuple().tm_yday)
    if kind != "date":
        clock = text.split("T")[-1]
        offset = None
        for sign in "+-":
            if sign in clock:
                clock, tail = clock.split(sign)
                hours, minutes = tail.split(":")
                offset = (1 if sign == "+" else -1) * (int(hours) * 3600 + int(minutes) * 60)
        if clock.endswith("Z"):
            clock, offset = clock[:-1], 0
        whole, _, fraction = clock.partition(".")
        hour, minute, second = (int(part) for part in whole.split(":"))
        stored.update(hour=hour, minute=minute, second=second, nanosecond=int((fraction or "0").ljust(9, "0")))
        if kind in ("time", "datetime"):
            stored["offset_seconds"] = offset
    return stored, derived


TEMPORALS = [
    ("date", "2024-02-29"),
    ("datetime", "2024-02-29T10:20:30.000000040+05:30"),
    ("datetime", "1999-12-31T23:59:59Z"),
    ("localdatetime", "2024-01-01T10:00:00"),
    ("localdatetime", "2023-07-09T01:02:03.123456789"),
    ("time", "10:20:30.5-07:00"),
    ("localtime", "23:59:59.999999999"),
]
FIELD_NAMES = ["year", "month", "day", "hour", "minute", "second", "nanosecond", "offset_seconds",
               "day_of_week", "day_of_year", "HOUR", "weeks"]


@pytest.mark.parametrize("kind, text", TEMPORALS)
def test_every_temporal_kind_answers_the_fields_it_holds(db, kind, text):
    stored, derived = expected_fields(kind, text)
    value = f"{kind}('{text}')"
    gets = ", ".join(f"temporal.get(v, '{name}') AS `{name}`" for name in FIELD_NAMES)
    (row,) = roads(db, f"WITH {value} AS v RETURN temporal.fields(v) AS fields, {gets}")["rows"]
    assert row.pop("fields") == stored
    assert row == {name: {**stored, **derived}.get(name.lower() if name == "HOUR" else name) for name in FIELD_NAMES}
    # The value passed in as a parameter answers alike.
    param = db.execute(f"RETURN {value} AS v")["rows"][0]["v"]
    (row,) = roads(db, "RETURN temporal.fields($v) AS fields", {"v": param})["rows"]
    assert row["fields"] == stored


def test_duration_fields(db):
    (row,) = roads(db, "WITH duration({months: 14, days: 3, seconds: -3700, nanoseconds: -9}) AS d "
                       "RETURN temporal.fields(d) AS f, temporal.get(d, 'nanoseconds') AS n")["rows"]
    assert row == {"f": {"years": 1, "months": 2, "days": 3, "hours": -1, "minutes": -1, "seconds": -40,
                         "nanoseconds": -9}, "n": -9}


# ---- temporal.add -----------------------------------------------------------------

@pytest.mark.parametrize("value", ["time('10:00')", "localtime('10:00')", "localdatetime('2024-01-01T10:00')",
                                   "date('2024-01-01')", "datetime('2024-01-01T10:00Z')",
                                   "duration('PT1H')"])
@pytest.mark.parametrize("amount", ["duration('PT1H')", "5", "'P1D'"])
def test_add_answers_or_refuses_as_plus(db, value, amount):
    """temporal.add answers what `+` answers and refuses what it refuses,
    with its text."""
    query_plus = f"RETURN {value} + {amount} AS r"
    query_add = f"RETURN temporal.add({value}, {amount}) AS r"
    try:
        plus = roads(db, query_plus)["rows"]
    except ZelkQueryError as error:
        assert road_errors(db, query_add) == [str(error)] * 3
        return
    assert roads(db, query_add)["rows"] == plus


def test_add_of_non_temporal_values_is_null(db):
    assert roads(db, "RETURN temporal.add(1, 2) AS a, temporal.add(null, duration('P1D')) AS b, "
                     "temporal.add(time('10:00'), null) AS c")["rows"] == [{"a": None, "b": None, "c": None}]
