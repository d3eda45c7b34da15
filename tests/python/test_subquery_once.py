"""Subqueries that read nothing of the outer row: one value for the run.

An EXISTS subquery (with MATCH, or a bare pattern as a predicate), a COUNT
subquery or a pattern comprehension that reads no variable of the outer row is evaluated once per
run and its value given to every row. Each form here is compared with its
correlated twin (the same subquery made to read the outer row by a
condition that always holds), which is still evaluated for each row, on
every road: execute, stream, the LIMIT road and a transaction; in WHERE,
RETURN, WITH and ORDER BY; after writes of the same statement; with errors
inside; and on the worker pool.
"""

import pytest

from zelk_python import _native
from zelk_python._native import ZelkError


def graph():
    db = _native.Database()
    db.execute(
        "UNWIND range(0, 9) AS i CREATE (:A {i: i})"
    )
    db.execute(
        "UNWIND range(0, 2) AS k CREATE (c:C {k: k}) "
        "WITH c MATCH (a:A) WHERE a.i % 3 = c.k CREATE (a)-[:R {w: c.k}]->(c)"
    )
    db.execute("CREATE (:B {k: 7})-[:S]->(:B {k: 8})")
    return db


@pytest.fixture
def db():
    database = graph()
    yield database
    database.close()


def answers(run):
    try:
        return ("rows", run())
    except ZelkError as e:
        return ("error", str(e))


def all_roads(db, query, params=None):
    limited = query + " LIMIT 1000"
    return {
        "execute": answers(lambda: db.execute(query, params)["rows"]),
        "stream": answers(lambda: list(db.stream(query, params))),
        "limit": answers(lambda: db.execute(limited, params)["rows"]),
        "transaction": answers(lambda: db.transaction([{"query": query, "params": params}])[0]["rows"]),
    }


# (uncorrelated form, its correlated twin). `n` is the outer row's node.
FORMS = [
    ("EXISTS { MATCH (v)-[]->(:C) }", "EXISTS { MATCH (v)-[]->(:C) WHERE n IS NOT NULL }"),
    ("EXISTS { ()-[:R]->(:C {k: 1}) }", "EXISTS { ()-[:R]->(:C {k: 1}) WHERE n IS NOT NULL }"),
    ("EXISTS { MATCH (v:C)<-[]-() }", "EXISTS { MATCH (v:C)<-[]-() WHERE n IS NOT NULL }"),
    ("EXISTS { MATCH (v)-[:S]->(:C) }", "EXISTS { MATCH (v)-[:S]->(:C) WHERE n IS NOT NULL }"),
    ("EXISTS { MATCH (v)-[r:R {w: 2}]->(c:C {k: 2}) }",
     "EXISTS { MATCH (v)-[r:R {w: 2}]->(c:C {k: 2}) WHERE n IS NOT NULL }"),
    ("EXISTS { MATCH (v)-[r:R {w: $w}]->(c:C) }",
     "EXISTS { MATCH (v)-[r:R {w: $w}]->(c:C) WHERE n IS NOT NULL }"),
    ("EXISTS { MATCH (x:B)-->(y:B), (y)<--(z) }",
     "EXISTS { MATCH (x:B)-->(y:B), (y)<--(z) WHERE n IS NOT NULL }"),
    ("EXISTS { MATCH (v:A)-->(:C)<--(w:A) WHERE v.i + w.i = 15 }",
     "EXISTS { MATCH (v:A)-->(:C)<--(w:A) WHERE v.i + w.i = 15 AND n IS NOT NULL }"),
    ("EXISTS { MATCH (v)-[*2]-(w:B) }", "EXISTS { MATCH (v)-[*2]-(w:B) WHERE n IS NOT NULL }"),
    ("COUNT { MATCH (v)-[]->(:C) }", "COUNT { MATCH (v)-[]->(:C) WHERE n IS NOT NULL }"),
    ("COUNT { MATCH (v:A)-[r]->(c) WHERE c.k > 0 }",
     "COUNT { MATCH (v:A)-[r]->(c) WHERE c.k > 0 AND n IS NOT NULL }"),
    ("[(v)-[r]->(c:C) | [v.i, c.k]]", "[(v)-[r]->(c:C) WHERE n IS NOT NULL | [v.i, c.k]]"),
    ("[(v:A)-->(c:C {k: 1}) WHERE v.i > 3 | v.i]",
     "[(v:A)-->(c:C {k: 1}) WHERE v.i > 3 AND n IS NOT NULL | v.i]"),
    ("size([(v)-->(:C) | 1])", "size([(v)-->(:C) WHERE n IS NOT NULL | 1])"),
    ("[(v:B) | [(v)-->(w) | w.k]]", "[(v:B) WHERE n IS NOT NULL | [(v)-->(w) | w.k]]"),
    ("[(v:B) | EXISTS { MATCH (v)-->(w:B) }]", "[(v:B) | EXISTS { MATCH (v)-->(w:B) WHERE n = n }]"),
    ("EXISTS { MATCH (v:Missing) }", "EXISTS { MATCH (v:Missing) WHERE n IS NOT NULL }"),
    ("[(v:Missing) | v]", "[(v:Missing) WHERE n IS NOT NULL | v]"),
]

