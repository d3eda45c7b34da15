"""Variable-length walks answer as they always have, on every road, and a
walk of tens of thousands of hops extends the walk before it.

A table of patterns over small graphs (a chain, a cycle, a diamond with
several walks to a node and a way back, two relationships each way between
two nodes with a self-loop) gives literal answers: hop bounds with 0 and
without a maximum, relationship-list variables, path values, property maps
on the relationships, both directions and undirected walks, a hop after a
walk and one before it, two walks in a path, a list bound by an earlier
clause, COUNT { }, EXISTS { } and comprehensions, shortest paths, and a
write, each on execute, stream, a transaction and the LIMIT road. A path
shows as its ids (node, relationship, node, ...), a relationship as its id,
type and ends; a row of one column as its value.

Then a chain of 30,000 hops on the main thread and on a 256 KiB thread, in
a child process: every walk of it counted in MATCH (with a path variable,
with a relationship list nothing reads, undirected, incoming, under a
property map, from 0, with a hop after it, the shortest paths), in COUNT
{ }, EXISTS { } and a comprehension (with and without a path variable), the
whole walk returned as a path and as a list, on every road.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import rows_on

GRAPHS = {
    "chain": "CREATE (a:N {i:0})-[:R {w:1}]->(b:N {i:1})-[:R {w:2}]->(c:N {i:2})-[:R {w:1}]->(d:N {i:3})"
             "-[:R {w:1}]->(e:N {i:4})",
    "cycle": "CREATE (a:N {i:0})-[:R {w:1}]->(b:N {i:1})-[:R {w:2}]->(c:N {i:2})-[:R {w:1}]->(a)",
    "diamond": "CREATE (a:N {i:0})-[:R {w:1}]->(b:N {i:1})-[:R {w:1}]->(d:N {i:3}), "
               "(a)-[:R {w:2}]->(c:N {i:2})-[:R {w:2}]->(d), (d)-[:R {w:1}]->(e:N {i:4}), (e)-[:R {w:3}]->(a)",
    "two_way": "CREATE (a:N {i:0})-[:R {w:1}]->(b:N {i:1}), (b)-[:R {w:2}]->(a), (b)-[:S {w:1}]->(c:N {i:2}), "
               "(a)-[:R {w:1}]->(a)",
}
ROADS = ("execute", "stream", "transaction", "limit")

# The answers of the build before walks shared their prefixes.
ANSWERS = {
    'MATCH p = (a:N {i: 0})-[:R*]->(b) RETURN p': {
        'chain': ['0-r0-1', '0-r0-1-r1-2', '0-r0-1-r1-2-r2-3', '0-r0-1-r1-2-r2-3-r3-4'],
        'cycle': ['0-r0-1', '0-r0-1-r1-2', '0-r0-1-r1-2-r2-0'],
        'diamond': ['0-r0-1', '0-r2-3', '0-r0-1-r1-2', '0-r2-3-r3-2', '0-r0-1-r1-2-r4-4', '0-r2-3-r3-2-r4-4',
         '0-r0-1-r1-2-r4-4-r5-0', '0-r2-3-r3-2-r4-4-r5-0', '0-r0-1-r1-2-r4-4-r5-0-r2-3',
         '0-r2-3-r3-2-r4-4-r5-0-r0-1', '0-r0-1-r1-2-r4-4-r5-0-r2-3-r3-2',
         '0-r2-3-r3-2-r4-4-r5-0-r0-1-r1-2'],
        'two_way': ['0-r0-1', '0-r3-0', '0-r0-1-r1-0', '0-r3-0-r0-1', '0-r0-1-r1-0-r3-0', '0-r3-0-r0-1-r1-0'],
    },
    'MATCH p = (a:N {i: 0})-[:R*0..2]-(b) RETURN p': {
        'chain': ['0', '0-r0-1', '0-r0-1-r1-2'],
        'cycle': ['0', '0-r0-1', '0-r2-2', '0-r0-1-r1-2', '0-r2-2-r1-1'],
        'diamond': ['0', '0-r0-1', '0-r2-3', '0-r5-4', '0-r0-1-r1-2', '0-r2-3-r3-2', '0-r5-4-r4-2'],
        'two_way': ['0', '0-r0-1', '0-r3-0', '0-r1-1', '0-r0-1-r1-0', '0-r3-0-r0-1', '0-r3-0-r1-1', '0-r1-1-r0-0'],
    },
    'MATCH (a:N {i: 0})-[r:R*2..3]->(b) RETURN b.i AS b, [x IN r | id(x)] AS r': {
        'chain': [[2, [0, 1]], [3, [0, 1, 2]]],
        'cycle': [[2, [0, 1]], [0, [0, 1, 2]]],
        'diamond': [[3, [0, 1]], [3, [2, 3]], [4, [0, 1, 4]], [4, [2, 3, 4]]],
        'two_way': [[0, [0, 1]], [1, [3, 0]], [0, [0, 1, 3]], [0, [3, 0, 1]]],
    },
    'MATCH (a:N {i: 0})<-[r*1..]-(b) RETURN b.i AS b, r': {
        'chain': [],
        'cycle': [[2, ['r2:R(2->0)']], [1, ['r2:R(2->0)', 'r1:R(1->2)']],
         [0, ['r2:R(2->0)', 'r1:R(1->2)', 'r0:R(0->1)']]],
        'diamond': [[4, ['r5:R(4->0)']], [3, ['r5:R(4->0)', 'r4:R(2->4)']],
         [1, ['r5:R(4->0)', 'r4:R(2->4)', 'r1:R(1->2)']], [2, ['r5:R(4->0)', 'r4:R(2->4)', 'r3:R(3->2)']],
         [0, ['r5:R(4->0)', 'r4:R(2->4)', 'r1:R(1->2)', 'r0:R(0->1)']],
         [0, ['r5:R(4->0)', 'r4:R(2->4)', 'r3:R(3->2)', 'r2:R(0->3)']]],
        'two_way': [[1, ['r1:R(1->0)']], [0, ['r3:R(0->0)']], [0, ['r1:R(1->0)', 'r0:R(0->1)']],
         [1, ['r3:R(0->0)', 'r1:R(1->0)']], [0, ['r1:R(1->0)', 'r0:R(0->1)', 'r3:R(0->0)']],
         [0, ['r3:R(0->0)', 'r1:R(1->0)', 'r0:R(0->1)']]],
    },
    'MATCH p = (a:N {i: 0})-[:R*1..3 {w: 1}]-(b) RETURN p': {
        'chain': ['0-r0-1'],
        'cycle': ['0-r0-1', '0-r2-2'],
        'diamond': ['0-r0-1', '0-r0-1-r1-2', '0-r0-1-r1-2-r4-4'],
        'two_way': ['0-r0-1', '0-r3-0', '0-r3-0-r0-1'],
    },
    'MATCH p = (a:N {i: 0})-[:R*]->(b)-[:R]->(c) RETURN p': {
        'chain': ['0-r0-1-r1-2', '0-r0-1-r1-2-r2-3', '0-r0-1-r1-2-r2-3-r3-4'],
        'cycle': ['0-r0-1-r1-2', '0-r0-1-r1-2-r2-0'],
        'diamond': ['0-r0-1-r1-2', '0-r2-3-r3-2', '0-r0-1-r1-2-r4-4', '0-r2-3-r3-2-r4-4', '0-r0-1-r1-2-r4-4-r5-0',
         '0-r2-3-r3-2-r4-4-r5-0', '0-r0-1-r1-2-r4-4-r5-0-r2-3', '0-r2-3-r3-2-r4-4-r5-0-r0-1',
         '0-r0-1-r1-2-r4-4-r5-0-r2-3-r3-2', '0-r2-3-r3-2-r4-4-r5-0-r0-1-r1-2'],
        'two_way': ['0-r0-1-r1-0', '0-r3-0-r0-1', '0-r0-1-r1-0-r3-0', '0-r3-0-r0-1-r1-0'],
    },
    'MATCH p = (x:N)-[:R]->(a:N {i: 0})-[:R*]->(b) RETURN p': {
        'chain': [],
        'cycle': ['2-r2-0-r0-1', '2-r2-0-r0-1-r1-2'],
        'diamond': ['4-r5-0-r0-1', '4-r5-0-r2-3', '4-r5-0-r0-1-r1-2', '4-r5-0-r2-3-r3-2', '4-r5-0-r0-1-r1-2-r4-4',
         '4-r5-0-r2-3-r3-2-r4-4'],
        'two_way': ['0-r3-0-r0-1', '0-r3-0-r0-1-r1-0', '1-r1-0-r0-1', '1-r1-0-r3-0', '1-r1-0-r3-0-r0-1'],
    },
    'MATCH p = (a:N {i: 0})-[:R*1..2]->(b)-[:R*1..2]->(c) RETURN p': {
        'chain': ['0-r0-1-r1-2', '0-r0-1-r1-2-r2-3', '0-r0-1-r1-2-r2-3', '0-r0-1-r1-2-r2-3-r3-4'],
        'cycle': ['0-r0-1-r1-2', '0-r0-1-r1-2-r2-0', '0-r0-1-r1-2-r2-0'],
        'diamond': ['0-r0-1-r1-2', '0-r0-1-r1-2-r4-4', '0-r2-3-r3-2', '0-r2-3-r3-2-r4-4', '0-r0-1-r1-2-r4-4',
         '0-r0-1-r1-2-r4-4-r5-0', '0-r2-3-r3-2-r4-4', '0-r2-3-r3-2-r4-4-r5-0'],
        'two_way': ['0-r0-1-r1-0', '0-r0-1-r1-0-r3-0', '0-r3-0-r0-1', '0-r3-0-r0-1-r1-0', '0-r0-1-r1-0-r3-0',
         '0-r3-0-r0-1-r1-0'],
    },
    'MATCH (a:N {i: 0})-[r:R*0..0]->(b) RETURN b.i AS b, r': {
        'chain': [[0, []]],
        'cycle': [[0, []]],
        'diamond': [[0, []]],
        'two_way': [[0, []]],
    },
    'MATCH (a:N) RETURN a.i AS a, COUNT { (a)-[:R*]-() } AS c, EXISTS { (a)-[:R*2..]->(a) } AS e, [(a)-[s:R*1..2]->(z) | [z.i, size(s)]] AS z ORDER BY a': {
        'chain': [[0, 4, False, [[1, 1], [2, 2]]], [1, 4, False, [[2, 1], [3, 2]]], [2, 4, False, [[3, 1], [4, 2]]],
         [3, 4, False, [[4, 1]]], [4, 4, False, []]],
        'cycle': [[0, 6, True, [[1, 1], [2, 2]]], [1, 6, True, [[2, 1], [0, 2]]], [2, 6, True, [[0, 1], [1, 2]]]],
        'diamond': [[0, 30, True, [[1, 1], [3, 2], [2, 1], [3, 2]]], [1, 22, True, [[3, 1], [4, 2]]],
         [2, 22, True, [[3, 1], [4, 2]]], [3, 30, True, [[4, 1], [0, 2]]],
         [4, 22, True, [[0, 1], [1, 2], [2, 2]]]],
        'two_way': [[0, 11, True, [[1, 1], [0, 2], [0, 1], [1, 2]]], [1, 8, True, [[0, 1], [1, 2], [0, 2]]],
         [2, 0, False, []]],
    },
    'MATCH p = shortestPath((a:N {i: 0})-[:R*]-(b)) RETURN p': {
        'chain': ['0-r0-1', '0-r0-1-r1-2', '0-r0-1-r1-2-r2-3', '0-r0-1-r1-2-r2-3-r3-4'],
        'cycle': ['0-r0-1', '0-r2-2'],
        'diamond': ['0-r0-1', '0-r2-3', '0-r5-4', '0-r0-1-r1-2'],
        'two_way': ['0-r3-0', '0-r0-1'],
    },
    'MATCH p = (a:N {i: 0})-[*]->(b) RETURN length(p) AS l, [n IN nodes(p) | n.i] AS ns, [x IN relationships(p) | id(x)] AS rs': {
        'chain': [[1, [0, 1], [0]], [2, [0, 1, 2], [0, 1]], [3, [0, 1, 2, 3], [0, 1, 2]],
         [4, [0, 1, 2, 3, 4], [0, 1, 2, 3]]],
        'cycle': [[1, [0, 1], [0]], [2, [0, 1, 2], [0, 1]], [3, [0, 1, 2, 0], [0, 1, 2]]],
        'diamond': [[1, [0, 1], [0]], [1, [0, 2], [2]], [2, [0, 1, 3], [0, 1]], [2, [0, 2, 3], [2, 3]],
         [3, [0, 1, 3, 4], [0, 1, 4]], [3, [0, 2, 3, 4], [2, 3, 4]], [4, [0, 1, 3, 4, 0], [0, 1, 4, 5]],
         [4, [0, 2, 3, 4, 0], [2, 3, 4, 5]], [5, [0, 1, 3, 4, 0, 2], [0, 1, 4, 5, 2]],
         [5, [0, 2, 3, 4, 0, 1], [2, 3, 4, 5, 0]], [6, [0, 1, 3, 4, 0, 2, 3], [0, 1, 4, 5, 2, 3]],
         [6, [0, 2, 3, 4, 0, 1, 3], [2, 3, 4, 5, 0, 1]]],
        'two_way': [[1, [0, 1], [0]], [1, [0, 0], [3]], [2, [0, 1, 0], [0, 1]], [2, [0, 1, 2], [0, 2]],
         [2, [0, 0, 1], [3, 0]], [3, [0, 1, 0, 0], [0, 1, 3]], [3, [0, 0, 1, 0], [3, 0, 1]],
         [3, [0, 0, 1, 2], [3, 0, 2]]],
    },
    'MATCH (a:N {i: 0})-[r:R*]->(b) WITH r MATCH (c)-[r*]->(d) RETURN c.i AS c, d.i AS d': {
        'chain': [[0, 1], [0, 2], [0, 3], [0, 4]],
        'cycle': [[0, 1], [0, 2], [0, 0]],
        'diamond': [[0, 1], [0, 2], [0, 3], [0, 3], [0, 4], [0, 4], [0, 0], [0, 0], [0, 2], [0, 1], [0, 3], [0, 3]],
        'two_way': [[0, 1], [0, 0], [0, 0], [0, 1], [0, 0], [0, 0]],
    },
    'MATCH (a:N {i: 0})-[:R]->(b)-[r:R*]-(c) RETURN b.i AS b, c.i AS c, [x IN r | id(x)] AS r': {
        'chain': [[1, 2, [1]], [1, 3, [1, 2]], [1, 4, [1, 2, 3]]],
        'cycle': [[1, 2, [1]], [1, 0, [1, 2]]],
        'diamond': [[1, 3, [1]], [1, 4, [1, 4]], [1, 2, [1, 3]], [1, 0, [1, 4, 5]], [1, 0, [1, 3, 2]],
         [1, 2, [1, 4, 5, 2]], [1, 4, [1, 3, 2, 5]], [1, 3, [1, 4, 5, 2, 3]], [1, 3, [1, 3, 2, 5, 4]],
         [2, 3, [3]], [2, 4, [3, 4]], [2, 1, [3, 1]], [2, 0, [3, 4, 5]], [2, 0, [3, 1, 0]],
         [2, 1, [3, 4, 5, 0]], [2, 4, [3, 1, 0, 5]], [2, 3, [3, 4, 5, 0, 1]], [2, 3, [3, 1, 0, 5, 4]]],
        'two_way': [[1, 0, [1]], [1, 0, [1, 3]], [0, 1, [0]], [0, 1, [1]], [0, 0, [0, 1]], [0, 0, [1, 0]]],
    },
    'MATCH (a:N {i: 0})-[:R*]-(b) RETURN count(*) AS c': {
        'chain': [4],
        'cycle': [6],
        'diamond': [30],
        'two_way': [11],
    },
    'MATCH p = (a:N {i: 0})-[:R*]->(b) SET b.l = length(p) RETURN b.i AS b, b.l AS l': {
        'chain': [[1, 1], [2, 2], [3, 3], [4, 4]],
        'cycle': [[1, 1], [2, 2], [0, 3]],
        'diamond': [[1, 5], [2, 5], [3, 6], [3, 6], [4, 3], [4, 3], [0, 4], [0, 4], [2, 5], [1, 5], [3, 6], [3, 6]],
        'two_way': [[1, 2], [0, 3], [0, 3], [1, 2], [0, 3], [0, 3]],
    },
}


def compact(value):
    """A path as its ids, a relationship as its id, type and ends."""
    if isinstance(value, dict):
        if value.get("kind") == "path":
            nodes, rels = value["nodes"], value["rels"]
            out = str(nodes[0]) if nodes else ""
            for k, rel in enumerate(rels):
                out += f"-r{rel}-" + (str(nodes[k + 1]) if k + 1 < len(nodes) else "?")
            return out
        if value.get("kind") == "relationship":
            return f"r{value['id']}:{value['type']}({value['startId']}->{value['endId']})"
        return {k: compact(v) for k, v in value.items()}
    if isinstance(value, list):
        return [compact(v) for v in value]
    return value


def compact_rows(rows):
    return [compact(next(iter(r.values()))) if len(r) == 1 else [compact(v) for v in r.values()] for r in rows]


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("graph", list(GRAPHS))
@pytest.mark.parametrize("query", list(ANSWERS))
def test_walks_answer_as_before(db, query, graph, road):
    db.execute(GRAPHS[graph])
    want = ANSWERS[query][graph]
    if road == "limit":
        # The first rows of the whole answer, in its order.
        query += " LIMIT 2"
        want = want[:2]
        road = "execute"
    assert compact_rows(rows_on(db, road, query)) == want



# A walk that only the uniqueness tests read is bound as a list while short
# and as a path once longer than 16 relationships: on cycles around that
# length, a hop or a second walk after it never reuses one of its
# relationships, the walk back to the start being the one whose next hop
# would.
@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("length", [15, 16, 17, 18])
def test_walks_on_both_sides_of_the_listed_length_are_unique(db, length, road):
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i})", {"n": length})
    db.execute("UNWIND range(0, $n - 1) AS i MATCH (a:N {i: i}), (b:N {i: (i + 1) % $n}) CREATE (a)-[:R]->(b)",
               {"n": length})
    cases = {
        "MATCH (a:N {i: 0})-[:R*]->(b)-[:R]->(c) RETURN count(*) AS c": length - 1,
        "MATCH (a:N {i: 0})-[:R*]->(b)-[:R*]->(c) RETURN count(*) AS c": length * (length - 1) // 2,
        "MATCH (a:N {i: 0})-[:R*]-(b)-[:R]-(c) RETURN count(*) AS c": 2 * (length - 1),
    }
    for query, want in cases.items():
        if road == "limit":
            query, road_of = query + " LIMIT 1", "execute"
        else:
            road_of = road
        assert rows_on(db, road_of, query) == [{"c": want}], (query, road)


CHILD = textwrap.dedent(r'''
    import json, sys, threading
    from zelk_python import Database, ZelkError

    cases, stack, n = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    db = Database()
    db.execute("CREATE INDEX FOR (c:C) ON (c.i)")
    db.execute("UNWIND range(0, $n) AS i CREATE (:C {i: i})", {"n": n})
    db.execute("UNWIND range(0, $n - 1) AS i MATCH (a:C {i: i}), (b:C {i: i + 1}) CREATE (a)-[:R {w: 1}]->(b)",
               {"n": n})

    def answer(text, road):
        if road == "execute":
            return db.execute(text)["rows"]
        if road == "limit":
            return db.execute(text + " LIMIT 1")["rows"]
        if road == "stream":
            return list(db.stream(text))
        return db.transaction([{"query": text}])[0]["rows"]

    def run():
        for name, text, road in cases:
            try:
                out = answer(text.replace("@n", str(n)), road)
            except ZelkError as error:
                out = str(error)[:300]
            print(json.dumps([name, road, out]), flush=True)

    if stack:
        threading.stack_size(stack)
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    else:
        run()
''')

N = 30000
# name: (statement over n, written @n; its one row)
LONG = {
    "count": ("MATCH (a:C {i: 0})-[:R*1..@n]->(b) RETURN count(*) AS c", {"c": N}),
    "list_unread": ("MATCH (a:C {i: 0})-[r:R*1..@n]->(b) RETURN count(*) AS c", {"c": N}),
    "path_length": ("MATCH p = (a:C {i: 0})-[:R*1..@n]->(b) RETURN sum(length(p)) AS c", {"c": N * (N + 1) // 2}),
    "undirected": ("MATCH (a:C {i: 0})-[:R*1..@n]-(b) RETURN count(*) AS c", {"c": N}),
    "incoming": ("MATCH (a:C {i: @n})<-[:R*1..@n]-(b) RETURN count(*) AS c", {"c": N}),
    "rel_properties": ("MATCH (a:C {i: 0})-[:R*1..@n {w: 1}]->(b) RETURN count(*) AS c", {"c": N}),
    "from_zero": ("MATCH (a:C {i: 0})-[:R*0..@n]->(b) RETURN count(*) AS c", {"c": N + 1}),
    "hop_after": ("MATCH (a:C {i: 0})-[:R*1..@n]->(b)-[:R]->(c) RETURN count(*) AS c", {"c": N - 1}),
    "path_hop_after": ("MATCH p = (a:C {i: 0})-[:R*1..@n]->(b)-[:R]->(c) RETURN count(*) AS c, sum(length(p)) AS l",
                       {"c": N - 1, "l": (N - 1) * (N + 2) // 2}),
    "shortest": ("MATCH p = shortestPath((a:C {i: 0})-[:R*1..@n]->(b)) RETURN sum(length(p)) AS c",
                 {"c": N * (N + 1) // 2}),
    "count_subquery": ("MATCH (a:C {i: 0}) RETURN COUNT { (a)-[:R*1..@n]->() } AS c", {"c": N}),
    "exists": ("MATCH (a:C {i: 0}) RETURN EXISTS { (a)-[:R*1..@n]->(z) WHERE z.i = @n } AS c", {"c": True}),
    "comprehension": ("MATCH (a:C {i: 0}) RETURN size([(a)-[:R*1..@n]->(z) | z.i]) AS c", {"c": N}),
    "named_count_subquery": ("MATCH (a:C {i: 0}) RETURN COUNT { p = (a)-[:R*1..@n]->()-[:R]->() "
                             "WHERE length(p) > 1 } AS c", {"c": N - 1}),
    "named_exists": ("MATCH (a:C {i: 0}) RETURN EXISTS { p = (a)-[:R*1..@n]->(z) WHERE length(p) = @n "
                     "AND last(nodes(p)) = z AND size(relationships(p)) = @n } AS c", {"c": True}),
    "named_comprehension": ("MATCH (a:C {i: 0}) RETURN reduce(s = 0, l IN [p = (a)-[:R*1..@n]->() | length(p)] "
                            "| s + l) AS c", {"c": N * (N + 1) // 2}),
    "whole_path": ("MATCH p = (a:C {i: 0})-[:R*@n]->(b) RETURN p",
                   {"p": {"kind": "path", "nodes": list(range(N + 1)), "rels": list(range(N))}}),
    "whole_list": ("MATCH (a:C {i: 0})-[r:R*@n]->(b) RETURN size(r) AS c, [x IN r | id(x)] = range(0, @n - 1) AS same",
                   {"c": N, "same": True}),
}


@pytest.mark.parametrize("stack", [0, 256 * 1024], ids=["main", "256KiB"])
def test_walks_of_a_long_chain_answer_on_every_road(stack):
    todo = [[name, text, road] for name, (text, _) in LONG.items() for road in ROADS]
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(todo), str(stack), str(N)],
                          capture_output=True, text=True, timeout=900, cwd=os.path.dirname(__file__))
    answers = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("[")]
    assert done.returncode == 0, (f"the process died (status {done.returncode}) after "
                                  f"{len(answers)} of {len(todo)} cases: {done.stderr[-2000:]}")
    assert len(answers) == len(todo)
    for name, road, out in answers:
        assert out == [LONG[name][1]], (name, road)


# Two or more walks in one pattern never share a relationship, checked
# against a model that lists every trail: on cycles either side of the
# 16 relationships past which a walk that only the uniqueness tests read
# is bound as a path, a cycle with chords and a self-loop, and random small
# multigraphs. Each pattern is its steps: (direction, min, max), with the
# first node {i: 0}; the rows are (i of every node after the first).
def model_rows(rels, steps):
    """Every binding of the pattern's nodes (i values after the first) over
    `rels` [(id, src, dst)], no relationship used twice in the pattern."""
    out = []

    def step_ends(node, direction):
        for rid, s, d in rels:
            if direction in (">", "-") and s == node:
                yield rid, d
            if direction in ("<", "-") and d == node and not (direction == "-" and s == node):
                yield rid, s

    def walk(k, node, used, bound):
        if k == len(steps):
            out.append(tuple(bound))
            return
        direction, low, high = steps[k]

        def extend(at, length, used):
            if length >= low:
                walk(k + 1, at, used, bound + [at])
            if length == high:
                return
            for rid, nxt in step_ends(at, direction):
                if rid not in used:
                    extend(nxt, length + 1, used | {rid})

        extend(node, 0, used)

    walk(0, 0, frozenset(), [])
    return sorted(out)


def pattern_text(steps, named):
    parts = ["MATCH (n0:N {i: 0})"]
    for k, (direction, low, high) in enumerate(steps):
        name = f"r{k}" if named and k == 0 else ""
        hops = f"*{low}..{high}" if (low, high) != (1, 1) else ""
        left, right = ("<-", "-") if direction == "<" else ("-", "->" if direction == ">" else "-")
        parts.append(f"{left}[{name}:R{hops}]{right}(n{k + 1})")
    back = ", ".join(f"n{k + 1}.i AS n{k + 1}" for k in range(len(steps)))
    if named:
        back += ", size(r0) AS s"
    return "".join(parts) + " RETURN " + back


TWO_WALK_PATTERNS = [
    [(">", 1, 40), (">", 1, 2)],
    [(">", 1, 40), (">", 1, 40)],
    [(">", 2, 40), ("-", 0, 3)],
    [(">", 1, 40), (">", 1, 1), (">", 0, 2)],
    [("-", 1, 6), ("<", 1, 3)],
    [(">", 1, 40), (">", 1, 3), (">", 1, 3)],
]


def model_graphs():
    import random

    graphs = {}
    for n in (15, 16, 17, 18, 20):
        graphs[f"cycle{n}"] = (n, [(i, i, (i + 1) % n) for i in range(n)])
    chords = [(i, i, (i + 1) % 17) for i in range(17)] + [(17, 3, 9), (18, 12, 2), (19, 5, 5)]
    graphs["chords"] = (17, chords)
    rng = random.Random(113)
    for g in range(3):
        nodes = 5
        graphs[f"random{g}"] = (nodes, [(k, rng.randrange(nodes), rng.randrange(nodes)) for k in range(8)])
    return graphs


MODEL_GRAPHS = model_graphs()


@pytest.mark.parametrize("graph", list(MODEL_GRAPHS))
def test_walks_of_one_pattern_share_no_relationship_as_the_model_says(graph):
    from zelk_python import Database

    nodes, rels = MODEL_GRAPHS[graph]
    db = Database()
    db.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i})", {"n": nodes})
    # Relationships made in id order, so each one's id is its index.
    for rid, s, d in rels:
        made = db.execute("MATCH (a:N {i: $s}), (b:N {i: $d}) CREATE (a)-[r:R]->(b) RETURN id(r) AS id",
                          {"s": s, "d": d})["rows"]
        assert made == [{"id": rid}]
    for steps in TWO_WALK_PATTERNS:
        want = model_rows(rels, steps)
        for named in (False, True):
            text = pattern_text(steps, named)
            for road in ("execute", "stream", "transaction"):
                got = sorted(tuple(row[f"n{k + 1}"] for k in range(len(steps)))
                             for row in rows_on(db, road, text))
                assert got == want, (graph, steps, named, road)
            # COUNT { } of the same pattern counts the same rows.
            count = ("MATCH (n0:N {i: 0}) RETURN COUNT { " + text[len("MATCH "):text.index(" RETURN")] + " } AS c")
            assert rows_on(db, "execute", count) == [{"c": len(want)}], (graph, steps, named)
    db.close()
