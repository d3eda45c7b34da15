"""1 equals 1.0 wherever values are compared, not only at the top:

- `=`, `<>`, IN and simple CASE compare lists and maps element by element
  under that same equality;
- DISTINCT, count(DISTINCT), collect(DISTINCT), grouping keys and UNION give
  numerically equal Ints and Floats one key at any depth, the first value met
  standing for the group, on the row road and on the parallel one;
- a uniqueness (or key) constraint refuses a value numerically equal to one
  it holds, on nodes and relationships, through CREATE, SET and MERGE and
  when it is created over data holding both.
Each answer on every road (execute, stream, a transaction)."""

from __future__ import annotations

import re

import pytest

from zelk_python._native import Database, ZelkQueryError

from conftest import one, road_errors, roads

TWO53 = 2**53


def typed(v):
    """The value with every number tagged by its kind, so that 1 and 1.0,
    which Python holds equal, compare apart."""
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return v
    if isinstance(v, int):
        return ("int", v)
    if isinstance(v, float):
        return ("float", v)
    if isinstance(v, list):
        return [typed(x) for x in v]
    if isinstance(v, dict):
        return {k: typed(x) for k, x in v.items()}
    raise TypeError(v)


# ---------------------------------------------------------------------------
# Equality inside lists and maps

EQUALITY = [
    (1, 1.0, True),
    ([1, 2], [1.0, 2.0], True),
    ([1, 2], [1.0, 2.5], False),
    ([1], [1, 1], False),
    ([[1], [2.0]], [[1.0], [2]], True),
    ({"k": 1}, {"k": 1.0}, True),
    ({"k": 1}, {"j": 1.0}, False),
    ({"k": [1, {"x": 2}]}, {"k": [1.0, {"x": 2.0}]}, True),
    ([{"a": [1]}], [{"a": [1.5]}], False),
    ([0], [-0.0], True),
    (["1"], [1], False),
    ([True], [1], False),
    ([None], [None], True),
    # The scalar rule exactly, at any depth: an Int equals the Float nearest it.
    (TWO53 + 1, float(TWO53), True),
    ([TWO53 + 1], [float(TWO53)], True),
    ({"k": [TWO53 + 1]}, {"k": [float(TWO53)]}, True),
    ([TWO53], [TWO53 + 1], False),
]


@pytest.mark.parametrize("a, b, equal", EQUALITY)
def test_equality_recurses_into_lists_and_maps(db, a, b, equal):
    query = ("RETURN $a = $b AS eq, $b = $a AS qe, $a <> $b AS ne, $a IN [0, $b] AS inn, "
             "[$a] = [$b] AS wrapped, {w: $a} = {w: $b} AS mapped, "
             "CASE $a WHEN $b THEN 'same' ELSE 'other' END AS cased, [$a] IN [[$b]] AS nested_in")
    row = roads(db, query, {"a": a, "b": b})["rows"][0]
    assert row == {"eq": equal, "qe": equal, "ne": not equal, "inn": equal, "wrapped": equal,
                   "mapped": equal, "cased": "same" if equal else "other", "nested_in": equal}


def test_literals_of_the_report(db):
    row = roads(db, "RETURN [1, 2] = [1.0, 2.0] AS l, {k: 1} = {k: 1.0} AS m, [1] IN [[1.0]] AS i, "
                    "[1, null] = [1.0, 2] AS n")["rows"][0]
    assert row == {"l": True, "m": True, "i": True, "n": False}


# ---------------------------------------------------------------------------
# DISTINCT and grouping keys

VALUES = [1, 1.0, 2, [1], [1.0], {"a": 1}, {"a": 1.0}, [{"a": [2]}], [{"a": [2.0]}],
          0.0, -0.0, 0, 1.5, 1.5, "1", None, True, [TWO53 + 1], [float(TWO53)], [TWO53]]
# The first value met of each key, in order of first appearance. Keys are
# exact: the Int 2^53 + 1, which no double holds, keeps its own key.
FIRSTS = [1, 2, [1], {"a": 1}, [{"a": [2]}], 0.0, 1.5, "1", None, True, [TWO53 + 1], [float(TWO53)]]
COUNTS = [2, 1, 2, 2, 2, 3, 2, 1, 1, 1, 1, 2]


