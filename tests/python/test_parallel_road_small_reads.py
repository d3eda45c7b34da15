"""One cached read plan whose key scan switches between a handful of nodes
and more than the worker pool's split size answers, run after run, with
the rows and errors that its inputs call for."""

import pytest

from zelk_python._native import Database, ZelkQueryError

LARGE = 21000  # nodes with k = 1: the scan splits over the worker pool
SMALL = 30     # nodes with k = 2: the scan stays on the calling thread

LOOKUP = "MATCH (n:T {k: $k}) WHERE n.i % 7 <> 3 RETURN n.i AS i, 100000 / (n.i - $z) AS q"


@pytest.fixture(scope="module")
def keyed():
    db = Database()
    db.execute("CREATE INDEX FOR (n:T) ON (n.k)")
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:T {k: 1, i: i})", {"n": LARGE})
    db.execute("UNWIND range($a, $b) AS i CREATE (:T {k: 2, i: i})",
               {"a": LARGE, "b": LARGE + SMALL - 1})
    yield db
    db.close()


def expected(k, z):
    ids = range(LARGE) if k == 1 else range(LARGE, LARGE + SMALL) if k == 2 else range(0)
    return sorted((i, 100000 // (i - z)) for i in ids if i % 7 != 3)


@pytest.mark.parametrize("runs", [
    [(2, -1), (1, -1), (2, -1), (3, -1), (1, -1), (2, -1)],
    [(1, -5), (2, LARGE + 4), (1, 20999), (2, -5), (1, 7), (2, LARGE + 5)],
])
def test_one_plan_switching_between_small_and_large_keys(keyed, runs):
    for k, z in runs:
        ids = range(LARGE) if k == 1 else range(LARGE, LARGE + SMALL) if k == 2 else range(0)
        if any(i == z and i % 7 != 3 for i in ids):
            with pytest.raises(ZelkQueryError, match="^ZELK_VALIDATION: integer division by zero"):
                keyed.execute(LOOKUP, {"k": k, "z": z})
            continue
        rows = keyed.execute(LOOKUP, {"k": k, "z": z})["rows"]
        assert all(len(r) == 2 for r in rows)
        assert sorted((r["i"], r["q"]) for r in rows) == expected(k, z), (k, z)
        # The stream road reads the same rows.
        assert list(keyed.stream(LOOKUP, {"k": k, "z": z})) == rows, (k, z)
