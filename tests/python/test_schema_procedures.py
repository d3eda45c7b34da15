"""The vector and full-text index procedures through Database.execute."""
import pytest

from zelk_python._native import ZelkQueryError


def vec(*values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": list(values)}


@pytest.fixture
def docs(db):
    for e, title in [((1.0, 0.0), "graph database"), ((0.0, 1.0), "graph graph theory of graph"),
                     ((1.0, 0.0), "cooking")]:
        db.execute("CREATE (:Doc {e: $e, title: $t})", {"e": vec(*e), "t": title})
    db.execute("CREATE VECTOR INDEX v FOR (n:Doc) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2, "
               "`vector.similarity_function`: 'cosine'}}")
    db.execute("CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.title]")
    return db


def error_of(db, query, params=None):
    with pytest.raises(ZelkQueryError) as info:
        db.execute(query, params)
    return str(info.value)


def test_vector_query(docs):
    result = docs.execute("CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0])")
    assert result["columns"] == ["node", "score"]
    assert [r["node"]["id"] for r in result["rows"]] == [0, 2]
    assert result["rows"][0]["node"]["properties"]["title"] == "graph database"
    assert result["rows"][0]["score"] == pytest.approx(1.0)
    rows = docs.execute("CALL db.index.vector.queryNodes('v', 10, $q) YIELD node, score", {"q": vec(0.0, 1.0)})["rows"]
    scores = [r["score"] for r in rows]
    assert [r["node"]["id"] for r in rows] == [1, 0, 2] and scores == sorted(scores, reverse=True)
    restricted = docs.execute("CALL db.index.vector.queryNodes('v', 3, [1, 0], {restrictTo: [1, 2]}) YIELD node")
    assert [r["node"]["id"] for r in restricted["rows"]] == [2, 1]


def test_vector_refusals(docs):
    assert error_of(docs, "CALL db.index.vector.queryNodes('v', 0, [1.0, 0.0])") == (
        "ZELK_INVALID_PARAMS: k must be positive")
    assert error_of(docs, "CALL db.index.vector.queryNodes('v', 1, [1.0, 0.0, 2.0])") == (
        "ZELK_INVALID_VECTOR: query vector has dimension 3 but index `v` expects 2")
    assert error_of(docs, "CALL db.index.vector.queryNodes('nope', 1, [1.0])") == (
        "ZELK_NOT_FOUND: no vector index named `nope`")
    assert error_of(docs, "CALL db.index.vector.queryNodes('f', 1, [1.0])") == (
        "ZELK_VALIDATION: index `f` is not a VECTOR index (kind=FULLTEXT)")


def test_fulltext_query(docs):
    result = docs.execute("CALL db.index.fulltext.queryNodes('f', 'graph') YIELD node, score")
    assert [r["node"]["id"] for r in result["rows"]] == [1, 0]
    assert result["rows"][0]["score"] > result["rows"][1]["score"]
    assert error_of(docs, "CALL db.index.fulltext.queryNodes('nope', 'graph')") == (
        "ZELK_NOT_FOUND: no fulltext index named `nope`")
    assert docs.execute("CALL db.index.fulltext.queryNodes('f', 'zebra') YIELD score AS s") == {
        "columns": ["s"], "rows": []}
