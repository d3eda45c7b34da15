"""A value that shares its parts (a list or map doubled by reduce) can
unfold to far more than memory holds: 40 characters stand for 2^40 leaves.
Whatever copies such a value part by part (a result row handed to Python,
a DISTINCT or grouping key, a UNION row, a stored property, the builtins
that rebuild their argument) measures its unfolded size first, sharing-aware,
and one past the bounds of a built value (2^24 elements, 1 GiB) is refused
with a ZelkError before anything is built or committed, on every road.
Nothing that releases or unwinds allocates, so running out of memory on the
way is a refusal too: the process lives, the next statement answers, and a
refused statement has written nothing.

The statements run in child processes under an address-space limit a
little above what the process maps."""

import json

import pytest

import limited_child
from zelk_python._native import Database, ZelkQueryError

TOO_LARGE = ("ZELK_VALIDATION: value is too large to build: it unfolds to more than "
             "16777216 elements or 1073741824 bytes")


STORED_TOO_LARGE = TOO_LARGE.replace("value is", "property `v`: value is")


def doubled_list(n):
    return f"reduce(a = [1], i IN range(1, {n}) | [a, a])"


def doubled_map(n):
    return f"reduce(a = {{k: 1}}, i IN range(1, {n}) | {{l: a, r: a}})"


CHILD = limited_child.ROADS_CHILD


def run_child(statements, room_mib=1536, stack=0):
    return limited_child.run_child(CHILD, statements, room_mib, stack, after=[{"one": 1}])


# Each builtin over values doubled 20, 25 and 30 times: an answer where the
# result fits, else the builtin's own refusal, at once.
BUILTINS = [
    ("map.deep_merge", lambda n: f"RETURN size(keys(map.deep_merge({doubled_map(n)}, {doubled_map(n)}))) AS s",
     {20: [{"s": 2}], 25: [{"s": 2}], 30: [{"s": 2}]}),
    ("map.flatten", lambda n: f"RETURN size(keys(map.flatten({doubled_map(n)}))) AS s",
     {20: [{"s": 1 << 20}], 25: "ZELK_VALIDATION: `map.flatten` result would exceed the maximum size of a built "
                                "value (16777216 entries, 1073741824 bytes)"}),
    ("json.encode", lambda n: f"RETURN size(json.encode({doubled_list(n)})) AS s",
     {20: [{"s": 6 * (1 << 20) - 3}],
      25: "ZELK_VALIDATION: `json.encode` cannot write a value that unfolds to more than 16777216 elements "
          "or 1073741824 bytes"}),
    ("list.flatten", lambda n: f"RETURN size(list.flatten({doubled_list(n)}, 100)) AS s",
     {20: [{"s": 1 << 20}], 25: "ZELK_VALIDATION: `list.flatten` result would exceed the maximum list size "
                                 "of 16777216 elements"}),
]


@pytest.mark.parametrize("name,query,expected", BUILTINS, ids=[b[0] for b in BUILTINS])
def test_builtins_of_doubled_values_answer_or_refuse(name, query, expected):
    statements = [("execute", query(n)) for n in (20, 25, 30)]
    results = run_child(statements)
    for n, r in zip((20, 25, 30), results):
        want = expected.get(n, expected.get(25))
        if isinstance(want, list):
            assert r["outcome"] == "answered " + json.dumps(want), (n, r)
        else:
            assert r["outcome"] == "refused " + want, (n, r)
        assert r["written"] == 0


# DISTINCT, grouping, UNION and a stored property hold their value
# unfolded. Doubled 20 times it fits (an answer, or the statement's own
# refusal for want of memory); doubled 23 and 26 times it is refused at
# once, and the refused CREATE wrote nothing.
KEYED = [
    ("distinct", lambda v: f"WITH DISTINCT {v} AS v RETURN size(v) AS s"),
    ("grouping", lambda v: f"WITH {v} AS v, count(*) AS c RETURN size(v) AS s, c"),
    ("collect distinct", lambda v: f"RETURN size(collect(DISTINCT {v})) AS s"),
    ("union", lambda v: f"WITH {v} AS v RETURN size(v) AS s, v UNION WITH {v} AS v RETURN size(v) AS s, v"),
    ("create", lambda v: f"CREATE (:X {{v: {v}}})"),
    ("set", lambda v: f"MERGE (x:Y) SET x.v = {v}"),
]


@pytest.mark.parametrize("name,query", KEYED, ids=[k[0] for k in KEYED])
def test_keys_and_stored_values_of_doubled_lists(name, query):
    sizes = (20, 23, 26)
    results = run_child([("execute", query(doubled_list(n))) for n in sizes])
    small, *large = results
    assert small["outcome"].startswith("answered") or small["outcome"] == (
        "refused ZELK_IO: statement ran out of memory"), small
    if small["outcome"].startswith("answered") and name in ("create", "set"):
        assert small["written"] == 1
    for r in large:
        assert r["outcome"] == "refused " + (STORED_TOO_LARGE if name in ("create", "set") else TOO_LARGE), r
        assert r["written"] == 0


