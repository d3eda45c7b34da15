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
import subprocess
import sys
import textwrap

import pytest

import limited_child
from zelk_python._native import Database, ZelkQueryError

TOO_LARGE = ("ZELK_VALIDATION: value is too large to build: it unfolds to more than "
             "16777216 elements or 1073741824 bytes")


STORED_TOO_LARGE = TOO_LARGE.replace("value is", "property `v`: value is")
JSON_TOO_LARGE = ("ZELK_VALIDATION: `json.encode` cannot write a value that unfolds to more than 16777216 elements "
                  "or 1073741824 bytes")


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
        (road, f"CREATE (:W {{j: json.encode({doubled_list(30)})}})"),
    ], room_mib=1024, stack=stack)
    for r in results:
        assert r["outcome"] in ("refused " + TOO_LARGE, "refused " + STORED_TOO_LARGE, "refused " + JSON_TOO_LARGE), r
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


# 4097 places of one list of 4096 zeros: its 4096 further places add 2^24
# elements, as many as unfolding may add (while it unfolds to 2^24 + 8193);
# a second place of a one-element list adds one element too many.
SHARED = ("WITH [i IN range(1, 4096) | 0] AS a, [0] AS b "
          "WITH [i IN range(1, 4097) | a] AS v, b ")
AT_THE_BOUND = SHARED + "WITH v "
PAST_THE_BOUND = SHARED + "WITH v + [b, b] AS v "
INNER_TEXT = 2 + 4096 + 4095  # "[0,0,...,0]"
# Each place: the statement's tail, its rows at the bound (None: the value
# itself, checked below) and its refusal past it.
SHARED_SITES = [
    ("return", "RETURN v", None, TOO_LARGE),
    ("distinct", "WITH DISTINCT v RETURN size(v) AS s", [{"s": 4097}], TOO_LARGE),
    ("json.encode", "RETURN size(json.encode(v)) AS s", [{"s": 2 + 4097 * INNER_TEXT + 4096}], JSON_TOO_LARGE),
    ("stored", "CREATE (s:S {v: v}) RETURN size(s.v) AS s", [{"s": 4097}], STORED_TOO_LARGE),
    ("create return", "CREATE (:S) RETURN v", None, TOO_LARGE),
]
ROADS = {
    "execute": lambda db, q: db.execute(q)["rows"],
    "stream": lambda db, q: list(db.stream(q)),
    "transaction": lambda db, q: db.transaction([{"query": q}])[0]["rows"],
    "profile": lambda db, q: db.profile(q),
}


@pytest.mark.parametrize("site,tail,rows,refusal", SHARED_SITES, ids=[s[0] for s in SHARED_SITES])
def test_a_shared_value_answers_up_to_what_unfolding_may_add(site, tail, rows, refusal):
    db = Database()
    answered = db.execute(AT_THE_BOUND + tail)["rows"]
    if rows is not None:
        assert answered == rows
    else:
        v = answered[0]["v"]
        assert [len(x) for x in v] == [4096] * 4097
        # Handed out unfolded: each place its own list.
        assert v[0] == v[1] and v[0] is not v[1]
    del answered
    written = db.node_count
    for road, run in ROADS.items():
        with pytest.raises(ZelkQueryError) as e:
            run(db, PAST_THE_BOUND + tail)
        assert str(e.value) == refusal, road
        assert db.node_count == written, road
    assert db.execute("RETURN 1 AS one")["rows"] == [{"one": 1}]


# Each value of a row is judged on its own: a part another column holds too
# is no further place of it. Profile hydrates and measures the row, builds
# nothing, on every road the same way.
@pytest.mark.parametrize("columns,answers", [
    ("v AS a, v AS b", True),
    ("v AS a, [v] AS b", True),
    ("[v] AS a, {k: v} AS b, v AS c", True),
    ("v AS a, [v, b, b] AS c", False),
    ("[b, b] AS a, v + [b] AS c", True),
    ("[b, b] AS a, v + [b, b] AS c", False),
])
def test_the_values_of_a_row_are_judged_each_on_its_own(columns, answers):
    db = Database()
    query = SHARED + "RETURN " + columns
    if answers:
        assert db.profile(query)["metrics"]["total_rows"] == 1
    else:
        with pytest.raises(ZelkQueryError) as e:
            db.profile(query)
        assert str(e.value) == TOO_LARGE


