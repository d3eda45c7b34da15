"""Wide property maps, many distinct property keys and long label lists, at
the sizes where a cost per key or per label that grows with what is already
there shows: every road gives the answers one change at a time gives, a
durable database reopens to them, and the logged and saved bytes are those
of the same changes made one statement at a time."""
import pathlib

import pytest

from conftest import on_small_stack, rows_on
from durable_modes import log_bytes, open_graph
from zelk_python._native import Database, ZelkQueryError

WIDE = 100_000
DISTINCT_KEYS = 200_000
LABELS = 30_000

WRITE_ROADS = ["execute", "stream", "transaction"]
TARGETS = {
    "node": ("MATCH (x:N)-[]->() ", "CREATE (:N)-[:R]->(:M)"),
    "relationship": ("MATCH ()-[x:R]->() ", "CREATE (:N)-[:R]->(:M)"),
}


def properties_of(db, target):
    match, _ = TARGETS[target]
    (row,) = db.execute(match + "RETURN properties(x) AS p")["rows"]
    return row["p"]


def wide_maps():
    """The map a record holds first, the map SET = gives it and the map
    SET += merges into it (every seventh key Null: removed)."""
    held = {"k%d" % i: -i for i in range(0, 2 * WIDE, 4)}
    held["kept"] = "yes"
    replacement = {"r%d" % i: (None if i % 11 == 0 else i) for i in range(WIDE)}
    merged = {"k%d" % i: (None if i % 7 == 0 else i) for i in range(WIDE)}
    return held, replacement, merged


def merge(held, changes):
    out = dict(held)
    for key, value in changes.items():
        if value is None:
            out.pop(key, None)
        else:
            out[key] = value
    return out


@pytest.mark.parametrize("target", sorted(TARGETS))
@pytest.mark.parametrize("road", WRITE_ROADS)
def test_wide_replace_and_merge_on_every_road(road, target):
    held, replacement, merged = wide_maps()
    match, create = TARGETS[target]
    db = Database()
    db.execute(create)
    db.execute(match + "SET x = $m", {"m": held})
    assert properties_of(db, target) == held
    rows_on(db, road, match + "SET x += $m", {"m": merged})
    assert properties_of(db, target) == merge(held, merged)
    rows_on(db, road, match + "SET x = $m", {"m": replacement})
    assert properties_of(db, target) == {k: v for k, v in replacement.items() if v is not None}
    db.close()


@pytest.mark.parametrize("kind", ["wal", "file"])
def test_wide_changes_reopen_and_load_to_what_was_written(kind, tmp_path):
    held, replacement, merged = wide_maps()
    db = open_graph(kind, tmp_path, "wide")
    db.execute("CREATE (:N)-[:R]->(:M)")
    db.execute("MATCH (x:N) SET x = $m", {"m": held})
    db.execute("MATCH ()-[x:R]->() SET x = $m", {"m": replacement})
    db.execute("MATCH (x:N) SET x += $m", {"m": merged})
    db.execute("MATCH (x:M) SET x += $m", {"m": merged})
    want = {t: properties_of(db, t) for t in TARGETS}
    assert want["node"] == merge(held, merged)
    snapshot = db.save_snapshot()
    db.close()
    db = open_graph(kind, tmp_path, "wide")
    assert {t: properties_of(db, t) for t in TARGETS} == want
    db.close()
    loaded = Database()
    loaded.load_snapshot(snapshot)
    assert {t: properties_of(loaded, t) for t in TARGETS} == want


def one_statement_per_key(held, changes, replace):
    """The statements that make, one key at a time, what SET x = (replace)
    or SET x += makes: each held key removed in key order, then each key
    set, or each entry set or removed in key order."""
    statements = []
    if replace:
        statements += ["MATCH (x:N) REMOVE x.`%s`" % k for k in sorted(held, key=lambda k: k.encode())]
    for key in sorted(changes, key=lambda k: k.encode()):
        if changes[key] is None:
            if not replace:
                statements.append("MATCH (x:N) REMOVE x.`%s`" % key)
        else:
            statements.append("MATCH (x:N) SET x.`%s` = %r" % (key, changes[key]))
    return [{"query": q} for q in statements]


