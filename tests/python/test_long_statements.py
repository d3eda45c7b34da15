"""Long statements that nest nothing: a chain of thousands of clauses, hops,
columns, UNION branches or literal elements.

A statement's length drives the depth of the executors' operator chains
(one per UNWIND, WITH, SET or hop). A chain within the statement's limit
answers from a thread of any stack; a longer one is refused with a
ZelkError naming the limit, never a dead process. The crashing forms run in
a child process, so that a crash fails the test instead of ending pytest.

The shapes whose cost once grew with the square of their length answer the
same at the largest sizes of bench/python/long_statements.py on every road.
"""
import json
import subprocess
import sys
import textwrap

import pytest

from conftest import roads
from zelk_python import ZelkQueryError

LIMIT_WORDS = "at most 10000 chained operators"


def chain_setup(n):
    """A chain (:C {i: 0})-[:R]->...->(:C {i: n}) made in three statements."""
    return [
        ("CREATE INDEX FOR (c:C) ON (c.i)", {}),
        ("UNWIND range(0, $n) AS i CREATE (:C {i: i})", {"n": n}),
        ("UNWIND range(0, $n - 1) AS i MATCH (a:C {i: i}), (b:C {i: i + 1}) CREATE (a)-[:R]->(b)",
         {"n": n}),
    ]


def statement(shape, n):
    if shape == "unwind":
        return " ".join(f"UNWIND [1] AS x{i}" for i in range(n)) + " RETURN count(*) AS c"
    if shape == "with":
        return "WITH 0 AS v " + "WITH v + 1 AS v " * n + "RETURN v"
    if shape == "set":
        return "CREATE (a:A) " + " ".join(f"SET a.p{i} = {i}" for i in range(n))
    if shape in ("hops", "explain"):
        return "MATCH (a:C {i: 0})" + "-[:R]->()" * n + " RETURN count(*) AS c"
    raise ValueError(shape)


# The child: runs (shape, n, road) cases on a thread of the given stack
# size, one JSON line per case: the answer in a comparable form, or the
# error text. A crash ends it early with a nonzero status.
CHILD = textwrap.dedent(r'''
    import json, sys, threading
    sys.path.insert(0, sys.argv[3])
    from test_long_statements import chain_setup, statement
    from zelk_python import Database, ZelkQueryError

    def plan_depth(tree):
        depth, level = 0, [tree]
        while level:
            depth += 1
            level = [c for node in level for c in node["children"]]
        return depth

    def answer(db, shape, n, road):
        q = statement(shape, n)
        if shape == "explain":
            return {"depth": plan_depth((db.explain(q) if road == "explain" else db.profile(q)["plan"])["tree"])}
        if road == "execute":
            rows = db.execute(q)["rows"]
        elif road == "stream":
            rows = list(db.stream(q))
        elif road == "transaction":
            rows = db.transaction([{"query": q}])[0]["rows"]
        else:
            rows = {"profiled_rows": db.profile(q)["metrics"]["total_rows"]}
        if shape == "set":
            kept = db.execute("MATCH (a:A) RETURN count(a) AS c, sum(size(keys(a))) AS k")["rows"]
            return {"rows": rows, "kept": kept}
        return {"rows": rows}

    def run():
        for shape, n, road in json.loads(sys.argv[1]):
            db = Database()
            if shape in ("hops", "explain"):
                for text, params in chain_setup(n):
                    db.execute(text, params)
            try:
                out = answer(db, shape, n, road)
            except ZelkQueryError as error:
                out = {"error": str(error)}
                if shape == "set":
                    out["kept"] = db.execute("MATCH (a:A) RETURN count(a) AS c")["rows"]
            print(json.dumps([shape, n, road, out]), flush=True)

    threading.stack_size(int(sys.argv[2]))
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
''')

ROADS = ("execute", "stream", "transaction", "profile")


def run_child(cases, stack):
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(cases), str(stack), here],
                          capture_output=True, text=True, timeout=600)
    answers = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("[")]
    assert done.returncode == 0, (f"the process died (status {done.returncode}) after "
                                  f"{len(answers)} of {len(cases)} cases: {done.stderr[-2000:]}")
    assert len(answers) == len(cases)
    return answers