def test_distinct_keeps_the_first_of_numerically_equal_values(db):
    got = roads(db, "UNWIND $v AS x RETURN DISTINCT x", {"v": VALUES})["rows"]
    assert [typed(r["x"]) for r in got] == typed(FIRSTS)
    non_null = [v for v in FIRSTS if v is not None]
    row = roads(db, "UNWIND $v AS x RETURN count(DISTINCT x) AS c, collect(DISTINCT x) AS l", {"v": VALUES})
    assert row["rows"][0]["c"] == len(non_null)
    assert typed(row["rows"][0]["l"]) == typed(non_null)
    # The same keys one level down, built inside the query.
    got = roads(db, "UNWIND $v AS x RETURN DISTINCT {k: [x]} AS m", {"v": VALUES})["rows"]
    assert [typed(r["m"]) for r in got] == typed([{"k": [v]} for v in FIRSTS])


def test_grouping_keys_meet_and_keep_the_first_value(db):
    got = roads(db, "UNWIND $v AS x RETURN x AS k, count(*) AS c", {"v": VALUES})["rows"]
    counted = {repr(typed(r["k"])): r["c"] for r in got}
    assert counted == {repr(typed(v)): c for v, c in zip(FIRSTS, COUNTS)}
    got = roads(db, "UNWIND $v AS x WITH [x] AS k, count(*) AS c RETURN k, c", {"v": VALUES})["rows"]
    assert sorted(r["c"] for r in got) == sorted(COUNTS)


def test_union_removes_numerically_equal_rows(db):
    query = "UNWIND $a AS x RETURN x UNION UNWIND $b AS x RETURN x"
    got = roads(db, query, {"a": [1, [2]], "b": [1.0, [2.0], {"k": 3.0}, 3]})["rows"]
    assert [typed(r["x"]) for r in got] == typed([1, [2], {"k": 3.0}, 3])


# The parallel read road (20,000 rows and more) against the same query on a
# few rows: the same keys, the same first values, the same counts.
CYCLE = [1, 1.0, [1], [1.0], 2.5, "x", [2.0], [2], 0, -0.0]


@pytest.mark.parametrize("rows", [len(CYCLE) * 3, 30_000])
@pytest.mark.parametrize("indexed", [False, True])
def test_keys_on_the_parallel_road(rows, indexed):
    db = Database()
    try:
        if indexed:
            db.execute("CREATE INDEX FOR (n:N) ON (n.v)")
        db.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i, v: $cycle[i % size($cycle)]})",
                   {"n": rows, "cycle": CYCLE})
        per_value = rows // len(CYCLE)
        got = roads(db, "MATCH (n:N) RETURN DISTINCT n.v AS v")["rows"]
        assert [typed(r["v"]) for r in got] == typed([1, [1], 2.5, "x", [2.0], 0])
        assert one(db, "MATCH (n:N) RETURN count(DISTINCT n.v) AS c") == 6
        assert typed(one(db, "MATCH (n:N) RETURN collect(DISTINCT n.v) AS c")) == typed(
            [1, [1], 2.5, "x", [2.0], 0])
        got = roads(db, "MATCH (n:N) RETURN n.v AS v, count(*) AS c")["rows"]
        assert {repr(typed(r["v"])): r["c"] for r in got} == {
            repr(typed(v)): c * per_value for v, c in [(1, 2), ([1], 2), (2.5, 1), ("x", 1), ([2.0], 2), (0, 2)]}
        got = roads(db, "MATCH (n:N) RETURN DISTINCT {k: [n.v]} AS m")["rows"]
        assert len(got) == 6
        # Equality and IN over lists find both kinds, with and without the index.
        for query in ("MATCH (n:N) WHERE n.v = [1] RETURN count(n) AS c",
                      "MATCH (n:N) WHERE n.v = [1.0] RETURN count(n) AS c",
                      "MATCH (n:N {v: [1.0]}) RETURN count(n) AS c",
                      "MATCH (n:N) WHERE n.v IN [[1], 'none'] RETURN count(n) AS c",
                      "MATCH (n:N) WHERE [n.v] IN [[[1.0]]] RETURN count(n) AS c"):
            assert roads(db, query)["rows"] == [{"c": 2 * per_value}], query
    finally:
        db.close()


