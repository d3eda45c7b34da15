"""json.decode reads integers past the 64-bit range as Floats, and text
after the value (a NUL byte included) makes the text invalid; json.encode
refuses a value nested past its limit naming the limit, never answering
Null. Every form on execute, stream and a transaction; answers from
Python's own JSON reader."""
import json
import threading

import pytest

from conftest import road_errors, roads

NESTING_REFUSED = "ZELK_VALIDATION: `json.encode` cannot write a value nested more than 1000 levels deep"


def python_decode(text):
    """What the text holds as JSON, by Python's reader, with the engine's
    reading of numbers (an integer within the signed 64-bit range an Int,
    any other a Float) and of what it refuses (a number past the Float
    range, nesting 128 deep); None when the text is not one JSON value."""
    def integer(token):
        value = int(token)
        return value if -(2**63) <= value < 2**63 else floating(token)

    def floating(token):
        value = float(token)
        if value in (float("inf"), float("-inf")):
            raise ValueError(token)
        return value

    def nan(token):
        raise ValueError(token)

    def depth(value, level=1):
        if isinstance(value, (list, dict)):
            if level >= 128:
                raise ValueError("too deep")
            for item in value.values() if isinstance(value, dict) else value:
                depth(item, level + 1)

    if "\0" in text or text.startswith("\ufeff"):
        return None
    try:
        value = json.loads(text, parse_int=integer, parse_float=floating, parse_constant=nan)
        depth(value)
        return value
    except (ValueError, RecursionError):
        return None


DECODED = [
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "18446744073709551616", "1" + "0" * 30, "-" + "9" * 40, "1" + "0" * 308,
    "9" * 400, "-" + "9" * 400, "1e308", "1e309", "[9223372036854775808, 1]", '{"n": -18446744073709551616}',
    "12345678901234567890.0", "1E19",
    "[1]\0, 2]", "1\0junk", "1\0", "\0", "\0 1", '"a\0b"', '{"a":1}\0', "[1,\0 2]", "[1]\0",
    "1 junk", "[1] 2", "[1]]", '{"a":1}}', "1 ", "\t[1]\r\n", "[1,]", '"\\u0000"', '"a\\u0000b"',
]


def test_decode_against_python(db):
    rows = roads(db, "UNWIND $texts AS t RETURN json.decode(t) AS v", {"texts": DECODED})["rows"]
    for text, row in zip(DECODED, rows):
        want = python_decode(text)
        assert row["v"] == want, repr(text)
        assert type(row["v"]) is type(want), repr(text)


@pytest.mark.parametrize("text, want", [
    ("9223372036854775808", 9.223372036854776e18),
    ("18446744073709551615", 1.8446744073709552e19),
    ("-9223372036854775809", -9.223372036854776e18),
])
def test_decode_written_forms(db, text, want):
    (row,) = roads(db, f"RETURN json.decode('{text}') AS v")["rows"]
    assert row["v"] == want and isinstance(row["v"], float)


def nested_list_query(depth):
    return f"RETURN json.encode(reduce(v = 1, i IN range(1, {depth}) | [v])) AS j"


def test_encode_refuses_nesting_past_its_limit_naming_it(db):
    (row,) = roads(db, nested_list_query(1000))["rows"]
    assert row["j"] == "[" * 1000 + "1" + "]" * 1000
    for depth in (1001, 5000):
        assert road_errors(db, nested_list_query(depth)) == [NESTING_REFUSED] * 3
    # Maps too, and a deep value under a shallow one.
    assert road_errors(db, "RETURN json.encode({a: reduce(v = 1, i IN range(1, 1000) | {k: v})}) AS j") == [
        NESTING_REFUSED] * 3
    # Values JSON cannot hold still give Null.
    assert roads(db, "RETURN json.encode([point({x: 1, y: 2})]) AS j")["rows"] == [{"j": None}]


def test_a_refused_encode_writes_nothing(db):
    before = db.node_count
    with pytest.raises(Exception, match="nested more than 1000 levels deep"):
        db.execute("CREATE (n:N {j: json.encode(reduce(v = 1, i IN range(1, 1001) | [v]))})")
    with pytest.raises(Exception, match="nested more than 1000 levels deep"):
        db.transaction([{"query": "CREATE (:N)"},
                        {"query": "CREATE (n:N {j: json.encode(reduce(v = 1, i IN range(1, 1001) | [v]))})"}])
    assert db.node_count == before


def test_encode_at_its_limit_on_a_small_stack(db):
    """The deepest value json.encode writes, written on a 256 KiB thread."""
    results = []

    def run():
        try:
            results.append(db.execute(nested_list_query(1000))["rows"][0]["j"])
            db.execute(nested_list_query(1001))
        except Exception as error:  # noqa: BLE001 - the refusal is the answer
            results.append(str(error))

    old = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert len(results) == 2
    # The writer keeps its levels on the heap: the answer and the refusal
    # are those of any other thread.
    assert results == ["[" * 1000 + "1" + "]" * 1000, NESTING_REFUSED]
