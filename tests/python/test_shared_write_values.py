"""A value that does not depend on the row, written by every row.

A parameter, a literal or an expression over those has one value for the
whole statement: each write clause converts it to its stored form once and
every row shares that form (its lists shared, copied on a change). These
tests check that what each clause stores is what it always stored, that a
change made later to one record's copy leaves every other record as it was,
that row-dependent and per-call values are still made per row, that errors
are the ones the row-by-row road gives, and that execute, stream and a
transaction agree.
"""

import pytest

from zelk_python import Database, ZelkQueryError

N = 20
BIG = list(range(40))

# (value text, what it stores)
VALUES = [
    ("$big", BIG),
    ("$nested", [[1, 2], [3, [4, 5]], ["a"]]),
    ("[1, 2, [3, 4]]", [1, 2, [3, 4]]),
    ("[x IN $big WHERE x < 5 | x * 2] + $big[38..]", [0, 2, 4, 6, 8, 38, 39]),
    ("$m.inner", [7, [8]]),
]

NODES = "UNWIND range(1, $n) AS i CREATE (:P {i: i})"
ENDS = "CREATE (:A {k: 1}), (:A {k: 2})"
RELS = "MATCH (a:A {k: 1}), (b:A {k: 2}) UNWIND range(1, $n) AS i CREATE (a)-[:R {i: i}]->(b)"

# name: (setup statements, the write (`{v}` is the value), the kind written)
FORMS = {
    "create settled": ([], "UNWIND range(1, $n) AS i CREATE (:P {i: i, l: {v}})", "node"),
    "create row by row": ([], "UNWIND range(1, $n) AS i WITH i CREATE (:P {i: i, l: {v}})", "node"),
    "create kept rows": ([], "UNWIND range(1, $n) AS i CREATE (p:P {i: i, l: {v}}) RETURN count(p) AS c", "node"),
    "create two nodes": ([], "UNWIND range(1, $n) AS i CREATE (:P {i: i, l: {v}}), (:Q {l: {v}})", "node"),
    "call subquery": ([], "UNWIND range(1, $n) AS i CALL { WITH i CREATE (:P {i: i, l: {v}}) }", "node"),
    "create from a variable": ([], "WITH {v} AS b UNWIND range(1, $n) AS i CREATE (:P {i: i, l: b})", "node"),
    "set property": ([NODES], "MATCH (p:P) SET p.l = {v}", "node"),
    "set from a variable": ([NODES], "WITH {v} AS b MATCH (p:P) SET p.l = b", "node"),
    "set += from a variable": ([NODES], "WITH {v} AS b MATCH (p:P) SET p += {l: b}", "node"),
    "set =": ([NODES], "MATCH (p:P) SET p = {i: p.i, l: {v}}", "node"),
    "set +=": ([NODES], "MATCH (p:P) SET p += {l: {v}, gone: null}", "node"),
    "merge on create": ([], "UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON CREATE SET p.l = {v}", "node"),
    "merge on match": ([NODES], "UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON MATCH SET p.l = {v}", "node"),
    "merge map": ([], "UNWIND range(1, $n) AS i MERGE (:P {i: i, l: {v}})", "node"),
    "merge += ": ([], "UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON CREATE SET p += {l: {v}}", "node"),
    "foreach create": ([], "FOREACH (i IN range(1, $n) | CREATE (:P {i: i, l: {v}}))", "node"),
    "foreach merge": ([], "FOREACH (i IN range(1, $n) | MERGE (p:P {i: i}) ON CREATE SET p.l = {v})", "node"),
    "foreach set": ([NODES], "MATCH (p:P) WITH collect(p) AS ps FOREACH (p IN ps | SET p.l = {v})", "node"),
    "create rel": ([ENDS], "MATCH (a:A {k: 1}), (b:A {k: 2}) UNWIND range(1, $n) AS i "
                   "CREATE (a)-[:R {i: i, l: {v}}]->(b)", "rel"),
    "create rel by key": (["CREATE INDEX FOR (n:A) ON (n.k)", ENDS],
                          "UNWIND range(1, $n) AS i MATCH (a:A {k: 1}), (b:A {k: 2}) "
                          "CREATE (a)-[:R {i: i, l: {v}}]->(b)", "rel"),
    "create path": ([], "UNWIND range(1, $n) AS i CREATE (:Q)-[:R {i: i, l: {v}}]->(:Q)", "rel"),
    "set rel property": ([ENDS, RELS], "MATCH ()-[r:R]->() SET r.l = {v}", "rel"),
    "set rel +=": ([ENDS, RELS], "MATCH ()-[r:R]->() SET r += {l: {v}}", "rel"),
    "merge rel": ([ENDS], "MATCH (a:A {k: 1}), (b:A {k: 2}) UNWIND range(1, $n) AS i "
                  "MERGE (a)-[r:R {i: i}]->(b) ON CREATE SET r.l = {v}", "rel"),
}


