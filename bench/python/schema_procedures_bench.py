"""Index procedures from Python: vector k = 10 over 100,000 vectors and
full-text queries over 100,000 titles.

Vector: queries/s of an HNSW index and, as its peer in the same run, of a
flat index over the same vectors (which ranks exactly); recall@10 of HNSW
against the flat ranking. Full-text: queries/s of one-term queries, beside
a CONTAINS scan of the same titles.

Vector roads: ms per query of one k = 10 search (20,000 x 128 FLOAT32,
cosine, flat and HNSW) written in each form a query can take (the
standalone procedure, CALL ... YIELD inside a query, the `index.` builtin),
run through execute, stream, the LIMIT road and a transaction; every road
must answer the rows of the standalone procedure. Each figure is also given
as a ratio to numpy's exact search over the same vectors (a matrix-vector
product and a top-k selection) when numpy is importable.

    python bench/python/schema_procedures_bench.py [--vectors N] [--queries Q]
    python bench/python/schema_procedures_bench.py --only roads [--road-vectors N] [--road-dimensions D]
"""
import argparse
import os
import random
import time

from zelk_python._native import Database

# One search runs on one thread in the engine: numpy's product too (a BLAS
# spreading it over a shared machine's busy cores times the contention).
for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")
try:
    import numpy
except ImportError:  # the roads are still timed, without the numpy ratio
    numpy = None


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


def timed(fn, repeat):
    start = time.perf_counter()
    out = [fn(i) for i in range(repeat)]
    return repeat / (time.perf_counter() - start), out


# name -> (query text, how its result is read into (ids or None, scores)).
# The searched index is substituted for {i}; $q is the query list.
def hit_rows(rows):
    return [r["node"]["id"] for r in rows], [r["score"] for r in rows]


def score_rows(rows):
    return None, [r["score"] for r in rows]


def hit_maps(rows):
    (hits,) = [r["hits"] for r in rows]
    return [h["node"]["id"] for h in hits], [h["score"] for h in hits]


ROAD_FORMS = {
    "standalone CALL": ("CALL db.index.vector.queryNodes('{i}', 10, $q) YIELD node, score", hit_rows),
    "CALL YIELD score RETURN": (
        "CALL db.index.vector.queryNodes('{i}', 10, $q) YIELD score RETURN score", score_rows),
    "CALL YIELD node RETURN": (
        "CALL db.index.vector.queryNodes('{i}', 10, $q) YIELD node, score RETURN node, score", hit_rows),
    "CALL then MATCH": ("CALL db.index.vector.queryNodes('{i}', 10, $q) YIELD node, score "
                        "MATCH (node:Doc) RETURN node, score", hit_rows),
    "RETURN index.vector_nodes": ("RETURN index.vector_nodes('{i}', 10, $q) AS hits", hit_maps),
    "UNWIND index.vector_nodes": ("UNWIND index.vector_nodes('{i}', 10, $q) AS h "
                                  "RETURN h.node AS node, h.score AS score", hit_rows),
}


def road_runs(db, form, text):
    """The roads the query can take, each a function of the parameters
    giving the rows. The standalone procedure is run by execute alone
    (streams and transactions refuse a standalone CALL); the builtin's one
    row has no LIMIT road."""
    roads = {
        "execute": lambda params: db.execute(text, params)["rows"],
        "stream": lambda params: list(db.stream(text, params)),
        "LIMIT": lambda params: db.execute(text + " LIMIT 10", params)["rows"],
        "transaction": lambda params: db.transaction([{"query": text, "params": params}])[0]["rows"],
    }
    if form == "standalone CALL":
        return {"execute": roads["execute"]}
    if form == "RETURN index.vector_nodes":
        del roads["LIMIT"]
    return roads


def vector_roads(args):
    rng = random.Random(29)
    n, dims = args.road_vectors, args.road_dimensions
    data = [[rng.gauss(0, 1) for _ in range(dims)] for _ in range(n)]
    queries = [[rng.gauss(0, 1) for _ in range(dims)] for _ in range(args.road_queries)]
    db = Database()
    for first in range(0, n, 5_000):
        db.execute("UNWIND $rows AS r CREATE (:Doc {flat: r, hnsw: r})",
                   {"rows": [vec(v) for v in data[first:first + 5_000]]})
    options = f"`vector.dimensions`: {dims}, `vector.similarity_function`: 'cosine'"
    for provider in ("flat", "hnsw"):
        db.execute(f"CREATE VECTOR INDEX {provider} FOR (n:Doc) ON (n.{provider}) OPTIONS {{" + options +
                   f", `vector.indexProvider`: '{provider}'}}")

    numpy_ms = None
    if numpy is not None:
        matrix = numpy.array(data, dtype=numpy.float32)
        matrix /= numpy.linalg.norm(matrix, axis=1, keepdims=True)
        qs = numpy.array(queries, dtype=numpy.float32)

        def exact(i):
            scores = matrix @ (qs[i] / numpy.linalg.norm(qs[i]))
            top = numpy.argpartition(-scores, 10)[:10]
            return top[numpy.argsort(-scores[top])]

        numpy_ms = min(ms_per_query(exact, len(queries)) for _ in range(3))
        print(f"numpy exact k=10 over {n} x {dims}: {numpy_ms:.3f} ms/query")
    else:
        print("numpy not importable: no numpy ratio")

    print(f"{'index':6} {'form':26} {'road':12} {'ms/query':>9} {'x numpy':>8}")
    for index in ("flat", "hnsw"):
        expected = None
        for form, (template, read) in ROAD_FORMS.items():
            text = template.format(i=index)
            for road, run in road_runs(db, form, text).items():
                ids, scores = read(run({"q": queries[0]}))
                if expected is None:
                    expected = (ids, scores)
                assert scores == expected[1] and ids in (None, expected[0]), (index, form, road)
                ms = min(ms_per_query(lambda i: run({"q": queries[i]}), len(queries)) for _ in range(3))
                ratio = f"{ms / numpy_ms:8.2f}" if numpy_ms else f"{'-':>8}"
                print(f"{index:6} {form:26} {road:12} {ms:9.3f} {ratio}")
    db.close()