@pytest.mark.parametrize("query", [
    "MATCH (n:M {m: {a: 1.0, b: 2}}) RETURN n.i AS i",
    "MATCH (n:M) WHERE n.m = {a: 1.0, b: 2.0} RETURN n.i AS i",
    "MATCH (n:M {l: [1.0, 2]}) RETURN n.i AS i",
    "MATCH (n:M) WHERE n.l = [1.0, 2.0] RETURN n.i AS i",
    "MATCH (n:M) WHERE n.l IN [[1.0, 2.0], 3] RETURN n.i AS i",
])
def test_an_index_finds_lists_and_maps_of_either_number_kind(db, query):
    db.execute("CREATE (:M {i: 1, m: {a: 1, b: 2}, l: [1, 2]}), (:M {i: 2, m: {a: 1.0, b: 2.0}, l: [1.0, 2.0]}), "
               "(:M {i: 3, m: {a: 1.5, b: 2}, l: [1.5, 2]})")
    scanned = roads(db, query)["rows"]
    assert sorted(r["i"] for r in scanned) == [1, 2]
    db.execute("CREATE INDEX FOR (n:M) ON (n.m)")
    db.execute("CREATE INDEX FOR (n:M) ON (n.l)")
    assert sorted(r["i"] for r in roads(db, query)["rows"]) == [1, 2]


# ---------------------------------------------------------------------------
# Uniqueness constraints

# Pairs a uniqueness constraint must treat as one value, and pairs it must not.
SAME = [(1, 1.0), (1.0, 1), (-3, -3.0), (0, -0.0), ([1, 2], [1.0, 2.0]), (TWO53 + 1, float(TWO53))]
APART = [(1, 1.5), (TWO53, TWO53 + 1), (1, "1"), ([1], [1.5]), ([1], [1, 1])]

NODE_UNIQUE = "CREATE CONSTRAINT c FOR (n:U) REQUIRE n.k IS UNIQUE"
NODE_KEY = "CREATE CONSTRAINT c FOR (n:U) REQUIRE n.k IS NODE KEY"
REL_UNIQUE = "CREATE CONSTRAINT c FOR ()-[r:U]-() REQUIRE r.k IS UNIQUE"
REL_KEY = "CREATE CONSTRAINT c FOR ()-[r:U]-() REQUIRE r.k IS RELATIONSHIP KEY"

NODE_TAKEN = ("ZELK_UNIQUE_CONSTRAINT: [22N79] property uniqueness constraint violated. "
              "NODE with label `U` already has property `k` with the supplied value")
REL_TAKEN = ("ZELK_UNIQUE_CONSTRAINT: [22N79] property uniqueness constraint violated. "
             "RELATIONSHIP with type `U` already has property `k` with the supplied value")


def assert_taken(texts, entity, value):
    """The refusal on every road, alike: the code once, the value as
    written (Python's repr of these numbers and lists is the query
    language's), the records holding it."""
    word = "node" if entity is Nodes else "relationship"
    holders = rf"{word} \d+( and {word} \d+ both hold it| holds it)"
    assert len(texts) == 3 and len(set(texts)) == 1, texts
    assert re.fullmatch(re.escape(f"{entity.taken} {value!r}: ") + holders, texts[0]), texts[0]


class Nodes:
    constraints = (NODE_UNIQUE, NODE_KEY)
    taken = NODE_TAKEN
    create = "CREATE (:U {k: $v, tag: $t})"
    create_two = "CREATE (:U {k: $a, tag: 'a'}), (:U {k: $b, tag: 'b'})"
    merge = "MERGE (x:U {k: $v, tag: $t}) RETURN x.tag AS t"
    merge_same = "MERGE (x:U {k: $v}) RETURN x.tag AS t"
    set_ = "MATCH (x:U {tag: $t}) SET x.k = $v"
    set_map = "MATCH (x:U {tag: $t}) SET x += {k: $v}"
    values = "MATCH (x:U) RETURN x.k AS k ORDER BY x.tag"
    count = "MATCH (x:U) RETURN count(x) AS c"
    find = "MATCH (x:U {k: $v}) RETURN count(x) AS c"