def params(n=N):
    return {"n": n, "big": BIG, "nested": VALUES[1][1], "m": {"inner": [7, [8]]}}


def written(db, kind):
    """{i: l} of every record of the kind written."""
    pattern = "MATCH (x:P)" if kind == "node" else "MATCH ()-[x:R]->()"
    rows = db.execute(f"{pattern} RETURN x.i AS i, x.l AS l ORDER BY i")["rows"]
    return {r["i"]: r["l"] for r in rows}


def build(form, value_text):
    setup, write, kind = FORMS[form]
    db = Database()
    for statement in setup:
        db.execute(statement, {"n": N})
    db.execute(write.replace("{v}", value_text), params())
    return db, kind


@pytest.mark.parametrize("value_text,stored", VALUES, ids=[v for v, _ in VALUES])
@pytest.mark.parametrize("form", list(FORMS))
def test_a_shared_value_changed_in_one_record_stays_in_the_others(form, value_text, stored):
    db, kind = build(form, value_text)
    assert written(db, kind) == {i: stored for i in range(1, N + 1)}
    target = "MATCH (x:P {i: $i})" if kind == "node" else "MATCH ()-[x:R {i: $i}]->()"
    db.execute(f"{target} SET x.l = x.l + [99]", {"i": 1})
    db.execute(f"{target} SET x += {{l: reverse(x.l)}}", {"i": 2})
    db.execute(f"{target} SET x.l = x.l[1..]", {"i": 3})
    want = {i: stored for i in range(1, N + 1)}
    want[1] = stored + [99]
    want[2] = list(reversed(stored))
    want[3] = stored[1:]
    assert written(db, kind) == want
    # A statement writing the value again after the changes shares nothing
    # with them either.
    db.execute(f"{target} SET x.l = {value_text}", {**params(), "i": 1})
    want[1] = stored
    assert written(db, kind) == want
    db.close()


MAP_FORMS = [
    "UNWIND range(1, $n) AS i CREATE (p:P $props) SET p.i = i",
    "UNWIND range(1, $n) AS i WITH i CREATE (p:P $props) SET p.i = i",
    "UNWIND range(1, $n) AS i CREATE (p:P {i: i}) SET p += $props",
    "UNWIND range(1, $n) AS i CREATE (p:P) SET p = $props SET p.i = i",
    "UNWIND range(1, $n) AS i MERGE (p:P {i: i}) ON CREATE SET p += $props",
    "FOREACH (i IN range(1, $n) | CREATE (p:P $props) SET p.i = i)",
]


@pytest.mark.parametrize("write", MAP_FORMS)
def test_a_shared_parameter_map_changed_in_one_record_stays_in_the_others(write):
    db = Database()
    db.execute(write, {"n": N, "props": {"l": BIG, "t": "x", "z": None}})
    rows = db.execute("MATCH (p:P) RETURN p.i AS i, properties(p) AS q ORDER BY i")["rows"]
    assert [r["q"] for r in rows] == [{"i": i, "l": BIG, "t": "x"} for i in range(1, N + 1)]
    db.execute("MATCH (p:P {i: 5}) SET p.l = p.l + [1], p.t = 'y'")
    rows = db.execute("MATCH (p:P) RETURN p.i AS i, p.l AS l, p.t AS t ORDER BY i")["rows"]
    for r in rows:
        changed = r["i"] == 5
        assert r["l"] == (BIG + [1] if changed else BIG)
        assert r["t"] == ("y" if changed else "x")
    db.close()