def ms_per_query(fn, repeat):
    start = time.perf_counter()
    for i in range(repeat):
        fn(i)
    return (time.perf_counter() - start) * 1000 / repeat


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vectors", type=int, default=100_000)
    parser.add_argument("--dimensions", type=int, default=32)
    parser.add_argument("--queries", type=int, default=200)
    parser.add_argument("--road-vectors", type=int, default=20_000)
    parser.add_argument("--road-dimensions", type=int, default=128)
    parser.add_argument("--road-queries", type=int, default=100)
    parser.add_argument("--only", choices=["procedures", "roads"])
    args = parser.parse_args()
    if args.only != "procedures":
        vector_roads(args)
    if args.only == "roads":
        return
    rng = random.Random(17)
    db = Database()

    batch = 10_000
    start = time.perf_counter()
    for first in range(0, args.vectors, batch):
        rows = []
        for _ in range(min(batch, args.vectors - first)):
            v = vec([rng.gauss(0, 1) for _ in range(args.dimensions)])
            rows.append({"e": v})
        db.execute("UNWIND $rows AS r CREATE (:Doc {e: r.e, exact: r.e})", {"rows": rows})
    load = time.perf_counter() - start
    options = f"`vector.dimensions`: {args.dimensions}, `vector.similarity_function`: 'cosine'"
    start = time.perf_counter()
    db.execute("CREATE VECTOR INDEX hnsw FOR (n:Doc) ON (n.e) OPTIONS {" + options +
               ", `vector.indexProvider`: 'hnsw'}")
    hnsw_build = time.perf_counter() - start
    start = time.perf_counter()
    db.execute("CREATE VECTOR INDEX flat FOR (n:Doc) ON (n.exact) OPTIONS {" + options +
               ", `vector.indexProvider`: 'flat'}")
    flat_build = time.perf_counter() - start

    queries = [[rng.gauss(0, 1) for _ in range(args.dimensions)] for _ in range(args.queries)]

    def query(index):
        text = f"CALL db.index.vector.queryNodes('{index}', 10, $q) YIELD node"
        return lambda i: [r["node"]["id"] for r in db.execute(text, {"q": queries[i]})["rows"]]

    hnsw_qps, hnsw_ids = timed(query("hnsw"), args.queries)
    flat_qps, flat_ids = timed(query("flat"), args.queries)
    recall = sum(len(set(a) & set(b)) for a, b in zip(hnsw_ids, flat_ids)) / (10 * args.queries)
    print(f"load {args.vectors} vectors: {load:.1f} s; build hnsw {hnsw_build:.1f} s, flat {flat_build:.1f} s")
    print(f"vector k=10 hnsw: {hnsw_qps:.0f} queries/s; exact (flat): {flat_qps:.0f} queries/s; "
          f"ratio {hnsw_qps / flat_qps:.1f}x; recall@10 {recall:.3f}")

    db.close()
    db = Database()
    vocab = [f"w{i}" for i in range(5_000)]
    weights = [1 / (i + 1) for i in range(5_000)]
    for first in range(0, 100_000, batch):
        titles = [" ".join(rng.choices(vocab, weights, k=8)) for _ in range(batch)]
        db.execute("UNWIND $t AS t CREATE (:Doc {title: t})", {"t": titles})
    db.execute("CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.title]")
    terms = [f"w{rng.randrange(10, 200)}" for _ in range(args.queries)]
    ft_qps, hits = timed(lambda i: len(db.execute(
        "CALL db.index.fulltext.queryNodes('f', $t) YIELD score", {"t": terms[i]})["rows"]), args.queries)
    scan_qps, _ = timed(lambda i: db.execute(
        "MATCH (n:Doc) WHERE n.title CONTAINS $t RETURN count(n) AS c", {"t": terms[i]}), max(10, args.queries // 10))
    print(f"fulltext one term (mean {sum(hits) / len(hits):.0f} hits): {ft_qps:.0f} queries/s; "
          f"CONTAINS scan: {scan_qps:.0f} queries/s; ratio {ft_qps / scan_qps:.1f}x")


if __name__ == "__main__":
    main()
