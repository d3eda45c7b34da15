"""Rows of one cached plan name their columns with the plan's names for the
first few rows of a run and with copies of the run's own after them (so
that threads running one text at once share no counter row after row).
Whatever the number of rows, on either side of that switch, every road
gives the same rows under the same names, and threads running one text at
once get the single thread's answer."""

import threading

import pytest

from conftest import roads
from zelk_python._native import Database

SIZES = [1, 15, 16, 17, 40]

FORMS = [
    ("UNWIND range(1, $n) AS i WITH i, i * 2 AS j WHERE j > 0 RETURN i, j",
     lambda n: [{"i": i, "j": 2 * i} for i in range(1, n + 1)]),
    ("MATCH (a:A)-[:R]->(b) WITH a, b WHERE a.v <= $n RETURN a.v AS x, b.v AS y ORDER BY x",
     lambda n: [{"x": i, "y": -i} for i in range(1, n + 1)]),
    ("MATCH (a:A) WHERE a.v <= $n RETURN a.v % 100 AS g, count(*) AS c ORDER BY g",
     lambda n: [{"g": i, "c": 1} for i in range(1, n + 1)]),
    ("MATCH (a:A) WHERE a.v <= $n RETURN DISTINCT a.v AS v ORDER BY v",
     lambda n: [{"v": i} for i in range(1, n + 1)]),
    ("MATCH (a:A) WHERE a.v <= $n WITH a.v AS v ORDER BY v DESC LIMIT 100 RETURN v, v + 1 AS w",
     lambda n: [{"v": i, "w": i + 1} for i in range(n, 0, -1)]),
    ("MATCH (a:A) WHERE a.v <= $n WITH *, a.v AS v RETURN v ORDER BY v",
     lambda n: [{"v": i} for i in range(1, n + 1)]),
]


@pytest.fixture(scope="module")
def graph():
    db = Database()
    db.execute("UNWIND range(1, 60) AS i CREATE (:A {v: i, k: 1})-[:R]->(:B {v: -i})")
    db.execute("CREATE INDEX a_k FOR (a:A) ON (a.k)")
    yield db
    db.close()


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("query, expected", FORMS, ids=[f[0][:40] for f in FORMS])
def test_rows_keep_their_names_on_every_road_at_any_row_count(graph, query, expected, n):
    result = roads(graph, query, {"n": n})
    assert result["rows"] == expected(n)


def test_a_key_lookup_with_many_matches_keeps_its_names(graph):
    rows = roads(graph, "MATCH (a:A {k: 1}) RETURN a.v AS v, a.k AS k")["rows"]
    assert sorted(r["v"] for r in rows) == list(range(1, 61))
    assert all(list(r) == ["v", "k"] and r["k"] == 1 for r in rows)


@pytest.mark.parametrize("road", ["execute", "stream", "transaction"])
def test_threads_running_one_text_get_the_single_threads_answer(road):
    db = Database()
    db.execute("UNWIND range(1, 3000) AS i CREATE (:P {x: i % 100})-[:K]->(:Q {x: i % 7})")
    query = "MATCH (p:P)-[:K]->(q) WITH p.x AS a, q.x AS b WHERE a > b RETURN a, b, a - b AS d"
    run = {
        "execute": lambda: db.execute(query)["rows"],
        "stream": lambda: list(db.stream(query)),
        "transaction": lambda: db.transaction([{"query": query}])[0]["rows"],
    }[road]
    expected = sorted(map(tuple, (r.items() for r in run())))
    assert len(expected) > 1000
    answers, errors = [], []

    def body():
        try:
            for _ in range(5):
                answers.append(sorted(map(tuple, (r.items() for r in run()))))
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=body) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(answers) == 15 and all(a == expected for a in answers)
    db.close()
