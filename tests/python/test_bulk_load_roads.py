"""Bulk loads of relationships between nodes found by key: the statement the
loaders use makes its relationships a run at a time; the same statement
returning the relationship variable makes them row by row. Both must leave
the same graph (ids, ends, properties, list order, index contents, log) and
fail the same way."""

import random

import pytest

from durable_modes import log_bytes, open_graph
from graph_lists import relationships_and_lists
from zelk_python._native import Database, ZelkQueryError

MATCHED = "UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) "
# (statement made a run at a time, statement made row by row)
SHAPES = [
    ("CREATE (a)-[:KNOWS {since: r.since}]->(b)",
     "CREATE (a)-[k:KNOWS {since: r.since}]->(b) RETURN count(k) AS c"),
    ("CREATE (a)<-[:KNOWS {since: r.since, note: r.note}]-(b)",
     "CREATE (a)<-[k:KNOWS {since: r.since, note: r.note}]-(b) RETURN count(k) AS c"),
    ("CREATE (b)-[:KNOWS]->(a) RETURN a.id AS id",
     "CREATE (b)-[k:KNOWS]->(a) RETURN a.id AS id, k IS NOT NULL AS made"),
    ("CREATE (a)-[:KNOWS {since: r.since + a.id}]->(b)",
     "CREATE (a)-[k:KNOWS {since: r.since + a.id}]->(b) RETURN count(k) AS c"),
]


def load(db, nodes, statement, batches):
    db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    db.execute("CREATE INDEX FOR ()-[k:KNOWS]-() ON (k.since)")
    db.execute("UNWIND $rows AS r CREATE (:P {id: r})", {"rows": nodes})
    for rows in batches:
        db.execute(MATCHED + statement, {"rows": rows})


def graph_of(db):
    rels, out, inc = relationships_and_lists(db, "P")
    by_since = db.execute("UNWIND range(1990, 2030) AS s MATCH ()-[k:KNOWS {since: s}]->() "
                          "RETURN s, count(k) AS c ORDER BY s")["rows"]
    return rels, out, inc, by_since, db.node_count, db.relationship_count


def rows_for(rnd, count, nodes):
    # Keys that match nothing and keys held by two nodes give rows that make
    # no relationship and rows that make two.
    keys = nodes + [-1, 10**6]
    return [{"src": rnd.choice(keys), "dst": rnd.choice(keys), "since": rnd.randint(1990, 2024),
             "note": rnd.choice([None, "x", "a longer note than sixteen bytes"])} for _ in range(count)]


@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
@pytest.mark.parametrize("queued, row_by_row", SHAPES)
def test_queued_relationships_make_the_graph_of_row_by_row(tmp_path, kind, queued, row_by_row):
    rnd = random.Random(5)
    nodes = list(range(300)) + [7, 8]
    # Batches around the run length, and an empty one.
    batches = [rows_for(rnd, n, nodes) for n in (1, 255, 256, 257, 1000, 0)]
    graphs = []
    for i, statement in enumerate((queued, row_by_row)):
        db = open_graph(kind, tmp_path, f"g{i}")
        load(db, nodes, statement, batches)
        graphs.append(graph_of(db))
        db.close()
        if kind != "memory":
            # The log replays to the same graph.
            db = open_graph(kind, tmp_path, f"g{i}")
            assert graph_of(db) == graphs[-1]
            db.close()
    assert graphs[0] == graphs[1]
    assert graphs[0][5] > 1000
    if kind == "wal":
        # Both roads log the same events, byte for byte.
        assert log_bytes(tmp_path / "g0") == log_bytes(tmp_path / "g1") != {}