# Positions of a form `{f}` in a statement over the outer rows `n`.
POSITIONS = [
    "MATCH (n:A) RETURN n.i AS i, {f} AS f ORDER BY i",
    "MATCH (n:A) WITH n, {f} AS f RETURN n.i AS i, f ORDER BY i",
    "MATCH (n:A) WHERE coalesce(toBoolean({f}), true) AND n.i > 4 RETURN n.i AS i ORDER BY i",
    "MATCH (n:A) RETURN n.i AS i ORDER BY {f} DESC, i",
    "MATCH (n:A) WITH n ORDER BY n.i LIMIT 3 RETURN n.i AS i, {f} AS f",
    "MATCH (n:A) RETURN count(*) AS c, collect({f}) AS fs",
    "MATCH (n:A) RETURN {f} AS f, count(*) AS c",
    "MATCH (n:A) WHERE n.i < 0 RETURN {f} AS f",
    "MATCH (n:A) OPTIONAL MATCH (n)-[:R]->(m:C {k: 1}) RETURN n.i AS i, m.k AS k, {f} AS f ORDER BY i",
    "MATCH (n:A) CALL { WITH n RETURN {f} AS g } RETURN n.i AS i, g ORDER BY i",
    # (the UNWIND variable is named apart from the forms' own: an outer
    # variable a form's pattern names would stay bound to its number)
    "UNWIND range(1, 3) AS j MATCH (n:A {i: j}) RETURN j, {f} AS f ORDER BY j",
]


def position_forms():
    for position in POSITIONS:
        for form, twin in FORMS:
            if "WHERE coalesce" in position and form.startswith("["):
                continue
            yield position, form, twin


@pytest.mark.parametrize("position,form,twin", list(position_forms()))
def test_a_row_independent_subquery_answers_as_its_correlated_twin(db, position, form, twin):
    params = {"w": 2}
    got = all_roads(db, position.replace("{f}", form), params)
    want = all_roads(db, position.replace("{f}", twin), params)
    assert got == want
    kinds = {kind for kind, _ in got.values()}
    assert kinds == {"rows"}, got


def test_the_answers_are_the_known_ones(db):
    rows = db.execute(
        "MATCH (n:A) WHERE n.i < 2 RETURN n.i AS i, EXISTS { MATCH (v)-[]->(:C) } AS e, "
        "COUNT { MATCH (v)-[]->(:C) } AS c, [(v)-[:R]->(c:C {k: 1}) | v.i] AS l, "
        "EXISTS { ()-[:S]->(:B) } AS p, EXISTS { ()-[:S]->(:C) } AS q ORDER BY i"
    )["rows"]
    assert rows == [
        {"i": 0, "e": True, "c": 10, "l": [1, 4, 7], "p": True, "q": False},
        {"i": 1, "e": True, "c": 10, "l": [1, 4, 7], "p": True, "q": False},
    ]


