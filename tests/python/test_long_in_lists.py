"""`x IN list` answers alike whatever the list's length, on every road: a
long list that many rows test is answered through a hash of its elements,
with the scan's answers (Null for a Null on the left, and for a value absent
from a list holding a Null; Int equal to Float; lists and maps by value; NaN
equal to nothing). A property IN seek yields exactly the nodes IN keeps, so
no Filter repeats the test above it, and an index never changes an answer."""
import pytest

from conftest import on_small_stack, roads

NAN = float("nan")

# (left, list items, answer): the items are written into one list literal,
# the left value is tested against it by every row. `n` and `m` are two
# nodes and `e` the relationship from n to m; $nan is NaN.
CASES = [
    ("null", ["1", "2"], None),
    ("null", ["null"], None),
    ("5", ["1", "2"], False),
    ("5", ["1", "null"], None),
    ("1", ["1", "null"], True),
    ("1", ["null", "1"], True),
    ("$nan", ["$nan", "1"], False),
    ("$nan", ["$nan", "null"], None),
    ("1", ["$nan"], False),
    ("1", ["1.0"], True),
    ("1.0", ["1"], True),
    ("2.5", ["2", "3"], False),
    ("-0.0", ["0"], True),
    ("0", ["-0.0"], True),
    ("9007199254740993", ["9007199254740992.0"], True),
    ("9007199254740993", ["9007199254740992"], False),
    ("[1, [2]]", ["[1.0, [2.0]]"], True),
    ("[1]", ["[1, 2]"], False),
    ("[1]", ["[null]"], False),
    ("[null]", ["[null]"], True),
    ("[1]", ["[1]", "null"], True),
    ("[2]", ["[1]", "null"], None),
    ("[]", ["[]"], True),
    ("[$nan]", ["[$nan]"], False),
    ("{a: 1}", ["{a: 1.0}"], True),
    ("{a: 1}", ["{a: 1, b: 2}"], False),
    ("{a: 1, b: 2}", ["{a: 1}"], False),
    ("{a: null}", ["{a: null}"], True),
    ("{b: 1}", ["{a: 1}"], False),
    ("{a: [1, {b: 2}]}", ["{a: [1.0, {b: 2.0}]}"], True),
    ("'a'", ["'a'"], True),
    ("'A'", ["'a'"], False),
    ("''", ["'a'", "''"], True),
    ("string.repeat('a', 300)", ["string.repeat('a', 300)"], True),
    ("string.repeat('a', 149) + 'b' + string.repeat('a', 150)", ["string.repeat('a', 300)"], False),
    ("date('2020-01-01')", ["date('2020-01-01')"], True),
    ("date('2020-01-01')", ["date('2020-01-02')", "datetime('2020-01-01T00:00:00Z')"], False),
    ("datetime('2020-01-01T01:00:00+01:00')", ["datetime('2020-01-01T00:00:00Z')"], False),
    ("datetime('2020-01-01T01:00:00+01:00')", ["datetime('2020-01-01T01:00:00+01:00')"], True),
    ("localtime('12:00')", ["localtime('12:00:00.000')"], True),
    ("duration({days: 1})", ["duration({hours: 24})"], False),
    ("duration({days: 1})", ["duration({days: 1})"], True),
    ("true", ["1"], False),
    ("1", ["true"], False),
    ("false", ["0", "false"], True),
    ("n", ["m", "n"], True),
    ("n", ["m"], False),
    ("e", ["n", "m"], False),
    ("e", ["e"], True),
    ("point({x: 0.1, y: 0.2})", ["point({x: 0.10000000000000002, y: 0.2})"], True),
    ("point({x: 0.1, y: 0.2})", ["point({x: 0.1, y: 0.2, z: 0.0})"], False),
    ("point({x: 0.1, y: 0.2})", ["point({longitude: 0.1, latitude: 0.2})"], False),
    ("point({x: 5.0, y: 0.2})", ["point({x: $nan, y: 0.2})"], True),
    ("point({x: $nan, y: 0.2})", ["point({x: 7.0, y: 0.2})"], True),
    ("point({x: 1.0, y: 2.0})", ["point({x: 1.0, y: 3.0})", "null"], None),
    ("[point({x: 1.0, y: 2.0})]", ["[point({x: 1.0, y: 2.0})]"], True),
]

PAD = 64  # the longest list tested


def list_of(items, length):
    """The items after enough strings no left value equals to make `length`
    elements (the items alone when they are as many)."""
    pads = [f"'~pad{i}'" for i in range(max(0, length - len(items)))]
    return "[" + ", ".join(pads + items) + "]"


