"""Everyday functions and operators that must answer right or refuse
clearly, never answer wrong in silence: `replace` and `split` of paths,
temporal subtraction, negation and scaling, `round` and its modes, `sign` of
a float zero, an invalid pattern of `=~`, a percentile that is no fraction
and the tail of an empty list.  Answers are checked on execute, stream and a
transaction; refusals on the same roads, with the graph unchanged."""

from __future__ import annotations

import pytest

from conftest import one, road_errors, roads


def answer(db, expr, params=None):
    """The value of `expr` on every road (which must agree)."""
    result = roads(db, f"RETURN {expr} AS v", params)
    (row,) = result["rows"]
    return row["v"]


def refusal(db, query, params=None):
    """The one error text of a refused query on every road."""
    texts = road_errors(db, query, params)
    assert len(set(texts)) == 1, texts
    return texts[0]


def temporal(kind, iso):
    return {"kind": kind, "iso": iso}


# ---------------------------------------------------------------------------
# replace and split take their search text literally; string.replace,
# string.split and string.count keep reading /.../ as an expression.

LITERAL = [
    # (call, answer)
    ("replace('/home/user/', '/home/', '/srv/')", "/srv/user/"),
    ("replace('http://a.b/c', '//', '/')", "http:/a.b/c"),
    ("replace('a.b.c', '.', '')", "abc"),
    ("replace('x+y', '/+/', '-')", "x+y"),
    ("replace('a/[0-9]/b', '/[0-9]/', '#')", "a#b"),
    ("replace('cost: $1', '$1', '$2')", "cost: $2"),
    ("replace('ab', '', '-')", "-a-b-"),
    ("replace('/', '/', 'x')", "x"),
    ("split('a/b/c', '/b/')", ["a", "c"]),
    ("split('http://a.b', '//')", ["http:", "a.b"]),
    ("split('/a//b/', '//')", ["/a", "b/"]),
    ("split('a(b', '/(/')", ["a(b"]),
    ("split('a.b|c', '.')", ["a", "b|c"]),
    ("split('abc', '')", ["a", "b", "c"]),
    ("split('', '/x/')", [""]),
    ("REPLACE('/a/', '/a/', 'b')", "b"),
    ("Split('/a/', '/a/')", ["", ""]),
    ("string.replace('/home/user/', '/home/', '/srv/')", "//srv//user/"),
    ("string.split('a/b/c', '/b/')", ["a/", "/c"]),
    ("string.split('a1b2', '/[0-9]/')", ["a", "b", ""]),
    ("string.count('a/b/b', '/b/')", 2),
    ("string.count('a/b/c', '/')", 2),
]


@pytest.mark.parametrize("call, expected", LITERAL)
def test_plain_replace_and_split_search_literally(db, call, expected):
    assert answer(db, call) == expected


def test_stored_paths_are_rewritten_literally(db):
    db.execute("UNWIND ['/home/ann/', '/home/bob/x', '/opt/homes', '/opt/home/x'] AS p CREATE (:F {path: p})")
    db.execute("MATCH (f:F) SET f.path = replace(f.path, '/home/', '/srv/')")
    rows = roads(db, "MATCH (f:F) RETURN f.path AS p, split(f.path, '/srv/') AS parts ORDER BY p")["rows"]
    assert rows == [
        {"p": "/opt/homes", "parts": ["/opt/homes"]},
        {"p": "/opt/srv/x", "parts": ["/opt", "x"]},
        {"p": "/srv/ann/", "parts": ["", "ann/"]},
        {"p": "/srv/bob/x", "parts": ["", "bob/x"]},
    ]


# ---------------------------------------------------------------------------
# Temporal + and - over every pair of kinds: subtraction answers X - Duration
# exactly where X + Duration answers, X - X for dates and date-times, and is
# refused wherever addition is.

KINDS = {
    "date": "date('2024-01-31')",
    "time": "time('10:00+01:00')",
    "localtime": "localtime('10:00')",
    "datetime": "datetime('2024-01-01T12:00Z')",
    "localdatetime": "localdatetime('2024-01-01T10:00')",
    "duration": "duration('P1DT1H')",
}

