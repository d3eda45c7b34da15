"""shortestPath and allShortestPaths inside COUNT { } and a pattern
comprehension, as inside EXISTS { }: a named one collects and counts the
paths a MATCH of it returns (the shortest for each pair of end nodes, under
the condition written with it), an unnamed one every walk, as MATCH matches
it; on every road. The forms still refused are refused alike on every road
and in all three."""

from __future__ import annotations

import pytest

from zelk_python import Database

from conftest import on_small_stack, road_errors, roads


@pytest.fixture(scope="module")
def graph():
    """Two shortest walks a -> c (through b and through d) beside the
    direct one, and a longer way on to e; f only reaches back."""
    db = Database()
    db.execute(
        "CREATE (a:N {name: 'a'})-[:R {w: 1}]->(b:N {name: 'b'})-[:R {w: 2}]->(c:N {name: 'c'}), "
        "(a)-[:R {w: 3}]->(d:N {name: 'd'})-[:R {w: 4}]->(c), (a)-[:R {w: 5}]->(c), "
        "(c)-[:R {w: 6}]->(e:N {name: 'e'}), (b)-[:S {w: 7}]->(e), (f:N {name: 'f'})-[:R {w: 8}]->(a)"
    )
    yield db
    db.close()


FORMS = [
    "shortestPath((n)-[:R*]->(m))",
    "allShortestPaths((n)-[:R*]->(m))",
    "shortestPath((n)-[:R*]->(m:N {name: 'c'}))",
    "allShortestPaths((n)-[:R*2..]->(m))",
    "allShortestPaths((n)-[*0..]-(m))",
    "shortestPath((n)-[r:R|S*..3]->(m))",
    "allShortestPaths((m)<-[:R*]-(n))",
    "allShortestPaths((n)-[:R]->()-[:R]->(m))",
    "ALLSHORTESTPATHS ( (n)-[:R* {w: 3}]->(m) )",
]
CONDITIONS = [None, "length(p) > 1", "m.name <> 'c'", "all(x IN relationships(p) WHERE x.w % 2 = 0)"]


def path_key(path):
    return tuple(path["nodes"]), tuple(path["rels"])


@pytest.mark.parametrize("condition", CONDITIONS, ids=["no-where", "length", "end", "relationships"])
@pytest.mark.parametrize("form", FORMS)
def test_named_shortest_paths_answer_as_match_and_exists(graph, form, condition):
    where = f" WHERE {condition}" if condition else ""
    for start in ("a", "b", "f"):
        head = f"MATCH (n:N {{name: '{start}'}}) "
        matched = [r["p"] for r in graph.execute(head + f"MATCH p = {form}{where} RETURN p")["rows"]]
        got = roads(graph, head + f"RETURN [p = {form}{where} | p] AS ps, COUNT {{ p = {form}{where} }} AS c, "
                                  f"COUNT {{ MATCH p = {form}{where} }} AS cm, EXISTS {{ p = {form}{where} }} AS e")
        (row,) = got["rows"]
        # The very paths MATCH returns (in the order their pairs were found).
        assert sorted(map(path_key, row["ps"])) == sorted(map(path_key, matched)), (start, form, where)
        assert (row["c"], row["cm"], row["e"]) == (len(matched), len(matched), bool(matched)), (start, form, where)


def test_every_start_row_has_its_own_shortest_paths(graph):
    form = "allShortestPaths((n)-[:R*]-(m))"
    query = (f"MATCH (n:N) RETURN n.name AS x, COUNT {{ p = {form} WHERE length(p) >= 2 }} AS c, "
             f"[p = {form} WHERE length(p) >= 2 | m.name] AS ends ORDER BY x")
    want = []
    for name in "abcdef":
        rows = graph.execute(f"MATCH (n:N {{name: '{name}'}}) MATCH p = {form} WHERE length(p) >= 2 "
                             "RETURN m.name AS m")["rows"]
        want.append({"x": name, "c": len(rows), "ends": sorted(r["m"] for r in rows)})
    got = [dict(r, ends=sorted(r["ends"])) for r in roads(graph, query)["rows"]]
    assert got == want
    assert on_small_stack(lambda: graph.execute(query)["rows"]) == roads(graph, query)["rows"]
    assert graph.profile(query)["metrics"]["total_rows"] == 6


