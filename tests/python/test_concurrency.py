"""Several Python threads on one Database: statements run without the
interpreter lock, readers keep their graph version, writers serialize."""

import threading

from zelk_python._native import Database, ZelkError


def test_threads_reading_and_writing(tmp_path):
    for db in (Database(), Database.open_wal(str(tmp_path / "wal"))):
        db.execute("CREATE INDEX FOR (p:P) ON (p.k)")
        errors = []
        writers, per_writer = 4, 150

        def write(w):
            try:
                for i in range(per_writer):
                    db.execute("CREATE (:P {k: $k})", {"k": w * 1000 + i})
                    if i % 10 == 0:
                        db.execute("MATCH (a:P {k: $a}), (b:P {k: $b}) CREATE (a)-[:R]->(b)",
                                   {"a": w * 1000, "b": w * 1000 + i})
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

        def read():
            try:
                for _ in range(200):
                    rows = db.execute("MATCH (p:P) RETURN count(p) AS n")["rows"]
                    assert rows[0]["n"] >= 0
                    db.explain("MATCH (p:P {k: 1}) RETURN p")
                    _ = db.node_count, repr(db)
            except Exception as e:  # pragma: no cover
                errors.append(e)

        threads = [threading.Thread(target=write, args=(w,)) for w in range(writers)]
        threads += [threading.Thread(target=read) for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        assert db.node_count == writers * per_writer
        assert db.relationship_count == writers * (per_writer // 10)
        db.close()


def test_close_while_other_threads_use_the_handle():
    db = Database()
    db.execute("UNWIND $r AS i CREATE (:P {i: i})", {"r": list(range(2000))})
    outcomes = []

    def use():
        for _ in range(100):
            try:
                db.execute("MATCH (p:P) WHERE p.i > 10 RETURN p.i AS i")
            except ZelkError as e:
                outcomes.append(str(e))
                return

    threads = [threading.Thread(target=use) for _ in range(3)]
    for t in threads:
        t.start()
    db.close()
    for t in threads:
        t.join()
    assert set(outcomes) <= {"database is closed"}