@pytest.mark.parametrize("late", [0, 3, 256, 700, 799])
@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
def test_a_row_failing_late_changes_nothing(tmp_path, kind, late):
    rnd = random.Random(late)
    nodes = list(range(100))
    rows = rows_for(rnd, 800, nodes)
    for r in rows:
        r["x"] = 1
    rows[late]["x"] = 0
    # The failing row's keys find a node each, so that it reaches the CREATE.
    rows[late]["src"], rows[late]["dst"] = 1, 2
    messages = []
    for i, statement in enumerate(("CREATE (a)-[:KNOWS {w: 1 / r.x}]->(b)",
                                   "CREATE (a)-[k:KNOWS {w: 1 / r.x}]->(b) RETURN count(k) AS c")):
        db = open_graph(kind, tmp_path, f"f{i}")
        load(db, nodes, "CREATE (a)-[:KNOWS {since: r.since}]->(b)", [rows[:50]])
        before = graph_of(db)
        with pytest.raises(ZelkQueryError) as err:
            db.execute(MATCHED + statement, {"rows": rows})
        messages.append(str(err.value))
        assert graph_of(db) == before
        with pytest.raises(ZelkQueryError):
            db.transaction([{"query": MATCHED + statement, "params": {"rows": rows}}])
        assert graph_of(db) == before
        db.close()
        if kind != "memory":
            db = open_graph(kind, tmp_path, f"f{i}")
            assert graph_of(db) == before
            db.close()
    assert messages[0] == messages[1]
    assert "division by zero" in messages[0].lower()



# The same load on each road. The plain statement runs on the live graph in
# place (its rows settled before anything is made, read straight from the
# list when every looked-up key is an integer, a string or a boolean);
# returning the relationship runs it on a copy; a constraint on another
# label sends it back to making runs of relationships, and with the
# relationship returned as well, to making them row by row.
IN_PLACE_SHAPES = [
    ("CREATE (a)-[{v}:KNOWS {{since: r.since}}]->(b)", None),
    ("CREATE (a)<-[{v}:KNOWS {{since: r.since, note: r.note}}]-(b)", None),
    ("CREATE (b)-[{v}:KNOWS]->(a)", None),
    ("CREATE (a)-[{v}:KNOWS {{since: r.since + a.id}}]->(b)", None),
    ("CREATE (a)-[{v}:KNOWS {{since: r.since}}]->(a)", None),
]
ROADS = [("in place", "", False), ("on a copy", "k", False), ("runs", "", True), ("row by row", "k", True)]


