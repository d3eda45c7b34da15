"""shortestPath and allShortestPaths choose their walks for each input row
apart: every row the pattern starts from has its own shortest paths (one
per pair of end nodes, or all of the least length), whatever the form
(searched breadth-first, or over every walk when the range starts above 1
or the pattern has several steps), on every road, and the two kinds of
search answer alike where both apply. Checked against a model of the
walks written here."""

from __future__ import annotations

from collections import defaultdict

import pytest

from zelk_python import Database

from conftest import on_small_stack, rows_on


# a -> c directly and through b and d; c -> e -> a closes cycles; b -S-> e
# is of another type; f leads into a.
EDGES = [
    ("a", "b", "R", 1), ("b", "c", "R", 2), ("a", "d", "R", 3), ("d", "c", "R", 4),
    ("a", "c", "R", 5), ("c", "e", "R", 6), ("e", "a", "R", 7), ("b", "e", "S", 8),
    ("f", "a", "R", 9),
]


@pytest.fixture(scope="module")
def graph():
    db = Database()
    names = sorted({n for e in EDGES for n in e[:2]})
    db.execute("CREATE " + ", ".join(f"({n} {{name: '{n}'}})" for n in names) + ", "
               + ", ".join(f"({s})-[:{t} {{w: {w}}}]->({e})" for s, e, t, w in EDGES))
    node_ids = {r["name"]: r["id"] for r in db.execute("MATCH (n) RETURN n.name AS name, id(n) AS id")["rows"]}
    rels = db.execute("MATCH (s)-[r]->(t) RETURN id(r) AS id, id(s) AS s, id(t) AS t, type(r) AS type, "
                      "r.w AS w")["rows"]
    assert len(rels) == len(EDGES)
    yield db, node_ids, rels
    db.close()


def trails(rels, start, types, direction, low, high):
    """Every walk from `start` of `low` to `high` relationships of `types`
    that uses no relationship twice, as (node ids, relationship ids)."""
    out = []
    stack = [((start,), ())]
    while stack:
        nodes, used = stack.pop()
        if len(used) >= low:
            out.append((nodes, used))
        if len(used) == high:
            continue
        for r in rels:
            if r["type"] not in types or r["id"] in used:
                continue
            if direction != "<-" and r["s"] == nodes[-1]:
                stack.append((nodes + (r["t"],), used + (r["id"],)))
            elif direction != "->" and r["t"] == nodes[-1]:
                stack.append((nodes + (r["s"],), used + (r["id"],)))
    return out


def shortest_model(rels, start, form, k=None):
    """The shortest walks from `start` per end node under the form's
    conditions (for the input row `k`): {end: (least length, set of those
    walks)}."""
    by_end = defaultdict(list)
    for walk in trails(rels, start, form["types"], form["dir"], form["low"], form.get("high", 100)):
        if form.get("keep", lambda w, rs, k: True)(walk, rels, k) and form.get("end") in (None, walk[0][-1]):
            by_end[walk[0][-1]].append(walk)
    out = {}
    for end, walks in by_end.items():
        least = min(len(w[1]) for w in walks)
        out[end] = (least, {w for w in walks if len(w[1]) == least})
    return out


def weights(rels, walk):
    w = {r["id"]: r["w"] for r in rels}
    return [w[r] for r in walk[1]]


