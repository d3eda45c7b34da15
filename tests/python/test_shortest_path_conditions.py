"""A WHERE condition on a shortest path's variable is part of the search:
the answer is the shortest walk that satisfies it (for allShortestPaths
every satisfying walk of that least length), per pair of end nodes, or none
when no walk does. Each answer is checked against the walks computed here in
Python on a small irregular graph, on execute, stream and a transaction."""

from __future__ import annotations

import pytest

from conftest import roads

# (key, source, target, weight): a cycle, a parallel pair, a self-loop and a
# detour, so that conditions move the answer to longer walks.
EDGES = [
    (0, 0, 1, 1), (1, 1, 2, 1), (2, 2, 3, 5), (3, 0, 3, 9), (4, 1, 4, 2), (5, 4, 3, 2),
    (6, 3, 5, 1), (7, 5, 0, 3), (8, 2, 2, 1), (9, 4, 6, 1), (10, 6, 3, 7), (11, 1, 2, 4),
]
NODES = 7


def build(db):
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i})", {"n": NODES})
    db.execute(
        "UNWIND $edges AS e MATCH (a:N {i: e[1]}), (b:N {i: e[2]}) "
        "CREATE (a)-[:R {k: e[0], w: e[3]}]->(b)",
        {"edges": [list(e) for e in EDGES]},
    )


@pytest.fixture(scope="module")
def graph():
    from zelk_python._native import Database

    db = Database()
    build(db)
    yield db
    db.close()


def steps(edges, node, undirected):
    """(relationship key, neighbour) pairs a walk may take from `node`; a
    self-loop counts once either way."""
    for k, s, t, _ in edges:
        if s == node:
            yield k, t
        elif undirected and t == node:
            yield k, s


def walks(edges, start, undirected, low, high):
    """Every walk from `start` that uses no relationship twice, of low to
    high relationships: (nodes, relationship keys)."""
    out = []
    frontier = [([start], [])]
    for depth in range(1, high + 1):
        nxt = []
        for nodes, rels in frontier:
            for k, nb in steps(edges, nodes[-1], undirected):
                if k in rels:
                    continue
                walk = (nodes + [nb], rels + [k])
                nxt.append(walk)
                if depth >= low:
                    out.append(walk)
        frontier = nxt
    return out


WEIGHT = {k: w for k, _, _, w in EDGES}

# (WHERE condition on p, the same condition on a walk's nodes and keys)
CONDITIONS = {
    "relationships": ("all(r IN relationships(p) WHERE r.w < 9)",
                      lambda ns, rs: all(WEIGHT[k] < 9 for k in rs)),
    "some relationship": ("any(r IN relationships(p) WHERE r.w = 2)",
                          lambda ns, rs: any(WEIGHT[k] == 2 for k in rs)),
    "length": ("length(p) > 1", lambda ns, rs: len(rs) > 1),
    "longer": ("length(p) >= 3", lambda ns, rs: len(rs) >= 3),
    "nodes": ("none(n IN nodes(p) WHERE n.i = 1)", lambda ns, rs: 1 not in ns),
    "node list": ("NOT 2 IN [n IN nodes(p) | n.i]", lambda ns, rs: 2 not in ns),
    "two conditions": ("all(r IN relationships(p) WHERE r.w < 5) AND length(p) > 1",
                       lambda ns, rs: all(WEIGHT[k] < 5 for k in rs) and len(rs) > 1),
    "subquery": ("EXISTS { MATCH (m:N {i: 4}) WHERE m IN nodes(p) }", lambda ns, rs: 4 in ns),
    "none holds": ("length(p) > 50", lambda ns, rs: False),
}

REVERSED = [(k, t, s, w) for k, s, t, w in EDGES]

# (relationship pattern, the edges as walked, undirected, least and most
# relationships)
RANGES = {
    "directed": ("-[*]->", EDGES, False, 1, len(EDGES)),
    "undirected": ("-[*]-", EDGES, True, 1, len(EDGES)),
    "directed up to 3": ("-[*..3]->", EDGES, False, 1, 3),
    "undirected 2 to 4": ("-[*2..4]-", EDGES, True, 2, 4),
    "leftward 1 to 2": ("<-[*1..2]-", REVERSED, False, 1, 2),
}

# (start, end or None for every end node)
PAIRS = [(0, 3), (0, 5), (1, 0), (0, None)]