@pytest.mark.parametrize("replace", [True, False], ids=["replace", "merge"])
def test_one_statement_logs_and_saves_the_bytes_of_one_change_per_statement(replace, tmp_path):
    # Keys new to the graph whose byte order is not their written order,
    # lists (logged as the record holds them) and Nulls.
    held = {"b": 1, "a10": [1, 2], "a9": "x", "z": [["q"]]}
    changes = {"a%d" % i: ([i, i] if i % 5 == 0 else None if i % 7 == 0 else i) for i in range(300)}
    changes.update({"b": None, "z": [3], "é": 1.5, "Z": "T"})
    setter = "SET x = $m" if replace else "SET x += $m"
    logs, snapshots, graphs = [], [], []
    for name, batch in [("one", [{"query": "MATCH (x:N) " + setter, "params": {"m": changes}}]),
                        ("per key", one_statement_per_key(held, changes, replace))]:
        db = Database.open_wal(str(tmp_path / name))
        db.execute("CREATE (:N $held)", {"held": held})
        db.transaction(batch)
        graphs.append(properties_of_node(db))
        snapshots.append(db.save_snapshot())
        db.close()
        logs.append(log_bytes(tmp_path / name))
    assert graphs[0] == graphs[1]
    assert snapshots[0] == snapshots[1]
    assert logs[0] == logs[1] != {}


def properties_of_node(db):
    (row,) = db.execute("MATCH (x:N) RETURN properties(x) AS p")["rows"]
    return row["p"]


def test_wide_map_written_in_the_statement_or_given_as_a_parameter():
    n = 20_000
    m = {"k%d" % i: i for i in range(n)}
    # Written out of byte order (k10 before k2), so each key is not simply
    # appended.
    text = "CREATE (x:N {" + ", ".join("k%d: %d" % (i, i) for i in range(n)) + "})"
    for road in WRITE_ROADS:
        db = Database()
        rows_on(db, road, text)
        rows_on(db, road, "CREATE (x:P $m)", {"m": m})
        assert properties_of_label(db, "N") == m
        assert properties_of_label(db, "P") == m
        db.close()


def properties_of_label(db, label):
    (row,) = db.execute("MATCH (x:%s) RETURN properties(x) AS p" % label)["rows"]
    return row["p"]


