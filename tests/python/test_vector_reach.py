"""Every vector an HNSW index holds stays within reach of its queries:
beside runs of equal vectors, after random creates, bulk creates, updates,
REMOVE and DETACH DELETE, at every m the options take, after a snapshot
round trip, a log reopen, and the index dropped and created again. A query
for a vector returns every node holding it, and a query for at least as
many vectors as the index holds returns them all."""

import os
import random

import pytest

from zelk_python._native import Database

DIM = 8


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


def create_index(db, similarity, m):
    extra = "" if m is None else f", `vector.hnsw.m`: {m}"
    db.execute("CREATE VECTOR INDEX vi FOR (v:V) ON (v.e) OPTIONS {indexConfig: "
               f"{{`vector.dimensions`: {DIM}, `vector.similarity_function`: '{similarity}', "
               f"`vector.indexProvider`: 'hnsw'{extra}}}}}")


def expect_every_vector_found(db):
    held = db.execute("MATCH (v:V) WHERE v.e IS NOT NULL RETURN count(v) AS c")["rows"][0]["c"]
    # k at least the count: every vector.
    for k in (held, 100000):
        res = db.execute("CALL db.index.vector.queryNodes('vi', $k, $q) YIELD node "
                         "RETURN count(node) AS c", {"k": k, "q": [0.1] * DIM})
        assert res["rows"] == [{"c": held}]
    # A query for each stored vector, k the number of nodes holding it,
    # returns every one of them.
    res = db.execute("MATCH (v:V) WHERE v.e IS NOT NULL WITH v.e AS e, collect(v) AS holders "
                     "CALL db.index.vector.queryNodes('vi', size(holders), e) YIELD node "
                     "WITH holders, collect(node) AS hits "
                     "RETURN sum(size([h IN holders WHERE NOT h IN hits])) AS missed, "
                     "sum(size(holders)) AS asked")
    assert res["rows"] == [{"missed": 0, "asked": held}]


def random_vector(rnd):
    return [rnd.uniform(-1.0, 1.0) for _ in range(DIM)]


@pytest.mark.parametrize("similarity", ["cosine", "euclidean"])
@pytest.mark.parametrize("m, run", [(None, 2), (None, 50), (None, 500), (4, 50), (5, 500), (16, 50)])
def test_equal_vectors_beside_random_ones(similarity, m, run):
    db = Database()
    create_index(db, similarity, m)
    rnd = random.Random(run)
    rows = [{"i": i, "e": vec(random_vector(rnd))} for i in range(300)]
    rows += [{"i": 300 + j, "e": vec([0.5] * DIM)} for j in range(run)]
    db.execute("UNWIND $rows AS r CREATE (:V {i: r.i, e: r.e})", {"rows": rows})
    expect_every_vector_found(db)


def churn(db, rnd, steps):
    """Random writes: single and bulk creates, updates, REMOVE v.e, DETACH
    DELETE; a sixth of the vectors written are one equal vector."""
    next_i = 0

    def some_vector():
        return vec([0.25] * DIM) if rnd.random() < 0.17 else vec(random_vector(rnd))

    for _ in range(steps):
        kind = rnd.random()
        if kind < 0.3:
            db.execute("CREATE (:V {i: $i, e: $e})", {"i": next_i, "e": some_vector()})
            next_i += 1
        elif kind < 0.4:
            rows = [{"i": next_i + j, "e": some_vector()} for j in range(20)]
            db.execute("UNWIND $rows AS r CREATE (:V {i: r.i, e: r.e})", {"rows": rows})
            next_i += 20
        elif kind < 0.6:
            db.execute("MATCH (v:V {i: $i}) SET v.e = $e", {"i": rnd.randrange(max(next_i, 1)), "e": some_vector()})
        elif kind < 0.8:
            db.execute("MATCH (v:V {i: $i}) REMOVE v.e", {"i": rnd.randrange(max(next_i, 1))})
        else:
            db.execute("MATCH (v:V {i: $i}) DETACH DELETE v", {"i": rnd.randrange(max(next_i, 1))})


@pytest.mark.parametrize("similarity, m", [("euclidean", 4), ("euclidean", 5), ("cosine", 4), ("cosine", None)])
def test_random_writes_keep_every_vector_reachable_through_save_reopen_and_rebuild(tmp_path, similarity, m):
    wal = tmp_path / "log"
    db = Database.open_wal(str(wal), {})
    create_index(db, similarity, m)
    churn(db, random.Random(m or 16), 600)
    expect_every_vector_found(db)

    copy = Database()
    copy.load_snapshot(db.save_snapshot())
    expect_every_vector_found(copy)
    copy.close()

    db.close()
    db = Database.open_wal(str(wal), {})
    expect_every_vector_found(db)

    db.execute("DROP INDEX vi")
    create_index(db, similarity, m)
    expect_every_vector_found(db)
    db.close()


def test_a_snapshot_whose_saved_graph_is_split_loads_whole():
    """A snapshot written by an engine whose index lost vectors (its saved
    graph split apart: 173 of the 197 vectors answered) loads with every
    vector within reach."""
    db = Database()
    with open(os.path.join(os.path.dirname(__file__), "snapshot_fixtures", "split_vector_graph.snap"), "rb") as f:
        db.load_snapshot(f.read())
    assert db.execute("MATCH (v:V) WHERE v.e IS NOT NULL RETURN count(v) AS c")["rows"] == [{"c": 197}]
    expect_every_vector_found(db)
    # It keeps answering so while it is written to.
    churn(db, random.Random(5), 200)
    expect_every_vector_found(db)
