"""SHOW and the index procedures."""

import pytest

from zelk_python._native import ZelkQueryError


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


@pytest.fixture
def docs(db):
    db.execute("CREATE VECTOR INDEX v FOR (n:Doc) ON (n.emb) OPTIONS {indexConfig: "
               "{`vector.dimensions`: 2, `vector.similarity_function`: 'cosine'}}")
    for i, e in enumerate([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]):
        db.execute("CREATE (:Doc {i: $i, emb: $e})", {"i": i, "e": vec(e)})
    return db


def test_vector_query(docs):
    result = docs.execute("CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0])")
    assert result["columns"] == ["node", "score"]
    assert [r["node"]["properties"]["i"] for r in result["rows"]] == [0, 2]
    assert result["rows"][0]["score"] == pytest.approx(1.0)
    by_param = docs.execute("call db.index.vector.queryNodes($name, $k, $q) YIELD score AS s, node",
                            {"name": "v", "k": 3, "q": vec([1.0, 0.0])})
    assert by_param["columns"] == ["s", "node"] and len(by_param["rows"]) == 3
    restricted = docs.execute("CALL db.index.vector.queryNodes('v', 3, vector([1, 0], 2, FLOAT32), "
                              "{restrictTo: [1, 2]}) YIELD node")
    assert sorted(r["node"]["id"] for r in restricted["rows"]) == [1, 2]
    assert docs.execute("CALL db.index.vector.queryNodes('v', 3, [1.0, 0.0], {restrictTo: []})")["rows"] == []


@pytest.mark.parametrize(
    "query, message",
    [
        ("CALL db.index.vector.queryNodes('v', 0, [1.0, 0.0])", "ZELK_INVALID_PARAMS: k must be positive"),
        ("CALL db.index.vector.queryNodes('v', -1, [1.0, 0.0])",
         "ZELK_INVALID_PARAMS: k must be a non-negative integer, got Int(-1)"),
        ("CALL db.index.vector.queryNodes('v', 2, [])",
         "ZELK_INVALID_VECTOR: invalid query vector: vector dimension must be between 1 and 4096, got 0"),
        ("CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0, 3.0])",
         "ZELK_INVALID_VECTOR: query vector has dimension 3 but index `v` expects 2"),
        ("CALL db.index.vector.queryRelationships('v', 2, [1.0, 0.0])",
         "ZELK_VALIDATION: vector index `v` is on NODE entities; procedure expects RELATIONSHIP"),
        ("CALL db.index.vector.queryNodes('nope', 2, [1.0, 0.0])",
         "ZELK_NOT_FOUND: no vector index named `nope`"),
        ("CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0], {limit: 3})",
         "ZELK_INVALID_PARAMS: unknown option `limit` for db.index.vector.queryNodes (known: `restrictTo`)"),
        ("CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0]) YIELD nosuch",
         "ZELK_VALIDATION: unknown column `nosuch` in procedure YIELD"),
        ("CALL db.index.fulltext.queryNodes('v', 'x')",
         "ZELK_VALIDATION: index `v` is not a FULLTEXT index (kind=VECTOR)"),
        ("CALL db.index.vector.queryNodesX('v', 2, [1.0])",
         "ZELK_SEMANTIC: unsupported feature: unknown procedure `db.index.vector.queryNodesX` (the procedures are "
         "db.index.fulltext.queryNodes, db.index.fulltext.queryRelationships, db.index.vector.queryNodes, db.index.vector.queryRelationships)"),
    ],
)
def test_vector_query_refusals(docs, query, message):
    with pytest.raises(ZelkQueryError) as info:
        docs.execute(query)
    assert str(info.value) == message


def test_fulltext_query_and_show(db):
    db.execute("CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.text]")
    db.execute("CREATE (:Doc {text: 'hello world'}), (:Doc {text: 'hello there'})")
    hits = db.execute("CALL db.index.fulltext.queryNodes('f', 'world', $never_supplied)")["rows"]
    assert [h["node"]["properties"]["text"] for h in hits] == ["hello world"]
    assert db.execute("SHOW INDEXES YIELD name, type") == {
        "columns": ["name", "type"], "rows": [{"name": "f", "type": "FULLTEXT"}]}
    assert db.execute("SHOW CONSTRAINTS")["rows"] == []