# Each form: its pattern between MATCH and RETURN (`s` names the start
# node, `{fn}` is shortestPath or allShortestPaths), and the model: the
# types, direction and least length of its walks, the walks its WHERE
# keeps, a fixed end, and whether the breadth-first search answers it.
FORMS = {
    "bfs": dict(text="p = {fn}((n {{name: s}})-[:R*]->(x))", types={"R"}, dir="->", low=1, bfs=True),
    "bfs-where-length": dict(text="p = {fn}((n {{name: s}})-[:R*]->(x)) WHERE length(p) >= 2",
                             types={"R"}, dir="->", low=2, bfs=True),
    "range-from-2": dict(text="p = {fn}((n {{name: s}})-[:R*2..]->(x))", types={"R"}, dir="->", low=2, bfs=False),
    "two-steps": dict(text="p = {fn}((n {{name: s}})-[:R]->()-[:R*1..]->(x))", types={"R"}, dir="->", low=2,
                      bfs=False),
    "undirected-range": dict(text="p = {fn}((n {{name: s}})-[:R|S*2..]-(x))", types={"R", "S"}, dir="-", low=2,
                             bfs=False),
    "incoming-range": dict(text="p = {fn}((n {{name: s}})<-[:R*2..4]-(x))", types={"R"}, dir="<-", low=2,
                           high=4, bfs=False),
    "range-where-path": dict(text="p = {fn}((n {{name: s}})-[:R*2..]->(x)) WHERE length(p) >= 3",
                             types={"R"}, dir="->", low=3, bfs=False),
    "range-where-rels": dict(text="p = {fn}((n {{name: s}})-[:R*2..]->(x)) "
                                  "WHERE all(r IN relationships(p) WHERE r.w <> 2)",
                             types={"R"}, dir="->", low=2, bfs=False,
                             keep=lambda walk, rels, k: 2 not in weights(rels, walk)),
    # Conditions that read the input row choose other walks for each row.
    "bfs-where-row": dict(text="p = {fn}((n {{name: s}})-[:R*]->(x)) WHERE length(p) > k", types={"R"}, dir="->",
                          low=1, bfs=True, keep=lambda walk, rels, k: len(walk[1]) > k),
    "range-where-row": dict(text="p = {fn}((n {{name: s}})-[:R*2..]->(x)) WHERE length(p) > k", types={"R"},
                            dir="->", low=2, bfs=False, keep=lambda walk, rels, k: len(walk[1]) > k),
    "range-bound-end": dict(text="p = {fn}((n {{name: s}})-[:R*2..]->(x {{name: 'c'}}))", types={"R"}, dir="->",
                            low=2, bfs=False, end="c"),
}

# The rows MATCH starts from: (k, start name) per row, written as a list.
ROWS = {
    "one": [(1, "a")],
    "two-same-start": [(1, "a"), (2, "a")],
    "three-same-start": [(1, "a"), (2, "a"), (3, "a")],
    "equal-rows": [(1, "a"), (1, "a")],
    "different-starts": [(1, "a"), (2, "b"), (3, "a"), (4, "f")],
}


def query_of(form, fn, rows, tail=""):
    pairs = [[k, s] for k, s in rows]
    pattern = FORMS[form]["text"].format(fn=fn)
    return (f"UNWIND {pairs!r} AS t WITH t[0] AS k, t[1] AS s "
            f"MATCH {pattern} RETURN k, p{tail}")


def path_key(path):
    return tuple(path["nodes"]), tuple(path["rels"])


def check_walks(fn, model, got_walks, times=1):
    """`got_walks` are those a run chose from one row: every walk of the
    least length per end node, or one of them per end node."""
    if fn == "allShortestPaths":
        assert sorted(got_walks) == sorted([w for _, walks in model.values() for w in walks] * times)
    else:
        assert sorted(w[0][-1] for w in got_walks) == sorted(list(model) * times)
        for walk in got_walks:
            assert walk in model[walk[0][-1]][1], walk


def check_against_model(graph, form, fn, rows, got):
    """The rows of one run: for each input row, one path per end node (or
    every one) of the least length, as the model has them."""
    _, node_ids, rels = graph
    spec = dict(FORMS[form])
    if "end" in spec:
        spec["end"] = node_ids[spec["end"]]
    by_row = defaultdict(list)
    for row in got:
        by_row[row["k"]].append(path_key(row["p"]))
    want_rows = defaultdict(int)
    for k, _ in rows:
        want_rows[k] += 1
    assert set(by_row) <= set(want_rows), (form, fn)
    for k, s in {k: s for k, s in rows}.items():
        check_walks(fn, shortest_model(rels, node_ids[s], spec, k), by_row.get(k, []), want_rows[k])


FNS = ["shortestPath", "allShortestPaths"]


@pytest.mark.parametrize("rows", list(ROWS))
@pytest.mark.parametrize("fn", FNS)
@pytest.mark.parametrize("form", list(FORMS))
def test_each_input_row_has_its_own_shortest_paths_on_every_road(graph, form, fn, rows):
    db = graph[0]
    query = query_of(form, fn, ROWS[rows])
    executed = db.execute(query)["rows"]
    check_against_model(graph, form, fn, ROWS[rows], executed)
    assert executed, query
    for road in ("stream", "transaction"):
        assert rows_on(db, road, query) == executed, (road, query)
    # A LIMIT that cuts nothing takes the pull road; one that cuts takes
    # the first rows.
    assert db.execute(query + f" LIMIT {len(executed)}")["rows"] == executed
    assert db.execute(query + " LIMIT 1")["rows"] == executed[:1]
    assert on_small_stack(lambda: db.execute(query)["rows"]) == executed
    assert on_small_stack(lambda: list(db.stream(query))) == executed
    assert db.profile(query)["metrics"]["total_rows"] == len(executed)