def expected_groups(start, end, edges, undirected, low, high, test):
    """For each end node, the satisfying walks of the least length."""
    found = walks(edges, start, undirected, low, high)
    groups = {}
    for ns, rs in found:
        if end is not None and ns[-1] != end:
            continue
        if not test(ns, rs):
            continue
        groups.setdefault(ns[-1], []).append((tuple(ns), tuple(rs)))
    best = {}
    for b, ws in groups.items():
        least = min(len(rs) for _, rs in ws)
        best[b] = sorted(w for w in ws if len(w[1]) == least)
    return best


@pytest.mark.parametrize("condition", CONDITIONS.values(), ids=CONDITIONS.keys())
@pytest.mark.parametrize("shape", RANGES.values(), ids=RANGES.keys())
def test_a_condition_on_the_path_chooses_the_shortest_satisfying_walk(graph, condition, shape):
    text, test = condition
    rel, edges, undirected, low, high = shape
    for start, end in PAIRS:
        end_pattern = "(b)" if end is None else f"(b:N {{i: {end}}})"
        best = expected_groups(start, end, edges, undirected, low, high, test)
        for function in ("shortestPath", "allShortestPaths"):
            query = (f"MATCH (a:N {{i: {start}}}) MATCH p = {function}((a){rel}{end_pattern}) "
                     f"WHERE {text} "
                     "RETURN b.i AS b, [n IN nodes(p) | n.i] AS ns, [r IN relationships(p) | r.k] AS rs")
            rows = roads(graph, query)["rows"]
            got = {}
            for row in rows:
                got.setdefault(row["b"], []).append((tuple(row["ns"]), tuple(row["rs"])))
            assert sorted(got) == sorted(best), query
            for b, ws in got.items():
                if function == "allShortestPaths":
                    assert sorted(ws) == best[b], query
                else:
                    assert len(ws) == 1 and ws[0] in best[b], query


def test_the_condition_on_the_path_answers_as_on_the_relationship_list(graph):
    # The fault as reported: the walk of weight-9 is the shortest, the
    # condition rules it out, and the longer walk is the answer.
    base = "MATCH (a:N {i: 0}), (b:N {i: 3}), "
    on_path = roads(graph, base + "p = shortestPath((a)-[*]->(b)) "
                    "WHERE all(r IN relationships(p) WHERE r.w < 9) RETURN length(p) AS l")
    on_list = roads(graph, base + "p = shortestPath((a)-[rs*]->(b)) "
                    "WHERE all(r IN rs WHERE r.w < 9) RETURN length(p) AS l")
    assert on_path["rows"] == on_list["rows"] == [{"l": 3}]
    assert roads(graph, base + "p = shortestPath((a)-[*]->(b)) WHERE length(p) > 1 "
                 "RETURN length(p) AS l")["rows"] == [{"l": 3}]
    # OPTIONAL MATCH gives Null when no walk satisfies the condition; a
    # later part of the pattern does not move the condition off the search.
    optional = ("MATCH (a:N {i: 0}) OPTIONAL MATCH p = shortestPath((a)-[*]->(b:N {i: 3})) "
                "WHERE length(p) > $least RETURN length(p) AS l")
    assert roads(graph, optional, {"least": 1})["rows"] == [{"l": 3}]
    assert roads(graph, optional, {"least": 50})["rows"] == [{"l": None}]
    assert roads(graph, base + "p = shortestPath((a)-[*]->(b)), (c:N {i: 6}) "
                 "WHERE length(p) > 1 RETURN length(p) AS l")["rows"] == [{"l": 3}]
    # Each input row keeps its own shortest walk, as without a condition.
    per_row = ("UNWIND [1, 2] AS x MATCH (a:N {i: 0}), (b:N {i: 3}) "
               "MATCH p = shortestPath((a)-[rs*]->(b)) {} RETURN x, length(p) AS l")
    for where in ("", "WHERE length(p) >= 1", "WHERE size(rs) >= 1"):
        assert roads(graph, per_row.replace("{}", where))["rows"] == [
            {"x": 1, "l": 1}, {"x": 2, "l": 1}], where
    # The LIMIT road gives the first rows of the whole answer.
    every = ("MATCH (a:N {i: 0}) MATCH p = allShortestPaths((a)-[*]-(b)) WHERE length(p) > 2 "
             "RETURN b.i AS b, [r IN relationships(p) | r.k] AS rs")
    whole = roads(graph, every)["rows"]
    assert len(whole) > 2
    assert roads(graph, every + " LIMIT 2")["rows"] == whole[:2]
    # A condition that reads no path variable still filters after the search.
    assert roads(graph, base + "p = shortestPath((a)-[*]->(b)) WHERE a.i = 0 "
                 "RETURN length(p) AS l")["rows"] == [{"l": 1}]