@pytest.mark.parametrize("stack", [0, 256 * 1024], ids=["main", "256KiB"])
@pytest.mark.parametrize("road", ["execute", "stream", "transaction", "profile"])
def test_a_result_too_large_to_unfold_is_refused_on_every_road(road, stack):
    results = run_child([
        (road, f"RETURN {doubled_list(30)} AS v"),
        (road, f"RETURN [{doubled_list(30)}] AS v, 1 AS w"),
        (road, f"UNWIND [1, 2] AS i RETURN i, {doubled_map(40)} AS m"),
        (road, f"CREATE (:W) RETURN {doubled_list(30)} AS v"),
        (road, f"WITH DISTINCT {doubled_list(30)} AS v RETURN 1 AS one"),
        (road, f"CREATE (:W {{v: {doubled_list(30)}}})"),
        (road, f"RETURN 1 AS v UNION RETURN {doubled_list(30)} AS v"),
    ], room_mib=1024, stack=stack)
    for r in results:
        assert r["outcome"] in ("refused " + TOO_LARGE, "refused " + STORED_TOO_LARGE), r
        assert r["written"] == 0


@pytest.mark.parametrize("road", ["execute", "stream", "transaction"])
def test_a_writing_statement_whose_result_unfolds_past_the_bounds_commits_nothing(road):
    db = Database()
    db.execute("CREATE (:Before)")
    query = "CREATE (:W) RETURN reduce(a = 1, i IN range(1, 9998) | [a, a]) AS x"
    with pytest.raises(ZelkQueryError) as e:
        if road == "execute":
            db.execute(query)
        elif road == "stream":
            list(db.stream(query))
        else:
            db.transaction([{"query": query}])
    assert str(e.value) == TOO_LARGE
    assert db.node_count == 1
    assert db.execute("MATCH (n) RETURN labels(n) AS l")["rows"] == [{"l": ["Before"]}]


def test_values_just_inside_the_bounds_answer_and_one_more_element_is_refused():
    db = Database()
    # 4096 places of one list of 4095 Ints: 2^24 elements.
    at = "WITH range(1, 4095) AS a WITH [i IN range(1, 4096) | a] AS v "
    assert db.execute(at + "RETURN size(json.encode(v)) AS s")["rows"] == [
        {"s": 2 + 4096 * (2 + sum(len(str(i)) + 1 for i in range(1, 4096)) - 1) + 4095}]
    with pytest.raises(ZelkQueryError) as e:
        db.execute(at + "RETURN size(json.encode(v + [0])) AS s")
    assert "unfolds to more than 16777216 elements" in str(e.value)
    with pytest.raises(ZelkQueryError) as e:
        db.execute(at + "RETURN v + [0] AS v")
    assert str(e.value) == TOO_LARGE
    # A doubled value that fits is handed out whole, sharing nothing.
    rows = db.execute(f"RETURN {doubled_list(12)} AS v")["rows"]
    v = rows[0]["v"]
    for _ in range(12):
        assert v[0] == v[1] and v[0] is not v[1]
        v = v[0]
    assert v == [1]


def test_large_plain_values_still_answer():
    db = Database()
    assert db.execute("WITH DISTINCT range(1, 2000000) AS v RETURN size(v) AS s")["rows"] == [{"s": 2000000}]
    assert db.execute("UNWIND [1, 2, 1] AS i WITH DISTINCT range(i, i + 1999999) AS v RETURN count(*) AS c"
                      )["rows"] == [{"c": 2}]
    assert db.execute("RETURN size(json.encode(range(1, 1000000))) AS s")["rows"] == [
        {"s": 2 + sum(len(str(i)) for i in range(1, 1000001)) + 999999}]
    db.execute("CREATE (:P {v: range(1, 1000000)})")
    assert db.execute("MATCH (p:P) RETURN size(p.v) AS s, p.v[-1] AS last")["rows"] == [
        {"s": 1000000, "last": 1000000}]
    assert len(db.execute("RETURN range(1, 1000000) AS v")["rows"][0]["v"]) == 1000000


def test_running_out_of_python_memory_converting_a_result_is_a_zelk_error():
    # The engine's value fits its bounds; Python has no room for it.
    results = run_child([
        ("execute", "RETURN [i IN range(1, 4000000) | [i, toString(i)]] AS v"),
        ("stream", "RETURN [i IN range(1, 4000000) | [i, toString(i)]] AS v"),
        ("transaction", "RETURN [i IN range(1, 4000000) | [i, toString(i)]] AS v"),
    ], room_mib=640)
    for r in results:
        assert r["outcome"] == "refused ZELK_IO: statement ran out of memory", r


# The builtins that write a list or map as text (a join, the key texts of
# count_by, group_by, index_by and invert) refuse one that unfolds past the
# bounds before writing any of it, and answer one that fits.
TEXT_WRITERS = [
    ("string.join", "RETURN size(string.join(['a', {v}], ',')) AS s"),
    ("list.count_by", "RETURN size(keys(list.count_by([{v}, 1]))) AS s"),
    ("map.group_by", "RETURN size(keys(map.group_by([{{k: {v}}}], 'k'))) AS s"),
    ("map.index_by", "RETURN size(keys(map.index_by([{{k: {v}}}], 'k'))) AS s"),
    ("map.invert", "RETURN size(keys(map.invert({{a: {v}}}))) AS s"),
]


@pytest.mark.parametrize("function,query", TEXT_WRITERS, ids=[t[0] for t in TEXT_WRITERS])
def test_builtins_writing_a_value_as_text(function, query):
    refusal = (f"ZELK_VALIDATION: `{function}` cannot write a value that unfolds to more than 16777216 elements "
               "or 1073741824 bytes")
    db = Database()
    small = db.execute(query.format(v=doubled_list(5)))["rows"]
    assert small and small[0]["s"] > 0
    with pytest.raises(ZelkQueryError) as e:
        db.execute(query.format(v=doubled_list(40)))
    assert str(e.value) == refusal
    assert db.execute("RETURN 1 AS one")["rows"] == [{"one": 1}]