def test_a_doubled_value_that_fits_is_handed_out_whole():
    # Each place its own list, sharing nothing.
    db = Database()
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


# A plain list of 2^24 + 1 elements, one more than unfolding may add,
# holds every element it unfolds to and adds nothing: every place that holds
# a value unfolded answers it, on every road. The statements share one child
# process and database, one at a time (each builds the list anew: about two
# seconds and 1.3 GB; the stored property 1.6 GB).
PLAIN = "range(1, 16777216) + [0]"
PLAIN_SIZE = 16777217
PLAIN_CHILD = textwrap.dedent("""
    import json, sys
    from zelk_python._native import Database, ZelkQueryError
    db = Database()
    roads = {
        "execute": lambda q: db.execute(q)["rows"],
        "stream": lambda q: list(db.stream(q)),
        "transaction": lambda q: db.transaction([{"query": q}])[0]["rows"],
        "profile": lambda q: db.profile(q)["metrics"]["total_rows"],
    }
    def brief(value):
        # A long list as its length and its ends.
        if isinstance(value, list) and len(value) > 10:
            return ["list", len(value), value[0], value[-1]]
        return value
    out = []
    for road, query in json.loads(sys.argv[1]):
        nodes = db.node_count
        try:
            rows = roads[road](query)
            if isinstance(rows, list):
                rows = [{k: brief(v) for k, v in row.items()} for row in rows]
            outcome = ["answered", rows]
        except ZelkQueryError as e:
            outcome = ["refused", str(e)]
        rows = None
        out.append({"outcome": outcome, "written": db.node_count - nodes})
    print(json.dumps(out))
""")


def json_text_size(last):
    """The length of the JSON text of range(1, last) + [0]."""
    digits, low = 0, 1
    while low <= last:
        high = min(last, low * 10 - 1)
        digits += (high - low + 1) * len(str(low))
        low *= 10
    return 2 + digits + 1 + last  # brackets, the digits, the 0, the commas


def test_a_plain_list_past_the_bound_answers_wherever_it_goes():
    whole = ["list", PLAIN_SIZE, 1, 0]
    cases = [
        (("execute", f"RETURN {PLAIN} AS v"), [{"v": whole}], 0),
        (("stream", f"RETURN {PLAIN} AS v"), [{"v": whole}], 0),
        (("transaction", f"RETURN {PLAIN} AS v"), [{"v": whole}], 0),
        (("profile", f"RETURN {PLAIN} AS v"), 1, 0),
        (("execute", f"WITH DISTINCT {PLAIN} AS v RETURN size(v) AS s, v[-2] AS l"),
         [{"s": PLAIN_SIZE, "l": 16777216}], 0),
        (("execute", f"CREATE (:Q) RETURN {PLAIN} AS v"), [{"v": whole}], 1),
        (("execute", f"RETURN size(json.encode({PLAIN})) AS s"), [{"s": json_text_size(16777216)}], 0),
        (("execute", "RETURN size(list.flatten([range(1, 16777216), [0]])) AS s"), [{"s": PLAIN_SIZE}], 0),
        # Last, as the stored list stays.
        (("execute", f"CREATE (:P {{v: {PLAIN}}})"), [], 1),
        (("execute", "MATCH (p:P) RETURN size(p.v) AS s"), [{"s": PLAIN_SIZE}], 0),
    ]
    done = subprocess.run([sys.executable, "-c", PLAIN_CHILD, json.dumps([c[0] for c in cases])],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    results = json.loads(done.stdout)
    for (statement, rows, written), r in zip(cases, results, strict=True):
        assert r["outcome"] == ["answered", rows], statement
        assert r["written"] == written, statement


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
