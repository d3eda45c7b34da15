#!/usr/bin/env python3
"""A node tested for many labels, at k labels and at 4k.

  python3 bench/python/label_tests.py              # each form at k and 4k
  python3 bench/python/label_tests.py --scale 0.5  # every k halved

One node :A is joined by :R to one node carrying k labels. Forms: the
labels written on the expanded pattern node (`(:A)-[:R]->(y:M0:...)`), and
the same test in WHERE over every node (whose label list is one nested
expression, so it stays below the expression nesting limit). Each runs best of --repeat and the
ratio of the two sizes is printed: near 4 when a node's labels are read once
for all the tests, near 16 when each test reads them again.

The machines are shared and noisy: read the ratios, not the absolute times.
"""

import argparse
import time

from zelk_python import Database

# (name, statement, k)
FORMS = [
    ("expanded", "MATCH (:A)-[:R]->(y:{labels}) RETURN count(*) AS c", 8000),
    ("where", "MATCH (y) WHERE y:{labels} RETURN count(*) AS c", 700),
]


def best(form, k, repeat):
    labels = ":".join("M%d" % i for i in range(k))
    db = Database()
    db.execute("CREATE (:A)-[:R]->(:%s)" % labels)
    query = form.format(labels=labels)
    times = []
    # The first run parses and plans; the runs timed reuse the plan.
    db.execute(query)
    for _ in range(repeat):
        start = time.perf_counter()
        rows = db.execute(query)["rows"]
        times.append(time.perf_counter() - start)
        assert rows == [{"c": 1}], rows
    db.close()
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    for name, form, k in FORMS:
        k = max(1, int(k * args.scale))
        small = best(form, k, args.repeat)
        large = best(form, 4 * k, args.repeat)
        print("%-10s k=%-6d %8.4fs  4k=%-6d %8.4fs  ratio %.1f" %
              (name, k, small, 4 * k, large, large / small))


if __name__ == "__main__":
    main()
