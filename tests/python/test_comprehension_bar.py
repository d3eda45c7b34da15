"""The bar of a comprehension after a label test in its WHERE. Where a
comprehension's (or reduce's) bar may follow, `| name` after a label is
another label only when the name ends the label test (another `|`, a `:`
group, AND, OR, XOR, or the list comprehension's closing bracket); any other
bar is the comprehension's, so `[x IN l WHERE x:A | x.k]` collects `x.k` of
the :A nodes. Where both readings stand (`[x IN l WHERE x:A | y]` with `y` a
variable), the statement is refused saying how to write each. Label
alternatives everywhere else read as before. Answers are computed here from
the seed, on execute, stream and a transaction."""

from __future__ import annotations

import pytest

from conftest import road_errors, roads

# (labels, k) of each node; relationships (from k, type, to k, k).
NODES = [(["A"], 1), (["B"], 2), (["A", "B"], 3), (["C"], 4), (["A", "C"], 5)]
RELS = [(1, "P", 2, 10), (1, "Q", 4, 20), (3, "P", 5, 30), (5, "R", 1, 40)]


@pytest.fixture(scope="module")
def graph():
    from zelk_python._native import Database

    db = Database()
    for labels, k in NODES:
        db.execute(f"CREATE (:{':'.join(labels)} {{k: {k}}})")
    for a, typ, b, k in RELS:
        db.execute(f"MATCH (a {{k: {a}}}), (b {{k: {b}}}) CREATE (a)-[:{typ} {{k: {k}}}]->(b)")
    yield db
    db.close()


def ks(test):
    """The k of every node passing `test(labels)`, in k order."""
    return [k for labels, k in NODES if test(set(labels))]


def has(*names):
    return lambda labels: any(n in labels for n in names)


# Every node in k order, as `l`.
LIST = "MATCH (n) WITH n ORDER BY n.k WITH collect(n) AS l "