SUMS = {
    ("date", "duration"): temporal("date", "2024-02-01"),
    ("duration", "date"): temporal("date", "2024-02-01"),
    ("datetime", "duration"): temporal("datetime", "2024-01-02T13:00:00Z"),
    ("duration", "datetime"): temporal("datetime", "2024-01-02T13:00:00Z"),
    ("duration", "duration"): temporal("duration", "P2DT2H"),
}

DIFFERENCES = {
    ("date", "date"): temporal("duration", "P0D"),
    ("date", "duration"): temporal("date", "2024-01-30"),
    ("datetime", "datetime"): temporal("duration", "P0D"),
    ("datetime", "duration"): temporal("datetime", "2023-12-31T11:00:00Z"),
    ("duration", "duration"): temporal("duration", "P0D"),
}


def add_refusal(left, right):
    if "date" in (left, right):
        return "Cannot add non-duration to date"
    if "datetime" in (left, right):
        return "Cannot add non-duration to datetime"
    return f"Cannot add {left} and {right}"


PAIRS = [(left, right) for left in KINDS for right in KINDS]


@pytest.mark.parametrize("left, right", PAIRS)
def test_temporal_addition_and_subtraction_answer_or_refuse_alike(db, left, right):
    expr = f"{KINDS[left]} + {KINDS[right]}"
    if (left, right) in SUMS:
        assert answer(db, expr) == SUMS[(left, right)]
    else:
        assert refusal(db, f"RETURN {expr} AS v") == f"ZELK_VALIDATION: {add_refusal(left, right)}"
    expr = f"{KINDS[left]} - {KINDS[right]}"
    if (left, right) in DIFFERENCES:
        assert answer(db, expr) == DIFFERENCES[(left, right)]
    else:
        assert refusal(db, f"RETURN {expr} AS v") == f"ZELK_VALIDATION: Cannot subtract {right} from {left}"
    # A Null operand stays Null.
    assert answer(db, f"{KINDS[left]} - null") is None
    assert answer(db, f"null - {KINDS[right]}") is None


def test_a_refused_subtraction_writes_nothing(db):
    db.execute("CREATE (:T {at: localdatetime('2024-01-01T10:00')})")
    query = "MATCH (t:T) CREATE (:U) SET t.at = t.at - duration('PT1H')"
    assert refusal(db, query) == "ZELK_VALIDATION: Cannot subtract duration from localdatetime"
    assert one(db, "MATCH (t:T) RETURN t.at AS at") == temporal("localdatetime", "2024-01-01T10:00:00")
    assert one(db, "MATCH (u:U) RETURN count(u) AS c") == 0


@pytest.mark.parametrize(
    "expr, expected",
    [
        ("-duration('PT1H')", "PT-1H"),
        ("-duration('P1Y2M3DT4H')", "P-1Y-2M-3DT-4H"),
        ("-(-duration('PT1.5S'))", "PT1.5S"),
        ("duration('PT1H') * 2.5", "PT2H30M"),
        ("2.5 * duration('PT1H')", "PT2H30M"),
        ("duration('PT1H') * 2", "PT2H"),
        ("duration('P1M') * 0.5", "P15DT5H14M33S"),
        ("duration('P1M') / 2", "P15DT5H14M33S"),
        ("duration('P1M') / 2.0", "P15DT5H14M33S"),
        ("duration('P1D') / 4.0", "PT6H"),
        ("duration('P1D') * -0.5", "PT-12H"),
        ("duration('PT1.5S') * 0.5", "PT0.75S"),
    ],
)
def test_durations_negate_and_scale_as_the_language_does(db, expr, expected):
    assert answer(db, expr) == temporal("duration", expected)