# Where both searches apply they answer alike: a range from 2 is the
# breadth-first search under the condition length(p) >= 2, for every row.
@pytest.mark.parametrize("rows", list(ROWS))
@pytest.mark.parametrize("fn", FNS)
@pytest.mark.parametrize("walks", ["range-from-2", "two-steps"])
def test_every_walk_and_the_breadth_first_search_answer_alike(graph, walks, fn, rows):
    db = graph[0]
    searched = db.execute(query_of("bfs-where-length", fn, ROWS[rows]))["rows"]
    walked = db.execute(query_of(walks, fn, ROWS[rows]))["rows"]

    def summary(got):
        keyed = [(r["k"], r["p"]["nodes"][-1], len(r["p"]["rels"])) for r in got]
        if fn == "allShortestPaths":
            keyed = [(r["k"], path_key(r["p"])) for r in got]
        return sorted(keyed)

    assert summary(walked) == summary(searched)


def test_rows_of_the_same_start_node_from_an_earlier_pattern(graph):
    db, _, _ = graph
    # The start node comes from an earlier MATCH and UNWIND repeats it: each
    # row keeps its paths (two of them from a to c, for each of k = 1, 2).
    for pattern in ("(n)-[:R*2..]->(x {name: 'c'})", "(n)-[:R]->()-[:R*1..]->(x {name: 'c'})",
                    "(n)-[:R*]->(x {name: 'c'})"):
        query = (f"MATCH (n {{name: 'a'}}) UNWIND [1, 2] AS k MATCH p = allShortestPaths({pattern}) "
                 "WHERE length(p) >= 2 RETURN k, length(p) AS l")
        for road in ("execute", "stream", "transaction"):
            assert rows_on(db, road, query) == [{"k": 1, "l": 2}] * 2 + [{"k": 2, "l": 2}] * 2, (road, pattern)
    # Both ends bound by an earlier pattern, the shortest path between them
    # for each row.
    query = ("MATCH (n {name: 'a'}), (x {name: 'e'}) UNWIND [1, 2, 3] AS k "
             "MATCH p = shortestPath((n)-[:R*2..]->(x)) RETURN k, length(p) AS l")
    for road in ("execute", "stream", "transaction"):
        assert rows_on(db, road, query) == [{"k": k, "l": 2} for k in (1, 2, 3)], road


@pytest.mark.parametrize("fn", FNS)
def test_a_second_shortest_path_is_chosen_for_each_row_of_the_first(graph, fn):
    db, node_ids, rels = graph
    # The second MATCH starts from every row of the first (k and a shortest
    # path p to m) and chooses the shortest walks from m back to a for each.
    query = (f"UNWIND [1, 2] AS k MATCH p = {fn}((n {{name: 'a'}})-[:R*2..]->(m)) "
             f"MATCH q = {fn}((m)-[:R]->()-[:R*0..]->(x {{name: 'a'}})) RETURN k, p, q")
    got = db.execute(query)["rows"]
    back = dict(types={"R"}, dir="->", low=1, end=node_ids["a"])
    returns = {end: shortest_model(rels, end, back) for end in node_ids.values()}
    firsts = shortest_model(rels, node_ids["a"], dict(types={"R"}, dir="->", low=2))
    # Only the first paths whose end has a way back have rows.
    firsts = {end: walks for end, walks in firsts.items() if returns[end]}
    groups = defaultdict(list)
    for row in got:
        groups[(row["k"], path_key(row["p"]))].append(path_key(row["q"]))
    assert sorted({k for k, _ in groups}) == [1, 2]
    for k in (1, 2):
        check_walks(fn, firsts, [p for kk, p in groups if kk == k])
    for (k, p), qs in groups.items():
        check_walks(fn, returns[p[0][-1]], qs)
    for road in ("stream", "transaction"):
        assert rows_on(db, road, query) == got, road


