"""HNSW indexes filled from many vectors at once: by CREATE VECTOR INDEX over
stored vectors, and by one statement creating many indexed nodes. Either
road gives answers close to the exact ones, and the same answers every
time it runs."""

import math
import random

import pytest

from zelk_python._native import Database

DIM = 16
COUNT = 3000
INDEX = ("CREATE VECTOR INDEX v FOR (n:Doc) ON (n.emb) OPTIONS {indexConfig: "
         "{`vector.dimensions`: 16, `vector.similarity_function`: 'cosine', "
         "`vector.indexProvider`: 'hnsw'}}")
LOAD = "UNWIND $rows AS r CREATE (:Doc {i: r.i, emb: r.emb})"


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


def data():
    rnd = random.Random(66)
    return [[rnd.uniform(-1.0, 1.0) for _ in range(DIM)] for _ in range(COUNT)]


def queries():
    rnd = random.Random(67)
    return [[rnd.uniform(-1.0, 1.0) for _ in range(DIM)] for _ in range(30)]


def cosine(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    return dot / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))


def build(road):
    db = Database()
    rows = [{"i": i, "emb": vec(e)} for i, e in enumerate(data())]
    if road == "index over stored vectors":
        db.execute(LOAD, {"rows": rows})
        db.execute(INDEX)
    else:
        db.execute(INDEX)
        db.execute(LOAD, {"rows": rows})
    return db


def answers(db):
    out = []
    for q in queries():
        res = db.execute("CALL db.index.vector.queryNodes('v', 10, $q) YIELD node, score "
                         "RETURN node.i AS i, score", {"q": vec(q)})
        out.append([(r["i"], r["score"]) for r in res["rows"]])
    return out


@pytest.mark.parametrize("road", ["index over stored vectors", "one statement creates the nodes"])
def test_a_large_fill_finds_the_nearest_and_answers_alike_every_time(road):
    db = build(road)
    got = answers(db)
    vectors = data()
    found = 0
    for q, hits in zip(queries(), got):
        assert len(hits) == 10
        exact = sorted(range(COUNT), key=lambda i: (-cosine(q, vectors[i]), i))[:10]
        found += len({i for i, _ in hits} & set(exact))
    assert found / (10 * len(got)) >= 0.9
    # A stored vector finds itself first.
    for i in (0, 1234, COUNT - 1):
        res = db.execute("CALL db.index.vector.queryNodes('v', 1, $q) YIELD node RETURN node.i AS i",
                         {"q": vec(vectors[i])})
        assert res["rows"] == [{"i": i}]
    again = build(road)
    assert answers(again) == got
    db.close()
    again.close()