# Without a path variable the shortest walks are chosen all the same, as
# MATCH chooses them.
@pytest.mark.parametrize("form", ["shortestPath((n)-[:R*]->(m))", "allShortestPaths((n)-[*..2]-(m))"])
def test_an_unnamed_shortest_path_is_chosen_as_in_match(graph, form):
    head = "MATCH (n:N {name: 'a'}) "
    matched = sorted(r["m"] for r in graph.execute(head + f"MATCH {form} RETURN m.name AS m")["rows"])
    every_walk = graph.execute(head + f"MATCH {form.split('(', 1)[1][:-1]} RETURN count(*) AS c")["rows"]
    assert every_walk[0]["c"] > len(matched) > 3
    (row,) = roads(graph, head + f"RETURN COUNT {{ {form} }} AS c, [{form} | m.name] AS ends, "
                                 f"EXISTS {{ {form} }} AS e")["rows"]
    assert (row["c"], sorted(row["ends"]), row["e"]) == (len(matched), matched, True)


def test_a_writing_statement_counts_the_shortest_paths_alike(db):
    db.execute("CREATE (a:N {name: 'a'})-[:R]->(:N)-[:R]->(c:N {name: 'c'}), (a)-[:R]->(:N)-[:R]->(c)")
    query = ("MATCH (n:N {name: 'a'}) SET n.k = COUNT { p = allShortestPaths((n)-[:R*]->(:N {name: 'c'})) }, "
             "n.one = COUNT { p = shortestPath((n)-[:R*]->(:N {name: 'c'})) } RETURN n.k AS k, n.one AS one")
    assert db.execute(query)["rows"] == [{"k": 2, "one": 1}]
    (in_transaction,) = db.transaction([{"query": query}])
    assert in_transaction["rows"] == [{"k": 2, "one": 1}]
    assert list(db.stream(query)) == [{"k": 2, "one": 1}]


# What is still refused is refused alike in EXISTS, COUNT and a
# comprehension, on every road, with the same words.
@pytest.mark.parametrize(
    "subquery, message",
    [
        ("EXISTS {{ p = {} }}", "duplicate variable `p` in the same scope"),
        ("COUNT {{ p = {} }}", "duplicate variable `p` in the same scope"),
        ("[p = {} | 1]", "duplicate variable `p` in the same scope"),
        ("EXISTS {{ q = {} WHERE q = p }}", "unknown variable `p`"),
        ("COUNT {{ q = {} WHERE q = p }}", "unknown variable `p`"),
        ("[q = {} WHERE q = p | 1]", "unknown variable `p`"),
    ],
)
def test_refused_forms_are_refused_alike(graph, subquery, message):
    inner = subquery.format("shortestPath((n)-[:R*]->(m))")
    prefix = "MATCH p = (n)-->() " if message.startswith("duplicate") else "MATCH (n) "
    assert road_errors(graph, prefix + f"RETURN {inner} AS x", plans=True) == ["ZELK_SEMANTIC: " + message] * 5


@pytest.mark.parametrize("wrong", ["shortestPath(shortestPath((n)-->(m)))", "shortestPath((n)-->(m)"])
def test_syntax_errors_inside_the_form_read_alike(graph, wrong):
    expected = set()
    for subquery in (f"EXISTS {{ p = {wrong} }}", f"COUNT {{ p = {wrong} }}"):
        errors = road_errors(graph, f"MATCH (n) RETURN {subquery} AS x", plans=True)
        assert len(set(errors)) == 1 and errors[0].startswith("ZELK_PARSE: "), errors
        expected.add(errors[0].rsplit("\n", 1)[-1])
    assert len(expected) == 1, expected


def test_the_parallel_road_answers_alike():
    db = Database()
    try:
        db.execute("UNWIND range(1, 20500) AS i CREATE (a:P {i: i}) WITH a, i WHERE i % 1000 = 0 "
                   "CREATE (a)-[:R]->(:Q)-[:R]->(e:Q {end: true}), (a)-[:R]->(:Q)-[:R]->(e)")
        query = ("MATCH (n:P) RETURN sum(COUNT { p = allShortestPaths((n)-[:R*]->(:Q {end: true})) }) AS all, "
                 "sum(size([p = shortestPath((n)-[:R*]->(:Q {end: true})) | p])) AS one")
        assert roads(db, query)["rows"] == [{"all": 40, "one": 20}]
        assert db.profile(query)["metrics"]["total_rows"] == 1
    finally:
        db.close()