@pytest.mark.parametrize("kind", ["wal", "file", "snapshot"])
def test_many_distinct_keys_written_and_reopened(kind, tmp_path):
    rows = [{"key%d" % i: i} for i in range(DISTINCT_KEYS)]
    db = open_graph(kind, tmp_path, "keys")
    db.execute("UNWIND $rows AS r CREATE (x:N) SET x = r", {"rows": rows})
    query = "MATCH (x:N) UNWIND keys(x) AS k RETURN count(DISTINCT k) AS keys, sum(x[k]) AS total"
    want = db.execute(query)["rows"]
    assert want == [{"keys": DISTINCT_KEYS, "total": DISTINCT_KEYS * (DISTINCT_KEYS - 1) // 2}]
    if kind == "snapshot":
        data = db.save_snapshot()
        db.close()
        db = Database()
        db.load_snapshot(data)
    else:
        db.close()
        db = open_graph(kind, tmp_path, "keys")
    assert db.execute(query)["rows"] == want
    # Keys looked up after the reopen answer from the rebuilt dictionary.
    assert db.execute("MATCH (x:N) WHERE x.key199999 = 199999 OR x.key0 = 0 RETURN count(*) AS c")["rows"] == [
        {"c": 2}]
    db.close()


def test_new_keys_one_transaction_each_keep_every_copy_apart():
    db = Database()
    db.execute("CREATE (:N)")
    for i in range(300):
        db.transaction([{"query": "MATCH (x:N) SET x.`t%d` = %d" % (i, i)}])
        if i % 100 == 0:
            # A reader holding this version keeps its keys while later
            # writes add more.
            stream = db.stream("MATCH (x:N) RETURN keys(x) AS k")
            held = sorted(next(iter(stream))["k"])
            assert held == sorted("t%d" % j for j in range(i + 1))
    assert sorted(db.execute("MATCH (x:N) RETURN keys(x) AS k")["rows"][0]["k"]) == sorted(
        "t%d" % j for j in range(300))


def label_text(labels):
    return ":".join("`%s`" % label for label in labels)


@pytest.mark.parametrize("road", WRITE_ROADS)
def test_many_labels_on_one_node_on_every_road(road):
    labels = ["L%d" % i for i in range(LABELS)]
    db = Database()
    rows_on(db, road, "CREATE (x:" + label_text(labels + ["L7", "L0"]) + ")")
    assert db.execute("MATCH (x) RETURN labels(x) AS l")["rows"] == [{"l": labels}]
    match = "MATCH (x:" + label_text(labels[::-1]) + ") RETURN count(*) AS c"
    assert rows_on(db, road, match) == [{"c": 1}]
    assert rows_on(db, road, "MATCH (x:" + label_text(labels + ["Absent"]) + ") RETURN count(*) AS c") == [{"c": 0}]
    # Added and removed labels, and a long label list matched on an
    # expanded node.
    more = ["M%d" % i for i in range(LABELS)]
    rows_on(db, road, "MATCH (x) SET x:" + label_text(more + ["L3"]))
    assert db.execute("MATCH (x) RETURN size(labels(x)) AS n")["rows"] == [{"n": 2 * LABELS}]
    rows_on(db, road, "MATCH (x) REMOVE x:" + label_text(labels[1:] + ["Absent"]))
    assert db.execute("MATCH (x) RETURN labels(x) AS l")["rows"] == [{"l": ["L0"] + more}]
    target = more[:2000]
    rows_on(db, road, "MATCH (x) CREATE (x)-[:R]->(:" + label_text(target) + ")")
    assert rows_on(db, road, "MATCH (:L0)-[:R]->(y:" + label_text(target[::-1]) + ") RETURN count(*) AS c") == [
        {"c": 1}]
    db.close()


@pytest.mark.parametrize("kind", ["wal", "file"])
def test_many_labels_reopen(kind, tmp_path):
    labels = ["L%d" % i for i in range(LABELS)]
    db = open_graph(kind, tmp_path, "labels")
    db.execute("CREATE (x:" + label_text(labels[: LABELS // 2]) + ")")
    db.execute("MATCH (x) SET x:" + label_text(labels[LABELS // 2:]))
    db.execute("MATCH (x) REMOVE x:" + label_text(labels[::2]))
    want = db.execute("MATCH (x) RETURN labels(x) AS l")["rows"]
    assert want == [{"l": labels[1::2]}]
    db.close()
    db = open_graph(kind, tmp_path, "labels")
    assert db.execute("MATCH (x) RETURN labels(x) AS l")["rows"] == want
    db.close()


@pytest.mark.parametrize("road", WRITE_ROADS)
def test_a_merge_checks_each_key_against_the_keys_set_before_it(road):
    # B's k2 check must see the k1 this same SET has just given B: the
    # pair (1, 5) is A's.
    db = Database()
    db.execute("CREATE CONSTRAINT pair FOR (n:N) REQUIRE (n.k1, n.k2) IS UNIQUE")
    db.execute("CREATE (:N {name: 'A', k1: 1, k2: 5}), (:N {name: 'B', k1: 0, k2: 0})")
    changes = {"a%d" % i: i for i in range(2000)}
    changes.update({"k1": 1, "k2": 5})
    with pytest.raises(ZelkQueryError, match="uniqueness"):
        rows_on(db, road, "MATCH (x:N {name: 'B'}) SET x += $m", {"m": changes})
    rows = db.execute("MATCH (x:N) RETURN x.name AS n, x.k1 AS k1, x.k2 AS k2 ORDER BY n")["rows"]
    assert rows == [{"n": "A", "k1": 1, "k2": 5}, {"n": "B", "k1": 0, "k2": 0}]
    # Without the clash the same SET makes every change.
    changes["k2"] = 6
    rows_on(db, road, "MATCH (x:N {name: 'B'}) SET x += $m", {"m": changes})
    (row,) = db.execute("MATCH (x:N {name: 'B'}) RETURN properties(x) AS p")["rows"]
    assert row["p"] == dict(changes, name="B")


def test_long_label_list_on_an_expanded_node_on_a_small_stack():
    # One label test per label, joined by AND: evaluated in a loop, so the
    # length of the list never becomes depth of native stack.
    labels = ["M%d" % i for i in range(10_000)]

    def work():
        db = Database()
        db.execute("CREATE (:A)-[:R]->(:" + label_text(labels) + ")")
        return [db.execute("MATCH (:A)-[:R]->(y:" + label_text(labels + extra) + ") RETURN count(*) AS c")["rows"]
                for extra in ([], ["Absent"])]

    assert on_small_stack(work) == [[{"c": 1}], [{"c": 0}]]