# A condition on the walk that also reads another part of the pattern: the
# other part is bound before the search, so the condition chooses among the
# walks for each of its rows, whatever order the parts are written in.
# Walks from a to b: a-[1]->b and a-[5]->x-[5]->b; undirected, b-[8]->a
# too. Each T holds a least weight; each T has an M to b.
FIXTURE = [
    "CREATE (a {n: 'a'})-[:R {w: 1}]->(b {n: 'b'}), (a)-[:R {w: 5}]->(x {n: 'x'})-[:R {w: 5}]->(b), "
    "(b)-[:R {w: 8}]->(a)",
    "MATCH (b {n: 'b'}) UNWIND [0, 2, 7, 9] AS m CREATE (:T {min: m})-[:M]->(b)",
]
FIXTURE_EDGES = [(0, "a", "b", 1), (1, "a", "x", 5), (2, "x", "b", 5), (3, "b", "a", 8)]


@pytest.fixture(scope="module")
def weighted():
    from zelk_python._native import Database

    db = Database()
    for text in FIXTURE:
        db.execute(text)
    yield db
    db.close()


def least_walks(undirected, least):
    """The weights of the shortest walks from a to b whose every weight is
    above `least`, sorted; empty when none."""
    found = [rs for ns, rs in walks(FIXTURE_EDGES, "a", undirected, 1, len(FIXTURE_EDGES))
             if ns[-1] == "b" and all(FIXTURE_EDGES[k][3] > least for k in rs)]
    if not found:
        return []
    shortest = min(len(rs) for rs in found)
    return sorted([FIXTURE_EDGES[k][3] for k in rs] for rs in found if len(rs) == shortest)


SP = "{f}((a {{n: 'a'}}){rel}(b {{n: 'b'}}))"
ON_P = "all(r IN relationships(p) WHERE r.w > t.min)"
# (MATCH clauses and WHERE, with {sp} for the shortest path part)
ORDERS = {
    "earlier MATCH": "MATCH (t:T) MATCH p = {sp} WHERE " + ON_P,
    "written first": "MATCH (t:T), p = {sp} WHERE " + ON_P,
    "written after": "MATCH p = {sp}, (t:T) WHERE " + ON_P,
    "after WITH": "MATCH (t:T) WITH t MATCH p = {sp} WHERE " + ON_P,
    "joined to the end node, after": "MATCH p = {sp}, (t:T)-[:M]->(b) WHERE " + ON_P,
    "joined to the end node, first": "MATCH (t:T)-[:M]->(b), p = {sp} WHERE " + ON_P,
    "between other parts": "MATCH (c {n: 'x'}), p = {sp}, (t:T) WHERE c.n = 'x' AND " + ON_P,
    "three parts, reversed": "MATCH p = {sp}, (t:T), (c {n: 'x'}) WHERE " + ON_P,
    "the ends bound first": (
        "MATCH (a {n: 'a'}), (b {n: 'b'}), p = {sp}, (t:T) WHERE " + ON_P),
    "two conditions": (
        "MATCH p = {sp}, (t:T) WHERE length(p) >= 1 AND " + ON_P + " AND t.min >= 0"),
    "in a subquery": (
        "MATCH p = {sp}, (t:T) WHERE EXISTS { MATCH (t)-[:M]->() WHERE " + ON_P + " }"),
}


@pytest.mark.parametrize("order", ORDERS.values(), ids=ORDERS.keys())
@pytest.mark.parametrize("undirected", [False, True], ids=["directed", "undirected"])
@pytest.mark.parametrize("function", ["shortestPath", "allShortestPaths"])
def test_a_condition_reading_another_part_chooses_among_the_walks_per_row(
        weighted, order, undirected, function):
    rel = "-[*]-" if undirected else "-[*]->"
    sp = SP.format(f=function, rel=rel.replace("*", ":R*"))
    query = (order.replace("{sp}", sp) +
             " RETURN t.min AS min, [r IN relationships(p) | r.w] AS ws ORDER BY min, ws")
    rows = roads(weighted, query)["rows"]
    expected = []
    for least in (0, 2, 7, 9):
        best = least_walks(undirected, least)
        if function == "shortestPath":
            best = best[:1]
        expected += [{"min": least, "ws": ws} for ws in best]
    if function == "shortestPath":
        # One of the shortest satisfying walks per row, which one is free.
        assert [r["min"] for r in rows] == [e["min"] for e in expected], query
        for row in rows:
            assert row["ws"] in least_walks(undirected, row["min"]), query
    else:
        assert rows == expected, query
    # The LIMIT road gives the first rows of the whole answer.
    assert roads(weighted, query + " LIMIT 2")["rows"] == rows[:2], query


