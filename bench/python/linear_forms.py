#!/usr/bin/env python3
"""Statements that read a whole list per row or per step, at two sizes.

  python3 bench/python/linear_forms.py              # sizes n and 4n per form
  python3 bench/python/linear_forms.py --scale 0.5  # every size halved
  python3 bench/python/linear_forms.py --only reduce

Each form runs on a fresh Database() at a size n and at 4n, best of
--repeat runs each, and prints both times and their ratio. A form whose
whole-list reads share the list rather than copy it is linear: the ratio is
near 4. A copy per row or per step makes it quadratic: near 16.

Forms: a list bound by WITH (from a parameter or from range()) read whole by
an aggregate, a predicate and a projection for each of its elements; the
same list read as a parameter inside a quantifier; and a REDUCE whose
accumulator flows through CASE, coalesce() and a function each step.

The machines are shared and noisy: read the ratios, not the absolute times.
"""

import argparse
import sys
import time

from zelk_python import Database

# (name, statement, small n, whether $big is the list 0..n-1)
FORMS = [
    # A whole list read once per element of itself.
    ("unwind_count_list", "WITH $big AS b UNWIND b AS v RETURN count(b) AS c", 4000, True),
    ("unwind_collect_size", "WITH $big AS b UNWIND b AS v RETURN sum(size(b)) AS c", 4000, True),
    ("unwind_project_with", "WITH $big AS b UNWIND b AS v WITH b AS k, v RETURN count(k) AS c", 4000, True),
    ("unwind_where_list", "WITH $big AS b UNWIND b AS v WITH b, v WHERE b IS NOT NULL RETURN count(*) AS c",
     4000, True),
    ("unwind_case_list", "WITH $big AS b UNWIND b AS v RETURN count(CASE WHEN v >= 0 THEN b END) AS c",
     4000, True),
    ("unwind_coalesce_list", "WITH $big AS b UNWIND b AS v RETURN count(coalesce(b, [])) AS c", 4000, True),
    ("unwind_map_of_list", "WITH $big AS b UNWIND b AS v RETURN count({k: b}) AS c", 4000, True),
    ("none_with_list", "WITH $big AS b RETURN none(v IN b WHERE b) AS c", 16000, True),
    ("any_with_list", "WITH $big AS b RETURN any(v IN b WHERE b IS NULL) AS c", 16000, True),
    ("comprehension_with_list", "WITH $big AS b RETURN size([v IN b WHERE b IS NOT NULL | b]) AS c",
     16000, True),
    ("none_param_list", "RETURN none(v IN $big WHERE $big) AS c", 16000, True),
    ("none_range_list", "WITH range(1, $n) AS b RETURN none(v IN b WHERE b) AS c", 16000, False),
    ("unwind_range_list", "WITH range(1, $n) AS b UNWIND b AS v RETURN count(b) AS c", 4000, False),
    # A REDUCE accumulator through CASE, coalesce() and a function.
    ("reduce_case_wrap",
     "WITH reduce(a = [], x IN range(1, $n) | CASE WHEN x % 2 = 0 THEN [a] ELSE [x, a] END) AS d "
     "RETURN size(d) AS s", 4000, False),
    ("reduce_coalesce_wrap", "WITH reduce(a = [], x IN range(1, $n) | coalesce([a], [])) AS d RETURN size(d) AS s",
     4000, False),
    ("reduce_coalesce_append", "WITH reduce(a = [], x IN range(1, $n) | coalesce(a, []) + [x]) AS d "
     "RETURN size(d) AS s", 4000, False),
    ("reduce_case_append",
     "WITH reduce(a = [], x IN range(1, $n) | CASE WHEN x % 2 = 0 THEN a + [x] ELSE a END) AS d "
     "RETURN size(d) AS s", 4000, False),
    ("reduce_function_append", "WITH reduce(a = [], x IN range(1, $n) | last([a]) + [x]) AS d "
     "RETURN size(d) AS s", 4000, False),
    ("reduce_head_append", "WITH reduce(a = [], x IN range(1, $n) | head([a, []]) + [x]) AS d "
     "RETURN size(d) AS s", 4000, False),
    ("reduce_map_acc", "WITH reduce(m = {l: []}, x IN range(1, $n) | {l: m.l + [x]}) AS d RETURN size(d.l) AS s",
     4000, False),
]


def run_once(text, n, with_big):
    params = {"n": n}
    if with_big:
        params["big"] = list(range(n))
    db = Database()
    start = time.perf_counter()
    db.execute(text, params)
    return time.perf_counter() - start


def best(text, n, with_big, repeat):
    return min(run_once(text, n, with_big) for _ in range(repeat))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0, help="multiply every size by this")
    parser.add_argument("--repeat", type=int, default=3, help="runs per size; the best counts")
    parser.add_argument("--only", default="", help="run the forms whose name holds this text")
    args = parser.parse_args()
    print(f"{'form':28} {'n':>8} {'t(n) s':>10} {'t(4n) s':>10} {'ratio':>7}")
    for name, text, n, with_big in FORMS:
        if args.only not in name:
            continue
        n = max(1, int(n * args.scale))
        small = best(text, n, with_big, args.repeat)
        large = best(text, 4 * n, with_big, args.repeat)
        ratio = large / small if small > 0 else float("inf")
        print(f"{name:28} {n:>8} {small:>10.4f} {large:>10.4f} {ratio:>7.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
