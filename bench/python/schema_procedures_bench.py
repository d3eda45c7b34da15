"""Index procedures from Python: vector k = 10 over 100,000 vectors and
full-text queries over 100,000 titles.

Vector: queries/s of an HNSW index and, as its peer in the same run, of a
flat index over the same vectors (which ranks exactly); recall@10 of HNSW
against the flat ranking. Full-text: queries/s of one-term queries, beside
a CONTAINS scan of the same titles.

    python bench/python/schema_procedures_bench.py [--vectors N] [--queries Q]
"""
import argparse
import random
import time

from zelk_python._native import Database


def vec(values):
    return {"kind": "vector", "dimension": len(values), "coordinateType": "FLOAT32", "values": values}


def timed(fn, repeat):
    start = time.perf_counter()
    out = [fn(i) for i in range(repeat)]
    return repeat / (time.perf_counter() - start), out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vectors", type=int, default=100_000)
    parser.add_argument("--dimensions", type=int, default=32)
    parser.add_argument("--queries", type=int, default=200)
    args = parser.parse_args()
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