# Writes earlier in the same statement: the subquery sees them exactly as it
# did when it ran per row, on every writing road.
WRITES = [
    "MATCH (n:A) CREATE (:C {k: n.i}) RETURN n.i AS i, {f} AS f ORDER BY i",
    "MATCH (n:A) CREATE (:C {k: n.i}) WITH n RETURN n.i AS i, {f} AS f ORDER BY i",
    "MATCH (n:A) SET n.seen = {f} RETURN n.i AS i, n.seen AS f ORDER BY i",
    "MATCH (n:A) WHERE n.i < 4 CREATE (n)-[:R]->(:C {k: 9}) WITH n RETURN n.i AS i, {f} AS f ORDER BY i",
    "MATCH (n:A) WHERE n.i > 6 DETACH DELETE n WITH count(*) AS d MATCH (n:B) RETURN d, {f} AS f",
    "MATCH (n:A) MERGE (m:C {k: n.i % 5}) ON CREATE SET m.f = {f} RETURN n.i AS i, {f} AS f ORDER BY i",
    "MATCH (n:A) FOREACH (x IN CASE WHEN {f} IS NULL THEN [] ELSE [1] END | CREATE (:C {k: 20})) "
    "RETURN n.i AS i, {f} AS f ORDER BY i",
]

WRITE_FORMS = [
    ("COUNT { MATCH (v:C) }", "COUNT { MATCH (v:C) WHERE n IS NOT NULL }"),
    ("[(v:C) WHERE v.k > 2 | v.k]", "[(v:C) WHERE v.k > 2 AND n IS NOT NULL | v.k]"),
    ("EXISTS { MATCH (v)-[]->(:C {k: 9}) }", "EXISTS { MATCH (v)-[]->(:C {k: 9}) WHERE n = n }"),
    ("size([(v)-->(:C) | 1])", "size([(v)-->(:C) WHERE n IS NOT NULL | 1])"),
]


def write_roads(query):
    out = {}
    for road in ("execute", "stream", "transaction"):
        fresh = graph()
        try:
            if road == "execute":
                rows = answers(lambda: fresh.execute(query)["rows"])
            elif road == "stream":
                rows = answers(lambda: list(fresh.stream(query)))
            else:
                rows = answers(lambda: fresh.transaction([{"query": query}])[0]["rows"])
            after = fresh.execute(
                "MATCH (x) RETURN labels(x) AS l, properties(x) AS p ORDER BY l, p"
            )["rows"]
            out[road] = (rows, after)
        finally:
            fresh.close()
    return out


@pytest.mark.parametrize("statement", WRITES)
@pytest.mark.parametrize("form,twin", WRITE_FORMS)
def test_after_writes_of_the_same_statement_the_answers_stay(statement, form, twin):
    got = write_roads(statement.replace("{f}", form))
    want = write_roads(statement.replace("{f}", twin))
    assert got == want


def test_a_count_subquery_after_a_create_sees_each_row_write():
    # The COUNT follows the CREATE of its own row: 1, 2, 3 on the row road,
    # or 3, 3, 3 where the clauses run one after the other; either way the
    # same as its correlated twin, checked above. Here the plain answer.
    fresh = _native.Database()
    try:
        rows = fresh.execute(
            "UNWIND [1, 2, 3] AS x CREATE (:C {k: x}) RETURN x, COUNT { MATCH (c:C) } AS n ORDER BY x"
        )["rows"]
        twin = _native.Database()
        try:
            want = twin.execute(
                "UNWIND [1, 2, 3] AS x CREATE (:C {k: x}) "
                "RETURN x, COUNT { MATCH (c:C) WHERE x IS NOT NULL } AS n ORDER BY x"
            )["rows"]
        finally:
            twin.close()
        assert rows == want
    finally:
        fresh.close()


# An error inside the subquery is raised as before, and only where it was:
# nothing runs without outer rows. (uncorrelated, correlated twin)
ERRORS = [
    ("MATCH (n:A) WHERE EXISTS { MATCH (v:C) WHERE v.k / 0 = 1 } RETURN n.i AS i",
     "MATCH (n:A) WHERE EXISTS { MATCH (v:C) WHERE v.k / 0 = 1 AND n = n } RETURN n.i AS i"),
    ("MATCH (n:A) RETURN n.i AS i, COUNT { MATCH (v:C) WHERE v.k / 0 = 1 } AS c",
     "MATCH (n:A) RETURN n.i AS i, COUNT { MATCH (v:C) WHERE v.k / 0 = 1 AND n = n } AS c"),
    ("MATCH (n:A) RETURN [(v:C) | v.k / 0] AS l",
     "MATCH (n:A) RETURN [(v:C) WHERE n = n | v.k / 0] AS l"),
    ("MATCH (n:A) WITH n, [(v:C) | v.k + 9223372036854775807] AS l RETURN l",
     "MATCH (n:A) WITH n, [(v:C) WHERE n = n | v.k + 9223372036854775807] AS l RETURN l"),
    ("MATCH (n:A) RETURN [(v:C {k: 1 / 0}) | v] AS l",
     "MATCH (n:A) RETURN [(v:C {k: 1 / 0}) WHERE n = n | v] AS l"),
    ("MATCH (n:A) WHERE n.i > 8 RETURN EXISTS { MATCH (v)-->(c:C {k: 1 / 0}) } AS e",
     "MATCH (n:A) WHERE n.i > 8 RETURN EXISTS { MATCH (v)-->(c:C {k: 1 / 0}) WHERE n = n } AS e"),
]


