"""One cached plan run by two threads at once: CPU per run against one thread.

Two Python threads running the same statement text share its cached plan.
Whatever a run touches per row that lives in the plan (a column name, a
constant, a counted reference to a shared part) is then touched by both
threads: an atomic count on one shared word bounces that word between the
cores on every row, and each run costs more CPU than it does alone. This
prints, for each form and road, the process CPU time per run

    one      one thread running the text alone;
    same     two threads running the same text at once (one shared plan);
    apart    two threads at once, one of them running the text with a blank
             appended (two plans: the reference for two threads without
             sharing);

and the ratios same/one and apart/one. Rows of a shared plan touching no
shared counter keep same/one near apart/one and within 1.15 of one thread.

The forms are the read roads that project rows: an expansion and an UNWIND,
each through WITH, WHERE and RETURN, counted, grouped and cut by ORDER BY
... LIMIT; the roads are execute, a stream and a transaction.

    .venv/bin/python bench/python/shared_plan_threads.py [pairs] [runs] [rounds]
"""

import sys
import threading
import time

from zelk_python import _native

FORMS = [
    ("expand count", "MATCH (p:P)-[:K]->(q) WITH p, q WHERE p.x < q.x RETURN count(*) AS c"),
    ("expand grouped",
     "MATCH (p:P)-[:K]->(q) WITH p.x % 10 AS g, q WHERE q.x > 100 RETURN g, count(*) AS c"),
    ("expand top rows",
     "MATCH (p:P)-[:K]->(q) WITH p.x AS a, q.x AS b WHERE a < b RETURN a, b ORDER BY b DESC, a LIMIT 5"),
    ("unwind count",
     "UNWIND range(1, $n) AS i WITH i, i % 7 AS m WHERE m < 3 RETURN count(*) AS c"),
]

ROADS = {
    "execute": lambda db, q, p: db.execute(q, p),
    "stream": lambda db, q, p: list(db.stream(q, p)),
    "transaction": lambda db, q, p: db.transaction([{"query": q, "params": p}]),
}


def build(pairs):
    db = _native.Database()
    db.execute(
        "UNWIND range(1, $n) AS i CREATE (:P {x: i % 1000})-[:K]->(:Q {x: (i * 7) % 1000})",
        {"n": pairs},
    )
    return db


def cpu_per_run(db, road, texts, params, runs):
    """Process CPU seconds per run with one thread per text, all at once."""
    barrier = threading.Barrier(len(texts) + 1)
    answers = []

    def body(text):
        barrier.wait()
        for _ in range(runs):
            answers.append(road(db, text, params))
        barrier.wait()

    threads = [threading.Thread(target=body, args=(t,)) for t in texts]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.process_time()
    barrier.wait()
    spent = time.process_time() - start
    for t in threads:
        t.join()
    first = answers[0]
    assert all(a == first for a in answers), "the threads' answers differ"
    return spent / (runs * len(texts))


def main():
    args = [int(a) for a in sys.argv[1:]]
    pairs = args[0] if args else 100_000
    runs = args[1] if len(args) > 1 else 10
    rounds = args[2] if len(args) > 2 else 3
    db = build(pairs)
    params = {"n": pairs}
    print(f"{pairs} pairs, {runs} runs per thread, best of {rounds} rounds; CPU ms per run")
    print(f"{'form':18} {'road':12} {'one':>8} {'same':>8} {'apart':>8} {'same/one':>9} {'apart/one':>9}")
    worst = 0.0
    for name, query in FORMS:
        for road_name, road in ROADS.items():
            road(db, query, params)  # compiled and cached
            road(db, query + " ", params)
            best = {"one": [], "same": [], "apart": []}
            for _ in range(rounds):
                best["one"].append(cpu_per_run(db, road, [query], params, runs))
                best["same"].append(cpu_per_run(db, road, [query, query], params, runs))
                best["apart"].append(cpu_per_run(db, road, [query, query + " "], params, runs))
            one, same, apart = (min(best[k]) * 1000 for k in ("one", "same", "apart"))
            worst = max(worst, same / one)
            print(f"{name:18} {road_name:12} {one:8.2f} {same:8.2f} {apart:8.2f} "
                  f"{same / one:9.2f} {apart / one:9.2f}")
    print(f"worst same/one: {worst:.2f}")


if __name__ == "__main__":
    main()