def test_the_reported_statement_answers_as_with_the_other_part_written_first(weighted):
    for function in ("shortestPath", "allShortestPaths"):
        for first, second in [("p = {sp}", "(t:T {min: 2})"), ("(t:T {min: 2})", "p = {sp}")]:
            sp = SP.format(f=function, rel="-[:R*]-")
            query = (f"MATCH {first.replace('{sp}', sp)}, {second.replace('{sp}', sp)} "
                     f"WHERE {ON_P} "
                     "RETURN length(p) AS l")
            assert roads(weighted, query)["rows"] == [{"l": 1}], query
            directed = query.replace("-[:R*]-", "-[:R*]->")
            assert roads(weighted, directed)["rows"] == [{"l": 2}], directed


@pytest.mark.parametrize("function", ["shortestPath", "allShortestPaths"])
def test_the_other_part_may_be_read_through_a_relationship_list_or_without_a_path(
        weighted, function):
    rows = {}
    for name, query in {
        "list, after": f"MATCH p = {function}((a {{n: 'a'}})-[rs:R*]->(b {{n: 'b'}})), (t:T) "
                       "WHERE all(r IN rs WHERE r.w > t.min)",
        "list, first": f"MATCH (t:T), p = {function}((a {{n: 'a'}})-[rs:R*]->(b {{n: 'b'}})) "
                       "WHERE all(r IN rs WHERE r.w > t.min)",
        "no path variable": f"MATCH {function}((a {{n: 'a'}})-[rs:R*]->(b {{n: 'b'}})), (t:T) "
                            "WHERE all(r IN rs WHERE r.w > t.min)",
    }.items():
        rows[name] = roads(weighted, query + " RETURN t.min AS min, size(rs) AS l ORDER BY min")[
            "rows"]
    assert rows["list, after"] == [{"min": 0, "l": 1}, {"min": 2, "l": 2}], rows
    assert rows["list, first"] == rows["no path variable"] == rows["list, after"]


def test_optional_match_answers_the_same_in_either_order(weighted):
    tail = " RETURN t.min AS min, length(p) AS l ORDER BY min"
    sp = SP.format(f="shortestPath", rel="-[:R*]->")
    for least, expected in [(2, [{"min": 2, "l": 2}]), (7, [{"min": None, "l": None}])]:
        answers = [
            roads(weighted, f"OPTIONAL MATCH p = {sp}, (t:T {{min: {least}}}) WHERE {ON_P}" + tail),
            roads(weighted, f"OPTIONAL MATCH (t:T {{min: {least}}}), p = {sp} WHERE {ON_P}" + tail),
        ]
        assert answers[0]["rows"] == answers[1]["rows"] == expected, least
    # Under a row from before, each T keeps its own answer.
    per_row = roads(weighted, f"MATCH (t:T) OPTIONAL MATCH p = {sp} WHERE {ON_P}" + tail)
    assert per_row["rows"] == [{"min": 0, "l": 1}, {"min": 2, "l": 2}, {"min": 7, "l": None},
                               {"min": 9, "l": None}]


def test_a_condition_in_a_later_match_filters_the_walks_already_chosen(weighted):
    # The WHERE of a later MATCH is that clause's condition: the shortest
    # walks were chosen by the clause before it, and only those of them
    # that satisfy it are kept.
    sp = SP.format(f="allShortestPaths", rel="-[:R*]-")
    rows = roads(weighted, f"MATCH p = {sp} MATCH (t:T) WHERE {ON_P} "
                 "RETURN t.min AS min, [r IN relationships(p) | r.w] AS ws ORDER BY min, ws")["rows"]
    assert rows == [{"min": 0, "ws": [1]}, {"min": 0, "ws": [8]}, {"min": 2, "ws": [8]},
                    {"min": 7, "ws": [8]}]
