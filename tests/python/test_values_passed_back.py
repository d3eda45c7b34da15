"""Every value the engine returns can be passed back as a parameter and
comes back the same: a date-time whose zone's offset has seconds (local
mean time before the zones' standard offsets) keeps them in its text and
reads back through datetime() and as a parameter, and so do negative
durations and the extreme years and offsets. On execute, stream and a
transaction; offsets from Python's own zone data."""
import datetime
import zoneinfo

import pytest

from conftest import roads

# (zone, wall-clock reading) pairs whose offsets have seconds, and
# neighbours whose offsets do not.
ZONED = [
    ("Europe/Amsterdam", "1900-01-01T00:00"),
    ("Europe/Amsterdam", "1936-12-31T23:59:59"),
    ("Europe/Amsterdam", "1937-07-02T12:00"),
    ("Europe/Amsterdam", "1940-06-01T12:00"),
    ("America/New_York", "1880-06-01T12:00"),
    ("America/New_York", "1883-11-18T11:00"),
    ("America/New_York", "1883-11-19T12:00"),
    ("Europe/Paris", "1890-01-01T00:00"),
    ("Asia/Kolkata", "1900-01-01T00:00"),
    ("Europe/Dublin", "1900-06-01T00:00"),
    ("Europe/Berlin", "2024-01-15T12:00"),
]


def offset_text(seconds):
    """The offset as date-time text writes it: Z, +hh:mm, or +hh:mm:ss."""
    if seconds == 0:
        return "Z"
    sign = "+" if seconds > 0 else "-"
    hours, rest = divmod(abs(seconds), 3600)
    minutes, secs = divmod(rest, 60)
    return f"{sign}{hours:02}:{minutes:02}" + (f":{secs:02}" if secs else "")


def expected_text(zone, wall):
    moment = datetime.datetime.fromisoformat(wall).replace(tzinfo=zoneinfo.ZoneInfo(zone))
    offset = int(moment.utcoffset().total_seconds())
    return f"{moment.strftime('%Y-%m-%dT%H:%M:%S')}{offset_text(offset)}[{zone}]", offset


@pytest.mark.parametrize("zone, wall", ZONED)
def test_zoned_text_keeps_the_offset_seconds_and_reads_back(db, zone, wall):
    text, offset = expected_text(zone, wall)
    (row,) = roads(db, f"WITH datetime('{wall}[{zone}]') AS d "
                       "RETURN toString(d) AS t, d AS d, d.offsetSeconds AS s, d.offset AS o")["rows"]
    assert row == {"t": text, "d": {"kind": "datetime", "iso": text}, "s": offset, "o": offset_text(offset)}
    # The text reads back through datetime(), written with its offset.
    (again,) = roads(db, f"RETURN datetime('{text}') = datetime('{wall}[{zone}]') AS same, "
                         f"toString(datetime('{text}')) AS t")["rows"]
    assert again == {"same": True, "t": text}
    # The value itself, passed back as a parameter, is the same value.
    (back,) = roads(db, "RETURN $d AS d, toString($d) AS t, $d = datetime($t) AS same",
                    {"d": row["d"], "t": text})["rows"]
    assert back == {"d": row["d"], "t": text, "same": True}
    # The time of day keeps the offset too.
    (time,) = roads(db, f"RETURN time(datetime('{wall}[{zone}]')) AS t")["rows"]
    assert time["t"]["iso"].endswith(offset_text(offset))
    assert roads(db, "RETURN $t AS t", {"t": time["t"]})["rows"] == [time]


def test_an_offset_that_misses_the_zone_by_seconds_is_refused(db):
    for written in ("1900-01-01T00:00+00:19[Europe/Amsterdam]", "1900-01-01T00:00+00:19:33[Europe/Amsterdam]"):
        with pytest.raises(Exception, match="The offset does not match Europe/Amsterdam"):
            db.execute(f"RETURN datetime('{written}') AS d")


@pytest.mark.parametrize("timezone, seconds", [("+00:19:32", 1172), ("-04:56:02", -17762), ("+001932", 1172),
                                               ("+05:30", 19800), ("Z", 0), ("-00:00:30", -30)])
def test_a_fixed_offset_with_seconds(db, timezone, seconds):
    (row,) = roads(db, f"RETURN datetime({{year: 1900, month: 1, day: 1, timezone: '{timezone}'}}) AS d")["rows"]
    assert row["d"]["iso"] == "1900-01-01T00:00:00" + offset_text(seconds)
    assert roads(db, "RETURN $d AS d", {"d": row["d"]})["rows"] == [row]


# Values at the edges of what the engine returns, each passed back.
RETURNED = [
    "date('+10000-01-01')", "date('-0044-03-15')", "date({year: -999999999, month: 1, day: 1})",
    "datetime({year: 2147483647, month: 12, day: 31, hour: 23, minute: 59, second: 59, "
    "nanosecond: 999999999, timezone: '+18:00'})",
    "datetime({year: -2147483648, month: 1, day: 1, timezone: '-18:00'})",
    "datetime('-10000-07-01T00:00[Europe/Paris]')", "datetime('12345-01-01T00:00[UTC]')",
    "localdatetime({year: -2147483648, month: 1, day: 1})",
    "localtime('23:59:59.999999999')", "time('00:00:00.000000001-18:00')",
    "duration({seconds: 9223372036854775807})",
    "duration({seconds: -9223372036854775807, nanoseconds: -999999999})",
    "duration({months: -9223372036854775807})", "duration({days: -9223372036854775808})",
    "duration({months: -1, days: 1, seconds: -1, nanoseconds: 1})", "duration({nanoseconds: -1})",
    "-duration('P1Y2M3DT4H5M6.5S')", "duration.between(date('2024-03-15'), date('2024-01-10'))",
    "duration.between(datetime('2020-03-30T02:30[Europe/Berlin]'), datetime('2020-03-29T01:10[Europe/Berlin]'))",
    "duration('P1D') * -0.5", "point({longitude: 1, latitude: 2, height: 3})", "point({x: -0.0, y: 1e308})",
    "[datetime('1900-01-01T00:00[Europe/Amsterdam]'), {d: -duration('PT1S'), t: time('10:00+00:19:32')}]",
]


@pytest.mark.parametrize("written", RETURNED)
def test_every_returned_value_passes_back(db, written):
    (row,) = roads(db, f"RETURN {written} AS v")["rows"]
    (back,) = roads(db, "RETURN $v AS v", {"v": row["v"]})["rows"]
    assert back == row


def test_negative_durations_read_from_their_text(db):
    assert roads(db, "RETURN duration('P-1D') AS a, duration('PT-0.5S') AS b, duration('P-1Y-1M') = "
                     "-duration('P13M') AS c")["rows"] == [
        {"a": {"kind": "duration", "iso": "P-1D"}, "b": {"kind": "duration", "iso": "PT-0.5S"}, "c": True}]