def expected(shape, n, road):
    """The answer a case gives when it is not refused."""
    if shape == "explain":
        # Projection, aggregation, the hops, the key scan and its filter.
        return {"depth": n + 3}
    if road == "profile":
        rows = {"profiled_rows": 0 if shape == "set" else 1}
    elif shape == "unwind" or shape == "hops":
        rows = [{"c": 1}]
    elif shape == "with":
        rows = [{"v": n}]
    else:
        rows = []
    if shape == "set":
        return {"rows": rows, "kept": [{"c": 1, "k": n}]}
    return {"rows": rows}


def check(answers, must_answer):
    for shape, n, road, out in answers:
        if "error" not in out:
            assert out == expected(shape, n, road), (shape, n, road)
            continue
        assert (shape, n) not in must_answer and (shape, n, road) not in must_answer, \
            (shape, n, road, out["error"])
        assert LIMIT_WORDS in out["error"] and "ZELK_VALIDATION" in out["error"], out["error"]
        if shape == "set":
            assert out["kept"] == [{"c": 0}], (n, road)  # the refused statement changed nothing


def cases_for(sizes):
    out = []
    for shape, ns in sizes.items():
        for n in ns:
            if shape == "explain":
                out += [[shape, n, "explain"], [shape, n, "profile"]]
            else:
                out += [[shape, n, road] for road in ROADS]
    return out


# On 8 MiB (a usual main thread), the lengths within the limit answer; ten
# thousand clauses (and the operators around them) are past it, and are
# refused by name, but for explain, which runs nothing.
def test_long_chains_on_an_eight_mebibyte_stack():
    sizes = {"unwind": [4000, 10000], "with": [4000, 10000], "set": [3000, 10000],
             "hops": [1500, 3000], "explain": [3000, 10000]}
    must_answer = {("unwind", 4000), ("with", 4000), ("set", 3000), ("hops", 1500), ("hops", 3000),
                   ("explain", 3000), ("explain", 10000, "explain")}
    check(run_child(cases_for(sizes), 8 * 1024 * 1024), must_answer)


@pytest.mark.parametrize("stack", [256 * 1024, 1024 * 1024])
def test_long_chains_on_small_stacks(stack):
    sizes = {"unwind": [20, 300, 4000], "with": [20, 300, 4000], "set": [20, 300, 3000],
             "hops": [20, 300, 1500], "explain": [20, 3000]}
    # Every length within the limit answers, as on a large stack.
    must_answer = {(shape, n) for shape, ns in sizes.items() for n in ns}
    check(run_child(cases_for(sizes), stack), must_answer)


def test_a_refused_chain_leaves_the_handle_answering(db):
    """The refusal is an ordinary error: the same handle runs the next
    statement on the same thread, and a shorter chain."""
    import threading

    out = {}

    def run():
        try:
            db.execute(statement("unwind", 20000))
        except ZelkQueryError as error:
            out["error"] = str(error)
        out["after"] = db.execute(statement("unwind", 10))["rows"]
        out["created"] = db.execute("CREATE (n:After) RETURN count(n) AS c")["rows"]

    old = threading.stack_size(256 * 1024)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(old)
    assert LIMIT_WORDS in out["error"] and "20002 chained operators" in out["error"]
    assert out["after"] == [{"c": 1}]
    assert out["created"] == [{"c": 1}]


