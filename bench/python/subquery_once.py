"""Subqueries that read nothing of the outer row, over a growing outer side.

An EXISTS subquery, a COUNT subquery or a pattern comprehension that reads
no variable of the row it is evaluated for has one value for the whole
statement. Each form is run over n and 4n :Big rows (a handful of :C nodes,
each with one incoming relationship), and the ratio of the two times is
printed: near 4 when the subquery is evaluated once per statement run, near
16 when it is rerun for every row (its pattern starts from every node).

Each form's correlated twin (the same subquery made to read the outer row by
a condition that always holds, `n IS NOT NULL`) is still rerun per row, as
every subquery was before: its line shows the cost this saves, measured in
the same run (once each, for it is slow).

    .venv/bin/python bench/python/subquery_once.py [n] [repeats] [--no-twins]
"""

import sys
import time

from zelk_python import _native

FORMS = [
    ("EXISTS", "MATCH (n:Big) WHERE EXISTS { MATCH (v)-[]->(:C) } RETURN count(*) AS c"),
    ("  twin per row",
     "MATCH (n:Big) WHERE EXISTS { MATCH (v)-[]->(:C) WHERE n IS NOT NULL } RETURN count(*) AS c"),
    ("EXISTS backwards", "MATCH (n:Big) WHERE EXISTS { MATCH (v:C)<-[]-() } RETURN count(*) AS c"),
    ("COUNT", "MATCH (n:Big) WHERE COUNT { MATCH (v)-[]->(:C) } > 0 RETURN count(*) AS c"),
    ("  twin per row",
     "MATCH (n:Big) WHERE COUNT { MATCH (v)-[]->(:C) WHERE n IS NOT NULL } > 0 RETURN count(*) AS c"),
    ("comprehension",
     "MATCH (n:Big) RETURN sum(size([(v)-[]->(c:C) | c.k])) AS c"),
    ("  twin per row",
     "MATCH (n:Big) RETURN sum(size([(v)-[]->(c:C) WHERE n IS NOT NULL | c.k])) AS c"),
    ("pattern predicate", "MATCH (n:Big) WHERE EXISTS { ()-[]->(:C) } RETURN count(*) AS c"),
]


def build(n):
    db = _native.Database()
    db.execute("UNWIND range(1, $n) AS i CREATE (:Big {i: i})", {"n": n})
    db.execute("UNWIND range(1, 5) AS k CREATE (:S)-[:R]->(:C {k: k})")
    return db


def best(db, query, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        db.execute(query)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    twins = "--no-twins" not in sys.argv
    n = int(args[0]) if args else 2000
    repeats = int(args[1]) if len(args) > 1 else 3
    small, large = build(n), build(4 * n)
    print(f"{'form':<20} {'n':>9} {'4n':>9} {'ratio':>7}")
    for name, query in FORMS:
        twin = name.startswith(" ")
        if twin and not twins:
            continue
        runs = 1 if twin else repeats
        a = small.execute(query)["rows"]
        b = large.execute(query)["rows"] if not twin else None
        assert a and (twin or b), (name, a, b)
        t_small = best(small, query, runs)
        t_large = best(large, query, runs)
        print(f"{name:<20} {t_small * 1e3:7.1f}ms {t_large * 1e3:7.1f}ms {t_large / t_small:7.1f}")
    small.close()
    large.close()


if __name__ == "__main__":
    main()
