"""Writes the log fixtures of test_durable_lists.py: the statements of
`write` run on a database opened with `Database.open_wal` and on one kept in
a container file, both written by the engine before lists were read back
packed. They must keep opening to the graph the statements make, and the
same statements must keep writing the same log bytes; rerunning this script
is only for a new fixture.

    python tests/python/log_fixtures/make_log_fixtures.py [out_dir]
"""
import os
import shutil
import sys

from zelk_python._native import Database


def write(db):
    """Lists of every shape through every kind of write, in several
    transactions (one a statement that fails and is rolled back)."""
    db.execute("CREATE (:L {i: 0, l: range(1, 3000), e: [], s: ['a', 'é€𝄞', ''], f: [0.5, -0.0, 1e300], "
               "b: [true, false], n: [[1, [2, [3]]], [], ['x']], m: {k: [1, 2], j: {z: ['q']}}, "
               "t: [date('2024-02-29'), duration('P1D')], mixed: [1, 'a', null, 2.5, [true]]})")
    db.execute("UNWIND range(1, 40) AS i CREATE (:L {i: i, l: [k IN range(0, i % 7) | i * k], "
               "maps: [{a: i}, {b: [i, i]}]})")
    db.execute("MATCH (a:L {i: 1}), (b:L {i: 2}) CREATE (a)-[:R {w: [1.5, 2.5], tags: ['x', 'y']}]->(b)")
    db.execute("MATCH (n:L) WHERE n.i < 20 SET n.l = n.l + [n.i], n.extra = [n.i, [n.i]]")
    db.execute("MATCH ()-[r:R]->() SET r.w = r.w + [3.5]")
    try:
        db.execute("MATCH (n:L) SET n.l = n.l + [1 / (n.i - 5)]")
    except Exception:
        pass
    db.execute("MATCH (n:L) WHERE n.i % 10 = 3 REMOVE n.l")
    db.execute("MATCH (n:L {i: 39}) DETACH DELETE n")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    wal = os.path.join(out, "lists.wal")
    shutil.rmtree(wal, ignore_errors=True)
    db = Database.open_wal(wal)
    write(db)
    db.close()
    os.remove(os.path.join(wal, ".zelk-wal.lock"))
    container = os.path.join(out, "lists.zelkdb")
    if os.path.exists(container):
        os.remove(container)
    db = Database("lists", {"database_dir": out})
    write(db)
    db.close()


if __name__ == "__main__":
    main()
