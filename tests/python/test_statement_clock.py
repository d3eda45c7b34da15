"""Every "now" of one statement reads the same instant, on the calling thread
and on the worker threads of the parallel read road alike."""

from zelk_python._native import Database


def test_now_functions_agree_within_a_statement():
    db = Database()
    row = db.execute(
        "RETURN datetime() = datetime() AS dt, localtime() = localtime() AS lt, "
        "timestamp() = timestamp() AS ts, date() = date() AS d"
    )["rows"][0]
    assert row == {"dt": True, "lt": True, "ts": True, "d": True}


def test_parallel_workers_share_the_statement_clock():
    db = Database()
    # Past 20,000 input rows the scan and filter run on worker threads.
    db.execute("UNWIND range(1, 30000) AS i CREATE (:T {i: i})")
    rows = db.execute(
        "MATCH (n:T) WHERE n.i > 0 RETURN count(DISTINCT toString(localdatetime())) AS s"
    )["rows"]
    assert rows == [{"s": 1}]


def test_a_stream_keeps_its_clock_across_pulls():
    db = Database()
    rows = list(db.stream("UNWIND range(1, 3) AS i RETURN toString(datetime()) AS t"))
    assert len({r["t"] for r in rows}) == 1
    rows = list(db.stream("UNWIND range(1, 3) AS i CREATE (n:T {t: toString(datetime())}) RETURN n.t AS t"))
    assert len({r["t"] for r in rows}) == 1


def test_each_statement_of_a_transaction_reads_one_instant():
    db = Database()
    result = db.transaction([{"query": "RETURN datetime() = datetime() AS same"}])
    assert result[0]["rows"] == [{"same": True}]
