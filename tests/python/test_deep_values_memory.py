"""Comparing values nested deeper than a thread recurses through natively
(=, IN, <, ORDER BY, DISTINCT, grouping) walks the deeper levels with a
stack that takes memory. In a process under an address-space limit that
leaves little room, each such statement answers as it answers with memory,
or is refused with a ZelkError; the process lives, and once the limit is
lifted the next statement answers."""

import json
import subprocess
import sys
import textwrap

import pytest

from limited_child import SET_LIMIT

# `levels` of one-element lists around 1 (x) and around 2 (y).
def deep(core, levels):
    return f"reduce(a = {core}, i IN range(1, {levels}) | [a])"


def statements(levels):
    x, y = deep(1, levels), deep(2, levels)
    w = f"WITH {x} AS x, {y} AS y "
    return [
        (w + "RETURN x = y AS eq, x = x AS same, x < y AS lt, x IN [y, x] AS found",
         [{"eq": False, "same": True, "lt": True, "found": True}]),
        (w + "UNWIND [y, x, y] AS v RETURN v = x AS is_x ORDER BY v",
         [{"is_x": True}, {"is_x": False}, {"is_x": False}]),
        (w + "UNWIND [y, x, y] AS v WITH DISTINCT v RETURN count(*) AS c", [{"c": 2}]),
        (w + "UNWIND [y, x, y] AS v WITH v, count(*) AS c RETURN c ORDER BY c", [{"c": 1}, {"c": 2}]),
        (w + "UNWIND [y, x] AS v WITH v, y WHERE v < y RETURN count(*) AS c", [{"c": 1}]),
    ]


CHILD = SET_LIMIT + textwrap.dedent("""
    import json, resource, sys
    from zelk_python._native import Database, ZelkQueryError
    queries, rooms = json.loads(sys.argv[1]), json.loads(sys.argv[2])
    db = Database()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    out = []
    for room in rooms:
        for query in queries:
            set_address_limit(room)
            try:
                rows = db.execute(query)["rows"]
                outcome = "answered"
            except ZelkQueryError as e:
                rows, outcome = None, "refused " + str(e)
            except MemoryError:
                rows, outcome = None, "bare MemoryError"
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            after = db.execute("RETURN 1 AS one")["rows"]
            out.append({"room": room, "outcome": outcome, "rows": rows, "after": after})
    print(json.dumps(out))
""")


@pytest.mark.parametrize("levels", [100, 10000])
def test_comparing_deep_values_under_an_address_space_limit(levels):
    cases = statements(levels)
    rooms = [1, 2, 4, 16, 64, 256]
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps([q for q, _ in cases]), json.dumps(rooms)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    results = json.loads(done.stdout)
    assert len(results) == len(rooms) * len(cases)
    answered = 0
    for i, r in enumerate(results):
        query, expected = cases[i % len(cases)]
        assert r["after"] == [{"one": 1}], (query, r)
        if r["outcome"] == "answered":
            assert r["rows"] == expected, (query, r)
            answered += 1
        else:
            assert r["outcome"].startswith("refused ZELK_"), (query, r)
    # With room enough every statement answers.
    assert all(r["outcome"] == "answered" for r in results[-len(cases):]), results[-len(cases):]