@pytest.mark.parametrize("query,twin", ERRORS)
def test_an_error_in_the_subquery_stays_an_error(db, query, twin):
    got = all_roads(db, query)
    assert {kind for kind, _ in got.values()} == {"error"}, got
    assert got == all_roads(db, twin)
    empty = all_roads(db, query.replace("MATCH (n:A)", "MATCH (n:A) WHERE n.i < 0 WITH n", 1))
    assert {kind for kind, _ in empty.values()} == {"rows"}, empty


def test_a_subquery_that_draws_a_value_per_call_is_run_per_row(db):
    rows = db.execute("MATCH (n:A) RETURN [(v:C) | rand()] AS r")["rows"]
    assert len({tuple(r["r"]) for r in rows}) > 1
    ids = db.execute("MATCH (n:A) RETURN [(v:C) | randomUUID()] AS u")["rows"]
    assert len({tuple(r["u"]) for r in ids}) == len(ids)


def test_runs_see_the_graph_and_parameters_of_their_own_run(db):
    query = "MATCH (n:A) WHERE n.i < 2 RETURN COUNT { MATCH (v:C {k: $k}) } AS c"
    assert db.execute(query, {"k": 1})["rows"] == [{"c": 1}, {"c": 1}]
    assert db.execute(query, {"k": 5})["rows"] == [{"c": 0}, {"c": 0}]
    db.execute("CREATE (:C {k: 5}), (:C {k: 5})")
    assert db.execute(query, {"k": 5})["rows"] == [{"c": 2}, {"c": 2}]
    results = db.transaction([
        {"query": query, "params": {"k": 6}},
        {"query": "CREATE (:C {k: 6})"},
        {"query": query, "params": {"k": 6}},
    ])
    assert results[0]["rows"] == [{"c": 0}, {"c": 0}]
    assert results[2]["rows"] == [{"c": 1}, {"c": 1}]


def test_a_stream_keeps_the_graph_it_opened_on(db):
    stream = db.stream("MATCH (n:A) RETURN n.i AS i, COUNT { MATCH (v:C) } AS c ORDER BY i")
    first = next(stream)
    db.execute("CREATE (:C {k: 40})")
    rest = list(stream)
    assert first["c"] == 3 and {r["c"] for r in rest} == {3}
    assert db.execute("RETURN COUNT { MATCH (v:C) } AS c")["rows"] == [{"c": 4}]


# Many outer rows: the worker pool reads them in chunks, each with its own
# kept values, and the answers are the precomputed ones.
@pytest.fixture
def big():
    database = _native.Database()
    database.execute("UNWIND range(1, 30000) AS i CREATE (:Big {i: i})")
    database.execute("UNWIND range(1, 3) AS k CREATE (:S {k: k})-[:R]->(:C {k: k})")
    yield database
    database.close()