def key_rows(rnd, count, nodes, odd):
    rows = rows_for(rnd, count, nodes)
    if odd:
        # Keys the list cannot be read in place for: a float equal to an
        # integer key, a null, a missing key; and a string that matches
        # nothing.
        rows[count // 2]["src"] = 7.0
        rows[count // 3]["dst"] = None
        del rows[-1]["src"]
        rows[1]["dst"] = "7"
    return rows


@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
@pytest.mark.parametrize("shape", [s for s, _ in IN_PLACE_SHAPES])
def test_in_place_load_makes_the_graph_of_every_other_road(tmp_path, kind, shape):
    rnd = random.Random(11)
    nodes = list(range(300)) + [7, 8]
    batches = [key_rows(rnd, n, nodes, odd) for n, odd in
               ((1, False), (300, False), (257, True), (1000, False), (0, False), (600, True))]
    graphs = {}
    for name, var, constrained in ROADS:
        db = open_graph(kind, tmp_path, name.replace(" ", "_"))
        if constrained:
            db.execute("CREATE CONSTRAINT other_id FOR (o:Other) REQUIRE o.id IS UNIQUE")
        statement = shape.format(v=var) + (" RETURN count(k) AS c" if var else "")
        load(db, nodes, statement, batches)
        graphs[name] = graph_of(db)
        db.close()
        if kind != "memory":
            db = open_graph(kind, tmp_path, name.replace(" ", "_"))
            assert graph_of(db) == graphs[name]
            db.close()
    for name in graphs:
        assert graphs[name] == graphs["in place"], name
    assert graphs["in place"][5] > 1500
    if kind == "wal":
        assert log_bytes(tmp_path / "in_place") == log_bytes(tmp_path / "on_a_copy") != {}


@pytest.mark.parametrize("kind", ["memory", "wal"])
def test_long_in_place_loads_make_the_graph_of_a_copy(tmp_path, kind):
    # Long lists, their keys looked up in chunks and each row's fields read
    # where the row before held them: rows finding no node, one node or two
    # for either end, string keys beside integer ones, rows laid out unlike
    # the row before, and a late failing row must give what the statement
    # run on a copy gives (same ids, lists, index contents, log bytes, error).
    rnd = random.Random(17)
    nodes = list(range(5000)) + [7, 8, 4999, "s1", "s2", "s2"]
    keys = nodes + [-1, 10**6, "s3", "7"]

    def rows(count):
        out = [{"src": rnd.choice(keys), "dst": rnd.choice(keys), "since": rnd.randint(1990, 2024)}
               for _ in range(count)]
        # Rows whose keys sit elsewhere in the map than the row before's: an
        # extra key before them, no since, since only in a nested
        # `properties` map, keys given in another order.
        for r in out[::7]:
            r["a"] = 1
        for r in out[::11]:
            del r["since"]
        for r in out[::13]:
            r["properties"] = {"since": 1980}
            r.pop("since", None)
        for i in range(5, count, 17):
            out[i] = dict(reversed(list(out[i].items())))
        return out

    batches = [rows(n) for n in (16383, 16384, 40001)]
    failing = rows(30000)
    for r in failing:
        r["x"] = 1
    failing[25001].update(src=1, dst=2, x=0)
    graphs, messages = [], []
    for name, var in (("in_place", ""), ("on_a_copy", "k")):
        db = open_graph(kind, tmp_path, name)
        statement = f"CREATE (a)-[{var}:KNOWS {{since: r.since}}]->(b)" + (" RETURN count(k) AS c" if var else "")
        load(db, nodes, statement, batches)
        before = graph_of(db)
        with pytest.raises(ZelkQueryError) as err:
            db.execute(MATCHED + f"CREATE (a)-[{var}:KNOWS {{w: 1 / r.x}}]->(b)" +
                       (" RETURN count(k) AS c" if var else ""), {"rows": failing})
        messages.append(str(err.value))
        assert graph_of(db) == before
        graphs.append(before)
        db.close()
    assert graphs[0] == graphs[1]
    assert messages[0] == messages[1]
    assert graphs[0][5] > 70000
    if kind == "wal":
        assert log_bytes(tmp_path / "in_place") == log_bytes(tmp_path / "on_a_copy") != {}


# Lists whose looked-up keys are all integers are probed as plain integers
# while the index holds no float; a float filed, or a string key first or
# last in the list, sends them back to index keys. Rows matching two or
# three nodes at an end make several relationships from one row's values
# (a string and a list among them). Each must give what the statement run
# on a copy gives: ids, lists, properties, index contents, log bytes.
@pytest.mark.parametrize("kind", ["memory", "wal"])
@pytest.mark.parametrize("case", ["integers", "a float filed", "a string first", "a string last"])
def test_integer_keys_read_in_place_make_the_graph_of_a_copy(tmp_path, kind, case):
    rnd = random.Random(23)
    nodes = list(range(3000)) + [7, 8, 8]
    if case == "a float filed":
        nodes += [12.0, 2.5]
    keys = list(range(3000)) + [-1, 10**6]

    def rows(count):
        out = [{"src": rnd.choice(keys), "dst": rnd.choice(keys), "since": rnd.randint(1990, 2024),
                "note": rnd.choice(["x", "a note longer than sixteen bytes", [1, 2]])} for _ in range(count)]
        for i in range(0, count, 97):
            out[i].update(src=8, dst=rnd.choice([7, 8]))
        if case == "a string first":
            out[0]["dst"] = "8"
        if case == "a string last":
            out[-1]["src"] = "s"
        return out

    batches = [rows(n) for n in (1, 2500, 20000)]
    graphs = []
    for name, var in (("in_place", ""), ("on_a_copy", "k")):
        db = open_graph(kind, tmp_path, name)
        statement = (f"CREATE (a)-[{var}:KNOWS {{since: r.since, note: r.note}}]->(b)" +
                     (" RETURN count(k) AS c" if var else ""))
        load(db, nodes, statement, batches)
        graphs.append(graph_of(db))
        db.close()
    assert graphs[0] == graphs[1]
    assert graphs[0][5] > 20000
    assert {repr(r["p"]["note"]) for r in graphs[0][0]} == {"'x'", "'a note longer than sixteen bytes'", "[1, 2]"}
    if kind == "wal":
        assert log_bytes(tmp_path / "in_place") == log_bytes(tmp_path / "on_a_copy") != {}


def test_in_place_load_then_a_failing_one_leaves_the_log_usable(tmp_path):
    # A load refused at its last row logs nothing and consumes no id: the
    # next load gets the ids it would have had, in memory and after replay.
    nodes = list(range(50))
    rows = rows_for(random.Random(3), 200, nodes)
    bad = [dict(r, x=1) for r in rows]
    bad[-1]["x"] = 0
    graphs = []
    for name, fail in (("a", True), ("b", False)):
        db = open_graph("wal", tmp_path, name)
        load(db, nodes, "CREATE (a)-[:KNOWS {since: r.since}]->(b)", [rows])
        if fail:
            with pytest.raises(ZelkQueryError):
                db.execute(MATCHED + "CREATE (a)-[:KNOWS {w: 1 / r.x}]->(b)", {"rows": bad})
        db.execute(MATCHED + "CREATE (a)-[:KNOWS {since: r.since}]->(b)", {"rows": rows})
        graphs.append(graph_of(db))
        db.close()
        db = open_graph("wal", tmp_path, name)
        assert graph_of(db) == graphs[-1]
        db.close()
    assert graphs[0] == graphs[1]
    assert log_bytes(tmp_path / "a") == log_bytes(tmp_path / "b")


def test_readers_never_see_part_of_an_in_place_load():
    # The load holds the live graph's write lock from its first row to its
    # last relationship: a reader on another thread sees each batch whole
    # or not at all.
    import threading

    db = Database()
    nodes = list(range(2000))
    db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
    db.execute("UNWIND $rows AS r CREATE (:P {id: r})", {"rows": nodes})
    rnd = random.Random(9)
    batches = [[{"src": rnd.randrange(2000), "dst": rnd.randrange(2000), "since": 2000}
                for _ in range(20000)] for _ in range(6)]
    seen = []
    done = threading.Event()

    def read():
        while not done.is_set():
            seen.append(db.execute("MATCH ()-[k:KNOWS]->() RETURN count(k) AS c")["rows"][0]["c"])
            seen.append(db.relationship_count)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        for rows in batches:
            db.execute(MATCHED + "CREATE (a)-[:KNOWS {since: r.since}]->(b)", {"rows": rows})
    finally:
        done.set()
        reader.join()
    assert seen
    assert all(c % 20000 == 0 for c in seen), sorted(set(seen))
    assert db.relationship_count == 120000


def test_memory_kept_between_bulk_statements_is_trimmed_by_a_full_collection(db):
    # A bulk statement keeps its freed memory for the next one and leaves a
    # gc callback that hands it back; the callback takes any arguments
    # quietly and answers nothing.
    import gc

    rows = [{"id": i, "name": "n%d" % i} for i in range(40000)]
    db.execute("UNWIND $rows AS r CREATE (:Q {id: r.id, name: r.name})", {"rows": rows})
    found = [cb for cb in gc.callbacks if getattr(cb, "__name__", "") == "_trim_bulk_memory"]
    assert len(found) == 1
    for args in (("stop", {"generation": 2}), ("start", {"generation": 2}), ("stop", {}), (1, 2), ()):
        assert found[0](*args) is None
    gc.collect()
    db.execute("UNWIND $rows AS r CREATE (:Q {id: r.id, name: r.name})", {"rows": rows})
    assert [cb for cb in gc.callbacks if getattr(cb, "__name__", "") == "_trim_bulk_memory"] == found
    assert db.execute("MATCH (q:Q) RETURN count(*) AS c, sum(q.id) AS s")["rows"] == [
        {"c": 80000, "s": 2 * sum(range(40000))}]



def test_rows_of_one_key_layout_still_read_kind_per_row(db):
    # Rows whose keys are the same objects share their layout; a "kind"
    # among those keys is still read row by row, and a key layout without
    # one never hides a tagged dict. A date has a year and no iso entry; a
    # map the other way round.
    rows = [{"kind": "x", "iso": "2020-01-02"}, {"kind": "date", "iso": "2021-01-03"},
            {"kind": "Date", "iso": "2020-01-04"}, {"kind": "date", "iso": "2022-01-05"},
            {"iso": "2023-01-06", "kind": "date"}, {"a": 1, "b": "t"}, {"a": 2, "b": "u"},
            {"a": 3, "b": {"kind": "date", "iso": "2024-01-07"}}, {"a": 4, "kind": "nope"}]
    query = "UNWIND $rows AS r RETURN r.year AS y, r.iso AS iso, r.b.year AS by, r.kind AS k"
    got = db.execute(query, {"rows": rows * 20000})["rows"]
    assert len(got) == 180000
    want = [(None, "2020-01-02", None, "x"), (2021, None, None, None), (None, "2020-01-04", None, "Date"),
            (2022, None, None, None), (2023, None, None, None), (None, None, None, None),
            (None, None, None, None), (None, None, 2024, None), (None, None, None, "nope")]
    for i in (0, 9 * 777, 9 * 19999):
        assert [(g["y"], g["iso"], g["by"], g["k"]) for g in got[i:i + 9]] == want


NODE_ROWS = [
    {"id": 1, "name": "a", "tags": ["x", None], "extra": 1},
    {"id": 2, "name": None},
    {"id": 3},
    {"properties": {"id": 4, "name": "through properties"}},
    {"id": 5, "name": {"nested": [1, 2.5, "s"]}},
    {"id": 6, "name": "a text longer than sixteen bytes", "kind": "not a tag"},
    {"id": 7, "name": {"kind": "date", "iso": "2020-02-03"}},
]


@pytest.mark.parametrize("kind", ["memory", "wal", "file"])
@pytest.mark.parametrize("rows", [NODE_ROWS * 300, NODE_ROWS + [5, None] + NODE_ROWS, []],
                         ids=["maps", "with-non-maps", "empty"])
def test_node_rows_read_in_place_make_the_graph_of_rows(tmp_path, kind, rows):
    # The loaders' statement reads each map of the list in place; returning
    # the new node makes the rows UNWIND would.
    statements = ("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, tags: r.tags})",
                  "UNWIND $rows AS r CREATE (n:P {id: r.id, name: r.name, tags: r.tags}) RETURN count(n) AS c")
    graphs = []
    for i, statement in enumerate(statements):
        db = open_graph(kind, tmp_path, f"n{i}")
        db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
        db.execute("CREATE INDEX FOR (n:P) ON (n.name)")
        db.execute(statement, {"rows": rows})
        db.execute(statement, {"rows": rows[:5]})
        nodes = db.execute("MATCH (n) RETURN id(n) AS i, labels(n) AS l, properties(n) AS p ORDER BY i")["rows"]
        by_key = [db.execute("MATCH (n:P {id: $k}) RETURN collect(id(n)) AS ids", {"k": k})["rows"]
                  for k in range(8)]
        by_name = db.execute("MATCH (n:P) WHERE n.name = 'a' RETURN collect(id(n)) AS ids")["rows"]
        graphs.append((nodes, by_key, by_name))
        db.close()
        if kind == "wal":
            graphs.append(log_bytes(tmp_path / f"n{i}"))
    assert graphs[0] == graphs[len(graphs) // 2]
    if kind == "wal":
        assert graphs[1] == graphs[3]


# A list of person rows long enough to be read onto tapes and built by
# other threads, its maps then read in place on the pool, with rows off the
# layout, or rows that cannot be stored, at its start, middle and end.
LONG_NODE_LIST = 40_000
CITIES = ["Oslo", "Lima", "a city name longer than sixteen bytes", "Pécs"]


def person_rows(odd, at):
    rows = [{"id": i, "name": f"n{i}", "age": i % 90, "city": CITIES[i % 4]} for i in range(LONG_NODE_LIST)]
    for k in (at, min(at + 1, LONG_NODE_LIST - 1)):
        if odd == "layouts":
            rows[k] = NODE_ROWS[k % len(NODE_ROWS)]
        else:
            rows[k] = {**rows[k], "name": UNSTORABLE[k % 2]}
    return rows


@pytest.mark.parametrize("kind", ["memory", "wal"])
@pytest.mark.parametrize("at", [0, 1, LONG_NODE_LIST // 2, LONG_NODE_LIST - 2])
@pytest.mark.parametrize("odd", ["layouts", "unstorable"])
def test_long_node_lists_make_the_graph_of_rows(tmp_path, kind, at, odd):
    statements = ("UNWIND $rows AS r CREATE (:P {id: r.id, name: r.name, age: r.age, city: r.city})",
                  "UNWIND $rows AS r CREATE (n:P {id: r.id, name: r.name, age: r.age, city: r.city}) "
                  "RETURN count(n) AS c")
    rows = person_rows(odd, at)
    graphs, messages = [], []
    for i, statement in enumerate(statements):
        db = open_graph(kind, tmp_path, f"n{i}")
        db.execute("CREATE INDEX FOR (n:P) ON (n.id)")
        db.execute(statement, {"rows": [{"id": -k, "name": "before", "age": k, "city": None} for k in range(3)]})
        try:
            db.execute(statement, {"rows": rows})
        except ZelkQueryError as err:
            messages.append(str(err))
        nodes = db.execute("MATCH (n) RETURN id(n) AS i, properties(n) AS p ORDER BY i")["rows"]
        by_key = [db.execute("MATCH (n:P {id: $k}) RETURN collect(id(n)) AS ids", {"k": k})["rows"]
                  for k in (0, 1, 2, at, at + 1, LONG_NODE_LIST - 1)]
        graphs.append((nodes, by_key))
        db.close()
        if kind == "wal":
            graphs.append(log_bytes(tmp_path / f"n{i}"))
    half = len(graphs) // 2
    assert graphs[:half] == graphs[half:]
    assert len(messages) == (0 if odd == "layouts" else 2)
    assert messages[:1] == messages[1:]
    assert len(graphs[0][0]) == (3 + LONG_NODE_LIST if odd == "layouts" else 3)


# Relationship values of every plain kind (converted while the keys are
# looked up) beside values that are not (lists, maps, tagged temporals: read
# row by row), missing and null values, rows making no relationship or
# several, and lists long enough for several runs of relationship slots. A
# row whose value cannot be stored fails at its own row, before or after
# the first run of slots; a blank type fails at the first relationship. The
# in-place road must give what the statement run on a copy gives: graph,
# message, log bytes.
PLAIN_VALUES = [1, -2**63, 2**63 - 1, 0.5, -0.0, float("inf"), True, False, "", "é text longer than sixteen bytes",
                None]
OTHER_VALUES = [[1, "a"], {"m": [1.5]}, {"kind": "date", "iso": "2020-02-03"}, []]
VECTOR = {"kind": "vector", "dimension": 2, "coordinateType": "FLOAT32", "values": [1.0, 2.0]}
# Values a property cannot hold: a vector in a list, at the top or in a map.
UNSTORABLE = [[VECTOR], {"m": [1, [VECTOR]]}]


@pytest.mark.parametrize("kind", ["memory", "wal"])
@pytest.mark.parametrize("case", ["plain and other values", "failing at 0", "failing at 4095", "failing at 9000",
                                  "blank type"])
def test_property_values_of_every_kind_read_in_place_make_the_graph_of_a_copy(tmp_path, kind, case):
    rnd = random.Random(31)
    nodes = list(range(2000)) + [7, 7, 8]
    keys = list(range(2000)) + [-1]

    def rows(count, plain_share):
        out = []
        for _ in range(count):
            r = {"src": rnd.choice(keys), "dst": rnd.choice(keys)}
            for field in ("since", "note"):
                pool = PLAIN_VALUES if rnd.random() < plain_share else OTHER_VALUES
                r[field] = rnd.choice(pool)
            if rnd.random() < 0.05:
                del r["note"]
            out.append(r)
        for i in range(3, count, 101):
            out[i].update(src=7, dst=rnd.choice([7, 8]))
        return out

    batches = [rows(n, share) for n, share in ((1, 1.0), (5000, 1.0), (9500, 0.9))]
    failing = None
    if case.startswith("failing at"):
        failing = rows(12000, 0.95)
        at = int(case.split()[-1])
        failing[at].update(src=1, dst=2, note=UNSTORABLE[at % 2])
    graphs, messages = [], []
    for name, var in (("in_place", ""), ("on_a_copy", "k")):
        db = open_graph(kind, tmp_path, name)
        returned = " RETURN count(k) AS c" if var else ""
        statement = f"CREATE (a)-[{var}:KNOWS {{since: r.since, note: r.note}}]->(b)" + returned
        load(db, nodes, statement, batches)
        before = graph_of(db)
        if failing is not None or case == "blank type":
            text = statement if failing is not None else f"CREATE (a)-[{var}:` `]->(b)" + returned
            with pytest.raises(ZelkQueryError) as err:
                db.execute(MATCHED + text, {"rows": failing or batches[1]})
            messages.append(str(err.value))
            assert graph_of(db) == before
        graphs.append(before)
        db.close()
    assert graphs[0] == graphs[1]
    assert messages[:1] == messages[1:]
    if failing is not None:
        assert messages[0] == "ZELK_INVALID_VECTOR: lists stored as properties cannot contain VECTOR values"
    elif case == "blank type":
        # Blanks alone are the empty type name, which no relationship has.
        assert messages[0] == "ZELK_VALIDATION: a CREATE relationship is missing its relationship type"
    assert graphs[0][5] > 14000
    if kind == "wal":
        assert log_bytes(tmp_path / "in_place") == log_bytes(tmp_path / "on_a_copy") != {}


@pytest.mark.parametrize("kind", ["memory", "wal"])
@pytest.mark.parametrize("first", ["with properties", "without properties"])
def test_keys_first_met_late_in_a_long_batch_make_the_graph_of_a_copy(tmp_path, kind, first):
    # One long statement into a fresh graph whose property keys first appear
    # well into the list (a null value stores no key): `note` from row
    # 15,000, `w` from row 19,000, and `since` from the first row or only
    # after 300 rows without any property. The graph and the log must be
    # those of the statement made row by row.
    rnd = random.Random(43)
    nodes = list(range(3000))
    rows = []
    for i in range(20000):
        r = {"src": rnd.choice(nodes), "dst": rnd.choice(nodes), "since": rnd.randint(1990, 2024),
             "note": rnd.choice(["x", "a longer note than sixteen bytes"]) if i >= 15000 else None,
             "w": rnd.random() if i >= 19000 else None}
        if first == "without properties" and i < 300:
            r["since"] = None
        rows.append(r)
    graphs = []
    for name, var in (("in_place", ""), ("on_a_copy", "k")):
        db = open_graph(kind, tmp_path, name)
        returned = " RETURN count(k) AS c" if var else ""
        load(db, nodes, f"CREATE (a)-[{var}:KNOWS {{since: r.since, note: r.note, w: r.w}}]->(b)" + returned,
             [rows])
        graphs.append(graph_of(db))
        db.close()
    assert graphs[0] == graphs[1]
    assert graphs[0][5] == 20000
    if kind == "wal":
        assert log_bytes(tmp_path / "in_place") == log_bytes(tmp_path / "on_a_copy") != {}
