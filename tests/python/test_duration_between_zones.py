"""Differences across a clock change: from a date-time in a named zone,
duration.between, duration.inMonths and duration.inDays count months and
days on that zone's wall clock (the second value read in the zone at its own
instant) and the rest as elapsed time, so a + duration.between(a, b) = b;
duration.inSeconds is the elapsed time. Fixed offsets and local values
count as they did. Every case on execute, stream and a transaction."""

from __future__ import annotations

import random

import pytest

from conftest import roads

BERLIN, NEW_YORK, SYDNEY, STOCKHOLM = "Europe/Berlin", "America/New_York", "Australia/Sydney", "Europe/Stockholm"


def dt(text):
    return f"datetime('{text}')"


# (first value, second value, between, inMonths, inDays, inSeconds); the
# values as written in a statement, the durations as toString gives them.
CASES = [
    # Months across the spring change, both directions.
    (dt(f"2020-01-15T09:00[{BERLIN}]"), dt(f"2020-07-15T09:00[{BERLIN}]"), "P6M", "P6M", "P182D", "PT4367H"),
    (dt(f"2020-07-15T09:00[{BERLIN}]"), dt(f"2020-01-15T09:00[{BERLIN}]"), "P-6M", "P-6M", "P-182D", "PT-4367H"),
    (dt(f"2020-01-15T09:00[{NEW_YORK}]"), dt(f"2020-07-15T09:00[{NEW_YORK}]"), "P6M", "P6M", "P182D", "PT4367H"),
    # Months across the autumn change, both directions.
    (dt(f"2020-07-15T09:00[{BERLIN}]"), dt(f"2021-01-15T09:00[{BERLIN}]"), "P6M", "P6M", "P184D", "PT4417H"),
    (dt(f"2021-01-15T09:00[{BERLIN}]"), dt(f"2020-07-15T09:00[{BERLIN}]"), "P-6M", "P-6M", "P-184D", "PT-4417H"),
    # A day across the spring change is 23 hours of elapsed time.
    (dt(f"2020-03-28T12:00[{BERLIN}]"), dt(f"2020-03-29T12:00[{BERLIN}]"), "P1D", "P0D", "P1D", "PT23H"),
    (dt(f"2020-03-29T12:00[{BERLIN}]"), dt(f"2020-03-28T12:00[{BERLIN}]"), "P-1D", "P0D", "P-1D", "PT-23H"),
    (dt(f"2020-03-07T12:00[{NEW_YORK}]"), dt(f"2020-03-08T12:00[{NEW_YORK}]"), "P1D", "P0D", "P1D", "PT23H"),
    (dt(f"2020-10-03T12:00[{SYDNEY}]"), dt(f"2020-10-04T12:00[{SYDNEY}]"), "P1D", "P0D", "P1D", "PT23H"),
    # A day across the autumn change is 25 hours.
    (dt(f"2020-10-24T12:00[{BERLIN}]"), dt(f"2020-10-25T12:00[{BERLIN}]"), "P1D", "P0D", "P1D", "PT25H"),
    (dt(f"2020-10-25T12:00[{BERLIN}]"), dt(f"2020-10-24T12:00[{BERLIN}]"), "P-1D", "P0D", "P-1D", "PT-25H"),
    (dt(f"2020-10-31T12:00[{NEW_YORK}]"), dt(f"2020-11-01T12:00[{NEW_YORK}]"), "P1D", "P0D", "P1D", "PT25H"),
    (dt(f"2020-04-04T12:00[{SYDNEY}]"), dt(f"2020-04-05T12:00[{SYDNEY}]"), "P1D", "P0D", "P1D", "PT25H"),
    (dt(f"2020-04-05T12:00[{SYDNEY}]"), dt(f"2020-04-04T12:00[{SYDNEY}]"), "P-1D", "P0D", "P-1D", "PT-25H"),
    # Less than a day on the wall clock is elapsed time, however long it took.
    (dt(f"2017-10-28T23:00+02:00[{STOCKHOLM}]"), dt(f"2017-10-29T04:00+01:00[{STOCKHOLM}]"),
     "PT6H", "P0D", "P0D", "PT6H"),
    (dt(f"2020-10-25T01:30+02:00[{BERLIN}]"), dt(f"2020-10-26T01:00[{BERLIN}]"), "PT24H30M", "P0D", "P0D", "PT24H30M"),
    (dt(f"2020-10-25T01:30+02:00[{BERLIN}]"), dt(f"2020-10-26T02:00[{BERLIN}]"), "P1DT30M", "P0D", "P1D", "PT25H30M"),
    # The two readings of the repeated hour: 40 minutes apart.
    (dt(f"2020-10-25T02:30+02:00[{BERLIN}]"), dt(f"2020-10-25T02:10+01:00[{BERLIN}]"), "PT40M", "P0D", "P0D", "PT40M"),
    (dt(f"2020-10-25T02:10+01:00[{BERLIN}]"), dt(f"2020-10-25T02:30+02:00[{BERLIN}]"), "PT-40M", "P0D", "P0D", "PT-40M"),
    # A day count whose wall-clock end falls in the skipped hour: the
    # addition moves it forward, and the rest is counted from there.
    (dt(f"2020-03-28T02:30[{BERLIN}]"), dt(f"2020-03-29T04:00[{BERLIN}]"), "P1DT30M", "P0D", "P1D", "PT24H30M"),
    (dt(f"2020-03-28T02:30[{BERLIN}]"), dt(f"2020-03-29T03:10[{BERLIN}]"), "P1DT-20M", "P0D", "P1D", "PT23H40M"),
    (dt(f"2020-03-30T02:30[{BERLIN}]"), dt(f"2020-03-29T01:10[{BERLIN}]"), "P-1DT-1H-20M", "P0D", "P-1D", "PT-24H-20M"),
    # The second value in another zone or at a fixed offset is read in the
    # first one's zone at its own instant.
    (dt(f"2020-01-15T09:00[{BERLIN}]"), dt(f"2020-07-15T03:00[{NEW_YORK}]"), "P6M", "P6M", "P182D", "PT4367H"),
    (dt(f"2020-01-15T09:00[{BERLIN}]"), dt("2020-07-15T09:00+02:00"), "P6M", "P6M", "P182D", "PT4367H"),
    (dt(f"2020-03-28T12:00[{BERLIN}]"), dt("2020-03-29T10:00Z"), "P1D", "P0D", "P1D", "PT23H"),
    # From a fixed offset the second value is moved to that offset: as before.
    (dt("2020-01-15T09:00+01:00"), dt("2020-07-15T09:00+02:00"), "P5M29DT23H", "P5M", "P181D", "PT4367H"),
    (dt("2020-03-28T12:00+01:00"), dt(f"2020-03-29T12:00[{BERLIN}]"), "PT23H", "P0D", "P0D", "PT23H"),
    # Local values have no clock change.
    ("localdatetime('2020-03-28T12:00')", "localdatetime('2020-03-29T12:00')", "P1D", "P0D", "P1D", "PT24H"),
    ("localdatetime('2020-01-15T09:00')", "localdatetime('2020-07-15T09:00')", "P6M", "P6M", "P182D", "PT4368H"),
    # Values without a zone on one side count wall clocks, as before.
    ("date('2020-03-28')", dt(f"2020-03-29T12:00[{BERLIN}]"), "P1DT12H", "P0D", "P1D", "PT36H"),
    (dt(f"2020-03-28T12:00[{BERLIN}]"), "date('2020-03-29')", "PT12H", "P0D", "P0D", "PT12H"),
    (dt(f"2020-03-28T12:00[{BERLIN}]"), "localdatetime('2020-03-29T12:00')", "P1D", "P0D", "P1D", "PT24H"),
    ("time('12:00+01:00')", "time('12:00+02:00')", "PT-1H", "P0D", "P0D", "PT-1H"),
]