@pytest.mark.parametrize("write,distinct", [
    # Per-call draws and row-dependent values are made per row.
    ("UNWIND range(1, 30) AS i CREATE (:P {i: i, v: rand()})", 30),
    ("UNWIND range(1, 30) AS i CREATE (:P {i: i, v: [x IN range(1, 3) | x + i]})", 30),
    ("UNWIND range(1, 30) AS i CREATE (:P {i: i, v: reduce(a = 0, x IN $big | a + x) + i})", 30),
    ("UNWIND range(1, 30) AS i WITH i CREATE (:P {i: i, v: randomUUID()})", 30),
    ("UNWIND range(1, 30) AS i MERGE (p:P {i: i}) ON CREATE SET p.v = [rand()]", 30),
    ("UNWIND range(1, 30) AS i CREATE (p:P {i: i}) SET p += {v: rand()}", 30),
    # The graph the statement writes changes under it: a subquery's value
    # follows.
    ("UNWIND range(1, 30) AS i CREATE (:P {i: i, v: COUNT { MATCH (q:P) }})", 30),
    ("UNWIND range(1, 30) AS i MERGE (p:P {i: i}) ON CREATE SET p.v = size([(q:P) | q])", 30),
    ("UNWIND range(1, 30) AS i MERGE (p:P {i: i}) ON CREATE SET p += {v: COUNT { (q:P) }}", 30),
    # A variable whose rows share one list, or give another, or change it.
    ("UNWIND range(1, 30) AS i WITH i, CASE WHEN i % 2 = 0 THEN $big ELSE [i] END AS b "
     "CREATE (:P {i: i, v: b})", 16),
    ("WITH $big AS b UNWIND range(1, 30) AS i CREATE (:P {i: i, v: b + [i]})", 30),
    ("WITH $big AS b UNWIND range(1, 30) AS i CREATE (p:P {i: i}) SET p.v = CASE WHEN i < 10 THEN b ELSE [i] END", 22),
    ("WITH {l: $big} AS m UNWIND range(1, 30) AS i CREATE (p:P {i: i}) SET p += {v: CASE WHEN i > 1 THEN m.l END}",
     1),
    # A row-independent expression with its own variables gives one value.
    ("UNWIND range(1, 30) AS i CREATE (:P {i: i, v: [x IN $big WHERE x > 37 | x]})", 1),
    ("UNWIND range(1, 30) AS i CREATE (:P {i: i, v: reduce(a = 0, x IN $big | a + x)})", 1),
])
def test_values_made_per_row_stay_per_row(write, distinct):
    db = Database()
    db.execute(write, {"big": BIG})
    got = db.execute("MATCH (p:P) RETURN count(DISTINCT p.v) AS d, count(*) AS c")["rows"]
    assert got == [{"d": distinct, "c": 30}]
    db.close()


def test_a_subquery_written_per_row_sees_the_rows_before():
    db = Database()
    db.execute("UNWIND range(1, 4) AS i CREATE (:P {i: i, v: COUNT { MATCH (q:P) }})")
    rows = db.execute("MATCH (p:P) RETURN p.i AS i, p.v AS v ORDER BY i")["rows"]
    assert [r["v"] for r in rows] == [0, 1, 2, 3]
    db.close()


# A row-independent list nested past what the store holds.
DEEP = "reduce(a = [1], x IN range(1, 1001) | [a])"


DIV = "integer division by zero"
DEEPER = "property `l`: property value nesting exceeds 1000 levels"