# The shortest forms inside OPTIONAL MATCH and CALL start from each outer
# row, and from each row their own clauses make there.
@pytest.mark.parametrize(
    "query, want",
    [
        ("UNWIND [1, 2] AS k OPTIONAL MATCH p = shortestPath((n {name: 'a'})-[:R*2..]->(x {name: 'c'})) "
         "RETURN k, length(p) AS l",
         [{"k": 1, "l": 2}, {"k": 2, "l": 2}]),
        ("UNWIND [1, 2] AS k OPTIONAL MATCH (m {name: 'f'}), p = shortestPath((n {name: 'a'})-[:R*2..]->(x {name: 'c'})) "
         "RETURN k, length(p) AS l",
         [{"k": 1, "l": 2}, {"k": 2, "l": 2}]),
        ("UNWIND [1, 2] AS k CALL { WITH k UNWIND [10, 20] AS j "
         "MATCH p = allShortestPaths((n {name: 'a'})-[:R]->()-[:R*1..]->(x {name: 'c'})) RETURN j, length(p) AS l } "
         "RETURN k, j, l",
         [{"k": k, "j": j, "l": 2} for k in (1, 2) for j in (10, 20) for _ in range(2)]),
        ("UNWIND [1, 2] AS k CALL { WITH k MATCH (m) WHERE m.name IN ['a', 'b'] "
         "MATCH p = shortestPath((n {name: 'a'})-[:R*2..]->(x {name: 'c'})) RETURN count(*) AS c } RETURN k, c",
         [{"k": 1, "c": 2}, {"k": 2, "c": 2}]),
        ("UNWIND [1, 2] AS k MATCH (n {name: 'a'}) "
         "RETURN k, COUNT { MATCH p = allShortestPaths((n)-[:R*2..]->(x {name: 'c'})) } AS c, "
         "[p = shortestPath((n)-[:R*2..]->(x {name: 'c'})) | length(p)] AS ls",
         [{"k": 1, "c": 2, "ls": [2]}, {"k": 2, "c": 2, "ls": [2]}]),
    ],
    ids=["optional", "optional-after-a-node", "call-unwind", "call-match", "count-comprehension"],
)
def test_nested_shortest_paths_start_from_each_row(graph, query, want):
    db, _, _ = graph
    for road in ("execute", "stream", "transaction"):
        assert rows_on(db, road, query) == want, road
    assert on_small_stack(lambda: db.execute(query)["rows"]) == want
    assert db.profile(query)["metrics"]["total_rows"] == len(want)


# Above writes the part starts from the rows the writes made, each with
# its own shortest paths, breadth-first or not.
@pytest.mark.parametrize("form", ["bfs", "bfs-where-row", "range-from-2", "two-steps", "range-where-row"])
@pytest.mark.parametrize("fn", FNS)
def test_shortest_paths_above_writes_start_from_each_written_row(graph, form, fn):
    db, _, _ = graph
    rows = ROWS["different-starts"]
    reading = query_of(form, fn, rows)
    want = db.execute(reading)["rows"]
    writing = reading.replace(" MATCH p = ", " CREATE (:Mark {k: k}) WITH k, s MATCH p = ", 1)
    assert writing != reading
    try:
        assert db.execute(writing)["rows"] == want
        assert list(db.stream(writing)) == want
        (in_transaction,) = db.transaction([{"query": writing}])
        assert in_transaction["rows"] == want
        profiled = db.profile(writing)["metrics"]
        assert profiled["total_rows"] == len(want) and profiled["mutated"]
    finally:
        db.execute("MATCH (m:Mark) DELETE m")


# At the foot of a long plan the rows of each start row come out alike, on
# a small stack too: the part is made per row deep inside the plan's pulls.
@pytest.mark.parametrize("form", ["range-from-2", "two-steps"])
def test_a_shortest_path_under_a_long_plan(graph, form):
    db = graph[0]
    short = query_of(form, "allShortestPaths", ROWS["different-starts"])
    want = db.execute(short)["rows"]
    chain = " ".join("WITH k, p" for _ in range(1200))
    long = short.replace(" RETURN k, p", f" {chain} RETURN k, p")
    assert long != short
    assert db.execute(long)["rows"] == want
    assert list(db.stream(long)) == want
    assert on_small_stack(lambda: db.execute(long)["rows"]) == want
    assert on_small_stack(lambda: list(db.stream(long))) == want