# (query, the one value it returns)
ANSWERS = {
    "label then projection": (LIST + "RETURN [x IN l WHERE x:A | x.k] AS v", ks(has("A"))),
    "no blanks": (LIST + "RETURN [x IN l WHERE x:A|x.k] AS v", ks(has("A"))),
    "alternatives then projection": (
        LIST + "RETURN [x IN l WHERE x:A|B | x.k] AS v", ks(has("A", "B"))),
    "two groups then projection": (
        LIST + "RETURN [x IN l WHERE x:A|B:C | x.k] AS v",
        ks(lambda s: bool(s & {"A", "B"}) and "C" in s)),
    "two labels then projection": (
        LIST + "RETURN [x IN l WHERE x:A:B | x.k] AS v", ks(lambda s: {"A", "B"} <= s)),
    "projection of a call": (
        LIST + "RETURN [x IN l WHERE x:A | toString(x.k)] AS v", [str(k) for k in ks(has("A"))]),
    "projection of arithmetic": (LIST + "RETURN [x IN l WHERE x:A | x.k * 10] AS v",
                                 [k * 10 for k in ks(has("A"))]),
    "projection of a comparison": (LIST + "RETURN [x IN l WHERE x:A | x.k > 2] AS v",
                                   [k > 2 for k in ks(has("A"))]),
    "projection of an index": (LIST + "RETURN [x IN l WHERE x:A | [x.k][0]] AS v", ks(has("A"))),
    "projection of a map projection": (
        LIST + "RETURN [x IN l WHERE x:A | x {.k}] AS v", [{"k": k} for k in ks(has("A"))]),
    "projection of a literal": (LIST + "RETURN [x IN l WHERE x:A | 1] AS v", [1] * 3),
    "projection of a label test": (
        LIST + "RETURN [x IN l WHERE x:A | (x:B)] AS v", ["B" in lb for lb, _ in NODES if "A" in lb]),
    "alternatives after AND": (
        LIST + "RETURN [x IN l WHERE x:A|B AND x.k > 2 | x.k] AS v",
        [k for k in ks(has("A", "B")) if k > 2]),
    "label then OR": (
        LIST + "RETURN [x IN l WHERE x:B OR x:C | x.k] AS v", ks(has("B", "C"))),
    "alternatives then XOR": (
        LIST + "RETURN [x IN l WHERE x:A|B XOR x:C | x.k] AS v",
        ks(lambda s: bool(s & {"A", "B"}) != ("C" in s))),
    "NOT then projection": (LIST + "RETURN [x IN l WHERE NOT x:A | x.k] AS v",
                            ks(lambda s: "A" not in s)),
    "label test in parentheses": (
        LIST + "RETURN [x IN l WHERE (x:A|B) | x.k] AS v", ks(has("A", "B"))),
    "alternatives inside CASE": (
        LIST + "RETURN [x IN l WHERE CASE WHEN x:B|C THEN true ELSE false END | x.k] AS v",
        ks(has("B", "C"))),
    "alternatives without a projection": (
        LIST + "RETURN [y IN [x IN l WHERE x:A|C] | y.k] AS v", ks(has("A", "C"))),
    "alternatives naming no variable": (
        LIST + "RETURN size([x IN l WHERE x:B|Nothing]) AS v", len(ks(has("B")))),
    "projection holding alternatives": (
        LIST + "RETURN [x IN l | x:B|C] AS v", [bool({"B", "C"} & set(lb)) for lb, _ in NODES]),
    "nested comprehensions": (
        LIST + "RETURN [x IN l WHERE x:C | [y IN l WHERE y:B | x.k + y.k]] AS v",
        [[c + b for b in ks(has("B"))] for c in ks(has("C"))]),
    "nested in the filter": (
        LIST + "RETURN [x IN l WHERE size([y IN l WHERE y:A | y.k]) > 0 AND x:B | x.k] AS v",
        ks(has("B"))),
    "list predicate": (LIST + "RETURN [x IN l WHERE any(y IN [x] WHERE y:B|C) | x.k] AS v",
                       ks(has("B", "C"))),
    "reduce over a filtered list": (
        LIST + "RETURN reduce(s = 0, x IN [y IN l WHERE y:A | y.k] | s + x) AS v",
        sum(ks(has("A")))),
    "pattern comprehension, relationship type": (
        "MATCH (n {k: 1}) RETURN [(n)-[r]->() WHERE r:P | r.k] AS v", [10]),
    "pattern comprehension, type alternatives": (
        "MATCH (n {k: 1}) RETURN [(n)-[r]->() WHERE r:P|Q | r.k] AS v", [10, 20]),
    "pattern comprehension, node label": (
        "MATCH (n {k: 1}) RETURN [(n)-->(m) WHERE m:C | m.k] AS v", [4]),
    "pattern comprehension, bare projection": (
        "MATCH (n {k: 3}) RETURN [(n)-->(m) WHERE m:A | m.k] AS v", [5]),
    "pattern comprehension, variable projection": (
        "MATCH (n {k: 3}) RETURN size([(n)-->(m) WHERE m:C | m]) AS v", 1),
    "pattern comprehension, alternatives": (
        "MATCH (n {k: 1}) RETURN [(n)-->(m) WHERE m:B|C | m.k] AS v", [2, 4]),
    "pattern comprehension, alternatives and AND": (
        "MATCH (n {k: 1}) RETURN [(n)-->(m) WHERE m:B|C AND m.k > 2 | m.k] AS v", [4]),
}


@pytest.mark.parametrize("case", ANSWERS.values(), ids=ANSWERS.keys())
def test_the_bar_after_a_label_reads_as_written(graph, case):
    query, expected = case
    rows = roads(graph, query)["rows"]
    value = rows[0]["v"]
    if "(n)-" in query and isinstance(value, list):  # in the expansion's order
        value = sorted(value)
    assert value == expected, query


