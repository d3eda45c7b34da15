"""Writes `split_vector_graph.snap`, the fixture of test_vector_reach.py: a
snapshot (gzip) holding an HNSW index (m 4, euclidean) whose saved graph is
split into parts no link joins, written by an engine whose index could leave stored vectors that no
query reached (equal vectors and random writes broke its graph). An engine
loads it and must answer for every vector it holds. Only such an engine can
write it; rerunning this script is only for a new fixture.

    python tests/python/snapshot_fixtures/make_split_vector_graph_fixture.py [out_dir]
"""
import os
import random
import sys

from zelk_python._native import Database

DIM = 8


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    db = Database()
    db.execute("CREATE VECTOR INDEX vi FOR (v:V) ON (v.e) OPTIONS {indexConfig: "
               f"{{`vector.dimensions`: {DIM}, `vector.similarity_function`: 'euclidean', "
               "`vector.indexProvider`: 'hnsw', `vector.hnsw.m`: 4}}")
    rnd = random.Random(93)
    rows = [{"i": i, "e": vec([rnd.uniform(-1.0, 1.0) for _ in range(DIM)])} for i in range(200)]
    rows += [{"i": 200 + j, "e": vec([0.5] * DIM)} for j in range(50)]
    db.execute("UNWIND $rows AS r CREATE (:V {i: r.i, e: r.e})", {"rows": rows})
    for _ in range(150):
        i = rnd.randrange(250)
        if rnd.random() < 0.5:
            db.execute("MATCH (v:V {i: $i}) REMOVE v.e", {"i": i})
        else:
            db.execute("MATCH (v:V {i: $i}) SET v.e = $e",
                       {"i": i, "e": vec([rnd.uniform(-1.0, 1.0) for _ in range(DIM)])})
    held = db.execute("MATCH (v:V) WHERE v.e IS NOT NULL RETURN count(v) AS c")["rows"][0]["c"]
    found = db.execute("CALL db.index.vector.queryNodes('vi', 100000, $q) YIELD node RETURN count(node) AS c",
                       {"q": [0.1] * DIM})["rows"][0]["c"]
    print(f"the saved index answers {found} of the {held} vectors it holds")
    with open(os.path.join(out, "split_vector_graph.snap"), "wb") as f:
        f.write(db.save_snapshot(options={"compression": "gzip"}))


if __name__ == "__main__":
    main()