BIG = [
    ("MATCH (n:Big) WHERE EXISTS { MATCH (v)-[]->(:C) } RETURN count(*) AS c", [{"c": 30000}]),
    ("MATCH (n:Big) WHERE EXISTS { MATCH (v)-[]->(:Missing) } RETURN count(*) AS c", [{"c": 0}]),
    ("MATCH (n:Big) WHERE COUNT { MATCH (v)-[]->(:C) } = 3 RETURN count(*) AS c", [{"c": 30000}]),
    ("MATCH (n:Big) WHERE EXISTS { ()-[:R]->(:C {k: 2}) } AND n.i % 2 = 0 RETURN count(*) AS c", [{"c": 15000}]),
    ("MATCH (n:Big) RETURN sum(size([(v)-[]->(c:C) | c.k])) AS c", [{"c": 90000}]),
    ("MATCH (n:Big) WHERE n.i % 10000 = 0 RETURN n.i AS i, [(s:S)-->(c:C) | c.k] AS ks ORDER BY i",
     [{"i": 10000, "ks": [1, 2, 3]}, {"i": 20000, "ks": [1, 2, 3]}, {"i": 30000, "ks": [1, 2, 3]}]),
    ("MATCH (n:Big) WHERE EXISTS { MATCH (v:C)-->() } RETURN count(*) AS c", [{"c": 0}]),
    ("MATCH (n:Big) WHERE n.i <= 2 AND EXISTS { MATCH (v)-->(:C) WHERE v.k = n.i } "
     "RETURN n.i AS i ORDER BY i", [{"i": 1}, {"i": 2}]),
]


@pytest.mark.parametrize("query,want", BIG)
def test_many_outer_rows_on_every_road(big, query, want):
    for road, got in all_roads(big, query).items():
        assert got == ("rows", want), (road, query)


def test_an_error_in_the_subquery_over_many_rows(big):
    query = "MATCH (n:Big) WHERE EXISTS { MATCH (v:C) WHERE v.k / (v.k - 2) > 5 } RETURN count(*) AS c"
    got = all_roads(big, query)
    assert {kind for kind, _ in got.values()} == {"error"}
    assert len({message for _, message in got.values()}) == 1


def test_profile_keeps_the_answer(db):
    query = "MATCH (n:A) WHERE EXISTS { MATCH (v)-[]->(:C) } RETURN count(*) AS c"
    assert db.profile(query)["metrics"]["total_rows"] == 1
    assert db.execute(query)["rows"] == [{"c": 10}]


# An EXISTS without a condition may walk its chain from the end with fewer
# candidates (a node bound by the outer row, a rarer label). The answer is
# the one of the same subquery with a condition that always holds, which
# walks it as written.
REVERSIBLE = [
    "MATCH (n:C) RETURN n.k AS k, EXISTS { (v:A)-->(n) } AS e ORDER BY k",
    "MATCH (n:C) RETURN n.k AS k, EXISTS { (v)-[:R {w: 1}]->(n) } AS e ORDER BY k",
    "MATCH (n:C) RETURN n.k AS k, EXISTS { (v)<--(n) } AS e ORDER BY k",
    "MATCH (n:C) RETURN n.k AS k, EXISTS { (v)--(n) } AS e ORDER BY k",
    "MATCH (n:C) RETURN n.k AS k, EXISTS { (v)-->(w:C)<--(x:A {i: 4})-->(n) } AS e ORDER BY k",
    "MATCH (n:C) RETURN n.k AS k, EXISTS { (v)-[r1]->(w)<-[r2]-(x)-[r3]->(n) } AS e ORDER BY k",
    "MATCH (n:A) RETURN n.i AS i, EXISTS { (v:C|B)<--(n) } AS e ORDER BY i",
    "MATCH (n:A) OPTIONAL MATCH (n)-[:S]->(m) RETURN n.i AS i, EXISTS { (v)-->(m) } AS e ORDER BY i",
    "MATCH (n:B) RETURN n.k AS k, EXISTS { (v)-->(n) } AS e, EXISTS { (v)--(w:B) } AS u ORDER BY k",
    "MATCH (n:B) RETURN n.k AS k, EXISTS { (v)-[:S]->(w:Missing) } AS e ORDER BY k",
    "MATCH (n:A) WHERE n.i < 3 RETURN n.i AS i, EXISTS { (v)-->(:C {k: $k}) } AS e ORDER BY i",
    "MATCH (n:A) WHERE n.i < 3 RETURN n.i AS i, EXISTS { (v)-[*1..2]->(:C) } AS e ORDER BY i",
]


@pytest.mark.parametrize("query", REVERSIBLE)
def test_an_exists_walked_from_its_rarer_end_keeps_its_answer(db, query):
    db.execute("MATCH (b:B {k: 8}) CREATE (b)-[:S]->(b)")
    always = query.replace(") } AS", ") WHERE true } AS")
    assert always != query
    got = all_roads(db, query, {"k": 2})
    assert got == all_roads(db, always, {"k": 2})
    assert {kind for kind, _ in got.values()} == {"rows"}, got
