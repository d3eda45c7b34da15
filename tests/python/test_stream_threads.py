"""Eight threads mixing reads, writes, streams and transactions on one
database: every committed operation is there at the end, nothing else is,
and each thread's reads see exactly its own committed writes."""

import random
import threading

import pytest

from zelk_python._native import Database, OpeningStream, ZelkQueryError

THREADS = 8
OPS = 500


def worker(db, tid, log, errors):
    rnd = random.Random(1000 + tid)
    mine = set()  # the (s) values of this thread's committed nodes
    seq = 0

    def fresh(n):
        nonlocal seq
        ids = list(range(seq, seq + n))
        seq += n
        return ids

    def check_visible():
        rows = db.execute("MATCH (n:T {t: $t}) RETURN n.s AS s", {"t": tid})["rows"]
        assert {r["s"] for r in rows} == mine, (tid, "execute")

    try:
        for _ in range(OPS):
            op = rnd.choice(
                ["write", "tx", "tx_fail", "stream", "stream_close", "nowait", "read", "read_stream", "ro", "delete"]
            )
            if op == "write":
                (s,) = fresh(1)
                db.execute("CREATE (:T {t: $t, s: $s})", {"t": tid, "s": s})
                mine.add(s)
                log.append(("create", tid, s))
            elif op in ("tx", "tx_fail"):
                ids = fresh(rnd.randint(1, 3))
                statements = [{"query": "CREATE (:T {t: $t, s: $s})", "params": {"t": tid, "s": s}} for s in ids]
                if op == "tx_fail":
                    statements.append({"query": "UNWIND [0] AS z RETURN 1 / z AS x"})
                    with pytest.raises(ZelkQueryError):
                        db.transaction(statements)
                else:
                    db.transaction(statements)
                    mine.update(ids)
                    log.extend(("create", tid, s) for s in ids)
            elif op in ("stream", "stream_close"):
                ids = fresh(rnd.randint(1, 40))
                stream = db.stream("UNWIND $ids AS s CREATE (:T {t: $t, s: s}) RETURN s", {"t": tid, "ids": ids})
                if op == "stream":
                    assert [r["s"] for r in stream] == ids
                    mine.update(ids)
                    log.extend(("create", tid, s) for s in ids)
                else:
                    for _ in range(rnd.randint(0, len(ids))):
                        next(stream)
                    stream.close()
            elif op == "nowait":
                (s,) = fresh(1)
                stream = db._stream_open_nowait("CREATE (:T {t: $t, s: $s})", {"t": tid, "s": s})
                if isinstance(stream, OpeningStream):
                    stream = stream.wait()
                assert list(stream) == []
                mine.add(s)
                log.append(("create", tid, s))
            elif op == "read":
                check_visible()
            elif op == "read_stream":
                got = {r["s"] for r in db.stream("MATCH (n:T) WHERE n.t = $t RETURN n.s AS s", {"t": tid})}
                assert got == mine, (tid, "stream")
            elif op == "ro":
                (result,) = db.transaction(
                    [{"query": "MATCH (n:T {t: $t}) RETURN count(n) AS c", "params": {"t": tid}}], mode="ro"
                )
                assert result["rows"] == [{"c": len(mine)}]
            elif op == "delete" and mine:
                s = rnd.choice(sorted(mine))
                db.execute("MATCH (n:T {t: $t, s: $s}) DELETE n", {"t": tid, "s": s})
                mine.discard(s)
                log.append(("delete", tid, s))
        check_visible()
    except BaseException as e:  # noqa: BLE001 - reported by the main thread
        errors.append((tid, repr(e)))


def test_threads_mixing_every_kind_of_statement():
    db = Database()
    db.execute("CREATE INDEX t_s FOR (n:T) ON (n.s)")
    logs = [[] for _ in range(THREADS)]
    errors = []
    threads = [threading.Thread(target=worker, args=(db, t, logs[t], errors)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []

    # A serial replay of the committed operations gives the same graph.
    replay = Database()
    for log in logs:
        for kind, tid, s in log:
            if kind == "create":
                replay.execute("CREATE (:T {t: $t, s: $s})", {"t": tid, "s": s})
            else:
                replay.execute("MATCH (n:T {t: $t, s: $s}) DELETE n", {"t": tid, "s": s})
    assert db.node_count == replay.node_count
    assert db.relationship_count == replay.relationship_count == 0
    query = "MATCH (n:T) RETURN n.t AS t, n.s AS s ORDER BY t, s"
    assert db.execute(query)["rows"] == replay.execute(query)["rows"]
