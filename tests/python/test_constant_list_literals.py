"""List literals whose elements are all written constants are held as one
value, without a node per element: every reader (evaluation, indexes,
comparison, slicing, UNWIND, plans) sees the same list as before, on every
road, and lists with a parameter or a variable among their elements still
read it per run."""
import pytest

from conftest import on_small_stack, road_errors, roads

# (query, params, rows)
FORMS = [
    ("RETURN [] AS l", None, [{"l": []}]),
    ("RETURN [1, 2, 3] AS l", None, [{"l": [1, 2, 3]}]),
    ("RETURN [-9223372036854775808, 9223372036854775807, -0] AS l", None,
     [{"l": [-9223372036854775808, 9223372036854775807, 0]}]),
    ("RETURN [1.5, -2.0, 1e300, 0.0] AS l", None, [{"l": [1.5, -2.0, 1e300, 0.0]}]),
    ("RETURN [-1.5, - 0.25, -(2.5), -(1), 3] AS l", None, [{"l": [-1.5, -0.25, -2.5, -1, 3]}]),
    ("RETURN ['a', \"b\", '', 'caf\\u00e9\\n'] AS l", None, [{"l": ["a", "b", "", "caf\u00e9\n"]}]),
    ("RETURN [null, null] AS l", None, [{"l": [None, None]}]),
    ("RETURN [true, FALSE, null] AS l", None, [{"l": [True, False, None]}]),
    ("RETURN [1, 'a', true, null, 2.5] AS l", None, [{"l": [1, "a", True, None, 2.5]}]),
    ("RETURN [[1, 2], [], ['x', [null]]] AS l", None, [{"l": [[1, 2], [], ["x", [None]]]}]),
    ("RETURN [1, {a: 2}, [3]] AS l", None, [{"l": [1, {"a": 2}, [3]]}]),
    # A parameter or a variable among constants: read on each run.
    ("RETURN [1, $p, 3] AS l", {"p": 2}, [{"l": [1, 2, 3]}]),
    ("RETURN [1, $p, 3] AS l", {"p": "two"}, [{"l": [1, "two", 3]}]),
    ("UNWIND [1, 2] AS x RETURN [x, 10, 20] AS l", None, [{"l": [1, 10, 20]}, {"l": [2, 10, 20]}]),
    ("UNWIND [3, 1, 2] AS x RETURN x ORDER BY x", None, [{"x": 1}, {"x": 2}, {"x": 3}]),
    ("UNWIND [] AS x RETURN x", None, []),
    ("UNWIND [1, null, 'a'] AS x RETURN x", None, [{"x": 1}, {"x": None}, {"x": "a"}]),
    ("RETURN size([1, 2, 3]) AS s, size([]) AS e", None, [{"s": 3, "e": 0}]),
    ("RETURN [1, 2, 3][0] AS a, [1, 2, 3][-1] AS b, [1, 2, 3][5] AS c", None, [{"a": 1, "b": 3, "c": None}]),
    ("RETURN [1, 2, 3][1..] AS a, [1, 2, 3][..-1] AS b, [1, 2, 3][2..1] AS c", None,
     [{"a": [2, 3], "b": [1, 2], "c": []}]),
    ("RETURN [1, 2] = [1, 2] AS a, [1, 2] = [1, 2.0] AS b, [1, null] = [1, null] AS c, [1] <> [1, 2] AS d",
     None, [{"a": True, "b": True, "c": True, "d": True}]),
    ("RETURN [1, 2] < [1, 3] AS a, ['b'] > ['a', 'z'] AS b", None, [{"a": True, "b": True}]),
    ("RETURN 2 IN [1, 2, 3] AS a, 4 IN [1, 2, 3] AS b, 4 IN [1, null] AS c, null IN [1] AS d, 2 IN [] AS e",
     None, [{"a": True, "b": False, "c": None, "d": None, "e": False}]),
    ("RETURN [1, 2] IN [[1, 2], [3]] AS a, 1.0 IN [1] AS b", None, [{"a": True, "b": True}]),
    ("RETURN [1, 2] + [3] AS a, [1] + 2 AS b, 'x' + ['y'] AS c", None,
     [{"a": [1, 2, 3], "b": [1, 2], "c": ["x", "y"]}]),
    ("RETURN reverse([1, 2, 3]) AS r, [x IN [1, 2, 3] WHERE x > 1 | x * 10] AS c", None,
     [{"r": [3, 2, 1], "c": [20, 30]}]),
    ("RETURN reduce(s = 0, x IN [1, 2, 3] | s + x) AS s, any(x IN [1, 2] WHERE x = 2) AS a", None,
     [{"s": 6, "a": True}]),
    ("WITH [1, 2, 3] AS l, [1, 2, 3] AS m RETURN l = m AS same, l AS l", None,
     [{"same": True, "l": [1, 2, 3]}]),
    ("RETURN [1, 2, 3] AS l, [1, 2, 3] AS m", None, [{"l": [1, 2, 3], "m": [1, 2, 3]}]),
    ("UNWIND [1, 2] AS x RETURN DISTINCT [1, 2] AS l", None, [{"l": [1, 2]}]),
    ("UNWIND [1, 2, 1] AS x RETURN [7, 8] AS k, count(*) AS c", None, [{"k": [7, 8], "c": 3}]),
    ("RETURN coalesce(null, [1, 2]) AS l, CASE WHEN true THEN ['a'] END AS c", None,
     [{"l": [1, 2], "c": ["a"]}]),
    # Lists of constants read one leaf per item, with what may stand
    # between the items, and lists that start as such and are not.
    ("RETURN [ 1 ,2\t,\n3\r\n] AS l", None, [{"l": [1, 2, 3]}]),
    ("RETURN [/* a */ 1 /* b */, // c\n 2 // d\n] AS l", None, [{"l": [1, 2]}]),
    ("RETURN [0x1F, 0xff, 017, 0, 00, 9223372036854775807] AS l", None,
     [{"l": [31, 255, 15, 0, 0, 9223372036854775807]}]),
    ("RETURN [1.5e3, 2E-2, .5, 1.0, 0.0e0, 1e400, 1e-400] AS l", None,
     [{"l": [1500.0, 0.02, 0.5, 1.0, 0.0, float("inf"), 0.0]}]),
    ("RETURN ['it\\'s', \"q\\\"\", '\\\\', '\\t\\u00e9\\U0001F600', \"\"] AS l", None,
     [{"l": ["it's", 'q"', "\\", "\t\u00e9\U0001F600", ""]}]),
    ("RETURN [True, FALSE, NULL, nUlL] AS l", None, [{"l": [True, False, None, None]}]),
    ("RETURN [1, -2, 3] AS a, [-0x10, - 1.5] AS b", None, [{"a": [1, -2, 3], "b": [-16, -1.5]}]),
    ("RETURN [1, 2 + 3, 4] AS a, [1, 2][1] AS b, ['ab', 'c'][0] AS c", None,
     [{"a": [1, 5, 4], "b": 2, "c": "ab"}]),
    ("RETURN [1, 2 IN [2], 'a' STARTS WITH 'a', null IS NULL] AS l", None, [{"l": [1, True, True, True]}]),
    ("WITH 5 AS truex, 6 AS nullish RETURN [1, truex, nullish] AS l", None, [{"l": [1, 5, 6]}]),
    ("RETURN [{a: [1, 'b']}.a, [[0x1, 2.5], ['c']]] AS l", None, [{"l": [[1, "b"], [[1, 2.5], ["c"]]]}]),
    # The shared list under sorting, top-k, UNION and WITH.
    ("UNWIND [3, 1, 2, 5, 4] AS x RETURN x ORDER BY x DESC LIMIT 2", None, [{"x": 5}, {"x": 4}]),
    ("UNWIND [3, 1, 2] AS x RETURN x AS y UNION UNWIND [2, 9] AS x RETURN x AS y", None,
     [{"y": 3}, {"y": 1}, {"y": 2}, {"y": 9}]),
    ("UNWIND [1, 2] AS x RETURN [1, 2] AS l UNION ALL RETURN [1, 2] AS l", None,
     [{"l": [1, 2]}, {"l": [1, 2]}, {"l": [1, 2]}]),
    ("UNWIND [3, 1, 2] AS x WITH x, [x, 1] + [7, 8] AS l ORDER BY x DESC LIMIT 1 RETURN x, l", None,
     [{"x": 3, "l": [3, 1, 7, 8]}]),
]


