"""Running one writing statement on every road, each on a graph of its own
seeded alike: execute, stream, a transaction and a write-ahead-logged
database, which is closed and opened again before its graph is read. A
refused statement runs in its transaction after a write of the
transaction's own, which the refusal must take back too."""

from __future__ import annotations

import tempfile

import pytest

from zelk_python._native import Database, ZelkQueryError

ROADS = ("execute", "stream", "transaction", "wal")

# The write a transaction makes before the statement under test.
BEFORE = "CREATE (:Before)"


def dump(db):
    """The whole graph (ids left out): its nodes as {"l": labels, "p":
    properties} and its relationships as {"t": type, "p": properties, "a":
    start, "b": end} with each end as a node is given, in a fixed order."""
    nodes = db.execute("MATCH (n) RETURN labels(n) AS l, properties(n) AS p")["rows"]
    rels = db.execute("MATCH (a)-[r]->(b) RETURN type(r) AS t, properties(r) AS p, "
                      "{l: labels(a), p: properties(a)} AS a, {l: labels(b), p: properties(b)} AS b")["rows"]
    return sorted(nodes + rels, key=repr)


def node_properties(graph):
    """The properties of every node of a dump, in a fixed order."""
    return sorted((entry["p"] for entry in graph if "t" not in entry), key=repr)


def relationship_types(graph):
    """The type of every relationship of a dump, sorted."""
    return sorted(entry["t"] for entry in graph if "t" in entry)


def ordered(rows):
    return sorted(rows, key=lambda r: repr(sorted(r.items())))


def _run(db, road, query, params, before=None):
    if road == "stream":
        stream = db.stream(query, params)
        columns = stream.columns()
        rows = list(stream)
        for row in rows:
            assert list(row) == columns, query
        return rows
    if road == "transaction":
        statements = [{"query": before}] if before else []
        results = db.transaction(statements + [{"query": query, "params": params}])
        return results[-1]["rows"]
    return db.execute(query, params)["rows"]


def _seed(db, seed):
    """Runs each seed statement: a text, or a (text, params) pair."""
    for entry in seed:
        text, params = entry if isinstance(entry, tuple) else (entry, None)
        db.execute(text, params)


def _open(road, where):
    return Database.open_wal(where) if road == "wal" else Database()


def on_roads(seed, query, params=None, times=1):
    """For each road: the rows of each of `times` runs of the statement, and
    the graph after them (for the logged road, as read after reopening it,
    which must be the graph it had before closing)."""
    out = {}
    for road in ROADS:
        with tempfile.TemporaryDirectory() as where:
            db = _open(road, where + "/db")
            _seed(db, seed)
            runs = [_run(db, road, query, params) for _ in range(times)]
            graph = dump(db)
            if road == "wal":
                db.close()
                db = Database.open_wal(where + "/db")
                assert dump(db) == graph, query
            out[road] = (runs, graph)
            db.close()
    return out


def answers(seed, query, params=None, times=1):
    """The rows of each run and the graph after them, the same on every
    road (rows in any order)."""
    results = on_roads(seed, query, params, times)
    first = results["execute"]
    for road, (runs, graph) in results.items():
        assert [ordered(rows) for rows in runs] == [ordered(rows) for rows in first[0]], (road, query)
        assert graph == first[1], (road, query)
    return first


def refused(seed, query, message, params=None):
    """The statement is refused with `message` on every road, and every
    graph is left as seeded (the logged one also after reopening)."""
    for road in ROADS:
        with tempfile.TemporaryDirectory() as where:
            db = _open(road, where + "/db")
            _seed(db, seed)
            before = dump(db)
            with pytest.raises(ZelkQueryError) as err:
                _run(db, road, query, params, BEFORE)
            assert str(err.value) == message, (road, query)
            assert dump(db) == before, (road, query)
            if road == "wal":
                db.close()
                db = Database.open_wal(where + "/db")
                assert dump(db) == before, (road, query)
            db.close()
