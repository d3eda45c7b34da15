"""Writes the snapshot fixtures of test_snapshot_fixtures.py: one graph with
every kind of stored value, indexes, constraints and a saved HNSW vector
index, saved with every option this engine's writer takes. The fixtures were
written once by the engine before snapshots were streamed, and must keep
loading to the same graph; rerunning this script is only for a new fixture.

    python tests/python/snapshot_fixtures/make_fixtures.py [out_dir]
"""
import os
import sys

from zelk_python._native import Database

RAW_KEY = list(range(32))
PASSWORD_PARAMS = {"memoryCostKib": 64, "timeCost": 1, "parallelism": 1}
OPTIONS = {
    "plain": {},
    "gzip": {"compression": "gzip"},
    "gzip_level0": {"compression": {"format": "gzip", "level": 0}},
    "gzip_level9": {"compression": {"format": "gzip", "level": 9}},
    "raw_key": {"encryption": {"type": "raw_key", "keyId": "k1", "key": RAW_KEY}},
    "password_gzip": {"compression": "gzip",
                      "encryption": {"type": "password", "keyId": "pw", "password": "s3cret",
                                     "kdfParams": PASSWORD_PARAMS}},
}
CREDENTIALS = {
    "raw_key": {"type": "raw_key", "keyId": "k1", "key": RAW_KEY},
    "password_gzip": {"type": "password", "keyId": "pw", "password": "s3cret"},
}


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


def build(db):
    db.execute("CREATE INDEX FOR (n:P) ON (n.name)")
    db.execute("CREATE CONSTRAINT uniq FOR (n:U) REQUIRE n.key IS UNIQUE")
    db.execute("CREATE VECTOR INDEX emb FOR (n:E) ON (n.emb) OPTIONS {indexConfig: "
               "{`vector.dimensions`: 3, `vector.similarity_function`: 'cosine', "
               "`vector.indexProvider`: 'hnsw'}}")
    db.execute(
        "CREATE (a:P:Q {name: 'ä\u00df\u4e2d', b: true, f: false, i: -9223372036854775808, "
        "  x: 1.5e300, nan: 0.0/0.0, s: '', l: [1, 2, 3], ls: ['a', 'b'], lf: [0.5, -0.0], "
        "  lb: [true, false], nested: [[1], [2, [3]]], e: [], "
        "  d: date('2024-02-29'), t: time('12:34:56.789+01:00'), lt: localtime('01:02:03'), "
        "  dt: datetime('2024-01-02T03:04:05.123456789Z'), ldt: localdatetime('2024-01-02T03:04:05'), "
        "  du: duration('P1Y2M3DT4H5M6.7S'), p2: point({x: 1.0, y: 2.0}), "
        "  p3: point({longitude: 3.0, latitude: 4.0, height: 5.0}), "
        "  m: {a: 1, b: [1, 'x'], c: {d: null}}})")
    db.execute("CREATE (:P {name: 'second', extra: 'x'}), (:Q), (), (:U {key: 1}), (:U {key: 2})")
    db.execute("CREATE (:Bin {bytes: $b, bytes_empty: $e})", {"b": bytes(range(256)) * 3, "e": b""})
    db.execute("UNWIND range(0, 39) AS i CREATE (:E {emb: $v[i], i: i})",
               {"v": [vec([float(i % 7), float(i % 5) + 1.0, float(i % 3)]) for i in range(40)]})
    db.execute("MATCH (a:P {name: 'second'}), (b:Q) CREATE (a)-[:R {w: 2.5, tags: ['x']}]->(b)")
    db.execute("MATCH (a:U {key: 1}), (b:U {key: 2}) CREATE (a)-[:S]->(b), (b)-[:S {k: 1}]->(b)")
    # Deleted entities leave holes in the ids and raise the counters.
    db.execute("CREATE (g:Gone)-[:GONE]->(g)")
    db.execute("MATCH (g:Gone) DETACH DELETE g")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    db = Database()
    build(db)
    for name, options in OPTIONS.items():
        with open(os.path.join(out, name + ".snap"), "wb") as f:
            f.write(db.save_snapshot(options=options))


if __name__ == "__main__":
    main()