@pytest.mark.parametrize("query,params,rows", FORMS, ids=range(len(FORMS)))
def test_list_literal_forms_answer_alike_on_every_road(db, query, params, rows):
    assert roads(db, query, params)["rows"] == rows


# Each list is one value: a statement run twice, or run with other
# parameters, never sees the list of an earlier run changed.
def test_a_constant_list_is_not_changed_by_what_its_readers_do(db):
    db.execute("CREATE (:T {l: [1, 2]})")
    query = "MATCH (t:T) SET t.l = t.l + [3, 4] RETURN t.l AS l"
    assert db.execute(query)["rows"] == [{"l": [1, 2, 3, 4]}]
    assert db.execute(query)["rows"] == [{"l": [1, 2, 3, 4, 3, 4]}]
    assert roads(db, "RETURN [3, 4] AS l")["rows"] == [{"l": [3, 4]}]


# An error in the text is refused on every road and by the plans; an error
# of evaluation on every road that runs the statement.
@pytest.mark.parametrize("query,plans", [
    ("RETURN [1, 99999999999999999999] AS l", True),
    ("RETURN [1, 2][0] + {a: 1} AS l", False),
])
def test_bad_list_literal_statements_keep_their_errors(db, query, plans):
    errors = road_errors(db, query, plans=plans)
    assert len(set(errors)) == 1, errors


