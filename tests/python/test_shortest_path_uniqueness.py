"""One MATCH matches pairwise different relationships, a shortest path's
among them: for each match of the other parts, the shortest path is the
shortest walk that uses none of their relationships (for allShortestPaths
every such walk of that length), whatever order the parts are written in.
Checked against walks computed here, on execute, stream, a transaction and
the LIMIT road."""

from __future__ import annotations

import itertools

import pytest

from conftest import roads

# (key, start, end, type)
EDGES = [(0, "a", "b", "R"), (1, "a", "x", "R"), (2, "x", "b", "R"), (3, "b", "y", "S"),
         (4, "a", "b", "T"), (5, "y", "a", "R")]
SEED = ["CREATE (:N {n: 'a'}), (:N {n: 'b'}), (:N {n: 'x'}), (:N {n: 'y'})"] + [
    f"MATCH (s:N {{n: '{s}'}}), (t:N {{n: '{t}'}}) CREATE (s)-[:{typ} {{k: {k}, w: {k + 1}}}]->(t)"
    for k, s, t, typ in EDGES]


@pytest.fixture(scope="module")
def graph():
    from zelk_python._native import Database

    db = Database()
    for text in SEED:
        db.execute(text)
    yield db
    db.close()


def walks(types, undirected, avoid):
    """Every walk from a to b that repeats no relationship and uses none of
    `avoid`, over relationships of `types` (None: any): relationship keys."""
    found = []
    frontier = [("a", ())]
    for _ in range(len(EDGES)):
        nxt = []
        for at, used in frontier:
            for k, s, t, typ in EDGES:
                if k in used or k in avoid or (types is not None and typ not in types):
                    continue
                for frm, to in [(s, t)] + ([(t, s)] if undirected and s != t else []):
                    if frm != at:
                        continue
                    walk = (to, used + (k,))
                    nxt.append(walk)
                    if to == "b":
                        found.append(walk[1])
        frontier = nxt
    return found


def shortest(types, undirected, avoid):
    found = walks(types, undirected, avoid)
    if not found:
        return []
    least = min(len(w) for w in found)
    return sorted({w for w in found if len(w) == least})


# (the shortest path's relationship pattern, its types, undirected)
SHAPES = {
    "any type, undirected": ("-[*]-", None, True),
    "any type, directed": ("-[*]->", None, False),
    "R, directed": ("-[:R*]->", {"R"}, False),
    "R or T, undirected": ("-[:R|T*]-", {"R", "T"}, True),
}

# (another part, what identifies its row, its rows as (identity, the
# relationship keys it uses))
OTHERS = {
    "the direct relationship": ("(a)-[r:R {w: 1}]->(b)", "r.k", [(0, (0,))]),
    "relationships out of a": ("(a)-[r:R]->(m)", "r.k", [(0, (0,)), (1, (1,))]),
    "any relationship into b": ("(m)-[r]->(b)", "r.k", [(0, (0,)), (2, (2,)), (4, (4,))]),
    "another type": ("(a)-[r:T]->(b)", "r.k", [(4, (4,))]),
    "undirected at b": ("(b)-[r]-(m)", "r.k", [(0, (0,)), (2, (2,)), (3, (3,)), (4, (4,))]),
    "a variable-length part": ("(a)-[rs:R*1..2]->(b)", "[x IN rs | x.k]",
                               [([0], (0,)), ([1, 2], (1, 2))]),
    "without a variable": ("(a)-[:R {w: 1}]->(b)", "0", [(0, (0,))]),
}


def expected_rows(function, shape, other):
    _, types, undirected = shape
    _, _, rows = other
    out = []
    for identity, used in rows:
        best = shortest(types, undirected, set(used))
        if function == "shortestPath":
            best = best[:1]
        out += [(repr(identity), len(w)) for w in best]
    return sorted(out)


@pytest.mark.parametrize("other", OTHERS.values(), ids=OTHERS.keys())
@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
@pytest.mark.parametrize("function", ["shortestPath", "allShortestPaths"])
def test_the_shortest_path_keeps_clear_of_the_other_parts_whatever_the_order(
        graph, function, shape, other):
    rel, types, undirected = shape
    part, identity, rows = other
    sp = f"p = {function}((a:N {{n: 'a'}}){rel}(b:N {{n: 'b'}}))"
    results = []
    for first, second in [(sp, part), (part, sp)]:
        query = (f"MATCH {first}, {second} "
                 f"RETURN {identity} AS o, [x IN relationships(p) | x.k] AS ks ORDER BY o, ks")
        got = roads(graph, query)["rows"]
        for row in got:
            used = dict((repr(i), u) for i, u in rows)[repr(row["o"])]
            assert not set(row["ks"]) & set(used), query
            assert tuple(row["ks"]) in shortest(types, undirected, set(used)), query
        assert sorted((repr(r["o"]), len(r["ks"])) for r in got) == expected_rows(
            function, shape, other), query
        assert roads(graph, query + " LIMIT 1")["rows"] == got[:1], query
        results.append(got)
    if function == "allShortestPaths":
        assert results[0] == results[1]


def test_the_reported_statement():
    from zelk_python._native import Database

    db = Database()
    db.execute("CREATE (a:N {n: 'a'})-[:R {w: 1}]->(b:N {n: 'b'}), (a)-[:R {w: 2}]->(:N {n: 'x'})-[:R {w: 3}]->(b)")
    sp = "p = {}((a:N {{n: 'a'}})-[*]-(b:N {{n: 'b'}}))"
    other = "(a)-[r:R {w: 1}]->(b)"
    for function in ("shortestPath", "allShortestPaths"):
        for parts in itertools.permutations([sp.format(function), other]):
            query = f"MATCH {', '.join(parts)} RETURN length(p) AS l"
            assert roads(db, query)["rows"] == [{"l": 2}], query
        # A third part, in every position.
        for parts in itertools.permutations([sp.format(function), other, "(x:N {n: 'x'})"]):
            query = f"MATCH {', '.join(parts)} RETURN length(p) AS l, x.n AS x"
            assert roads(db, query)["rows"] == [{"l": 2, "x": "x"}], query
        # OPTIONAL MATCH: the walk of two keeps clear of r; with every walk
        # blocked the row is Null.
        for parts in itertools.permutations([sp.format(function), other]):
            query = f"OPTIONAL MATCH {', '.join(parts)} RETURN length(p) AS l"
            assert roads(db, query)["rows"] == [{"l": 2}], query
        blocked = "(a)-[r:R {w: 1}]->(b), (a)-[q:R {w: 2}]->()"
        for parts in [(sp.format(function), blocked), (blocked, sp.format(function))]:
            query = f"OPTIONAL MATCH {', '.join(parts)} RETURN length(p) AS l"
            assert roads(db, query)["rows"] == [{"l": None}], query
        # A condition on the walk as well.
        for parts in itertools.permutations([sp.format(function), other]):
            query = f"MATCH {', '.join(parts)} WHERE length(p) >= 1 AND r.w = 1 RETURN length(p) AS l"
            assert roads(db, query)["rows"] == [{"l": 2}], query
    db.close()