# The shapes of bench/python/long_statements.py at its largest sizes (4n):
# the same answer on execute, stream and a transaction.
LARGEST = [
    ("columns", "RETURN " + ", ".join(f"{i} AS c{i}" for i in range(40000)),
     lambda r: r["rows"] == [{f"c{i}": i for i in range(40000)}]),
    ("columns_ordered",
     "UNWIND [2, 1] AS x RETURN " + ", ".join(f"x + {i} AS c{i}" for i in range(20000)) + " ORDER BY c0",
     lambda r: [row["c19999"] for row in r["rows"]] == [20000, 20001]),
    ("with_columns", "WITH " + ", ".join(f"{i} AS c{i}" for i in range(40000)) + " RETURN c39999 AS c",
     lambda r: r["rows"] == [{"c": 39999}]),
    ("map", "RETURN {" + ", ".join(f"k{i}: {i}" for i in range(160000)) + "} AS m",
     lambda r: r["rows"][0]["m"] == {f"k{i}": i for i in range(160000)}),
    ("list", "RETURN [" + ", ".join(str(i) for i in range(800000)) + "] AS l",
     lambda r: r["rows"][0]["l"] == list(range(800000))),
    ("string_list", "RETURN size([" + ", ".join(f"'s{i}'" for i in range(400000)) + "]) AS c",
     lambda r: r["rows"] == [{"c": 400000}]),
    ("in_list", "UNWIND [399999, -1] AS x RETURN x IN [" + ", ".join(str(i) for i in range(400000)) + "] AS c",
     lambda r: r["rows"] == [{"c": True}, {"c": False}]),
    ("arguments", "RETURN coalesce(" + ", ".join(["null"] * 79999) + ", 7) AS c",
     lambda r: r["rows"] == [{"c": 7}]),
    ("case", "RETURN CASE " + " ".join(f"WHEN {i} = 39999 THEN {i}" for i in range(40000)) + " END AS c",
     lambda r: r["rows"] == [{"c": 39999}]),
    ("union_all", " UNION ALL ".join(f"RETURN {i % 7} AS c" for i in range(4000)),
     lambda r: [row["c"] for row in r["rows"]] == [i % 7 for i in range(4000)]),
    ("union", " UNION ".join(f"RETURN {i % 7} AS c" for i in range(4000)),
     lambda r: [row["c"] for row in r["rows"]] == list(range(7))),
    ("with_chain", statement("with", 4000), lambda r: r["rows"] == [{"v": 4000}]),
    ("unwind_chain", statement("unwind", 4000), lambda r: r["rows"] == [{"c": 1}]),
    ("order_items", "UNWIND [1, 2] AS x RETURN x ORDER BY " + ", ".join(f"x + {i}" for i in range(20000)),
     lambda r: r["rows"] == [{"x": 1}, {"x": 2}]),
    ("aggregates_ordered", "UNWIND [1, 2] AS x RETURN " + ", ".join(f"sum(x + {i}) AS s{i}" for i in range(20000))
     + " ORDER BY " + ", ".join(f"sum(x + {i})" for i in range(20000)),
     lambda r: len(r["rows"]) == 1 and r["rows"][0]["s19999"] == 40001),
    ("distinct_ordered", "UNWIND [2, 1, 2] AS x RETURN DISTINCT " + ", ".join(f"x + {i} AS k{i}" for i in range(20000))
     + " ORDER BY " + ", ".join(f"x + {i}" for i in range(20000)),
     lambda r: [row["k19999"] for row in r["rows"]] == [20000, 20001]),
    # Each road makes a node of its own.
    ("set_items", "CREATE (a:A) SET " + ", ".join(f"a.p{i} = {i}" for i in range(20000))
     + " RETURN size(keys(a)) AS k, a.p19999 AS p",
     lambda r: r["rows"] == [{"k": 20000, "p": 19999}]),
    ("set_chain", "CREATE (a:A) " + " ".join(f"SET a.p{i} = {i}" for i in range(4000))
     + " RETURN size(keys(a)) AS k, a.p3999 AS p",
     lambda r: r["rows"] == [{"k": 4000, "p": 3999}]),
]


@pytest.mark.parametrize("name,query,holds", LARGEST, ids=[c[0] for c in LARGEST])
def test_long_shapes_answer_alike_on_every_road(db, name, query, holds):
    assert holds(roads(db, query)), name


# Sort keys see the columns (declared once for all keys) under the names
# the keys declare themselves, each key's own names ending with it.
ORDER_KEYS = [
    ("UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY [y IN [10] | y][0] + y DESC", [3, 2, 1]),
    ("UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY [z IN [y] | -z][0], [z IN [1] | z][0]", [3, 2, 1]),
    ("UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY y + [y IN [100] | y][0] DESC, y", [3, 2, 1]),
    ("UNWIND [3, 1, 2] AS x WITH x, -x AS x2 RETURN x AS y, sum(x2) AS s ORDER BY sum(x2), y", [3, 2, 1]),
    ("UNWIND [3, 1, 2] AS x RETURN x AS y, count(*) AS c ORDER BY max(x) DESC", [3, 2, 1]),
    ("UNWIND [3, 1, 1] AS x RETURN DISTINCT x + 0 AS y ORDER BY x + 0 DESC", [3, 1]),
]