# The same element error where the list could not have become one value
# (a variable of the same length takes the place of the first element):
# the message and its position do not change with the other elements.
def test_an_element_error_is_reported_as_before_folding(db):
    folded = road_errors(db, "RETURN [1, 99999999999999999999] AS l")
    mixed = road_errors(db, "RETURN [x, 99999999999999999999] AS l")
    assert folded == mixed


def _operators(tree):
    out, level = [], [tree]
    while level:
        out += [node["operator"] for node in level]
        level = [c for node in level for c in node["children"]]
    return out


@pytest.mark.parametrize("query,keys", [
    ("MATCH (p:P) WHERE p.k IN [1, 3, 5, 99] RETURN p.k AS k ORDER BY k", [1, 3, 5]),
    ("MATCH (p:P) WHERE p.k IN ['1', 3.0, null] RETURN p.k AS k ORDER BY k", [3]),
    ("MATCH (p:P) WHERE p.k IN [] RETURN p.k AS k", []),
    ("MATCH (p:P) WHERE p.k IN [2, $q] RETURN p.k AS k ORDER BY k", [2, 4]),
])
def test_an_in_list_seeks_the_index_and_answers_as_without_it(db, query, keys):
    db.execute("UNWIND range(0, 9) AS i CREATE (:P {k: i})")
    params = {"q": 4}
    without = roads(db, query, params)["rows"]
    db.execute("CREATE INDEX FOR (p:P) ON (p.k)")
    assert "NodeByPropertyScan" in _operators(db.explain(query, params)["tree"])
    assert roads(db, query, params)["rows"] == without == [{"k": k} for k in keys]


def test_list_literal_in_a_transaction_with_a_limit(db):
    rows = db.transaction([
        {"query": "UNWIND [5, 4, 3, 2, 1] AS x CREATE (:L {x: x})"},
        {"query": "MATCH (l:L) WHERE l.x IN [1, 2, 3, 4] RETURN l.x AS x ORDER BY x LIMIT 2"},
    ])
    assert rows[1]["rows"] == [{"x": 1}, {"x": 2}]


# The plan shows a list of constants as the list of literals it was written
# as, the same text as a list that is not held as one value.
def test_explain_renders_a_constant_list_as_written(db):
    def unwound(query):
        tree = db.explain(query)["tree"]
        while tree["operator"] != "Unwind":
            tree = tree["children"][0]
        return tree["details"]["expr"]

    text = 'List([Literal(Integer(1)), Literal(String("a")), Literal(Null), Literal(Float(2.5))])'
    assert unwound("UNWIND [1, 'a', null, 2.5] AS x RETURN x") == text
    assert unwound("UNWIND [1, 'a', $p, 2.5] AS x RETURN x") == text.replace("Literal(Null)", 'Parameter("p")')


