"""The vector and full-text index procedures through Database.execute."""
import math
import random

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


# ---------------------------------------------------------------------------
# Every form of a vector search (the standalone procedure, CALL ... YIELD
# inside a query, the `index.` builtin) on every road (execute, stream, the
# LIMIT road, a transaction) answers the same hits, flat and HNSW alike, or
# the same error.

ROADS = ("execute", "stream", "limit", "transaction")


def search_forms(index, k, q="$q"):
    """(form, query text, its roads): each gives rows of a node and its
    score, except the builtin's one row of a hit list. The standalone
    procedure is run by the statement road alone: streams and transactions
    hand a standalone CALL to the analyzer, which refuses it."""
    call = f"CALL db.index.vector.queryNodes('{index}', {k}, {q})"
    builtin = f"index.vector_nodes('{index}', {k}, {q})"
    return [
        ("standalone", f"{call} YIELD node, score", ("execute",)),
        ("yield return", f"{call} YIELD node, score RETURN node, score", ROADS),
        ("yield renamed", f"{call} YIELD score AS s, node AS n RETURN n AS node, s AS score", ROADS),
        ("yield match", f"{call} YIELD node, score MATCH (node) RETURN node, score", ROADS),
        ("unwind builtin", f"UNWIND {builtin} AS h RETURN h.node AS node, h.score AS score", ROADS),
        ("return builtin", f"RETURN {builtin} AS hits", ROADS),
    ]


def road_answers(db, query, params, roads):
    def run(fn):
        try:
            rows = fn()
        except ZelkQueryError as error:
            return ("error", str(error))
        if rows and "hits" in rows[0]:
            (row,) = rows
            rows = row["hits"]
        return ("rows", [(r["node"]["id"], r["score"]) for r in rows])

    runs = {
        "execute": lambda: db.execute(query, params)["rows"],
        "stream": lambda: list(db.stream(query, params)),
        "limit": lambda: db.execute(query + " LIMIT 1000", params)["rows"],
        "transaction": lambda: db.transaction([{"query": query, "params": params}])[0]["rows"],
    }
    return {road: run(runs[road]) for road in roads}


@pytest.fixture
def embedded(db):
    rng = random.Random(11)
    vectors = [[round(rng.gauss(0, 1), 2) for _ in range(4)] for _ in range(30)]
    vectors += [vectors[3], vectors[7], [0.0, 0.0, 0.0, 0.0]]  # two ties and a vector without a cosine
    db.execute("UNWIND $vs AS v CREATE (:Doc {flat: v, hnsw: v})", {"vs": [vec(*v) for v in vectors]})
    # Dot products that overflow 32 bits to infinities of both signs: NaN scores.
    big = [[3e38, 3e38], [3e38, -3e38], [1.0, 0.0], [-3e38, 0.0]]
    db.execute("UNWIND $vs AS v CREATE (:Big {flat: v, hnsw: v})", {"vs": [vec(*v) for v in big]})
    for provider, similarity, label, dims in [("flat", "cosine", "Doc", 4), ("hnsw", "cosine", "Doc", 4),
                                              ("flat", "dot", "Big", 2), ("hnsw", "dot", "Big", 2)]:
        db.execute(f"CREATE VECTOR INDEX {label.lower()}_{provider} FOR (n:{label}) ON (n.{provider}) OPTIONS "
                   f"{{indexConfig: {{`vector.dimensions`: {dims}, `vector.similarity_function`: '{similarity}', "
                   f"`vector.indexProvider`: '{provider}'}}}}")
    return db, vectors


def cosine(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    return dot / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))


@pytest.mark.parametrize("index", ["doc_flat", "doc_hnsw", "big_flat", "big_hnsw"])
@pytest.mark.parametrize("k", [1, 5, 100])
def test_every_form_and_road_answers_the_same_hits(embedded, index, k):
    db, vectors = embedded
    rng = random.Random(k)
    for _ in range(3):
        if index.startswith("doc"):
            q = [round(rng.gauss(0, 1), 2) for _ in range(4)]
        else:
            q = rng.choice([[3e38, -3e38], [1.0, 1.0], [-3e38, 3e38]])
        seen = {}
        for form, query, roads in search_forms(index, k):
            for road, answer in road_answers(db, query, {"q": q}, roads).items():
                seen[(form, road)] = answer
        assert len(set(map(repr, seen.values()))) == 1, seen  # repr: NaN scores compare too
        kind, hits = seen[("standalone", "execute")]
        assert kind == "rows" and len(hits) <= k
        if index == "doc_flat":  # the zero vector has no cosine
            ranked = sorted(range(32), key=lambda i: (-cosine(vectors[i], q), i))
            assert [h[0] for h in hits] == ranked[:k]
        if index == "big_flat":
            assert len(hits) == min(k, 4)


@pytest.mark.parametrize(
    "k, q, procedure_error, builtin_error",
    [
        ("0", "$q", "ZELK_INVALID_PARAMS: k must be positive", "k must be a positive integer, got Some(Int(0))"),
        ("-2", "$q", "ZELK_INVALID_PARAMS: k must be a non-negative integer, got Int(-2)",
         "k must be a positive integer, got Some(Int(-2))"),
        ("2.0", "$q", "ZELK_INVALID_PARAMS: k must be a non-negative integer, got Float(2.0)",
         "k must be a positive integer, got Some(Float(2.0))"),
        ("'2'", "$q", "ZELK_INVALID_PARAMS: k must be a non-negative integer, got String(\"2\")",
         "k must be a positive integer, got Some(String(\"2\"))"),
        ("2", "[1.0, 0.0, 0.5]", "ZELK_INVALID_VECTOR: query vector has dimension 3 but index `{i}` expects 4",
         "query vector has dimension 3 but index `{i}` expects 4"),
    ],
)
@pytest.mark.parametrize("index", ["doc_flat", "doc_hnsw"])
def test_every_road_refuses_a_search_alike(embedded, index, k, q, procedure_error, builtin_error):
    db, _ = embedded
    for form, query, roads in search_forms(index, k, q):
        answers = road_answers(db, query, {"q": [0.5, 0.5, 0.5, 0.5]}, roads)
        assert len(set(answers.values())) == 1, (form, answers)
        kind, text = answers["execute"]
        expected = (procedure_error if form == "standalone" else builtin_error).format(i=index)
        assert kind == "error" and text.endswith(expected), (form, text)