# Label alternatives outside comprehensions read as before.
ALTERNATIVES = {
    "WHERE": ("MATCH (n) WHERE n:A|B RETURN n.k AS k ORDER BY k", ks(has("A", "B"))),
    "WHERE, two groups": ("MATCH (n) WHERE n:A|B:C RETURN n.k AS k ORDER BY k",
                          ks(lambda s: bool(s & {"A", "B"}) and "C" in s)),
    "pattern": ("MATCH (n:A|B) RETURN n.k AS k ORDER BY k", ks(has("A", "B"))),
    "projection": ("MATCH (n) RETURN n:B|C AS k ORDER BY n.k",
                   [bool({"B", "C"} & set(lb)) for lb, _ in NODES]),
    "relationship types in WHERE": (
        "MATCH ()-[r]->() WHERE r:P|R RETURN r.k AS k ORDER BY k", [10, 30, 40]),
    "relationship types in the pattern": (
        "MATCH ()-[r:Q|R]->() RETURN r.k AS k ORDER BY k", [20, 40]),
    "EXISTS": ("MATCH (n) WHERE EXISTS { (n)-->(m) WHERE m:B|C } RETURN n.k AS k ORDER BY k",
               [1, 3]),
}


@pytest.mark.parametrize("case", ALTERNATIVES.values(), ids=ALTERNATIVES.keys())
def test_label_alternatives_elsewhere_keep_answering(graph, case):
    query, expected = case
    assert [row["k"] for row in roads(graph, query)["rows"]] == expected, query


def ambiguous(name):
    return (f"ZELK_SEMANTIC: `| {name}` in a list comprehension's WHERE reads `{name}` as another "
            f"label, but `{name}` is also a variable here: to collect `{name}`, put the condition "
            f"in parentheses (`WHERE (…) | {name}`); to test the label, put the label test in "
            "parentheses")


# Both readings stand: refused, naming the name.
REFUSED = {
    "the comprehension's variable": (LIST + "RETURN [x IN l WHERE x:A | x] AS v", "x"),
    "an outer variable": (LIST + "WITH l, 1 AS y RETURN [x IN l WHERE x:A | y] AS v", "y"),
    "after alternatives": (LIST + "RETURN [x IN l WHERE x:A|B | x] AS v", "x"),
    "a label test of the variable": (LIST + "RETURN [x IN l WHERE x:A | x:B] AS v", "x"),
    "a conjunction": (LIST + "WITH l, true AS y RETURN [x IN l WHERE x:A | y AND x.k > 1] AS v",
                      "y"),
    "inside a pattern comprehension's projection": (
        "MATCH (n {k: 1}) RETURN [(n)-->(m) | [x IN [m] WHERE x:B | m]] AS v", "m"),
}


@pytest.mark.parametrize("case", REFUSED.values(), ids=REFUSED.keys())
def test_a_bar_that_reads_both_ways_is_refused(graph, case):
    query, name = case
    assert road_errors(graph, query) == [ambiguous(name)] * 3


@pytest.mark.parametrize("query", [
    LIST + "RETURN [y IN [x IN l WHERE (x:A) | x] | y.k] AS v",
    LIST + "RETURN [y IN [x IN l WHERE x:A | (x)] | y.k] AS v",
    LIST + "WITH l, 7 AS y RETURN [x IN l WHERE (x:A) | y] AS v",
], ids=["condition in parentheses", "projection in parentheses", "outer variable"])
def test_the_written_ways_out_answer(graph, query):
    value = roads(graph, query)["rows"][0]["v"]
    expected = [7] * len(ks(has("A"))) if "7 AS y" in query else ks(has("A"))
    assert value == expected, query


def test_nested_comprehensions_on_a_small_stack(graph):
    """Comprehensions nested in each other's WHERE, each with a label test
    before its bar, read on a thread of a small stack: an answer, or the
    nesting refusal, never a crash."""
    from zelk_python import ZelkQueryError

    from conftest import on_small_stack

    def nested(depth, source="l"):
        inner = "[1]"
        for i in range(depth):
            inner = f"[x{i} IN {source} WHERE x{i}:A AND size({inner}) > 0 | x{i}.k]"
        return LIST + f"RETURN size({inner}) AS v"

    assert on_small_stack(lambda: graph.execute(nested(3))["rows"]) == [{"v": 3}]
    # Deep, each level over one node: every level runs its inner list once
    # per element, so a longer source would make the work exponential.
    try:
        on_small_stack(lambda: graph.execute(nested(400, "l[0..1]")))
    except ZelkQueryError as error:
        assert "nest" in str(error), error