@pytest.mark.parametrize(
    "expr, message",
    [
        ("duration('PT1H') / 0", "duration division by zero"),
        ("duration('PT1H') / 0.0", "duration division by zero"),
        ("duration('PT1H') * duration('PT1H')", "Cannot multiply duration and duration"),
        ("2 / duration('PT1H')", "Cannot divide int by duration"),
        ("date('2024-01-01') * 2", "Cannot multiply date and int"),
        ("duration('PT1H') % 2", "Cannot take duration modulo int"),
        ("-date('2024-01-01')", "Cannot negate date"),
        ("-localtime('10:00')", "Cannot negate localtime"),
    ],
)
def test_meaningless_temporal_arithmetic_is_refused(db, expr, message):
    assert refusal(db, f"RETURN {expr} AS v") == f"ZELK_VALIDATION: {message}"


# ---------------------------------------------------------------------------
# round: every mode, by the language's names and the engine's own.

ROUNDING = [
    # mode, [2.5, -2.5, 2.4, -2.4, 2.6, -2.6], [1.21 at 1, -1.21 at 1]
    ("UP", [3, -3, 3, -3, 3, -3], [1.3, -1.3]),
    ("DOWN", [2, -2, 2, -2, 2, -2], [1.2, -1.2]),
    ("CEILING", [3, -2, 3, -2, 3, -2], [1.3, -1.2]),
    ("FLOOR", [2, -3, 2, -3, 2, -3], [1.2, -1.3]),
    ("HALF_UP", [3, -3, 2, -2, 3, -3], [1.2, -1.2]),
    ("HALF_DOWN", [2, -2, 2, -2, 3, -3], [1.2, -1.2]),
    ("HALF_EVEN", [2, -2, 2, -2, 3, -3], [1.2, -1.2]),
    ("ceil", [3, -2, 3, -2, 3, -2], [1.3, -1.2]),
    ("trunc", [2, -2, 2, -2, 2, -2], [1.2, -1.2]),
]


@pytest.mark.parametrize("mode, wholes, tenths", ROUNDING)
def test_round_knows_every_mode(db, mode, wholes, tenths):
    values = [2.5, -2.5, 2.4, -2.4, 2.6, -2.6]
    got = answer(db, f"[x IN $xs | round(x, 0, '{mode}')]", {"xs": values})
    assert got == [float(w) for w in wholes]
    assert [type(g) for g in got] == [float] * len(values)
    # A Null precision gives Null, as a Null number does.
    got = answer(db, f"[x IN $xs | round(x, null, '{mode}')]", {"xs": values})
    assert got == [None] * len(values)
    assert answer(db, f"[round(1.21, 1, '{mode}'), round(-1.21, 1, '{mode}')]") == tenths


@pytest.mark.parametrize(
    "expr, expected",
    [
        ("round(0.49999999999999994)", 0),
        ("round(-0.49999999999999994)", 0),
        ("round(0.5)", 1),
        ("round(-0.5)", -1),
        ("round(2.675, 2)", 2.68),
        ("round(1.1, 1, 'UP')", 1.1),
        ("round(1234.5678, -2)", 1200.0),
    ],
)
def test_round_decides_on_the_decimal_digits(db, expr, expected):
    got = answer(db, expr)
    assert got == expected and type(got) is type(expected)


MODES = ["UP", "DOWN", "CEILING", "FLOOR", "HALF_UP", "HALF_DOWN", "HALF_EVEN", "ceil", "trunc"]
BIG = 9007199254740993  # 2^53 + 1: no Float holds it


@pytest.mark.parametrize("mode", MODES)
def test_round_keeps_an_integer_exact_in_every_mode(db, mode):
    forms = [f"round({BIG})", f"round({BIG}, 0, '{mode}')",
             f"round({BIG}, 2, '{mode}')", f"round({BIG}, 2.0, '{mode}')", f"round(-{BIG}, 1, '{mode}')",
             f"round($x, 3, '{mode}')"]
    got = answer(db, "[" + ", ".join(forms) + "]", {"x": BIG})
    assert got == [BIG] * 4 + [-BIG, BIG] and all(type(g) is int for g in got)
    assert answer(db, f"round({BIG}, null, '{mode}')") is None
    # A negative precision rounds the integer in integers.
    assert answer(db, f"[n IN [25, -25, 24, 26] | round(n, -1, '{mode}')]") == [
        round_int(n, 10, mode) for n in [25, -25, 24, 26]]


