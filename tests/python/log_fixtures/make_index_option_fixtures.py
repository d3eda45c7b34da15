"""Writes the fixtures of test_stored_index_options.py: indexes created with
OPTIONS that CREATE INDEX now refuses (unknown and misspelt keys, values of
the wrong kind or out of range), stored by the engine before it checked
them: a log (`index_options.wal`), a container (`index_options.zelkdb`) and
a snapshot (`../snapshot_fixtures/index_options.snap`), with the answers
that engine gave (`index_options.json`). They must keep loading and
answering as they did. Only an engine that still takes these OPTIONS can run
this script; rerunning it is only for a new fixture.

    python tests/python/log_fixtures/make_index_option_fixtures.py [out_dir]
"""
import json
import os
import shutil
import sys

from zelk_python._native import Database

INDEXES = [
    "CREATE INDEX r_unknown FOR (n:L) ON (n.x) OPTIONS {foo: 1}",
    "CREATE INDEX r_nested FOR (n:L) ON (n.y) OPTIONS {indexConfig: {foo: 1}, indexProvider: 'range-1.0'}",
    "CREATE TEXT INDEX t_unknown FOR (n:L) ON (n.s) OPTIONS {indexConfig: {bar: 'x'}}",
    "CREATE POINT INDEX p_kind FOR (n:L) ON (n.p) OPTIONS {indexConfig: {cellSize: 'big'}}",
    "CREATE POINT INDEX p_range FOR (n:M) ON (n.p) OPTIONS {cellSize: -1}",
    "CREATE VECTOR INDEX v_misspelt FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2, "
    "`vector.similarity_function`: 'euclidean', `vector.dimentions`: 3, `vector.quantization`: 'int8'}}",
    "CREATE VECTOR INDEX v_hnsw FOR (n:W) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2, "
    "`vector.similarity_function`: 'cosine', `vector.indexProvider`: 'hnsw', `vector.hnsw.m`: 4, "
    "`vector.hnsw.quantisation`: 'int8', `vector.hnsw.ef`: 10}}",
    "CREATE FULLTEXT INDEX f_misspelt FOR (n:D) ON EACH [n.body] OPTIONS {indexConfig: {`fulltext.analyser`: 'simple'}}",
    "CREATE INDEX r_rel FOR ()-[r:R]-() ON (r.w) OPTIONS {zzz: true}",
    "CREATE TEXT INDEX t_rel FOR ()-[r:R]-() ON (r.s) OPTIONS {s: [1, 2]}",
    "CREATE POINT INDEX p_rel FOR ()-[r:R]-() ON (r.p) OPTIONS {cellSize: 0}",
]

QUERIES = [
    "MATCH (n:L) WHERE n.x = 3 RETURN n.i AS i ORDER BY i",
    "MATCH (n:L) WHERE n.y >= 5 RETURN n.i AS i ORDER BY i",
    "MATCH (n:L) WHERE n.s CONTAINS 'b' RETURN n.i AS i ORDER BY i",
    "MATCH (n:L) WHERE point.distance(n.p, point({x: 0, y: 0})) < 3.5 RETURN n.i AS i ORDER BY i",
    "MATCH (n:M) WHERE point.distance(n.p, point({x: 1, y: 1})) <= 2 RETURN n.i AS i ORDER BY i",
    "CALL db.index.vector.queryNodes('v_misspelt', 3, [1.0, 0.0]) YIELD node, score "
    "RETURN node.i AS i, score",
    "CALL db.index.vector.queryNodes('v_hnsw', 3, [1.0, 0.5]) YIELD node, score RETURN node.i AS i, score",
    "CALL db.index.fulltext.queryNodes('f_misspelt', 'hello') YIELD node, score RETURN node.i AS i, score",
    "MATCH ()-[r:R]->() WHERE r.w = 2 RETURN r.w AS w",
    "MATCH ()-[r:R]->() WHERE r.s STARTS WITH 'a' RETURN r.w AS w ORDER BY w",
    "MATCH ()-[r:R]->() WHERE point.distance(r.p, point({x: 0, y: 0})) < 2 RETURN r.w AS w ORDER BY w",
    "SHOW INDEXES",
]


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


def data(db, first, last):
    db.execute("UNWIND range($a, $b) AS i CREATE (:L {i: i, x: i % 4, y: i, s: 'ab' + toString(i), "
               "p: point({x: i, y: 0})}), (:M {i: i, p: point({x: i % 3, y: 1})}), "
               "(:D {i: i, body: 'hello world ' + toString(i)})",
               {"a": first, "b": last})
    db.execute("UNWIND $rows AS r CREATE (:V {i: r.i, e: r.v}), (:W {i: r.i, e: r.w})",
               {"rows": [{"i": i, "v": vec([float(i), 1.0]), "w": vec([1.0, float(i)])}
                         for i in range(first, last + 1)]})
    db.execute("MATCH (a:L), (b:M) WHERE a.i = b.i AND a.i >= $a AND a.i <= $b "
               "CREATE (a)-[:R {w: a.i % 3, s: CASE a.i % 2 WHEN 0 THEN 'ab' ELSE 'ba' END, "
               "p: point({x: a.i, y: 0})}]->(b)",
               {"a": first, "b": last})


def write(db):
    """Data before the indexes (filled by population) and after them (kept
    by upkeep)."""
    data(db, 0, 5)
    for statement in INDEXES:
        db.execute(statement)
    data(db, 6, 9)


def answers(db):
    return [db.execute(query)["rows"] for query in QUERIES]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    wal = os.path.join(out, "index_options.wal")
    shutil.rmtree(wal, ignore_errors=True)
    db = Database.open_wal(wal)
    write(db)
    expected = answers(db)
    db.close()
    os.remove(os.path.join(wal, ".zelk-wal.lock"))
    container = os.path.join(out, "index_options.zelkdb")
    if os.path.exists(container):
        os.remove(container)
    db = Database("index_options", {"database_dir": out})
    write(db)
    assert answers(db) == expected
    db.close()
    db = Database()
    write(db)
    assert answers(db) == expected
    db.save_snapshot(os.path.join(out, "..", "snapshot_fixtures", "index_options.snap"))
    with open(os.path.join(out, "index_options.json"), "w") as f:
        json.dump(expected, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
