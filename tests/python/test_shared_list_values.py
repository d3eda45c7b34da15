"""Whole lists and maps read per row or per step: every form gives the answer
it always gave.

A list or map value is shared by its copies and copied on its first write, so
a statement that reads a whole list once per row (an aggregate's argument, a
predicate, a projection, CASE, coalesce(), a function's argument) or once per
REDUCE step stays linear; these forms check that the answers and every value
written are as they were, with the list from a parameter, from range() and
inside a map, and for writes that follow a copy.
"""

import pytest

from zelk_python import Database

N = 12
BIG = list(range(N))

# (statement, whether $big is passed, the rows)
CASES = [
    (
        'WITH $big AS b UNWIND b AS v RETURN count(b) AS c',
        True,
        [{'c': 12}],
    ),
    (
        'WITH $big AS b UNWIND b AS v RETURN collect(b)[3][4] AS c, size(collect(b)) AS s',
        True,
        [{'c': 4, 's': 12}],
    ),
    (
        'WITH $big AS b UNWIND b AS v RETURN sum(size(b)) AS c',
        True,
        [{'c': 144}],
    ),
    (
        'WITH $big AS b UNWIND b AS v WITH b AS k, v RETURN count(k) AS c, sum(v) AS t',
        True,
        [{'c': 12, 't': 66}],
    ),
    (
        'WITH $big AS b UNWIND b AS v WITH b, v WHERE size(b) > v RETURN count(*) AS c',
        True,
        [{'c': 12}],
    ),
    (
        'WITH $big AS b UNWIND b AS v RETURN count(CASE WHEN v % 2 = 0 THEN b END) AS c',
        True,
        [{'c': 6}],
    ),
    (
        'WITH $big AS b UNWIND b AS v RETURN count(coalesce(b, [])) AS c, max(size(coalesce(null, b))) AS m',
        True,
        [{'c': 12, 'm': 12}],
    ),
    (
        'WITH $big AS b UNWIND b AS v RETURN count({k: b}) AS c, collect({k: b})[2].k[5] AS e',
        True,
        [{'c': 12, 'e': 5}],
    ),
    (
        'WITH $big AS b UNWIND b AS v RETURN v, b[v] AS e, size(tail(b)) AS t ORDER BY v',
        True,
        [{'v': 0, 'e': 0, 't': 11}, {'v': 1, 'e': 1, 't': 11}, {'v': 2, 'e': 2, 't': 11}, {'v': 3, 'e': 3, 't': 11}, {'v': 4, 'e': 4, 't': 11}, {'v': 5, 'e': 5, 't': 11}, {'v': 6, 'e': 6, 't': 11}, {'v': 7, 'e': 7, 't': 11}, {'v': 8, 'e': 8, 't': 11}, {'v': 9, 'e': 9, 't': 11}, {'v': 10, 'e': 10, 't': 11}, {'v': 11, 'e': 11, 't': 11}],
    ),
    (
        'WITH $big AS b RETURN none(v IN b WHERE b) AS c',
        True,
        [{'c': False}],
    ),
    (
        'WITH $big AS b RETURN any(v IN b WHERE b IS NULL) AS c, all(v IN b WHERE size(b) > v) AS d',
        True,
        [{'c': False, 'd': True}],
    ),
    (
        'WITH $big AS b RETURN single(v IN b WHERE b[0] = v) AS c',
        True,
        [{'c': True}],
    ),
    (
        'WITH $big AS b RETURN [v IN b WHERE size(b) > v | b[v] + size(b)] AS c',
        True,
        [{'c': [12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23]}],
    ),
    (
        'WITH $big AS b RETURN [v IN b | b][3] AS c',
        True,
        [{'c': [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]}],
    ),
    (
        'RETURN none(v IN $big WHERE $big) AS c',
        True,
        [{'c': False}],
    ),
    (
        'RETURN [v IN $big WHERE v IN $big | size($big)] AS c',
        True,
        [{'c': [12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12]}],
    ),
    (
        'WITH range(1, $n) AS b RETURN none(v IN b WHERE b) AS c',
        False,
        [{'c': False}],
    ),
    (
        'WITH range(1, $n) AS b UNWIND b AS v RETURN count(b) AS c',
        False,
        [{'c': 12}],
    ),
    (
        'WITH {l: $big} AS m UNWIND m.l AS v RETURN count(m) AS c, sum(size(m.l)) AS s',
        True,
        [{'c': 12, 's': 144}],
    ),
    (
        'WITH {l: $big} AS m RETURN [v IN m.l WHERE m.l[v] = v | m] [1].l[2] AS c',
        True,
        [{'c': 2}],
    ),
    (
        'WITH reduce(a = [], x IN range(1, $n) | CASE WHEN x % 2 = 0 THEN [a] ELSE [x, a] END) AS d RETURN size(d) AS s, d AS d',
        False,
        [{'s': 1, 'd': [[11, [[9, [[7, [[5, [[3, [[1, []]]]]]]]]]]]]}],
    ),
    (
        'WITH reduce(a = [], x IN range(1, $n) | coalesce([a], [])) AS d RETURN size(d) AS s, d AS d',
        False,
        [{'s': 1, 'd': [[[[[[[[[[[[[]]]]]]]]]]]]]}],
    ),
    (
        'WITH reduce(a = [], x IN range(1, $n) | coalesce(a, []) + [x]) AS d RETURN d',
        False,
        [{'d': [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]}],
    ),
    (
        'WITH reduce(a = [], x IN range(1, $n) | CASE WHEN x % 2 = 0 THEN a + [x] ELSE a END) AS d RETURN d',
        False,
        [{'d': [2, 4, 6, 8, 10, 12]}],
    ),
    (
        'RETURN reduce(a = [], x IN range(1, $n) | tail([0] + a) + [x]) AS d',
        False,
        [{'d': [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]}],
    ),
    (
        'RETURN reduce(a = [], x IN range(1, $n) | reverse(a) + [x]) AS d',
        False,
        [{'d': [11, 9, 7, 5, 3, 1, 2, 4, 6, 8, 10, 12]}],
    ),
    (
        'RETURN reduce(m = {l: []}, x IN range(1, $n) | {l: m.l + [x], last: x}) AS d',
        False,
        [{'d': {'l': [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], 'last': 12}}],
    ),
    (
        'RETURN reduce(m = {}, x IN range(1, $n) | m {.*, k: x, c: coalesce(m.c, 0) + 1}) AS d',
        False,
        [{'d': {'c': 12, 'k': 12}}],
    ),
    (
        'RETURN reduce(a = [], x IN range(1, $n) | a + [a[-1]]) AS d',
        False,
        [{'d': [None, None, None, None, None, None, None, None, None, None, None, None]}],
    ),
    (
        'RETURN reduce(a = [[]], x IN range(1, $n) | [a[0] + [x]] + a) AS d',
        False,
        [{'d': [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], [1, 2, 3, 4, 5, 6, 7, 8, 9], [1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, 6, 7], [1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5], [1, 2, 3, 4], [1, 2, 3], [1, 2], [1], []]}],
    ),
    (
        'WITH $big AS b UNWIND b AS v WITH b, collect(v) AS c RETURN size(b) AS s, c',
        True,
        [{'s': 12, 'c': [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]}],
    ),
    (
        'WITH $big AS b, $big AS c UNWIND b AS v RETURN b = c AS e, count(*) AS n',
        True,
        [{'e': True, 'n': 12}],
    ),
    (
        'WITH [1, [2, {k: [3]}]] AS a WITH a, a AS b RETURN a, b, a = b AS e',
        False,
        [{'a': [1, [2, {'k': [3]}]], 'b': [1, [2, {'k': [3]}]], 'e': True}],
    ),
    (
        'CREATE (n:T {l: $big}) WITH n, n.l AS before SET n.l = n.l + [99] RETURN size(before) AS b, size(n.l) AS a, before[-1] AS last',
        True,
        [{'b': 12, 'a': 13, 'last': 11}],
    ),
    (
        'WITH {a: $big} AS m WITH m, m {.*, b: 1} AS m2 RETURN keys(m) AS k, keys(m2) AS k2, size(m2.a) AS s',
        True,
        [{'k': ['a'], 'k2': ['a', 'b'], 's': 12}],
    ),
    (
        'WITH $big AS b FOREACH (x IN b | CREATE (:F {v: x, n: size(b)})) WITH b MATCH (f:F) RETURN count(f) AS c, sum(f.n) AS s',
        True,
        [{'c': 12, 's': 144}],
    ),
    (
        'UNWIND range(1, 3) AS i WITH collect([i]) AS l WITH l, l + [[4]] AS m RETURN l, m',
        False,
        [{'l': [[1], [2], [3]], 'm': [[1], [2], [3], [4]]}],
    ),
]