def round_int(n, unit, mode):
    """n rounded to a multiple of unit by the mode, in Python's integers."""
    q, r = divmod(abs(n), unit)
    negative = n < 0
    half = (2 * r > unit) - (2 * r < unit)
    away = r != 0 and {
        "UP": True, "DOWN": False, "trunc": False, "CEILING": not negative, "ceil": not negative,
        "FLOOR": negative, "HALF_UP": half >= 0, "HALF_DOWN": half > 0,
        "HALF_EVEN": half > 0 or (half == 0 and q % 2 == 1),
    }[mode]
    out = (q + away) * unit
    return -out if negative else out


@pytest.mark.parametrize("mode", MODES)
def test_a_whole_float_precision_is_that_integer(db, mode):
    assert answer(db, f"round(2.55, 1.0, '{mode}')") == answer(db, f"round(2.55, 1, '{mode}')")
    assert answer(db, f"round(-1234.5678, -2.0, '{mode}')") == answer(db, f"round(-1234.5678, -2, '{mode}')")


@pytest.mark.parametrize(
    "expr, expected",
    [
        ("round(2.55, 1.0)", 2.6),
        ("round(2.55, 1)", 2.6),
        ("round(2.5, 0.0)", 3.0),
        ("round(9007199254740993)", 9007199254740993),
        ("round(9007199254740993, -1)", 9007199254740990),
        ("round(1234, -2)", 1200),
        ("round(-5, -1)", -10),
        ("round(5, 1)", 5),
        ("round(null, 1.5)", None),
    ],
)
def test_round_reads_its_precision(db, expr, expected):
    got = answer(db, expr)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize(
    "precision, shown",
    [("1.5", "1.5"), ("-0.5", "-0.5"), ("'one'", "'one'"), ("'1'", "'1'"), ("true", "bool"), ("[1]", "list")],
)
@pytest.mark.parametrize("mode", ["", ", 'HALF_EVEN'", ", 'banker'"])
def test_a_precision_that_is_no_integer_is_refused(db, precision, shown, mode):
    db.execute("CREATE (:R {x: 2.5})")
    query = f"MATCH (r:R) SET r.y = round(r.x, {precision}{mode}) RETURN r.y AS v"
    assert refusal(db, query) == f"ZELK_VALIDATION: `math.round` precision must be an integer, got {shown}"
    assert one(db, "MATCH (r:R) RETURN r.y AS v") is None


@pytest.mark.parametrize("mode", ["banker", "", "half-up", "ROUND_UP"])
def test_an_unknown_rounding_mode_is_refused(db, mode):
    assert refusal(db, f"RETURN round(2.5, 0, '{mode}') AS v") == (
        "ZELK_VALIDATION: `math.round` mode must be one of UP, DOWN, CEILING, FLOOR, HALF_UP, HALF_DOWN, "
        f"HALF_EVEN, CEIL or TRUNC, got '{mode}'")


@pytest.mark.parametrize(
    "value, expected", [(0.0, 0), (-0.0, 0), (0, 0), (2.5, 1), (-2.5, -1), (float("inf"), 1), (float("-inf"), -1)]
)
def test_sign_of_a_zero_is_zero(db, value, expected):
    assert answer(db, "sign($x)", {"x": value}) == expected
    assert answer(db, "size([x IN [$x] WHERE sign(x) = 0])", {"x": value}) == (1 if expected == 0 else 0)


# ---------------------------------------------------------------------------
# =~ with a pattern that is no valid expression is refused on every road,
# filtering stored rows with and without an index too.


