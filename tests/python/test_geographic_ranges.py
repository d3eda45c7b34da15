"""A WGS-84 point holds a longitude in [-180, 180] and a latitude in
[-90, 90] on every road that builds one; a refused point changes nothing."""

import pytest

from conftest import road_errors, roads
from zelk_python import Database, InvalidParamsError

LAT = "latitude {} is out of range [-90, 90]"
LON = "longitude {} is out of range [-180, 180]"

# (coordinates as map entries, the refusal or None when the point stands)
CASES = [
    ("longitude: 0, latitude: 91", LAT.format("91")),
    ("longitude: 0, latitude: -90.5", LAT.format("-90.5")),
    ("longitude: 180.25, latitude: 0", LON.format("180.25")),
    ("longitude: -181, latitude: 0", LON.format("-181")),
    ("longitude: 200, latitude: 100", LON.format("200")),
    ("longitude: 0, latitude: toFloat('NaN')", LAT.format("NaN")),
    ("longitude: toFloat('Infinity'), latitude: 0", LON.format("inf")),
    ("longitude: 0, latitude: 91, height: 10", LAT.format("91")),
    ("longitude: -180.5, latitude: 0, height: 1, crs: 'WGS-84-3D'", LON.format("-180.5")),
    ("longitude: 0, latitude: 95, srid: 4326", LAT.format("95")),
    ("longitude: 180, latitude: 90", None),
    ("longitude: -180, latitude: -90, height: -5", None),
    ("longitude: 2.35, latitude: 48.85", None),
    # Cartesian points take any coordinates.
    ("x: 500, y: -1000", None),
    ("x: 500, y: 91, z: 1", None),
]


@pytest.mark.parametrize("coordinates, refusal", CASES)
def test_every_query_road_builds_only_points_in_range(coordinates, refusal):
    db = Database()
    db.execute("CREATE (:Place {name: 'p'})")
    reads = [f"RETURN point({{{coordinates}}}) AS p",
             f"RETURN CAST({{{coordinates}}} AS POINT) AS p",
             f"WITH {{{coordinates}}} AS m RETURN point(m) AS p",
             f"MATCH (n:Place) RETURN point({{{coordinates}}}) AS p"]
    write = f"MATCH (n:Place) SET n.at = point({{{coordinates}}}) RETURN n.at AS p"
    if refusal is None:
        for query in reads:
            assert roads(db, query)["rows"][0]["p"]["kind"] == "point"
        db.execute(write)
        return
    for query in reads:
        assert road_errors(db, query) == [f"ZELK_VALIDATION: point() {refusal}"] * 3
    assert road_errors(db, write) == [f"ZELK_VALIDATION: point() {refusal}"] * 3
    assert db.execute("MATCH (n:Place) RETURN n.at AS at")["rows"] == [{"at": None}]


def test_points_built_from_stored_numbers_are_checked():
    db = Database()
    db.execute("UNWIND [[2.35, 48.85], [10, 91]] AS c CREATE (:City {lon: c[0], lat: c[1]})")
    assert road_errors(db, "MATCH (c:City) RETURN point({longitude: c.lon, latitude: c.lat}) AS p") == [
        "ZELK_VALIDATION: point() " + LAT.format("91")] * 3
    assert road_errors(db, "MATCH (c:City) SET c.at = point({longitude: c.lon, latitude: c.lat})") == [
        "ZELK_VALIDATION: point() " + LAT.format("91")] * 3
    assert db.execute("MATCH (c:City) WHERE c.at IS NOT NULL RETURN count(*) AS n")["rows"] == [{"n": 0}]


@pytest.mark.parametrize(
    "point, refusal",
    [
        ({"srid": 4326, "x": 0, "y": 91}, "point.y: " + LAT.format("91")),
        ({"srid": 4326, "x": -180.5, "y": 0}, "point.x: " + LON.format("-180.5")),
        ({"srid": 4979, "x": 0, "y": -91, "z": 3}, "point.y: " + LAT.format("-91")),
        ({"srid": 4326, "x": 0, "y": float("nan")}, "point.y: " + LAT.format("NaN")),
        ({"srid": 4326, "x": 180, "y": -90}, None),
        ({"srid": 7203, "x": 1000, "y": 91}, None),
        ({"x": 1000, "y": 91}, None),
    ],
)
def test_point_parameters_in_range(point, refusal):
    db = Database()
    param = {"kind": "point", **point}
    calls = [lambda: db.execute("CREATE (:P {at: $p})", {"p": param}),
             lambda: list(db.stream("CREATE (:P {at: $p})", {"p": param})),
             lambda: db.transaction([{"query": "CREATE (:P {at: $p})", "params": {"p": param}}])]
    for call in calls:
        if refusal is None:
            call()
            continue
        with pytest.raises(InvalidParamsError) as info:
            call()
        assert str(info.value) == refusal
    assert db.node_count == (0 if refusal else 3)