def query(left, items, length):
    return ("MATCH (n:N {k: 1}), (m:N {k: 2}), (n)-[e:E]->(m) "
            f"WITH n, m, e, {list_of(items, length)} AS l "
            f"UNWIND range(1, 40) AS r RETURN r, ({left}) IN l AS v")


@pytest.fixture
def graph(db):
    db.execute("CREATE (:N {k: 1})-[:E]->(:N {k: 2})")
    return db


@pytest.mark.parametrize("length", [0, 15, 16, PAD], ids=lambda n: f"length{n}")
@pytest.mark.parametrize("left,items,answer", CASES)
def test_membership_answers_alike_at_every_length_and_road(graph, left, items, answer, length):
    result = roads(graph, query(left, items, length), {"nan": NAN})
    assert [row["v"] for row in result["rows"]] == [answer] * 40


def test_an_empty_list_holds_nothing_not_even_null(db):
    assert roads(db, "UNWIND [null, 1] AS x RETURN x IN [] AS v")["rows"] == [{"v": False}] * 2


@pytest.mark.parametrize("length", [1, 15, 16, 1000])
def test_a_list_parameter_and_a_collected_list_answer_like_the_scan(db, length):
    ids = list(range(length)) + [None]
    queries = [
        "UNWIND range(-3, $n + 3) AS x WITH x WHERE x IN $ids RETURN count(*) AS c",
        "UNWIND range(-3, $n + 3) AS x RETURN sum(CASE WHEN x IN $ids IS NULL THEN 1 END) AS c",
        ("UNWIND $ids AS i WITH collect(i) AS ids UNWIND range(-3, $n + 3) AS x "
         "WITH x, ids WHERE x IN ids RETURN count(*) AS c"),
        ("UNWIND $ids AS i WITH collect(toFloat(i)) AS ids UNWIND range(-3, $n + 3) AS x "
         "WITH x, ids WHERE x IN ids RETURN count(*) AS c"),
    ]
    # A collected list leaves the Null out: every absent value is false.
    expected = [length, 7, length, length]
    for text, want in zip(queries, expected):
        assert roads(db, text, {"ids": ids, "n": length})["rows"] == [{"c": want}], text


def test_a_list_built_anew_for_each_row_answers_like_the_scan(db):
    rows = roads(db, "UNWIND range(1, 200) AS x RETURN count(*) AS c, "
                     "sum(CASE WHEN x IN [y IN range(x - 20, x) | y] THEN 1 ELSE 0 END) AS hits, "
                     "sum(CASE WHEN x + 1 IN [y IN range(x - 20, x) | y] THEN 1 ELSE 0 END) AS misses")
    assert rows["rows"] == [{"c": 200, "hits": 200, "misses": 0}]


def test_a_long_list_answers_alike_on_a_small_stack(graph):
    text = query("[1, [2]]", ["[1.0, [2.0]]", "null"], PAD)
    rows = on_small_stack(lambda: graph.execute(text, {"nan": NAN})["rows"])
    assert [row["v"] for row in rows] == [True] * 40


# Stored values of :T nodes by key k, and lists with the keys IN keeps.
STORED = [
    (1, "1"), (2, "1.0"), (3, "2.5"), (4, "'a'"), (5, "true"), (6, "[1, 2]"), (7, "[1.0, 2.0]"),
    (8, "{a: 1}"), (9, "{a: 1, b: 2}"), (10, "date('2020-01-01')"), (11, "point({x: 0.1, y: 0.2})"),
    (12, "$nan"), (13, "-0.0"), (14, "0"), (15, "9007199254740993"), (16, "9007199254740992.0"),
    (17, "'A'"), (18, "false"), (19, "['a', 'b']"), (20, "datetime('2020-01-01T00:00:00+01:00')"),
]
SEEKS = [
    ("[1]", [1, 2]),
    ("[1.0, null]", [1, 2]),
    ("[2.5, 'a']", [3, 4]),
    ("[true]", [5]),
    ("[[1, 2]]", [6, 7]),
    ("[[1.0, 2]]", [6, 7]),
    ("[{a: 1}]", [8]),
    ("[{a: 1.0, b: 2}]", [9]),
    ("[date('2020-01-01')]", [10]),
    ("[point({x: 0.10000000000000002, y: 0.2})]", [11]),
    ("[$nan]", []),
    ("[0]", [13, 14]),
    ("[0.0]", [13, 14]),
    ("[9007199254740992.0]", [15, 16]),
    ("[9007199254740993]", [15, 16]),
    ("[9007199254740992]", [16]),
    ("[['a', 'b']]", [19]),
    ("[datetime('2020-01-01T00:00:00+01:00')]", [20]),
    ("[datetime('2019-12-31T23:00:00Z')]", []),
    ("[false, 'A']", [17, 18]),
    ("7", []),
    ("null", []),
    ("[]", []),
    ("[null]", []),
    (list_of(["1", "'a'", "[1, 2]"], PAD), [1, 2, 4, 6, 7]),
]