@pytest.mark.parametrize(
    "pattern, fault",
    [
        ("a(b", "missing ): a(b"),
        ("x)|(y", "unexpected ): x)|(y"),
        ("[z-a]", "invalid character class range: z-a"),
        ("*a", "no argument for repetition operator: *"),
    ],
)
@pytest.mark.parametrize("indexed", [False, True])
def test_an_invalid_pattern_is_refused(db, pattern, fault, indexed):
    if indexed:
        db.execute("CREATE INDEX FOR (n:S) ON (n.s)")
    db.execute("UNWIND ['a(b', 'x', 'y'] AS s CREATE (:S {s: s})")
    message = f"ZELK_VALIDATION: invalid regular expression `{pattern}`: {fault}"
    for query in [
        "UNWIND ['a(b', 'x'] AS s WITH s WHERE s =~ $p RETURN count(*) AS c",
        "MATCH (n:S) WHERE n.s =~ $p RETURN n.s AS s",
        "MATCH (n:S) WHERE n.s = 'x' AND n.s =~ $p RETURN n.s AS s",
        "MATCH (n:S) WHERE n.s =~ $p RETURN n.s AS s LIMIT 1",
        "MATCH (n:S) WHERE n.s =~ $p SET n.hit = true",
    ]:
        assert refusal(db, query, {"p": pattern}) == message, query
    assert one(db, "MATCH (n:S) WHERE n.hit IS NOT NULL RETURN count(n) AS c") == 0
    # A valid pattern still answers, and Null still gives Null.
    assert roads(db, "MATCH (n:S) WHERE n.s =~ 'a\\\\(b|y' RETURN n.s AS s ORDER BY s")["rows"] == [
        {"s": "a(b"}, {"s": "y"}]
    assert answer(db, "null =~ $p", {"p": pattern}) is None


def test_an_invalid_pattern_is_refused_on_the_parallel_road(db):
    db.execute("UNWIND range(1, 25000) AS i CREATE (:S {s: toString(i)})")
    assert refusal(db, "MATCH (n:S) WHERE n.s =~ 'a(' RETURN count(*) AS c") == (
        "ZELK_VALIDATION: invalid regular expression `a(`: missing ): a(")
    assert answer(db, "COUNT { MATCH (n:S) WHERE n.s =~ '1.*' }") == 11111


# ---------------------------------------------------------------------------
# Percentiles are fractions in [0, 1].


@pytest.mark.parametrize("fn", ["percentileCont", "percentileDisc"])
@pytest.mark.parametrize(
    "percentile, named", [("50", "50"), ("-0.1", "-0.1"), ("1.5", "1.5"), ("null", "null"), ("'0.9'", "'0.9'")]
)
def test_a_percentile_outside_zero_to_one_is_refused(db, fn, percentile, named):
    query = f"UNWIND range(1, 4) AS x RETURN x % 2 AS g, {fn}(x, {percentile}) AS p ORDER BY g"
    assert refusal(db, query) == (
        f"ZELK_VALIDATION: {fn}() percentile must be a number between 0.0 and 1.0, got {named}")


def test_percentiles_in_range_answer_per_group(db):
    rows = roads(db, "UNWIND range(1, 8) AS x RETURN x % 2 AS g, percentileCont(x, 0.5) AS c, "
                     "percentileDisc(x, 0.5) AS d, percentileCont(x, 0) AS lo, percentileDisc(x, 1) AS hi "
                     "ORDER BY g")["rows"]
    assert rows == [
        {"g": 0, "c": 5.0, "d": 6, "lo": 2.0, "hi": 8},
        {"g": 1, "c": 4.0, "d": 5, "lo": 1.0, "hi": 7},
    ]


# ---------------------------------------------------------------------------
# The rest of an empty list is the empty list.


@pytest.mark.parametrize(
    "expr, expected",
    [
        ("tail([])", []),
        ("tail([1])", []),
        ("tail([1, 2, 3])", [2, 3]),
        ("tail(null)", None),
        ("size(tail([]))", 0),
        ("list.init([])", []),
    ],
)
def test_tail_of_an_empty_list_is_empty(db, expr, expected):
    assert answer(db, expr) == expected


def test_unwinding_the_tail_of_an_empty_list_gives_no_rows(db):
    assert roads(db, "WITH [] AS l UNWIND tail(l) AS x RETURN x")["rows"] == []
