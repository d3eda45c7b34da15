"""A pattern written where an expression belongs: `(a)-->(b)` fails to
parse, `(a)--(b)` parses as `a - (-b)`. Either way the statement is refused
with advice naming the whole pattern as written, on every road, and changes
nothing; the same shapes over numbers, and the advised forms, answer."""
import pytest

from conftest import road_errors


def hint(pattern):
    return (f"; a pattern used as a condition must be written `EXISTS {{ {pattern} }}`, "
            f"and counted as `COUNT {{ {pattern} }}`")


@pytest.fixture
def graph(db):
    db.execute("CREATE (:A {x: 1})-[:T]->(:B {x: 1}), (:A {x: 2}), (:B {x: 2})")
    return db


PATTERNS = [
    # every arrow form
    "(a)-->(b)", "(a)<--(b)", "(a)--(b)", "(a)<-->(b)",
    "(a)-[]->(b)", "(a)<-[]-(b)", "(a)-[]-(b)",
    "(a)-[:T]->(b)", "(a)<-[:T]-(b)", "(a)-[:T]-(b)", "(a)-[r:T]->(b)", "(a)-[:T*1..2]->(b)",
    # labels and properties on either end
    "(a)--(b:B)", "(a)<--(b:B)", "(a:A)--(b)", "(a)--(:B)", "(a)<-[]-(:B)",
    "(a {x: 1})--(b)", "(a)--(b {x: 1})", "(a)-->(b {x: 1})",
    # open ends, as the reproducers write them
    "(a)-[]-()", "(a)<-[]-()", "(a)<--()", "(a)--()", "(a)-->()",
    # several hops
    "(a)--()--(b)", "(a)--(b)--()", "(a)<--()<--(b)", "(a)-->()-->(b)", "(a)-[]-()-[]-(b)",
    "(a)-[:T]->()<--(b)",
]

CONTEXTS = [
    "MATCH (a:A), (b:B) WHERE {p} RETURN a.x AS x",
    "MATCH (a:A), (b:B) WHERE NOT {p} RETURN a.x AS x",
    "MATCH (a:A), (b:B) WHERE a.x > 0 AND NOT {p} RETURN a.x AS x",
    "MATCH (a:A), (b:B) RETURN {p} AS x",
    "MATCH (a:A), (b:B) WITH a, b, {p} AS c RETURN c",
    "MATCH (a:A), (b:B) WITH a, b WHERE NOT {p} RETURN a.x AS x",
    "MATCH (a:A), (b:B) WHERE NOT {p} CREATE (a)-[:U]->(b)",
]


@pytest.mark.parametrize("context", CONTEXTS)
@pytest.mark.parametrize("pattern", PATTERNS)
def test_the_hint_names_the_whole_pattern(graph, pattern, context):
    query = context.format(p=pattern)
    texts = road_errors(graph, query, plans=True)
    assert len(set(texts)) == 1, texts
    assert texts[0].startswith(("ZELK_PARSE: ", "ZELK_SEMANTIC: ")), texts[0]
    assert texts[0].splitlines()[-1].endswith(hint(pattern)), texts[0]
    assert texts[0].count("EXISTS") == 1, texts[0]
    # The advised form is a statement that runs.
    graph.execute(context.format(p=f"EXISTS {{ {pattern} }}"))


# A pattern that parses as arithmetic: the refusal names the variable
# that holds a node (the first one the analysis meets) and the pattern.
@pytest.mark.parametrize("pattern, variable", [
    ("(a)--(b)", "b"), ("(a)<--(b)", "b"), ("(a)-[]-(b)", "a"), ("(a)--(b:B)", "a"),
    ("(a:A)--(b)", "b"), ("(a)--()--(b)", None), ("(a)-[]-()-[]-(b)", None),
    ("(a)--(b)--(b)", "b"), ("(a)-[]-(b)<--(a)", "a"),
])
def test_arithmetic_read_from_a_pattern_is_refused_whole(graph, pattern, variable):
    texts = road_errors(graph, f"MATCH (a:A), (b:B) WHERE NOT {pattern} RETURN a", plans=True)
    if variable is None:  # a syntax error
        assert texts[0].startswith("ZELK_PARSE: ")
        return
    assert texts == [f"ZELK_SEMANTIC: `{variable}` holds a node, which arithmetic and ordering "
                     f"comparisons don't take{hint(pattern)}"] * 5


def test_unconnected_pairs_through_the_advised_form(graph):
    rows = graph.execute("MATCH (a:A), (b:B) WHERE NOT EXISTS { (a)--(b) } RETURN a.x AS a, b.x AS b "
                         "ORDER BY a, b")["rows"]
    assert rows == [{"a": 1, "b": 2}, {"a": 2, "b": 1}, {"a": 2, "b": 2}]