# A bad item of a list of constants, at its start, middle or end: the
# statement is refused alike on every road, with the message and position
# the item gives where it cannot be read as a constant (a variable of the
# same length in place of another item). Syntax errors are pinned to their
# texts.
@pytest.mark.parametrize("good,bad", [
    ("RETURN [99999999999999999999, 1, 2] AS l", "RETURN [99999999999999999999, x, 2] AS l"),
    ("RETURN [1, 99999999999999999999, 2] AS l", "RETURN [x, 99999999999999999999, 2] AS l"),
    ("RETURN [1, 2, 0x8000000000000000] AS l", "RETURN [x, 2, 0x8000000000000000] AS l"),
    ("RETURN [1, 2, 01000000000000000000000] AS l", "RETURN [x, 2, 01000000000000000000000] AS l"),
    ("RETURN ['\\q', 1] AS l", "RETURN ['\\q', x] AS l"),
    ("RETURN [1, 'a\\u12', 2] AS l", "RETURN [x, 'a\\u12', 2] AS l"),
    ("RETURN [1, 2, '\\uD800'] AS l", "RETURN [x, 2, '\\uD800'] AS l"),
])
def test_a_bad_constant_item_is_refused_as_any_bad_item(db, good, bad):
    errors = road_errors(db, good, plans=True)
    assert len(set(errors)) == 1, errors
    assert errors == road_errors(db, bad, plans=True)


@pytest.mark.parametrize("query,where,expected", [
    ('RETURN [1, 2,, 3] AS l', '1:14', 'not_expression'),
    ('RETURN [1 2] AS l', '1:11', 'comparison_tail, postfix_op, add, sub, mul, div, modulo, pow, AND, OR, or XOR'),
    ('RETURN [1, 2 AS l', '1:14', 'comparison_tail, postfix_op, add, sub, mul, div, modulo, pow, AND, OR, or XOR'),
    ('RETURN [, 1] AS l', '1:9', 'node_pattern, not_expression, or symbolic_name'),
    ("RETURN [1, 'a] AS l", '1:12', 'not_expression'),
    ('RETURN [1, 2,] AS l', '1:14', 'not_expression'),
    ('RETURN [0x, 1] AS l', '1:10', 'comparison_tail, postfix_op, add, sub, mul, div, modulo, pow, AND, OR, or XOR'),
])
def test_a_list_of_constants_with_a_syntax_error_is_refused(db, query, where, expected):
    errors = road_errors(db, query, plans=True)
    assert len(set(errors)) == 1, errors
    assert f"  --> {where}\n" in errors[0]
    assert errors[0].endswith(f"= expected {expected}")


# One list made once serves every row and every run: what a row makes of
# it (a longer list, a stored property later changed) is that row's own,
# and the list every later row and run reads is the one written.
def test_every_row_reads_the_one_list_as_written(db):
    query = "UNWIND range(1, 3) AS i CREATE (r:R {i: i, l: [1, 'a', null]}) RETURN [1, 'a', null] + i AS l"
    assert db.execute(query)["rows"] == [{"l": [1, "a", None, i]} for i in (1, 2, 3)]
    db.execute("MATCH (r:R {i: 1}) SET r.l = r.l + ['x']")
    rows = roads(db, "MATCH (r:R) RETURN r.i AS i, r.l AS l, r.l = [1, 'a', null] AS same ORDER BY i")["rows"]
    assert rows == [{"i": 1, "l": [1, "a", None, "x"], "same": False},
                    {"i": 2, "l": [1, "a", None], "same": True},
                    {"i": 3, "l": [1, "a", None], "same": True}]
    rows = roads(db, "UNWIND range(1, 2000) AS i WITH i WHERE i IN [7, 1999, 5000] RETURN i")["rows"]
    assert rows == [{"i": 7}, {"i": 1999}]


# Threads that run one statement text at once (one cached plan, whose list
# the first of them makes) all get the whole list.
def test_threads_running_one_constant_list_all_read_it_whole(db):
    import threading

    items = list(range(20000)) + ["s%d" % i for i in range(20000)]
    query = "UNWIND range(1, 50) AS i RETURN i, size([" + ", ".join(repr(v) for v in items) + \
        "]) AS n, 19999 IN [" + ", ".join(map(str, range(20000))) + "] AS hit"
    expected = [{"i": i, "n": 40000, "hit": True} for i in range(1, 51)]
    results, start = [], threading.Barrier(8)

    def run():
        start.wait()
        results.append(db.execute(query)["rows"])
        results.append(list(db.stream(query)))

    threads = [threading.Thread(target=run) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 16


# A long list of constants is read, made and released on a 256 KiB thread
# as on the main one, on every road.
def test_a_long_constant_list_on_a_small_stack(db):
    items = [f"'s{i}'" if i % 3 else str(i) for i in range(300000)]
    query = "RETURN size([" + ", ".join(items) + "]) AS n, [" + ", ".join(items) + "][-1] AS last"
    assert on_small_stack(lambda: roads(db, query)["rows"]) == [{"n": 300000, "last": "s299999"}]