@pytest.mark.parametrize("query,ys", ORDER_KEYS, ids=range(len(ORDER_KEYS)))
def test_sort_keys_read_columns_and_their_own_names(db, query, ys):
    assert [row["y"] for row in roads(db, query)["rows"]] == ys


def test_a_name_one_sort_key_declares_is_unknown_to_the_next(db):
    with pytest.raises(ZelkQueryError, match="unknown variable `z`"):
        db.execute("UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY [z IN [y] | -z][0], z")


def test_a_long_hop_pattern_answers_alike_on_every_road(db):
    n = 1000
    for text, params in chain_setup(n):
        db.execute(text, params)
    hops = "MATCH (a:C {i: 0})" + "-[:R]->()" * n
    assert roads(db, hops + " RETURN count(*) AS c")["rows"] == [{"c": 1}]
    # The LIMIT road, and the last node through a named end.
    assert roads(db, hops[:-2] + "(z) RETURN z.i AS i LIMIT 1")["rows"] == [{"i": n}]
    # One hop too many finds nothing; undirected steps may not walk back
    # over a relationship, so the chain is walked once each way.
    assert roads(db, hops + "-[:R]->() RETURN count(*) AS c")["rows"] == [{"c": 0}]
    undirected = "MATCH (a:C {i: 500})" + "-[:R]-()" * 500 + " RETURN count(*) AS c"
    assert roads(db, undirected)["rows"] == [{"c": 2}]
    plan = db.explain(hops + " RETURN count(*) AS c")["tree"]
    depth, uniques = 0, []
    while plan["children"]:
        depth += 1
        if "unique" in plan["details"]:
            uniques.append(plan["details"]["unique"])
        plan = plan["children"][0]
    assert depth == n + 2
    assert uniques[0] == f"unlike {n - 1} earlier relationship(s)"
    assert uniques[-1] == "unlike 1 earlier relationship(s)"


# Relationship uniqueness, now tested by the expansions, on every road: a
# triangle a->b->c->a with one extra edge a->c (the counts are those of an
# enumeration of the walks that repeat no relationship).
UNIQUE_CASES = [
    ("MATCH (x)-[r]-(y)-[s]-(x) RETURN count(*) AS c", 4),
    ("MATCH (x)-[r1]-(y)-[r2]-(z)-[r3]-(w) RETURN count(*) AS c", 20),
    ("MATCH (x)-[r1]-(y)-[r2]-(z)-[r3]-(w)-[r4]-(v) RETURN count(*) AS c", 12),
    # A filter inside the chain drops rows between its expansions.
    ("MATCH (x)-[r1]-(y:B)-[r2]-(z)-[r3]-(w) RETURN count(*) AS c", 4),
    ("MATCH (x)-[*]-(y) RETURN count(*) AS c", 54),
    ("MATCH (x)-[*]-(y)-[r]-(z) RETURN count(*) AS c", 46),
    ("MATCH (x)-[p*2]-(y)-[q*2]-(z) RETURN count(*) AS c", 12),
    ("MATCH (x)-[r]->(y), (z)-[s]->(w) RETURN count(*) AS c", 12),
    ("MATCH (x:A)-[r]->(y) MATCH (y)<-[s]-(x) RETURN count(*) AS c", 2),
    ("MATCH (x:A)-[r]->(y), p = shortestPath((x)-[*]-(y)) RETURN length(p) AS l ORDER BY l", None),
    ("MATCH (x)-[r]-(y)-[s]-(z) WHERE edge.id(s) = 0 RETURN count(*) AS c", 3),
]


@pytest.mark.parametrize("query,count", UNIQUE_CASES)
def test_relationship_uniqueness_on_every_road(db, query, count):
    db.execute("CREATE (a:A)-[:T]->(b:B)-[:T]->(c:C)-[:T]->(a), (a)-[:T]->(c)")
    result = roads(db, query)
    if count is not None:
        assert result["rows"] == [{"c": count}]
    else:
        # The shortest path from x to y avoiding r: two steps round the
        # other way (a->b via c, a->c via b) or the parallel edge a->c.
        assert [row["l"] for row in result["rows"]] == [1, 2]