@pytest.mark.parametrize("a, b, between, months, days, seconds", CASES)
def test_each_unit_form_counts_on_the_first_values_clock(db, a, b, between, months, days, seconds):
    query = (f"WITH {a} AS a, {b} AS b RETURN toString(duration.between(a, b)) AS between, "
             "toString(duration.inMonths(a, b)) AS months, toString(duration.inDays(a, b)) AS days, "
             "toString(duration.inSeconds(a, b)) AS seconds")
    assert roads(db, query)["rows"] == [{"between": between, "months": months, "days": days, "seconds": seconds}]


def instants():
    """Instants around the four clock changes of 2020 in Berlin, New York and
    Sydney and a month and a half away from them, each in a zone or at a
    fixed offset."""
    changes = ["2020-03-29T01:00Z", "2020-10-25T01:00Z", "2020-03-08T07:00Z", "2020-11-01T06:00Z",
               "2020-04-04T16:00Z", "2020-10-03T16:00Z"]
    out = []
    for change in changes:
        for minutes in range(-36 * 60, 36 * 60 + 1, 50):
            out.append((change, minutes * 60))
        out.append((change, 45 * 86400 + 1234))
        out.append((change, -45 * 86400 - 4321))
    return out


def test_adding_the_difference_gives_the_second_value(db):
    rng = random.Random(83)
    points = instants()
    zones = [BERLIN, NEW_YORK, SYDNEY, "+01:00", "-04:00"]
    pairs = []
    for _ in range(1500):
        (ca, sa), (cb, sb) = rng.choice(points), rng.choice(points)
        pairs.append({"a": ca, "sa": sa, "za": rng.choice(zones[:3]) if rng.random() < 0.8 else rng.choice(zones),
                      "b": cb, "sb": sb, "zb": rng.choice(zones)})
    query = (
        "UNWIND $pairs AS p "
        "WITH datetime({epochSeconds: datetime(p.a).epochSeconds + p.sa, nanosecond: 5, timezone: p.za}) AS a, "
        "     datetime({epochSeconds: datetime(p.b).epochSeconds + p.sb, nanosecond: 7, timezone: p.zb}) AS b "
        "WITH a, b, a + duration.between(a, b) AS reached "
        "WITH a, b, reached, coalesce(reached.epochSeconds = b.epochSeconds "
        "     AND duration.inSeconds(reached, b) = duration('PT0S'), false) AS ok "
        "RETURN count(*) AS pairs, "
        "       [x IN collect(CASE WHEN NOT ok THEN [toString(a), toString(b), toString(reached)] END) | x] AS wrong"
    )
    assert roads(db, query, {"pairs": pairs})["rows"] == [{"pairs": len(pairs), "wrong": []}]
    # The same holds for the whole set when the pairs come the other way.
    swapped = [{"a": p["b"], "sa": p["sb"], "za": p["zb"], "b": p["a"], "sb": p["sa"], "zb": p["za"]} for p in pairs]
    assert roads(db, query, {"pairs": swapped})["rows"] == [{"pairs": len(pairs), "wrong": []}]