@pytest.mark.parametrize("text, with_big, rows", CASES, ids=[str(i) for i in range(len(CASES))])
def test_whole_list_forms_keep_their_answers(text, with_big, rows):
    params = {"n": N}
    if with_big:
        params["big"] = list(BIG)
    db = Database()
    assert db.execute(text, params)["rows"] == rows
    # The parameter list the statement shared is unchanged after it.
    if with_big:
        assert params["big"] == BIG


def test_a_list_written_after_a_copy_leaves_the_copy_unchanged():
    db = Database()
    db.execute("CREATE (:K {l: [1, 2, 3], m: 1})")
    rows = db.execute(
        "MATCH (k:K) WITH k, k.l AS kept "
        "SET k.l = k.l + [4] "
        "WITH k, kept, k.l AS grown "
        "SET k.l = [0] + k.l[1..] "
        "RETURN kept, grown, k.l AS now"
    )["rows"]
    assert rows == [{"kept": [1, 2, 3], "grown": [1, 2, 3, 4], "now": [0, 2, 3, 4]}]
    assert db.execute("MATCH (k:K) RETURN k.l AS l")["rows"] == [{"l": [0, 2, 3, 4]}]


def test_streamed_rows_of_a_shared_list_match_the_executed_ones():
    db = Database()
    text = "WITH $big AS b UNWIND b AS v RETURN v, b AS whole, size(b) AS s"
    executed = db.execute(text, {"big": BIG})["rows"]
    streamed = list(db.stream(text, {"big": BIG}))
    assert len(executed) == N
    assert all(row["whole"] == BIG and row["s"] == N for row in executed)
    assert [dict(r) if not isinstance(r, dict) else r for r in streamed] == executed