@pytest.fixture(params=["index", "no index"])
def stored(request, db):
    if request.param == "index":
        db.execute("CREATE INDEX FOR (t:T) ON (t.v)")
    for k, v in STORED:
        db.execute(f"CREATE (:T {{k: $k, v: {v}}})", {"k": k, "nan": NAN})
    return db


@pytest.mark.parametrize("items,keys", SEEKS)
def test_an_in_seek_keeps_exactly_the_nodes_in_keeps(stored, items, keys):
    params = {"nan": NAN}
    seek = f"MATCH (t:T) WHERE t.v IN {items} RETURN t.k AS k ORDER BY k"
    # A WITH between the match and the test keeps the seek out.
    scan = f"MATCH (t:T) WITH t WHERE t.v IN {items} RETURN t.k AS k ORDER BY k"
    carried = f"WITH {items} AS l MATCH (t:T) WHERE t.v IN l RETURN t.k AS k ORDER BY k"
    for text in (seek, scan, carried):
        assert [row["k"] for row in roads(stored, text, params)["rows"]] == keys, text


def operators(plan):
    out, todo = [], [plan["tree"]]
    while todo:
        node = todo.pop()
        out.append(node["operator"])
        todo.extend(node.get("children", []))
    return out


@pytest.mark.parametrize("text,filters", [
    ("MATCH (t:T) WHERE t.v IN $l RETURN t.k AS k", 0),
    ("MATCH (t:T) WHERE t.v IN [1, 2] RETURN t.k AS k", 0),
    ("WITH $l AS l MATCH (t:T) WHERE t.v IN l RETURN t.k AS k", 0),
    ("MATCH (t:T) WHERE t.v IN $l AND t.k > 1 RETURN t.k AS k", 1),
    # A list drawn anew at each evaluation is tested again above the seek.
    ("MATCH (t:T) WHERE t.v IN [rand()] RETURN t.k AS k", 1),
    ("MATCH (t:T) WHERE t.v = $x RETURN t.k AS k", 1),
])
def test_the_plan_shown_keeps_a_filter_only_where_it_tests_something(db, text, filters):
    db.execute("CREATE INDEX FOR (t:T) ON (t.v)")
    db.execute("UNWIND range(1, 100) AS i CREATE (:T {k: i, v: i})")
    params = {"l": [1, 2, 3], "x": 1}
    shown = operators(db.explain(text, params))
    assert "NodeByPropertyScan" in shown
    assert shown.count("Filter") == filters
    profiled = db.profile(text, params)
    assert operators(profiled["plan"]).count("Filter") == filters


def test_an_in_seek_with_a_second_test_keeps_only_the_second(db):
    db.execute("CREATE INDEX FOR (t:T) ON (t.v)")
    db.execute("UNWIND range(1, 100) AS i CREATE (:T {k: i, v: i % 10})")
    rows = roads(db, "MATCH (t:T) WHERE t.v IN $l AND t.k > 50 RETURN count(*) AS c", {"l": [1, 2, 1.0]})
    assert rows["rows"] == [{"c": 10}]


@pytest.mark.parametrize("index", [True, False])
def test_an_in_seek_without_its_filter_still_fails_as_the_test_does(db, index):
    from conftest import road_errors

    if index:
        db.execute("CREATE INDEX FOR (t:T) ON (t.v)")
    db.execute("UNWIND range(1, 20) AS i CREATE (:T {k: i, v: i})")
    text = "MATCH (t:T) WHERE t.v IN [1, -$i] RETURN t.k AS k"
    params = {"i": -9223372036854775808}
    assert operators(db.explain(text, params)).count("Filter") == 0
    texts = road_errors(db, text, params, plans=False)
    assert len(set(texts)) == 1 and "overflow" in texts[0], texts
    # Every row carries every column.
    result = roads(db, "MATCH (t:T) WHERE t.v IN $l RETURN t.k AS k, t.v AS v ORDER BY k", {"l": [3, 4]})
    assert result["rows"] == [{"k": 3, "v": 3}, {"k": 4, "v": 4}]