# Arithmetic and ordering over a variable known to hold a node or a
# relationship can only give null: refused, without pattern advice when the
# text is no pattern.
@pytest.mark.parametrize("query, variable, kind", [
    ("MATCH (a:A) RETURN a + 1 AS v", "a", "node"),
    ("MATCH (a:A) RETURN 1 - a AS v", "a", "node"),
    ("MATCH (a:A) RETURN -a AS v", "a", "node"),
    ("MATCH (a:A) RETURN a * 2 AS v", "a", "node"),
    ("MATCH (a:A) RETURN a ^ 2 AS v", "a", "node"),
    ("MATCH (a:A), (b:B) WHERE a < b RETURN a", "a", "node"),
    ("MATCH (a:A), (b:B) WHERE b >= a RETURN a", "b", "node"),
    ("MATCH (a:A) WITH a AS m RETURN m % 2 AS v", "m", "node"),
    ("MATCH ()-[r:T]->() RETURN r / 2 AS v", "r", "relationship"),
    ("MATCH ()-[r:T]->() RETURN r + 'x' AS v", "r", "relationship"),
    ("OPTIONAL MATCH (n:Nope) RETURN n - 1 AS v", "n", "node"),
])
def test_arithmetic_over_entities_is_refused(graph, query, variable, kind):
    assert road_errors(graph, query, plans=True) == [
        f"ZELK_SEMANTIC: `{variable}` holds a {kind}, which arithmetic and ordering comparisons don't take"] * 5


# The same shapes over numbers, lists and properties keep answering, and
# parenthesized conditions parse.
@pytest.mark.parametrize("query, rows", [
    ("WITH 3 AS a, 1 AS b RETURN (a)--(b) AS v", [{"v": 4}]),
    ("WITH 3 AS a, 1 AS b RETURN (a)<--(b) AS v", [{"v": False}]),
    ("WITH 3 AS a, 1 AS b RETURN NOT (a)<--(b) AS v", [{"v": True}]),
    ("WITH 3 AS a, 1 AS b RETURN (a)-(b) AS v", [{"v": 2}]),
    ("WITH 3 AS a, 1 AS b RETURN (a)--(b)--(a) AS v", [{"v": 7}]),
    ("WITH 3 AS a, 1 AS b WITH (a)--(b) AS c RETURN c AS v", [{"v": 4}]),
    ("WITH 3 AS a, 1 AS b WHERE (a)--(b) > 3 RETURN a AS v", [{"v": 3}]),
    ("MATCH (a:A) RETURN (a.x)--(a.x) AS v ORDER BY v", [{"v": 2}, {"v": 4}]),
    ("MATCH (a:A) WHERE (a.x)<--(a.x) RETURN a.x AS v", []),
    ("MATCH (a:A) RETURN size(a + [1]) AS v ORDER BY v LIMIT 1", [{"v": 2}]),
    ("MATCH (a:A) RETURN size([1] + a) AS v LIMIT 1", [{"v": 2}]),
    ("MATCH (a:A) WHERE (a.x > 1) RETURN a.x AS v", [{"v": 2}]),
    ("MATCH (a:A) WHERE NOT (a.x = 1) RETURN a.x AS v", [{"v": 2}]),
    ("MATCH (a:A) WHERE (a:A) AND a.x = 1 RETURN a.x AS v", [{"v": 1}]),
    ("MATCH (a:A) WHERE NOT (a) IS NULL AND a.x = 2 RETURN a.x AS v", [{"v": 2}]),
    ("MATCH (a:A) RETURN [(a)-->(b) | b.x] AS v ORDER BY size(v)", [{"v": []}, {"v": [1]}]),
    ("MATCH (a:A) RETURN COUNT { (a)--() } AS v ORDER BY v", [{"v": 0}, {"v": 1}]),
    ("MATCH (a:A), (b:B) WHERE a = b RETURN a", []),
    # a variable-length relationship variable holds a list, which + appends to
    ("MATCH ()-[r:T*1..2]->() RETURN size(r + 1) AS v", [{"v": 2}]),
    ("MATCH ()-[r:T*1..2]->() WITH r AS s RETURN size(s + 'x') AS v", [{"v": 2}]),
])
def test_the_same_shapes_over_values_answer(graph, query, rows):
    assert graph.execute(query)["rows"] == rows


# A pattern comprehension names its path as EXISTS and COUNT do; a syntax
# error inside one gets no advice to write EXISTS, which would not parse.
@pytest.mark.parametrize("query, paths", [
    ("MATCH (n:A {x: 1}) RETURN [p = (n)-->() | length(p)] AS l", [1]),
    ("MATCH (n:A {x: 1}) RETURN [p = (n)--() | length(p)] AS l", [1]),
    ("MATCH (n:A {x: 1}) RETURN [p=(n)-[]-()|length(p)] AS l", [1]),
    ("MATCH (n:B {x: 1}) RETURN [path = (n)<-[:T]-(m) WHERE m.x = 1 | length(path)] AS l", [1]),
    ("MATCH (n:A {x: 1}) RETURN [`my path` = (n)-->() | length(`my path`)] AS l", [1]),
    ("MATCH (n:A {x: 1}) RETURN [p = (n)-->(m) Where m.x = 2 | p] AS l", []),
])
def test_a_named_path_in_a_pattern_comprehension(graph, query, paths):
    assert graph.execute(query)["rows"] == [{"l": paths}]


@pytest.mark.parametrize("query", [
    "MATCH (n) RETURN [p = (n)-->() p] AS l",
    "MATCH (n) RETURN [p = (n)-->() WHERE | p] AS l",
    "MATCH (n) RETURN [p = (n)--> | p] AS l",
])
def test_a_syntax_error_in_a_named_comprehension(graph, query):
    texts = road_errors(graph, query, plans=True)
    assert len(set(texts)) == 1
    assert texts[0].startswith("ZELK_PARSE: ")
    assert "EXISTS" not in texts[0] and "name its path" not in texts[0], texts[0]