@pytest.mark.parametrize("write,message", [
    # An entry that cannot be stored fails at the first row; one that fails
    # to evaluate in the same row wins over it, as row by row; a row failing
    # after rows that shared a value undoes them all.
    ("UNWIND range(1, 5) AS i CREATE (:P {i: i, l: $deep})", DEEPER),
    ("UNWIND range(1, 5) AS i WITH i CREATE (:P {l: $deep, i: i / (i - 3)})", DEEPER),
    ("UNWIND range(1, 5) AS i CREATE (:P {l: $deep, i: 1 / (i - 1)})", DIV),
    ("UNWIND range(1, 5) AS i WITH i CREATE (:P {l: $deep, i: 1 / (i - 1)})", DIV),
    ("UNWIND range(1, 5) AS i CREATE (:P {i: i / (i - 3), l: $big})", DIV),
    ("UNWIND range(1, 5) AS i CREATE (:P {l: $big, i: i / (i - 3)})", DIV),
    ("UNWIND range(1, 5) AS i CREATE (p:P {i: i}) SET p.l = $deep", DEEPER),
    ("UNWIND range(1, 5) AS i CREATE (p:P {i: i}) SET p += {l: $big, k: 1 / (i - 3)}", DIV),
    ("UNWIND range(1, 5) AS i CREATE (p:P {i: i}) SET p = {l: $deep, k: 1 / (i - 1)}", DIV),
    ("UNWIND range(1, 5) AS i CREATE (p:P {i: i}) SET p = {l: $deep}", DEEPER),
    ("UNWIND range(1, 5) AS i CREATE (p:P {i: i}) SET p += $big",
     "expected a map value for properties, but found list"),
    ("UNWIND range(1, 5) AS i CREATE (p:P $big)", "expected a map value for properties, but found list"),
    ("FOREACH (i IN range(1, 5) | CREATE (:P {l: $big, i: 1 / (i - 4)}))", DIV),
    ("UNWIND range(1, 5) AS i MERGE (p:P {i: i}) ON CREATE SET p.l = [$big, 1 / (i - 2)]", DIV),
    ("UNWIND range(1, 5) AS i MERGE (p:P {i: i, l: $deep})", DEEPER),
])
def test_errors_are_those_of_the_row_by_row_road_and_change_nothing(write, message):
    db = Database()
    db.execute("CREATE (:Keep {l: [1]})")
    with pytest.raises(ZelkQueryError) as raised:
        db.execute(write.replace("$deep", DEEP), {"big": BIG})
    assert str(raised.value) == "ZELK_VALIDATION: " + message
    assert db.execute("MATCH (x) RETURN labels(x) AS l, properties(x) AS p")["rows"] == [
        {"l": ["Keep"], "p": {"l": [1]}}]
    db.close()


def graph_of(db):
    nodes = db.execute("MATCH (x) RETURN id(x) AS id, labels(x) AS l, properties(x) AS p ORDER BY id")["rows"]
    rels = db.execute("MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS a, id(b) AS b, type(r) AS t, "
                      "properties(r) AS p ORDER BY id")["rows"]
    return nodes, rels


ROAD_WRITES = [
    "UNWIND range(1, $n) AS i CREATE (p:P {i: i, l: $big}) RETURN p.i AS i, size(p.l) AS s",
    "UNWIND range(1, $n) AS i CREATE (p:P {i: i, l: $big}) SET p.m = $nested RETURN p.i AS i, p.m AS m",
    "UNWIND range(1, $n) AS i MERGE (p:P {i: i % 5}) ON CREATE SET p.l = $big ON MATCH SET p += {m: $nested} "
    "RETURN p.i AS i, p.m AS m",
    "UNWIND range(1, $n) AS i CREATE (a:P {i: i})-[r:R {l: $big}]->(b:Q {l: [1, 2]}) RETURN r.l[3] AS x",
    "FOREACH (i IN range(1, $n) | CREATE (:P {i: i, l: $big}))",
    "UNWIND range(1, $n) AS i CREATE (p:P {i: i}) SET p = {i: i, l: $big} RETURN p.i AS i, p.l[1] AS x",
]


@pytest.mark.parametrize("write", ROAD_WRITES)
def test_execute_stream_and_transaction_write_the_same(write):
    got = []
    for road in ("execute", "stream", "transaction"):
        db = Database()
        if road == "execute":
            rows = db.execute(write, params())["rows"]
        elif road == "stream":
            rows = list(db.stream(write, params()))
        else:
            (result,) = db.transaction([{"query": write, "params": params()}])
            rows = result["rows"]
        got.append((rows, graph_of(db)))
        db.close()
    assert got[1] == got[0], write
    assert got[2] == got[0], write
    nodes, _ = got[0][1]
    assert any(n["p"].get("l") == BIG for n in nodes) or any(r["p"].get("l") == BIG for r in got[0][1][1])