class Rels:
    constraints = (REL_UNIQUE, REL_KEY)
    taken = REL_TAKEN
    create = "CREATE ()-[:U {k: $v, tag: $t}]->()"
    create_two = "CREATE ()-[:U {k: $a, tag: 'a'}]->(), ()-[:U {k: $b, tag: 'b'}]->()"
    merge = "MERGE (a:A {tag: 'm'}) MERGE (a)-[x:U {k: $v, tag: $t}]->(a) RETURN x.tag AS t"
    merge_same = "MATCH (a)-[:U {tag: 'a'}]->(b) MERGE (a)-[x:U {k: $v}]->(b) RETURN x.tag AS t"
    set_ = "MATCH ()-[x:U {tag: $t}]->() SET x.k = $v"
    set_map = "MATCH ()-[x:U {tag: $t}]->() SET x += {k: $v}"
    values = "MATCH ()-[x:U]->() RETURN x.k AS k ORDER BY x.tag"
    count = "MATCH ()-[x:U]->() RETURN count(x) AS c"
    find = "MATCH ()-[x:U {k: $v}]->() RETURN count(x) AS c"


def snapshot(db, entity):
    return typed([r["k"] for r in db.execute(entity.values)["rows"]]), db.node_count, db.relationship_count


@pytest.mark.parametrize("entity", [Nodes, Rels], ids=["nodes", "rels"])
@pytest.mark.parametrize("key", [0, 1], ids=["unique", "key"])
@pytest.mark.parametrize("first, second", SAME)
def test_a_numerically_equal_value_is_refused(db, entity, key, first, second):
    db.execute(entity.constraints[key])
    # Both in one statement: refused whole.
    assert_taken(road_errors(db, entity.create_two, {"a": first, "b": second}), entity, second)
    assert one(db, entity.count) == 0
    db.execute(entity.create, {"v": first, "t": "a"})
    db.execute(entity.create, {"v": 99, "t": "b"})
    before = snapshot(db, entity)
    # CREATE, SET, and MERGE that must create, on every road.
    assert_taken(road_errors(db, entity.create, {"v": second, "t": "c"}), entity, second)
    assert_taken(road_errors(db, entity.set_, {"v": second, "t": "b"}), entity, second)
    assert_taken(road_errors(db, entity.set_map, {"v": second, "t": "b"}), entity, second)
    assert_taken(road_errors(db, entity.merge, {"v": second, "t": "c"}), entity, second)
    assert snapshot(db, entity) == before
    if entity is Nodes:
        db.execute("CREATE (:V {k: $v, tag: 'v'})", {"v": second})
        assert_taken(road_errors(db, "MATCH (x:V) SET x:U"), entity, second)
        db.execute("MATCH (x:V) DELETE x")
    # MERGE on the key alone finds the holder instead of making another.
    assert roads(db, entity.merge_same, {"v": second})["rows"] == [{"t": "a"}]
    assert one(db, entity.find, {"v": second}) == 1
    assert snapshot(db, entity) == before


@pytest.mark.parametrize("entity", [Nodes, Rels], ids=["nodes", "rels"])
@pytest.mark.parametrize("first, second", APART)
def test_values_that_differ_stand_side_by_side(db, entity, first, second):
    db.execute(entity.constraints[0])
    db.execute(entity.create, {"v": first, "t": "a"})
    db.execute(entity.create, {"v": 99, "t": "b"})
    db.execute(entity.set_, {"v": second, "t": "b"})
    assert snapshot(db, entity)[0] == typed([first, second])


@pytest.mark.parametrize("entity", [Nodes, Rels], ids=["nodes", "rels"])
@pytest.mark.parametrize("key", [0, 1], ids=["unique", "key"])
@pytest.mark.parametrize("first, second, refused", [(a, b, True) for a, b in SAME] +
                         [(a, b, False) for a, b in APART])
def test_a_constraint_over_data_holding_both(db, entity, key, first, second, refused):
    db.execute(entity.create, {"v": first, "t": "a"})
    db.execute(entity.create, {"v": second, "t": "b"})
    if not refused:
        db.execute(entity.constraints[key])
        assert [r["name"] for r in db.execute("SHOW CONSTRAINTS")["rows"]] == ["c"]
        return
    with pytest.raises(ZelkQueryError) as info:
        db.execute(entity.constraints[key])
    # Each code once: the creation's, then the violation's, naming the value
    # and the two records holding it (the second met first).
    violation = entity.taken.split(": ", 1)[1]
    word = "node" if entity is Nodes else "relationship"
    assert str(info.value) == (f"ZELK_UNIQUE_CONSTRAINT: [50N11] constraint creation failed. {violation} "
                               f"{second!r}: {word} 1 and {word} 0 both hold it")
    assert db.execute("SHOW CONSTRAINTS")["rows"] == []
    assert db.execute("SHOW INDEXES")["rows"] == []
